// Version resolution: names, rules, the manifest, version JSON files and their merge.
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "launcher/launcher.hpp"
#include "lib/background.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "records/names.hpp"
#include "versions/versions.hpp"

namespace launcher {

// ---- Names ------------------------------------------------------------------------------------

bool is_safe_relative(std::string_view path) {
    // A leading slash matters because std::filesystem's operator/ drops the left-hand folder when
    // the right-hand path is absolute.
    if (path.empty() || path.front() == '/') return false;
    // A NUL would end the path early once it is passed on as a C string.
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The test is <= so that a trailing slash gives one more, empty part: "a/" has size 2, start
    // reaches 2, and the empty part there is refused.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

namespace {

// Empty fields are kept, so "a::b" gives three parts and an empty input gives one empty part; the
// part counts tested by the callers rely on this.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto p = s.find(sep, start);
        out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

// "." passes as a simple name but would be a path component of its own.
bool safe_part(std::string_view p) {
    return records::is_valid_simple_name(p) && p != "." && p.find(' ') == std::string_view::npos;
}

}  // namespace

// Turns "group:name:version[:classifier][@ext]" into a repository path. For example
// "com.example:lib:1.0:linux@zip" becomes "com/example/lib/1.0/lib-1.0-linux.zip"; without "@zip"
// the extension is jar.
Result<std::string> maven_path(std::string_view name) {
    auto bad = [&] { return lib::fail(fmt::format("Invalid library name: {}", name)); };
    std::string_view coords = name;
    std::string ext = "jar";
    if (auto at = coords.find('@'); at != std::string_view::npos) {
        ext = std::string(coords.substr(at + 1));
        coords = coords.substr(0, at);
    }
    auto parts = split(coords, ':');
    if (parts.size() < 3 || parts.size() > 4) return bad();
    for (const auto& p : parts)
        if (!safe_part(p)) return bad();
    if (!safe_part(ext)) return bad();
    std::string group = parts[0];
    // The group's dots become slashes below, so each piece is checked again as a folder name of
    // its own; the check above saw the group as one name.
    for (auto g : split(group, '.'))
        if (!safe_part(g)) return bad();
    for (auto& c : group)
        if (c == '.') c = '/';
    std::string file = parts[1] + "-" + parts[2];
    if (parts.size() == 4) file += "-" + parts[3];
    file += "." + ext;
    return group + "/" + parts[1] + "/" + parts[2] + "/" + file;
}

// Identifies a library regardless of version and extension, so that merge_version_json can let one
// version replace another: "com.example:lib:1.0" and "com.example:lib:2.0" both give
// "com.example:lib". A classifier stays in the key, which keeps a natives jar from displacing the
// main jar. Names with fewer than three parts are their own key.
std::string library_key(std::string_view name) {
    std::string_view coords = name.substr(0, name.find('@'));
    auto parts = split(coords, ':');
    if (parts.size() < 3) return std::string(coords);
    std::string key = parts[0] + ":" + parts[1];
    if (parts.size() >= 4) key += ":" + parts[3];
    return key;
}

// ---- Rules ------------------------------------------------------------------------------------

RuleEnv RuleEnv::current() {
    RuleEnv env;
    struct utsname u {};
    // If uname fails, the version and architecture keep the defaults of RuleEnv. The version is
    // the kernel release, which is what a rule's version pattern is searched in.
    if (::uname(&u) == 0) {
        env.os_version = u.release;
        // Machine names are brought to one spelling because rule_matches compares the architecture
        // by plain equality. "i386" to "i686" all become "x86"; an unknown machine keeps its own
        // name.
        std::string m = u.machine;
        if (m == "x86_64" || m == "amd64")
            env.os_arch = "x86_64";
        else if (m == "aarch64")
            env.os_arch = "arm64";
        else if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86")
            env.os_arch = "x86";
        else
            env.os_arch = m;
    }
    return env;
}

namespace {

// All conditions of a rule must hold. One that is absent or of the wrong type does not restrict
// anything, so a rule with neither "os" nor "features" matches every environment.
bool rule_matches(const Json& rule, const RuleEnv& env) {
    if (auto os = rule.find("os"); os != rule.end() && os->is_object()) {
        if (auto n = os->find("name"); n != os->end() && n->is_string() && n->get<std::string>() != env.os_name)
            return false;
        if (auto a = os->find("arch"); a != os->end() && a->is_string() && a->get<std::string>() != env.os_arch)
            return false;
        if (auto v = os->find("version"); v != os->end() && v->is_string()) {
            // The pattern comes from the version file and std::regex throws on a malformed one.
            // The rule then counts as not matching, so it neither allows nor forbids. The search
            // is unanchored: "6" alone would also be found inside "5.16".
            try {
                if (!std::regex_search(env.os_version, std::regex(v->get<std::string>()))) return false;
            } catch (const std::regex_error&) {
                return false;
            }
        }
    }
    if (auto f = rule.find("features"); f != rule.end() && f->is_object()) {
        for (auto it = f->begin(); it != f->end(); ++it) {
            // A feature missing from the environment counts as off, and a wanted value that is not
            // a boolean counts as false. With no features set, a rule wanting true fails and one
            // wanting false holds.
            bool want = it.value().is_boolean() && it.value().get<bool>();
            auto have = env.features.find(it.key());
            bool on = have != env.features.end() && have->second;
            if (want != on) return false;
        }
    }
    return true;
}

}  // namespace

// The last matching rule decides. For an allow without conditions followed by a disallow for
// "osx", Linux matches only the first and is allowed, while "osx" matches both and is refused. If
// a non-empty list has no matching rule the answer is no.
bool rules_allow(const Json& rules, const RuleEnv& env) {
    if (!rules.is_array() || rules.empty()) return true;
    bool allowed = false;
    for (const auto& r : rules) {
        if (!r.is_object() || !rule_matches(r, env)) continue;
        auto a = r.find("action");
        // A matching rule whose action is missing or is anything but "allow" forbids, even after
        // an earlier allow.
        allowed = a != r.end() && a->is_string() && a->get<std::string>() == "allow";
    }
    return allowed;
}

// ---- Merge ------------------------------------------------------------------------------------

Json merge_version_json(const Json& parent, const Json& child) {
    // The parent is the base, and each key of the child replaces the parent's value whole, without
    // merging nested objects.
    Json out = parent.is_object() ? parent : Json::object();
    // A file that is not an object adds nothing (its iterator has no keys).
    if (child.is_object())
    for (auto it = child.begin(); it != child.end(); ++it) {
        const auto& k = it.key();
        // Libraries and arguments are combined from both sides further down instead of being
        // replaced, and the inheritance link is used up by the merge.
        if (k == "libraries" || k == "arguments" || k == "inheritsFrom") continue;
        out[k] = it.value();
    }
    // The copy of the parent may have brought a link of its own.
    out.erase("inheritsFrom");
    // The child's id has usually overwritten the parent's by now, so the parent's is kept as the
    // jar name. When a chain is merged from its root, the first merge sets this to the root's id
    // and later merges find it already there.
    if (!child.contains("jar") && !parent.contains("jar") && parent.contains("id")) out["jar"] = parent["id"];

    Json libs = Json::array();
    std::set<std::string> keys;
    // The child's pass only records keys and the parent's pass only tests them. A parent library
    // the child also names is dropped whatever its version, while repeated keys within one list
    // all stay, as do libraries without a name.
    auto add_libs = [&](const Json& list, bool check) {
        if (!list.is_array()) return;
        for (const auto& l : list) {
            std::string key = l.is_object() && l.contains("name") && l["name"].is_string()
                                  ? library_key(l["name"].get<std::string>())
                                  : std::string();
            if (check && !key.empty() && keys.contains(key)) continue;
            if (!check && !key.empty()) keys.insert(key);
            libs.push_back(l);
        }
    };
    // The child goes first: its keys must be known before the parent's list is filtered, and its
    // libraries then lead the merged list.
    if (child.contains("libraries")) add_libs(child["libraries"], false);
    if (parent.contains("libraries")) add_libs(parent["libraries"], true);
    out["libraries"] = libs;

    // If either side has arguments, the result gets both a "game" and a "jvm" list, empty if need
    // be; other keys under "arguments" are not carried over.
    if (parent.contains("arguments") || child.contains("arguments")) {
        Json args = Json::object();
        for (const char* side : {"game", "jvm"}) {
            Json list = Json::array();
            // Parent before child, so the child's arguments come later on the command line.
            for (const Json* src : {&parent, &child}) {
                auto a = src->find("arguments");
                if (a == src->end() || !a->is_object()) continue;
                auto s = a->find(side);
                if (s == a->end() || !s->is_array()) continue;
                for (const auto& e : *s) list.push_back(e);
            }
            args[side] = list;
        }
        out["arguments"] = args;
    }
    return out;
}

// ---- Addresses --------------------------------------------------------------------------------

namespace {

// Older version files name hosts by other addresses; each is one of our services.
struct Alias {
    std::string_view prefix;
    std::string_view endpoint;
};
constexpr Alias kAliases[] = {
    {"https://files.minecraftforge.net/maven", "FORGE_MAVEN"},
    {"http://files.minecraftforge.net/maven", "FORGE_MAVEN"},
    {"https://launchermeta.mojang.com", "VERSION_MANIFEST"},
    {"https://launcher.mojang.com", "GAME_DOWNLOADS"},
};

bool under(std::string_view u, std::string_view base) {
    return u.size() > base.size() && u.substr(0, base.size()) == base && u[base.size()] == '/';
}

}  // namespace

// Moves an address from a known alias or default base to the configured base, then decides by
// scheme whether it may be used. The rewriting comes first, so the decision is made on the address
// that will really be fetched.
Result<std::string> checked_download_url(std::string_view url) {
    std::string u(url);
    for (const auto& a : kAliases) {
        if (under(u, a.prefix)) {
            u = net::base_url(a.endpoint) + u.substr(a.prefix.size());
            // The rewritten address starts over, so it passes the same endpoint and scheme checks
            // as one given directly.
            return checked_download_url(u);
        }
    }
    for (const auto& e : net::endpoints()) {
        std::string def(e.default_url);
        if (u == def || (u.size() > def.size() && u.compare(0, def.size(), def) == 0 && u[def.size()] == '/')) {
            // Only the base is exchanged; the rest of the path is kept as it was. The first
            // endpoint that fits ends the search.
            u = net::base_url(e.name) + u.substr(def.size());
            break;
        }
    }
    if (u.rfind("https://", 0) == 0) return u;
    // Plain HTTP only towards a base address that was configured on purpose.
    for (const auto& e : net::endpoints()) {
        std::string base = net::base_url(e.name);
        if (base.rfind("http://", 0) == 0 && u.size() > base.size() && u.compare(0, base.size(), base) == 0 &&
            u[base.size()] == '/')
            return u;
    }
    return lib::fail(fmt::format("Refusing download address: {}", url));
}

// ---- Resolution -------------------------------------------------------------------------------

std::optional<std::string> read_whole(const fs::path& p) {
    // The reason for a failed read is dropped: callers treat an unreadable file like one that is
    // not stored.
    auto text = paths::read_file(p, paths::FileKind::document);
    if (!text) return std::nullopt;
    return std::move(*text);
}

namespace {

struct ManifestEntry {
    std::string url;
    // Empty when the manifest gives no digest; load_one then accepts a stored file as it is.
    std::string sha1;
};

// A default-constructed manifest has fetched false and no entries, which makes load_one work from
// stored files alone.
struct Manifest {
    bool fetched = false;
    std::string error;
    std::map<std::string, ManifestEntry, std::less<>> entries;
};

// Failures are put in the error field instead of being returned, so that resolve_version can carry
// on with stored files.
Manifest fetch_manifest(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    Manifest m;
    net::Request req;
    req.url = net::url("VERSION_MANIFEST", "/mc/game/version_manifest_v2.json");
    req.total_timeout = limit;
    auto resp = net::send_document(req);
    // Begins as a failure holding the transport error. A response replaces it with either the
    // status error or the parsed body, so the one check below covers all three failures.
    lib::Result<lib::Json> doc = lib::fail(resp ? std::string() : resp.error());
    if (resp) {
        if (auto st = net::check_status(*resp); !st)
            doc = lib::fail(st.error());
        else
            doc = net::json_body(*resp);
    }
    if (!doc) {
        m.error = doc.error();
        return m;
    }
    if (!doc->is_object() || !doc->contains("versions") || !(*doc)["versions"].is_array()) {
        m.error = "error decoding response body";
        return m;
    }
    m.fetched = true;
    for (const auto& v : (*doc)["versions"]) {
        // A malformed entry is skipped on its own and does not cost the others. If an id occurs
        // twice, emplace keeps the first.
        if (!v.is_object() || !v.contains("id") || !v["id"].is_string() || !v.contains("url") || !v["url"].is_string())
            continue;
        ManifestEntry e;
        e.url = v["url"].get<std::string>();
        if (v.contains("sha1") && v["sha1"].is_string()) e.sha1 = v["sha1"].get<std::string>();
        m.entries.emplace(v["id"].get<std::string>(), std::move(e));
    }
    return m;
}

// The game version at the root of a chain stored in versions/, when its install is complete.
std::optional<std::string> installed_root(const lib::AppHandle& app, const fs::path& versions_dir,
                                          const std::string& version_id, const Json* top) {
    std::string id = version_id;
    const Json* doc = top;
    Json stored;
    // The bound ends the walk when stored files inherit in a circle; resolve_version walks the
    // chain again and reports the loop itself.
    for (int depth = 0; depth < 8; ++depth) {
        if (!doc) {
            // The id may come from another version file and is about to become a folder and file
            // name.
            if (!records::is_valid_simple_name(id)) return std::nullopt;
            auto text = read_whole(versions_dir / id / (id + ".json"));
            if (!text) return std::nullopt;
            try {
                stored = Json::parse(*text);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            doc = &stored;
        }
        if (!doc->is_object()) return std::nullopt;
        auto p = doc->find("inheritsFrom");
        if (p == doc->end() || !p->is_string()) break;
        // Copied out now because p may point into stored, which the next round overwrites.
        id = p->get<std::string>();
        doc = nullptr;
    }
    if (!records::is_valid_simple_name(id) || !versions::install_recorded(app, id)) return std::nullopt;
    return id;
}

// Yields one version file as a JSON object. An id listed in a fetched manifest must match the
// manifest's digest or is downloaded again; any other id, such as a locally installed loader's, is
// taken from disk.
Result<Json> load_one(const fs::path& versions_dir, const std::string& id, Manifest& manifest) {
    if (!records::is_valid_simple_name(id)) return lib::fail(fmt::format("Invalid version id: {}", id));
    fs::path file = versions_dir / id / (id + ".json");
    auto stored = read_whole(file);
    auto entry = manifest.entries.find(id);
    if (manifest.fetched && entry != manifest.entries.end()) {
        const auto& e = entry->second;
        bool good = stored && (e.sha1.empty() || lib::sha1_hex(*stored) == e.sha1);
        if (!good) {
            auto url = checked_download_url(e.url);
            if (!url) return lib::fail(url.error());
            net::DownloadOptions o;
            if (!e.sha1.empty()) o.sha1 = e.sha1;
            auto r = net::download_to_file(*url, file, o);
            if (!r) return lib::fail(r.error());
            stored = read_whole(file);
        }
    } else if (!stored) {
        // Without a manifest the network error is the real cause; with one, the id is truly
        // unknown.
        if (!manifest.fetched) return lib::fail(manifest.error);
        return lib::fail(fmt::format("Version {} was not found", id));
    }
    if (!stored) return lib::fail(fmt::format("Version {} was not found", id));
    try {
        auto j = Json::parse(*stored);
        // Merging and the chain walk look up keys, so only an object is let through.
        if (!j.is_object()) return lib::fail(fmt::format("The version file of {} is damaged", id));
        return j;
    } catch (const std::exception&) {
        return lib::fail(fmt::format("The version file of {} is damaged", id));
    }
}

}  // namespace

// Loads the version and everything it inherits from, then merges them from the root outwards. When
// top is given it stands for the document of version_id, and only its parents are loaded from
// versions/.
Result<ResolvedVersion> resolve_version(const lib::AppHandle& app, const std::string& version_id,
                                        const CancelCheck& cancelled, const Json* top) {
    fs::path versions_dir = paths::data_dir(app) / "versions";
    net::CancelScope scope(cancelled ? cancelled : net::CancelScope::current());
    Manifest manifest;
    // Holds the game version only when the manifest was skipped; it stays empty after a fetch,
    // even a failed one.
    std::string unrefreshed;
    if (auto root = installed_root(app, versions_dir, version_id, top)) {
        // Installed and checked: no waiting on the network (see refresh_in_background).
        unrefreshed = *root;
    } else {
        manifest = fetch_manifest();
        if (!manifest.fetched) lib::diag("[launcher]", "version manifest unavailable, using stored files: {}", manifest.error);
    }

    // Outermost first; the chain is walked to its root, refusing loops.
    std::vector<Json> chain;
    std::set<std::string> seen;
    std::string id = version_id;
    for (;;) {
        if (cancelled && cancelled()) return lib::fail("cancelled");
        // For A inheriting B inheriting A, the third round fails to insert A. The size test also
        // refuses a ninth distinct version, with the same message.
        if (!seen.insert(id).second || seen.size() > 8)
            return lib::fail(fmt::format("Version {} inherits from itself", version_id));
        Result<Json> j = (top && chain.empty()) ? Result<Json>(*top) : load_one(versions_dir, id, manifest);
        if (!j) return lib::fail(j.error());
        std::optional<std::string> parent;
        if (auto p = j->find("inheritsFrom"); p != j->end() && p->is_string()) parent = p->get<std::string>();
        chain.push_back(std::move(*j));
        if (!parent) break;
        id = *parent;
    }
    ResolvedVersion out;
    out.id = version_id;
    // The loop leaves id at the document without a parent, which is the game itself.
    out.game_version = id;
    Json merged = chain.back();
    // The decrement happens inside the test, so a chain of three starts from index 2 and merges 1,
    // then 0, without an unsigned index going below zero inside the body.
    for (std::size_t i = chain.size() - 1; i-- > 0;) merged = merge_version_json(merged, chain[i]);
    if (!merged.contains("jar")) merged["jar"] = id;
    // A version of versions/ that inherits the game without naming a jar is launched with the game
    // jar under its own name, as the game's own launcher keeps it: loaders that start the game as
    // a module (Forge 1.18 to 1.20.1, NeoForge 20.2 to 21.x) leave "${version_name}.jar" off their
    // module list, and would load the game twice from a jar of another name.
    bool names_jar = std::any_of(chain.begin(), chain.end() - 1, [](const Json& j) { return j.contains("jar"); });
    // Only documents above the root count as naming a jar. For a loader version over game
    // "1.20.1", the merge had set "1.20.1" and this puts the loader's own id there;
    // link_client_jar then provides the file under that name.
    if (!top && chain.size() > 1 && !names_jar) merged["jar"] = version_id;
    out.json = std::move(merged);
    out.unrefreshed = std::move(unrefreshed);
    return out;
}

// One refresh at a time, bounded, on its own thread: a republished version file drops the
// install record, so the next launch fetches and checks it again.
void refresh_in_background(const lib::AppHandle& app, const std::string& id) {
    static std::atomic<bool> busy{false};
    // The exchange tests and sets in one step, so of two simultaneous calls one proceeds; a
    // request made during a refresh is dropped, not queued.
    if (busy.exchange(true)) return;
    lib::run_in_background([app, id] {
        Manifest m = fetch_manifest(std::chrono::seconds(5));
        // Being offline, an id the manifest lacks or an entry without a digest leaves the install
        // record alone.
        if (auto e = m.entries.find(id); m.fetched && e != m.entries.end() && !e->second.sha1.empty()) {
            fs::path file = paths::data_dir(app) / "versions" / id / (id + ".json");
            auto stored = read_whole(file);
            if (stored && lib::sha1_hex(*stored) != e->second.sha1) versions::forget_complete_install(app, id);
        }
        busy = false;
    });
}

// Provides the game's jar under the name resolve_version chose, for example
// versions/1.20.1/1.20.1.jar as versions/my-loader/my-loader.jar. Having nothing to do counts as
// success.
Status link_client_jar(const lib::AppHandle& app, const ResolvedVersion& v) {
    std::string jar = v.json.value("jar", v.game_version);
    // Both names become path components below; equal names mean the game's own jar already serves.
    if (jar == v.game_version || !records::is_valid_simple_name(jar) || !records::is_valid_simple_name(v.game_version)) return {};
    fs::path versions = paths::data_dir(app) / "versions";
    fs::path from = versions / v.game_version / (v.game_version + ".jar");
    fs::path to = versions / jar / (jar + ".jar");
    std::error_code ec;
    // Without the game's jar the install fetches this one from the version's address.
    if (!fs::is_regular_file(from, ec)) return {};
    // One of the same size (the same file included) is left to the install, which checks its digest.
    return place_file(from, to, true);
}

}  // namespace launcher
