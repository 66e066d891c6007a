#include "paths/files.hpp"
#include "paths/partial_access.hpp"
#include "paths/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "lib/fsfault.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"

namespace paths {

std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", std::generic_category().message(err), err);
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::int64_t millis_from_timespec(std::int64_t sec, std::int64_t nsec) {
    if (sec < 0) return 0;
    return sec * 1000 + nsec / 1'000'000;
}

lib::Result<std::int64_t> modified_millis(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return lib::fail(os_error_text(errno));
    return millis_from_timespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

std::string path_text(const fs::path& p) { return lib::lossy_utf8_by_sequence(p.native()); }

namespace {

// The settled data folder of one application; filled once, afterwards only replaced.
struct DataDirCache {
    mutable std::shared_mutex m;
    std::optional<fs::path> dir;
    bool missing = false;      // the configured folder is missing or empty, and was not created
    bool unavailable = false;  // and instances are listed: nothing may be made there
    // What this process has seen of the folder: once there (and once holding something), a later
    // absence (or emptiness: what a lazily unmounted disk leaves) is the disk gone, not a new folder.
    std::atomic<bool> seen{false};
    std::atomic<bool> seen_full{false};
    // An entry last seen in it: while that is there, so is the folder, at the cost of one fstatat.
    fs::path probe;
};

// The folder as it is now: 0 absent, 1 an empty folder, 2 a folder that holds something (the
// name of one entry in `first`).
int folder_state(const fs::path& dir, std::string* first = nullptr) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return 0;
    }
    int state = 1;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        state = 2;
        if (first) *first = e->d_name;
        break;
    }
    ::closedir(d);
    return state;
}

std::mutex g_register_m;

template <class T>
T& managed(const lib::AppHandle& app) {
    if (auto* p = app.try_state<T>()) return *p;
    std::lock_guard lock(g_register_m);
    if (auto* p = app.try_state<T>()) return *p;
    app.manage(std::make_shared<T>());
    return app.state<T>();
}

// Components without empty or "." parts, so "/a//b/" and "/a/b" compare equal.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        const std::string& s = c.native();
        if (s.empty() || s == ".") continue;
        out.push_back(s);
    }
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

struct Configured {
    fs::path dir;
    bool missing = false;
};

// A custom folder that is missing or empty may be a disk that is not connected: it is not made
// here, which settle_missing_data_dir decides once the record is known.
std::optional<Configured> configured_data_dir(const fs::path& app_data) {
    auto text = read_file(app_data / "storage.json", FileKind::document);
    if (!text) return std::nullopt;
    auto doc = lib::parse_text(*text);
    if (!doc) return std::nullopt;
    std::optional<std::string> data_dir;
    lib::Record r(*doc, "StorageConfig");
    r.opt("dataDir", data_dir);
    if (!r.done() || !data_dir) return std::nullopt;
    fs::path dir(*data_dir);
    if (!dir.is_absolute()) return std::nullopt;
    std::error_code ec;
    auto st = fs::status(dir, ec);
    if (st.type() == fs::file_type::not_found) return Configured{dir, true};
    if (ec || !fs::is_directory(st)) return std::nullopt;
    if (fs::is_empty(dir, ec) && !ec) return Configured{dir, true};
    return Configured{dir, false};
}

bool valid_utf8(std::string_view s) { return lib::is_valid_utf8(s); }

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::atomic<std::uint64_t> g_partial_counter{0};

}  // namespace

// Each writer gets its own partial file, so concurrent writes of one target never interleave.
// The name stays within NAME_MAX even for long targets.
bool LeftoverEntry::is(Leftover k) const { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); }

std::string LeftoverEntry::stem(Leftover k) const {
    if (!is(k)) return {};
    const std::string name = entry.path().filename().native();
    for (const auto& l : kLeftoverNames) {
        if (l.kind != k) continue;
        if (l.match == LeftoverName::prefix && name.starts_with(l.name)) return name.substr(l.name.size());
        if (l.match == LeftoverName::suffix && name.size() > l.name.size() && name.ends_with(l.name))
            return name.substr(0, name.size() - l.name.size());
    }
    return {};
}

std::vector<LeftoverEntry> list_leftovers(const fs::path& dir) {
    std::vector<LeftoverEntry> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return found;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        LeftoverEntry e{*it, {}};
        for (const auto& l : kLeftoverNames)
            if (!e.is(l.kind) && is_leftover(name, l.kind)) e.kinds.push_back(l.kind);
        if (!e.kinds.empty()) found.push_back(std::move(e));
    }
    return found;
}

PartialName partial_path(const fs::path& target) {
    std::string name = target.filename().native();
    if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) name = "file";
    std::string suffix = fmt::format(".{}-{}", ::getpid(), g_partial_counter.fetch_add(1));
    constexpr std::size_t kNameMax = 255;
    std::size_t room = kNameMax - kPartialPrefix.size() - suffix.size();
    return PartialName(target.parent_path() / fmt::format("{}{}{}", kPartialPrefix, utf8_prefix(name, room), suffix));
}

std::string PartialName::display() const { return path_text(path_); }
std::string PartialName::filename() const { return path_.filename().native(); }

namespace {

int write_all(int fd, const fs::path& p, std::string_view bytes) {
    if (int e = lib::fsfault::check(lib::fsfault::Op::write, p)) return e;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

int sync_fd(int fd, const fs::path& p) {
    if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, p)) return e;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

// ---- asset scope ----

void AssetScope::allow(const fs::path& root) {
    fs::path norm = root.lexically_normal();
    std::lock_guard lock(m_);
    for (const auto& r : roots_)
        if (same_path(r, norm)) return;
    roots_.push_back(std::move(norm));
}

std::vector<fs::path> AssetScope::roots() const {
    std::lock_guard lock(m_);
    return roots_;
}

bool AssetScope::allows(const fs::path& file) const {
    // Resolve links first: a link inside an allowed folder must not open files outside it.
    std::error_code ec;
    fs::path real = fs::weakly_canonical(file, ec);
    if (ec) return false;
    auto fc = components(real);
    for (const auto& root : roots()) {
        fs::path rroot = fs::weakly_canonical(root, ec);
        if (ec) continue;
        auto rc = components(rroot);
        if (rc.size() <= fc.size() && std::equal(rc.begin(), rc.end(), fc.begin())) return true;
    }
    return false;
}

// ---- roots ----

fs::path app_data_dir(const lib::AppHandle& app) {
    const fs::path& p = app.app_data_dir();
    if (p.empty()) {
        // Fatal like any start-up failure: nothing can run without this folder.
        std::fputs("no app data dir\n", stderr);
        std::exit(101);
    }
    return p;
}

void resolve_data_dir(const lib::AppHandle& app) {
    fs::path def = app_data_dir(app);
    auto configured = configured_data_dir(def).value_or(Configured{def, false});
    auto& cache = managed<DataDirCache>(app);
    std::unique_lock lock(cache.m);
    cache.dir = std::move(configured.dir);
    cache.missing = configured.missing;
    cache.unavailable = false;
    const int now = folder_state(*cache.dir);
    cache.seen = now > 0;
    cache.seen_full = now == 2;
    cache.probe.clear();
}

void settle_missing_data_dir(const lib::AppHandle& app, bool instances_listed) {
    auto& cache = managed<DataDirCache>(app);
    if (!cache.dir) resolve_data_dir(app);
    std::unique_lock lock(cache.m);
    if (!cache.missing) return;
    cache.missing = false;
    if (instances_listed) {
        cache.unavailable = true;
        return;
    }
    // A first folder: made with its parents, or the default when it cannot be.
    std::error_code ec;
    fs::create_directories(*cache.dir, ec);
    if (ec || !fs::is_directory(*cache.dir, ec)) cache.dir = app_data_dir(app);
    cache.seen = folder_state(*cache.dir) > 0;
    cache.probe.clear();
}

lib::Status data_dir_available(const lib::AppHandle& app) {
    auto& cache = managed<DataDirCache>(app);
    if (!cache.dir) resolve_data_dir(app);
    {
        std::shared_lock lock(cache.m);
        if (cache.unavailable) return lib::fail(data_dir_unavailable_text(*cache.dir));
        struct stat st {};
        if (!cache.probe.empty() && ::fstatat(AT_FDCWD, cache.probe.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {};
    }
    // Asked of the disk at every change: a disk pulled while the window is open leaves its mount
    // point (or nothing), and a write there would land on the system disk.
    std::unique_lock lock(cache.m);
    std::string first;
    const int now = folder_state(*cache.dir, &first);
    if (now == 0 && cache.seen) return lib::fail(data_dir_unavailable_text(*cache.dir));
    if (now == 1 && cache.seen_full) return lib::fail(data_dir_unavailable_text(*cache.dir));
    if (now > 0) cache.seen = true;
    if (now == 2) {
        cache.seen_full = true;
        cache.probe = *cache.dir / first;
    }
    return {};
}

std::string data_dir_unavailable_text(const fs::path& folder) {
    return fmt::format("The data folder {} is not available. Connect its disk, or choose another folder in Settings.",
                       path_text(folder));
}

fs::path data_dir(const lib::AppHandle& app) {
    auto& cache = managed<DataDirCache>(app);
    {
        std::shared_lock lock(cache.m);
        if (cache.dir) return *cache.dir;
    }
    resolve_data_dir(app);
    std::shared_lock lock(cache.m);
    return *cache.dir;
}

bool data_dir_is_custom(const lib::AppHandle& app) { return !same_path(data_dir(app), app_data_dir(app)); }

lib::Status save_data_dir_setting(const lib::AppHandle& app, const fs::path& folder) {
    fs::path def = app_data_dir(app);
    lib::Json doc = lib::Json::object();
    doc["dataDir"] = same_path(folder, def) ? lib::Json(nullptr) : lib::Json(folder.string());
    // Through write_atomic: a crash while saving must not leave a torn storage.json, which would
    // silently send the next start to the default folder.
    if (auto s = write_atomic(def / "storage.json", lib::pretty(doc)); !s) return s;
    auto& cache = managed<DataDirCache>(app);
    {
        std::unique_lock lock(cache.m);
        cache.dir = folder;
        cache.missing = cache.unavailable = false;
        const int now = folder_state(folder);
        cache.seen = now > 0;
        cache.seen_full = now == 2;
        cache.probe.clear();
    }
    allow_fs_scope(app);
    return {};
}

fs::path instance_dir(const lib::AppHandle& app, std::string_view id) {
    return data_dir(app) / "instances" / fs::path(std::string(id));
}

fs::path instance_game_dir(const lib::AppHandle& app, std::string_view id) { return instance_dir(app, id) / "minecraft"; }
fs::path instance_journal_dir(const lib::AppHandle& app, std::string_view id) {
    return instance_dir(app, id) / std::string(kJournalFolderName);
}

bool has_reserved_name(std::string_view path) {
    auto reserved = [](std::string_view part) {
        if (part.size() >= kReservedPrefix.size() && lib::ascii_iequal(part.substr(0, kReservedPrefix.size()), kReservedPrefix))
            return true;
        for (auto name : kReservedNames)
            if (lib::ascii_iequal(part, name)) return true;
        return false;
    };
    std::size_t start = 0;
    for (;;) {
        auto cut = path.find_first_of("/\\", start);
        if (reserved(path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start))) return true;
        if (cut == std::string_view::npos) return false;
        start = cut + 1;
    }
}

bool is_safe_instance_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

lib::Result<fs::path> checked_instance_dir(const lib::AppHandle& app, std::string_view id,
                                           std::string_view not_found_text) {
    if (!is_safe_instance_id(id)) return lib::fail(std::string(not_found_text));
    return instance_dir(app, id);
}

void allow_fs_scope(const lib::AppHandle& app) { managed<AssetScope>(app).allow(data_dir(app) / "instances"); }

namespace {
struct ChosenFiles {
    std::mutex m;
    std::set<fs::path> files;
};
}  // namespace

void note_chosen_file(const lib::AppHandle& app, const fs::path& file) {
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    auto& c = managed<ChosenFiles>(app);
    std::lock_guard lock(c.m);
    c.files.insert(ec ? file.lexically_normal() : real);
}

bool was_chosen(const lib::AppHandle& app, const fs::path& canonical_file) {
    auto& c = managed<ChosenFiles>(app);
    std::lock_guard lock(c.m);
    return c.files.contains(canonical_file);
}

// ---- safe replacement ----

lib::Status write_atomic(const fs::path& target, std::string_view bytes) {
    fs::path partial = partial_file_path(target);
    using lib::fsfault::Op;

    // Keep the mode of the file being replaced (key files may be private); a new file gets the
    // usual mode under the umask.
    struct stat st {};
    bool had_target = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);

    int fd = -1;
    if (int e = lib::fsfault::check(Op::open, partial)) {
        errno = e;
    } else {
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return lib::fail(os_error_text(errno));

    auto abandon = [&](int err) -> lib::Status {
        ::close(fd);
        ::unlink(partial.c_str());
        return lib::fail(os_error_text(err));
    };
    if (had_target && ::fchmod(fd, st.st_mode & 07777) != 0) return abandon(errno);
    if (int e = write_all(fd, partial, bytes)) return abandon(e);
    // The data must be on disk before the rename makes it the target, or a power loss could
    // leave an empty or torn target behind the new name.
    if (int e = sync_fd(fd, partial)) return abandon(e);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(partial.c_str());
        return lib::fail(os_error_text(e));
    }

    int rename_err = lib::fsfault::check(Op::rename, target);
    if (rename_err == 0 && ::rename(partial.c_str(), target.c_str()) != 0) rename_err = errno;
    if (rename_err) {
        ::unlink(partial.c_str());
        return lib::fail(os_error_text(rename_err));
    }

    // Make the rename itself durable.
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return lib::fail(os_error_text(errno));
    int e = sync_fd(dfd, folder);
    ::close(dfd);
    if (e) return lib::fail(os_error_text(e));
    return {};
}

// ---- file names ----

namespace {

// Decodes one code point at s[i] (a stray byte counts as itself) and advances i.
std::uint32_t next_cp(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (n > 1 && (i + n > s.size() || !valid_utf8(s.substr(i, n)))) n = 1;
    if (n == 1) {
        ++i;
        return c < 0x80 ? c : 0xFFFD;
    }
    std::uint32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return cp;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    struct Piece {
        std::string_view bytes;
        std::uint32_t cp;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t start = i;
        std::uint32_t cp = next_cp(name, i);
        bool forbidden = std::string_view("<>:/\\|?*\"").find(static_cast<char>(cp)) != std::string_view::npos && cp < 0x80;
        bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
        if (forbidden || control) {
            pieces.push_back({"_", '_'});
        } else {
            pieces.push_back({name.substr(start, i - start), cp});
        }
    }
    std::size_t b = 0, e = pieces.size();
    while (b < e && is_white_space(pieces[b].cp)) ++b;
    while (e > b && is_white_space(pieces[e - 1].cp)) --e;
    while (e > b && pieces[e - 1].cp == '.') --e;
    std::string out;
    for (std::size_t k = b; k < e; ++k) out += pieces[k].bytes;
    return out.empty() ? "Instance" : out;
}

}  // namespace paths
