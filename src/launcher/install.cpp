// Game-file install: client jar, libraries, natives, log configuration and assets, each verified
// by its SHA-1 before use.
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "launcher/launcher.hpp"
#include "lib/digest.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"

namespace launcher {

namespace {

std::string str_of(const Json& j, std::string_view key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_sha1_hex(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file that is already there with the expected digest is kept; anything else is fetched.
Status fetch_verified(const std::string& raw_url, const fs::path& dest, const std::string& sha1,
                      std::optional<std::uint64_t> size, const CancelCheck& cancelled, InstallStats* stats,
                      std::mutex* stats_m = nullptr) {
    std::error_code ec;
    if (!sha1.empty() && fs::is_regular_file(dest, ec)) {
        auto have = lib::hash_file(lib::HashAlgo::Sha1, dest);
        if (have && *have == lower(sha1)) {
            if (stats) {
                std::unique_lock<std::mutex> l;
                if (stats_m) l = std::unique_lock(*stats_m);
                ++stats->reused;
            }
            return {};
        }
    }
    auto url = checked_download_url(raw_url);
    if (!url) return lib::fail(url.error());
    net::DownloadOptions o;
    if (!sha1.empty()) o.sha1 = sha1;
    o.size = size;
    if (cancelled) o.progress = [&](std::uint64_t, std::uint64_t) { return !cancelled(); };
    auto r = net::download_to_file(*url, dest, o);
    if (!r) return lib::fail(r.error());
    if (stats) {
        std::unique_lock<std::mutex> l;
        if (stats_m) l = std::unique_lock(*stats_m);
        ++stats->downloaded;
    }
    return {};
}

std::optional<std::uint64_t> size_of(const Json& j) {
    if (j.is_object() && j.contains("size") && j["size"].is_number_unsigned()) return j["size"].get<std::uint64_t>();
    return std::nullopt;
}

// Unpacks a natives jar: temp name then rename, files of the same size skipped (instances of one
// version share the folder).
Status extract_natives(const fs::path& jar, const fs::path& dest, const std::vector<std::string>& exclude) {
    auto zip = archive::ZipReader::open(jar);
    if (!zip) return lib::fail(zip.error());
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    for (const auto& e : zip->entries()) {
        if (e.is_dir() || e.is_symlink()) continue;
        bool skip = false;
        for (const auto& x : exclude)
            if (!x.empty() && e.name.rfind(x, 0) == 0) skip = true;
        if (skip) continue;
        auto rel = archive::safe_relative_path(e.name);
        if (!rel) return lib::fail(rel.error());
        if (rel->empty()) continue;
        fs::path target = dest / *rel;
        if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) == e.size) continue;
        auto data = zip->read(e, 512ull << 20);
        if (!data) return lib::fail(data.error());
        fs::create_directories(target.parent_path(), ec);
        fs::path tmp = target;
        tmp += fmt::format(".{}.part", ::getpid());
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            f.write(data->data(), static_cast<std::streamsize>(data->size()));
            if (!f) return lib::fail(fmt::format("Could not write {}", target.string()));
        }
        fs::rename(tmp, target, ec);
        if (ec) {
            fs::remove(tmp, ec);
            return lib::fail(paths::os_error_text(ec.value()));
        }
    }
    return {};
}

}  // namespace

// A Maven library without a published digest: the repository's ".sha1" beside it.
Result<std::string> maven_sha1(const std::string& file_url) {
    auto url = checked_download_url(file_url + ".sha1");
    if (!url) return lib::fail(url.error());
    auto resp = net::get(*url);
    if (!resp) return lib::fail(resp.error());
    if (auto s = net::check_status(*resp); !s) return lib::fail(s.error());
    std::string text = resp->body.substr(0, resp->body.find_first_of(" \t\r\n"));
    if (!is_sha1_hex(text)) return lib::fail(fmt::format("No usable checksum for {}", file_url));
    return lower(text);
}

Result<GameFiles> install_client_and_libraries(const lib::AppHandle& app, const ResolvedVersion& v,
                                               const fs::path& game_dir, const CancelCheck& cancelled,
                                               InstallStats* stats) {
    (void)game_dir;
    GameFiles files;
    files.data_dir = paths::data_dir(app);
    files.libraries_dir = files.data_dir / "libraries";
    files.assets_root = files.data_dir / "assets";
    if (!is_valid_simple_name(v.game_version)) return lib::fail(fmt::format("Invalid version id: {}", v.game_version));
    files.natives_dir = files.data_dir / "natives" / v.game_version;
    const Json& j = v.json;
    RuleEnv env = RuleEnv::current();

    // Client jar.
    std::string jar_id = str_of(j, "jar");
    if (jar_id.empty()) jar_id = v.game_version;
    if (!is_valid_simple_name(jar_id)) return lib::fail(fmt::format("Invalid version id: {}", jar_id));
    files.client_jar = files.data_dir / "versions" / jar_id / (jar_id + ".jar");
    Json client = j.contains("downloads") && j["downloads"].is_object() ? j["downloads"].value("client", Json()) : Json();
    if (client.is_object() && !str_of(client, "url").empty()) {
        if (auto s = fetch_verified(str_of(client, "url"), files.client_jar, str_of(client, "sha1"), size_of(client),
                                    cancelled, stats);
            !s)
            return lib::fail(s.error());
    } else if (!fs::is_regular_file(files.client_jar)) {
        return lib::fail(fmt::format("The game file of {} is missing", jar_id));
    }

    // Libraries and natives.
    std::set<fs::path> on_path;
    const Json libs = j.value("libraries", Json::array());
    for (const auto& lib : libs) {
        if (cancelled && cancelled()) return lib::fail("cancelled");
        if (!lib.is_object()) continue;
        if (!rules_allow(lib.value("rules", Json()), env)) continue;
        std::string name = str_of(lib, "name");
        if (name.empty()) continue;
        auto mpath = maven_path(name);
        if (!mpath) return lib::fail(mpath.error());
        Json downloads = lib.value("downloads", Json());
        Json natives = lib.value("natives", Json());

        // The artifact itself.
        Json artifact = downloads.is_object() ? downloads.value("artifact", Json()) : Json();
        bool has_artifact = false;
        fs::path dest;
        if (artifact.is_object()) {
            std::string rel = str_of(artifact, "path");
            if (rel.empty()) rel = *mpath;
            if (!is_safe_relative(rel)) return lib::fail(fmt::format("Invalid library path: {}", rel));
            dest = files.libraries_dir / rel;
            std::string url = str_of(artifact, "url");
            if (!url.empty()) {
                if (auto s = fetch_verified(url, dest, str_of(artifact, "sha1"), size_of(artifact), cancelled, stats); !s)
                    return lib::fail(s.error());
            } else if (!fs::is_regular_file(dest)) {
                return lib::fail(fmt::format("Library {} is missing", name));
            } else if (std::string want = str_of(artifact, "sha1"); !want.empty()) {
                // Written by an installer rather than downloaded: still checked before use.
                auto have = lib::hash_file(lib::HashAlgo::Sha1, dest);
                if (!have || *have != lower(want)) return lib::fail(fmt::format("Library {} is damaged", name));
            }
            has_artifact = true;
        } else if (!natives.is_object()) {
            // A plain Maven entry: its own repository, else the game's library host.
            dest = files.libraries_dir / *mpath;
            std::string base = str_of(lib, "url");
            if (base.empty()) base = net::base_url("LIBRARIES");
            while (!base.empty() && base.back() == '/') base.pop_back();
            std::string url = base + "/" + *mpath;
            std::string sha1 = str_of(lib, "sha1");
            std::error_code ec;
            if (sha1.empty()) {
                auto s = maven_sha1(url);
                if (!s) {
                    // Offline: a file fetched and checked earlier stays usable.
                    if (!fs::is_regular_file(dest, ec)) return lib::fail(s.error());
                } else {
                    sha1 = *s;
                }
            }
            if (!sha1.empty()) {
                if (auto s = fetch_verified(url, dest, sha1, size_of(lib), cancelled, stats); !s) return lib::fail(s.error());
            }
            has_artifact = true;
        }
        if (has_artifact && on_path.insert(dest).second) files.class_path.push_back(dest);

        // Older natives: a classifier per system, unpacked into the version's natives folder.
        if (natives.is_object() && natives.contains(env.os_name) && natives[env.os_name].is_string()) {
            std::string classifier = natives[env.os_name].get<std::string>();
            if (auto p = classifier.find("${arch}"); p != std::string::npos)
                classifier.replace(p, 7, env.os_arch == "x86" ? "32" : "64");
            Json cls = downloads.is_object() && downloads.contains("classifiers") ? downloads["classifiers"].value(classifier, Json())
                                                                                  : Json();
            if (!cls.is_object()) continue;
            std::string rel = str_of(cls, "path");
            if (rel.empty() || !is_safe_relative(rel)) return lib::fail(fmt::format("Invalid library path: {}", rel));
            fs::path jar = files.libraries_dir / rel;
            if (auto s = fetch_verified(str_of(cls, "url"), jar, str_of(cls, "sha1"), size_of(cls), cancelled, stats); !s)
                return lib::fail(s.error());
            std::vector<std::string> exclude;
            if (lib.contains("extract") && lib["extract"].is_object() && lib["extract"].contains("exclude") &&
                lib["extract"]["exclude"].is_array())
                for (const auto& x : lib["extract"]["exclude"])
                    if (x.is_string()) exclude.push_back(x.get<std::string>());
            if (auto s = extract_natives(jar, files.natives_dir, exclude); !s) return lib::fail(s.error());
        }
    }
    std::error_code ec;
    fs::create_directories(files.natives_dir, ec);
    if (on_path.insert(files.client_jar).second) files.class_path.push_back(files.client_jar);

    // Log configuration.
    if (j.contains("logging") && j["logging"].is_object() && j["logging"].contains("client")) {
        const Json& lc = j["logging"]["client"];
        Json file = lc.value("file", Json());
        std::string id = str_of(file, "id");
        if (!id.empty()) {
            if (!is_valid_simple_name(id)) return lib::fail(fmt::format("Invalid log configuration name: {}", id));
            fs::path dest = files.assets_root / "log_configs" / id;
            if (auto s = fetch_verified(str_of(file, "url"), dest, str_of(file, "sha1"), size_of(file), cancelled, stats); !s)
                return lib::fail(s.error());
            files.log_config = dest;
            std::string arg = str_of(lc, "argument");
            if (!arg.empty()) files.log_argument = arg;
        }
    }
    return files;
}

Status install_assets(const lib::AppHandle& app, const ResolvedVersion& v, const fs::path& game_dir,
                      GameFiles& files, const CancelCheck& cancelled, InstallStats* stats) {
    (void)app;
    const Json& j = v.json;
    Json ai = j.value("assetIndex", Json());
    std::string id = str_of(ai, "id");
    if (id.empty()) id = str_of(j, "assets");
    files.game_assets = files.assets_root;
    if (id.empty()) return {};
    if (!is_valid_simple_name(id)) return lib::fail(fmt::format("Invalid asset index name: {}", id));
    files.assets_index_name = id;
    fs::path index_file = files.assets_root / "indexes" / (id + ".json");
    if (ai.is_object() && !str_of(ai, "url").empty()) {
        if (auto s = fetch_verified(str_of(ai, "url"), index_file, str_of(ai, "sha1"), size_of(ai), cancelled, stats); !s)
            return lib::fail(s.error());
    }
    Json index;
    try {
        std::ifstream f(index_file, std::ios::binary);
        if (!f) return lib::fail(fmt::format("The asset index {} is missing", id));
        index = Json::parse(f);
    } catch (const std::exception&) {
        return lib::fail(fmt::format("The asset index {} is damaged", id));
    }
    struct Obj {
        std::string path;
        std::string hash;
        std::optional<std::uint64_t> size;
    };
    std::vector<Obj> objs;
    if (index.contains("objects") && index["objects"].is_object()) {
        for (auto it = index["objects"].begin(); it != index["objects"].end(); ++it) {
            std::string hash = lower(str_of(it.value(), "hash"));
            if (!is_sha1_hex(hash)) return lib::fail(fmt::format("Invalid asset hash: {}", hash));
            if (!is_safe_relative(it.key())) return lib::fail(fmt::format("Invalid asset name: {}", it.key()));
            objs.push_back({it.key(), hash, size_of(it.value())});
        }
    }
    bool is_virtual = index.value("virtual", false) == true;
    bool to_resources = index.value("map_to_resources", false) == true;

    // A few downloads at a time.
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::optional<std::string> error;
    auto worker = [&] {
        for (;;) {
            {
                std::lock_guard l(m);
                if (error) return;
            }
            std::size_t i = next++;
            if (i >= objs.size()) return;
            const auto& o = objs[i];
            std::string sub = o.hash.substr(0, 2) + "/" + o.hash;
            fs::path dest = files.assets_root / "objects" / sub;
            auto s = fetch_verified(net::base_url("RESOURCES") + "/" + sub, dest, o.hash, o.size, cancelled, stats, &m);
            if (!s) {
                std::lock_guard l(m);
                if (!error) error = s.error();
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    std::size_t n = std::min<std::size_t>(8, std::max<std::size_t>(1, objs.size()));
    for (std::size_t i = 0; i < n; ++i) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    if (error) return lib::fail(*error);

    auto copy_all = [&](const fs::path& root) -> Status {
        std::error_code ec;
        for (const auto& o : objs) {
            fs::path src = files.assets_root / "objects" / o.hash.substr(0, 2) / o.hash;
            fs::path dst = root / o.path;
            if (fs::is_regular_file(dst, ec) && fs::file_size(dst, ec) == fs::file_size(src, ec)) continue;
            fs::create_directories(dst.parent_path(), ec);
            fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
            if (ec) return lib::fail(paths::os_error_text(ec.value()));
        }
        return {};
    };
    if (is_virtual) {
        files.game_assets = files.assets_root / "virtual" / id;
        if (auto s = copy_all(files.game_assets); !s) return s;
    } else if (to_resources) {
        files.game_assets = game_dir / "resources";
        if (auto s = copy_all(files.game_assets); !s) return s;
    }
    return {};
}

}  // namespace launcher
