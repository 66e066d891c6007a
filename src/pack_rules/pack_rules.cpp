/*
 * Judges what a pack brings (paths, sizes, hashes, download addresses, JVM flags) and moves its
 * accepted files into an instance. The checks keep no state between calls, apart from the free
 * space override for tests and the running total an UnpackRoom holds for one pack.
 * install_pack_file is the part that changes an instance: it first plans every move while only
 * reading the folders, then holds the worlds concerned, and only then begins and runs the journal.
 * Refusals go back to the caller as return values.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "lib/text.hpp"
#include "records/names.hpp"
#include "lib/digest.hpp"
#include "net/net.hpp"
#include "pack_rules/pack_rules.hpp"
#include "paths/world_hold.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace pack_rules {

namespace {

// isalnum is undefined for negative values other than EOF, and a byte of a UTF-8 letter can be
// negative as a char, hence the cast.
bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// One or more digits, then optionally k, m or g in either case.
bool is_size(std::string_view s) {
    // At most one suffix comes off and a digit must remain: "512k" and "64" pass, "k", "1.5g" and
    // "10mb" do not.
    if (!s.empty() && std::string_view("kKmMgG").find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

bool is_safe_pack_path(std::string_view path) { return pack_path_refusal(path).empty(); }

// Judges the path as a whole first, then part by part. Only a whole part equal to .meta is refused
// by the loop: "mods/.META/x" fails there, "mods/.metadata" does not.
std::string_view pack_path_refusal(std::string_view path) {
    if (!records::is_safe_relative_path(path)) return "unsafe path";
    if (paths::has_reserved_name(path)) return "reserved name";
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Comes before the test for the end of the path, so the last part, which has no slash
        // after it, is compared too.
        if (lib::ascii_iequal(part, ".meta")) return "unsafe path";
        if (slash == std::string_view::npos) return {};
        start = slash + 1;
    }
}

// A limit of UINT64_MAX is used as the cap unchanged: adding one would wrap it to 0 and the loop
// would read nothing.
lib::Result<std::string> read_with_size_limit(std::istream& in, std::uint64_t limit) {
    // One byte past the limit tells "too large" from "exactly the limit".
    const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
    std::string out;
    char buf[65536];
    // Each turn asks for no more than is left up to cap, so memory stays bounded however long the
    // source is. With a limit of 100000 the first read wants 65536 bytes and the second 34465.
    while (out.size() < cap) {
        auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buf, cap - out.size()));
        in.read(buf, want);
        auto got = in.gcount();
        out.append(buf, static_cast<std::size_t>(got));
        // Reaching the end sets eof and fail but not bad, so it is not an error here; it shows as
        // a short read just below.
        if (in.bad()) return lib::fail("read error");
        if (got < want) break;
    }
    if (out.size() > limit) return lib::fail("The pack contains a file that is too large.");
    return out;
}

lib::Result<std::string> read_file_with_size_limit(const fs::path& path, std::uint64_t limit) {
    auto bytes = paths::read_file_capped(path, limit);
    // Gives an oversized file the same text read_with_size_limit uses; other errors go through as
    // they are.
    if (!bytes && bytes.error() == paths::kFileTooLarge) return lib::fail("The pack contains a file that is too large.");
    return bytes;
}

namespace {
// Below zero means no override, which leaves 0 free to stand for a full disk.
std::atomic<std::int64_t> free_space_override{-1};
}  // namespace

void set_free_space_for_tests(std::optional<std::uint64_t> bytes) {
    free_space_override = bytes ? static_cast<std::int64_t>(*bytes) : -1;
}

// free_ starts at the largest value and keeps it when the space cannot be read, so the disk check
// in take then has nothing to refuse.
UnpackRoom::UnpackRoom(const fs::path& dir, std::uint64_t budget) : free_(UINT64_MAX), budget_(budget) {
    if (auto o = free_space_override.load(); o >= 0) {
        free_ = static_cast<std::uint64_t>(o);
        return;
    }
    // The space query needs a path that exists, and dir may not have been created yet, so the loop
    // climbs to the nearest parent that does. It ends at a root, whose parent is itself, or at a
    // relative path without a parent.
    fs::path at = dir;
    std::error_code ec;
    while (!at.empty() && !fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
    auto info = fs::space(at, ec);
    if (!ec && info.available != static_cast<std::uintmax_t>(-1)) free_ = info.available;
}

// Both checks compare with what is left instead of adding to taken_, because a huge declared size
// could wrap the sum and pass. With a budget of 10 and 8 taken, an entry of 3 is refused since 2
// remain. A refused entry leaves taken_ as it was.
lib::Status UnpackRoom::take(std::string_view name, std::uint64_t declared) {
    if (declared > budget_ - std::min(taken_, budget_))
        return lib::fail(fmt::format("The pack's file {} ({}) would take the pack past the {} an import may unpack.",
                                     name, size_text(declared), size_text(budget_)));
    if (declared > free_ - std::min(taken_, free_))
        return lib::fail(fmt::format("The pack's file {} ({}) does not fit in the {} free on the disk.", name,
                                     size_text(declared), size_text(free_ - std::min(taken_, free_))));
    taken_ += declared;
    return {};
}

std::string size_text(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    double v = static_cast<double>(bytes) / 1024;
    std::size_t u = 0;
    // The second test stops at the last unit and keeps u inside kUnits. 3221225472 bytes start as
    // 3145728 KiB, become 3072 MiB, then 3, printed as "3.0 GiB".
    while (v >= 1024 && u + 1 < std::size(kUnits)) {
        v /= 1024;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, kUnits[u]);
}

bool verify_file_hashes(std::string_view bytes, const lib::Json& hashes) {
    if (!hashes.is_object()) return false;
    // A sha512 text decides alone: when it does not match, a matching sha1 beside it is not tried.
    if (auto it = hashes.find("sha512"); it != hashes.end() && it->is_string())
        return lib::ascii_iequal(lib::sha512_hex(bytes), it->get_ref<const std::string&>());
    if (auto it = hashes.find("sha1"); it != hashes.end() && it->is_string())
        return lib::ascii_iequal(lib::sha1_hex(bytes), it->get_ref<const std::string&>());
    return false;
}

// The order of plan.moves matters: whatever occupies a place has to be moved out by an earlier
// entry than the one that fills it. Removals are planned first, then the new files with what they
// displace, then the records.
lib::Result<paths::Journal> install_pack_file(const fs::path& staging, const fs::path& target,
                                              const std::vector<fs::path>& remove,
                                              const std::vector<paths::Move>& records) {
    const fs::path fresh = staging / "new";
    const fs::path old = staging / "old";
    paths::JournalPlan plan;
    // The instance folder: the game folder, the staging folder and the records beside them.
    plan.roots.push_back(target.parent_path());
    plan.parking.push_back(old);
    std::set<fs::path> parked;
    auto park = [&](const fs::path& file) -> lib::Status {
        // Inside the target, compared part by part.
        auto rel = file.lexically_relative(target);
        // Comparing parts keeps a sibling such as "game-2" out of "game", which a plain text
        // prefix would let in. The climbs test also refuses the target itself, whose relative path
        // is ".", and any ".." further along.
        auto mis = std::mismatch(target.begin(), target.end(), file.begin(), file.end());
        bool climbs = std::any_of(rel.begin(), rel.end(), [](const fs::path& part) { return part == ".." || part == "."; });
        if (mis.first != target.end() || rel.empty() || climbs) return lib::fail("File is outside the instance.");
        // A file listed twice still gives one move; a second one would find its source gone.
        if (parked.insert(file).second) plan.moves.push_back({file, old / rel});
        return {};
    };
    for (const auto& file : remove)
        if (auto s = park(file); !s) return lib::fail(s.error());
    std::error_code ec;
    if (fs::exists(fresh, ec)) {
        std::vector<fs::path> files;
        fs::recursive_directory_iterator it(fresh, ec), end;
        if (ec) return lib::fail(error_text(ec));
        for (; it != end; it.increment(ec)) {
            if (ec) return lib::fail(error_text(ec));
            // Folders get no move of their own, so an empty folder under staging/new is not
            // carried over.
            if (it->is_directory(ec)) continue;
            files.push_back(it->path().lexically_relative(fresh));
        }
        if (ec) return lib::fail(error_text(ec));
        for (const auto& r : files) {
            auto dest = target / r;
            // A folder where the new version has a file may hold the user's own files: it is
            // never parked, and nothing is changed.
            if (fs::is_directory(fs::symlink_status(dest, ec)))
                return lib::fail(fmt::format("The new version has a file where the instance has the folder {}, so nothing was changed.",
                                             r.generic_string()));
            // A file (or link) where the new version needs a folder is parked like a replaced file.
            fs::path above = target;
            // Visits the folders above the file from the top down, leaving out the file: for
            // "config/a/b.txt" that is config, then config/a. Real folders are passed over, and
            // the first place that is not one ends the walk.
            for (auto part = r.begin(); std::next(part) != r.end(); ++part) {
                above /= *part;
                auto up = fs::symlink_status(above, ec);
                if (fs::is_directory(up)) continue;
                if (fs::exists(up) || fs::is_symlink(up))
                    if (!parked.contains(above))
                        if (auto s = park(above); !s) return lib::fail(s.error());
                break;
            }
            // Whatever sits there (a file or a link) is parked for the undo.
            auto st = fs::symlink_status(dest, ec);
            if (fs::exists(st) && !fs::is_directory(st) && !parked.contains(dest))
                if (auto s = park(dest); !s) return lib::fail(s.error());
            plan.moves.push_back({fresh / r, dest});
        }
    }
    const fs::path old_records = staging / "old-records";
    if (!records.empty()) plan.parking.push_back(old_records);
    // The index keeps records with the same file name apart in one parking folder: two named
    // files.json are parked as 0-files.json and 1-files.json.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        if (fs::exists(fs::symlink_status(r.to, ec)))
            plan.moves.push_back({r.to, old_records / (std::to_string(i) + "-" + r.to.filename().string())});
        plan.moves.push_back(r);
    }
    // A world the change writes into or removes from is not changed under its backup.
    std::map<fs::path, paths::WorldHold> worlds;
    const fs::path saves = target / "saves";
    // Both ends count, since parking takes a file out of a world and a new file goes into one. A
    // path needs two parts below saves to name a world: saves/World/level.dat holds World, a file
    // directly in saves holds nothing.
    for (const auto& m : plan.moves)
        for (const fs::path* end : {&m.from, &m.to}) {
            auto rel = end->lexically_relative(saves);
            if (rel.empty() || *rel.begin() == ".." || *rel.begin() == "." || std::distance(rel.begin(), rel.end()) < 2) continue;
            const fs::path world = saves / *rel.begin();
            if (worlds.contains(world)) continue;
            auto h = paths::hold_world_for_change(world);
            // The journal has not begun yet, so a world that cannot be held stops the change
            // before any file has moved.
            if (!h) return lib::fail(h.error());
            worlds.emplace(world, std::move(*h));
        }
    // The holds stay in the map until this function returns, so they cover the whole run of the
    // moves.
    auto journal = paths::Journal::begin(staging, std::move(plan));
    if (!journal) return lib::fail(journal.error());
    if (auto s = journal->run(); !s) return lib::fail(s.error());
    return journal;
}

bool is_allowed_download_url(std::string_view url) {
    // Tested first because the endpoint in force may have a scheme or host the rules below would
    // refuse. The added slash keeps out a longer host name that merely begins with the same text.
    if (const std::string cdn = net::base_url("MODRINTH_CDN") + "/"; url.starts_with(cdn)) return true;
    constexpr std::string_view allowed[] = {kCatalogueFileHost, "github.com", "raw.githubusercontent.com",
                                            "gitlab.com"};
    auto colon = url.find(':');
    if (colon == std::string_view::npos || !lib::ascii_iequal(url.substr(0, colon), "https")) return false;
    auto rest = url.substr(colon + 1);
    // Special schemes treat back slashes as slashes and skip any run of them.
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
    if (i == 0) return false;
    rest = rest.substr(i);
    // A back slash ends the host too, in step with the slash handling above; otherwise the name
    // compared here could differ from the host a parser sees.
    auto end = rest.find_first_of("/\\?#");
    auto authority = rest.substr(0, end);
    // Text before an @ is user information, so "github.com@other" would lead to other.
    if (authority.find('@') != std::string_view::npos) return false;
    auto host = authority;
    if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
        auto port = authority.substr(pc + 1);
        host = authority.substr(0, pc);
        // An empty port passes and leading zeros are ignored: ":443" and ":0443" are accepted,
        // ":8443" and ":0" are not.
        if (!port.empty()) {
            if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
            auto nz = port.find_first_not_of('0');
            // Only the scheme's default port, which the parser drops.
            if (nz == std::string_view::npos || port.substr(nz) != "443") return false;
        }
    }
    std::string lower = lib::ascii_lower(host);
    return std::find(std::begin(allowed), std::end(allowed), lower) != std::end(allowed);
}

std::optional<std::string> download_refusal(const std::vector<std::string>& urls) {
    if (urls.empty() || std::any_of(urls.begin(), urls.end(), [](const std::string& u) { return is_allowed_download_url(u); }))
        return std::nullopt;
    // Reached only when every address was refused, so the first one serves as the example.
    return fmt::format("download address not allowed: {}", urls.front());
}

std::optional<std::pair<std::string, std::string>> pack_path_top_folder(std::string_view path) {
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto top = path.substr(0, slash);
    auto rest = path.substr(slash + 1);
    // Turns away "mods/" as well as deeper paths such as "mods/sub/x.jar".
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    if (top != "mods" && top != "shaderpacks" && top != "resourcepacks") return std::nullopt;
    return std::pair{std::string(top), std::string(rest)};
}

std::optional<std::pair<std::string, std::string>> parse_modrinth_cdn_url(std::string_view url) {
    std::string prefix = net::base_url("MODRINTH_CDN") + "/data/";
    if (!url.starts_with(prefix)) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = url.substr(prefix.size());
    // Splits at each slash and keeps the tail as the last part: "AB/versions/CD/x.jar" gives four
    // parts, of which the first and third are returned.
    while (true) {
        auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.size() < 3 || parts[1] != "versions") return std::nullopt;
    return std::pair{std::string(parts[0]), std::string(parts[2])};
}

// A value can only be a size, so flags that carry a path or a command do not get through:
// -XX:+UseG1GC and -Xss4m pass, -XX:HeapDumpPath=/tmp and -Xmx8g do not.
bool is_allowed_jvm_flag(std::string_view arg) {
    auto is_name = [](std::string_view n) { return !n.empty() && std::all_of(n.begin(), n.end(), is_ascii_alnum); };
    if (arg.starts_with("-XX:+") || arg.starts_with("-XX:-")) return is_name(arg.substr(5));
    if (arg.starts_with("-XX:")) {
        auto body = arg.substr(4);
        auto eq = body.find('=');
        if (eq == std::string_view::npos) return false;
        return is_name(body.substr(0, eq)) && is_size(body.substr(eq + 1));
    }
    if (arg.starts_with("-Xss") || arg.starts_with("-Xmn")) return is_size(arg.substr(4));
    return false;
}

records::JavaSettings java_settings_from_shared(const records::JavaSettings& in) {
    records::JavaSettings out = in;
    out.javaPath.reset();
    out.extraJvmArgs.clear();
    // One text may hold several arguments, so each is judged on its own; refused ones are dropped
    // without an error.
    for (const auto& text : in.extraJvmArgs)
        for (auto& a : records::split_jvm_arguments(text))
            if (is_allowed_jvm_flag(a)) out.extraJvmArgs.push_back(std::move(a));
    return out;
}

std::uint64_t client_download_bytes(const lib::Json& files) {
    std::uint64_t total = 0;
    if (!files.is_array()) return 0;
    for (const auto& f : files) {
        if (!f.is_object()) continue;
        // Only the exact text "unsupported" leaves an entry out; a missing or malformed env still
        // counts as a download.
        if (auto env = f.find("env"); env != f.end() && env->is_object()) {
            auto c = env->find("client");
            if (c != env->end() && c->is_string() && c->get_ref<const std::string&>() == "unsupported") continue;
        }
        auto size = f.find("fileSize");
        // A size may be stored as an unsigned or a signed number, hence the two branches; a
        // negative, fractional or missing one adds nothing.
        if (size != f.end() && size->is_number_unsigned()) total += size->get<std::uint64_t>();
        else if (size != f.end() && size->is_number_integer() && size->get<std::int64_t>() >= 0)
            total += static_cast<std::uint64_t>(size->get<std::int64_t>());
    }
    return total;
}

}  // namespace pack_rules
