// Game-file install: client jar, libraries, natives, log configuration and assets, each verified
// by its SHA-1 before use. What a version needs is listed first, then everything missing is
// fetched in one batch through the download coordinator; files checked before are known by the
// record of verified files, so a warm launch hashes nothing that did not change.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "launcher/launcher.hpp"
#include "launcher/verified.hpp"
#include "lib/background.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "net/files.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "records/names.hpp"
#include "versions/versions.hpp"

namespace launcher {

namespace {

// One file a version needs. Without a digest only its presence is asked for.
struct Want {
    std::string url;  // empty: nobody publishes it (an installer wrote it)
    fs::path dest;
    std::string sha1;
    std::optional<std::uint64_t> size;
    std::string missing_text;  // the error when it is neither there nor fetchable
};

}  // namespace

// What a stored asset index lists: one object per distinct hash, and every name with its hash.
struct AssetObjects {
    std::vector<Want> objects;
    std::vector<std::pair<std::string, std::string>> names;  // asset name, hash
    bool is_virtual = false;
    bool to_resources = false;
};

namespace {

// The repository's answer for a file it does not have (net's status text).
constexpr std::string_view kNotPublished = "HTTP status client error (404";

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


std::optional<std::uint64_t> size_of(const Json& j) {
    if (j.is_object() && j.contains("size") && j["size"].is_number_unsigned()) return j["size"].get<std::uint64_t>();
    return std::nullopt;
}

bool stopped(const CancelCheck& cancelled) { return cancelled && cancelled(); }

struct Natives {
    fs::path jar;
    std::vector<std::string> exclude;
};

// Everything the client and libraries of a version need, before anything is fetched.
struct LibraryPlan {
    GameFiles files;
    std::vector<Want> wants;
    std::vector<Natives> natives;
};

// The files of `wants` that are not there with their digest. A long list (the objects of an
// asset index) is looked at by a few threads: on a warm launch that look is most of its time.
Result<std::vector<const Want*>> missing_files(VerifiedFiles& record, const std::vector<Want>& wants,
                                               const CancelCheck& cancelled, InstallStats* stats) {
    constexpr std::size_t kPerThread = 1024, kThreads = 4;
    std::vector<char> good(wants.size(), 0);
    std::atomic<bool> stop{false};
    auto look = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && !stop; ++i) {
            if ((i - from) % 64 == 63 && stopped(cancelled)) stop = true;
            const Want& w = wants[i];
            good[i] = w.sha1.empty() ? fs::is_regular_file(w.dest) : record.has_digest(w.dest, w.sha1);
        }
    };
    const std::size_t threads = std::clamp<std::size_t>(wants.size() / kPerThread, 1, kThreads);
    const std::size_t step = (wants.size() + threads - 1) / threads;
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(look, t * step, std::min(wants.size(), (t + 1) * step));
        look(0, std::min(wants.size(), step));
    }
    if (stop || stopped(cancelled)) return lib::fail("cancelled");
    std::vector<const Want*> out;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < wants.size(); ++i) {
        if (good[i]) {
            if (stats) ++stats->reused;
            continue;
        }
        if (seen.insert(wants[i].dest.native()).second) out.push_back(&wants[i]);
    }
    return out;
}

// Fetches what is missing, all in one batch over one pool of connections.
Status fetch_missing(const lib::AppHandle& app, const std::vector<Want>& wants, const CancelCheck& cancelled,
                     InstallStats* stats) {
    auto& record = VerifiedFiles::of(app);
    auto missing = missing_files(record, wants, cancelled, stats);
    if (!missing) return lib::fail(missing.error());
    std::vector<net::FileJob> jobs;
    jobs.reserve(missing->size());
    for (const Want* w : *missing) {
        if (w->url.empty()) return lib::fail(w->missing_text);
        auto url = checked_download_url(w->url);
        if (!url) return lib::fail(url.error());
        net::FileJob job{*url, w->dest, {}};
        if (!w->sha1.empty()) job.check.sha1 = w->sha1;
        job.check.size = w->size;
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) return {};
    net::FetchOptions o;
    o.cancelled = cancelled;
    o.file_done = [&](std::size_t i, const lib::Result<std::uint64_t>& r) {
        if (!r) return;
        if (!(*missing)[i]->sha1.empty()) record.remember(jobs[i].dest, (*missing)[i]->sha1);
        if (stats) ++stats->downloaded;
    };
    auto outcomes = net::fetch_files(jobs, o);
    auto status = net::first_failure(outcomes);
    // A whole install saves the record once at its end; an interrupted one keeps what it got.
    if (!status) record.save();
    return status;
}

// True when every file of `wants` is there with its digest (no network).
bool all_present(const lib::AppHandle& app, const std::vector<Want>& wants) {
    auto missing = missing_files(VerifiedFiles::of(app), wants, {}, nullptr);
    return missing && missing->empty();
}

// Natives of one version are unpacked by one launch at a time in this process; files go in under
// names of their own and are renamed into place, so other processes never see half a file.
std::mutex& natives_lock(const fs::path& dir) {
    static std::mutex m;
    static lib::Lasting<std::map<fs::path, std::unique_ptr<std::mutex>>> locks;
    std::lock_guard l(m);
    auto& slot = (*locks)[dir.lexically_normal()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// Writes `data` to `target` through a partial file of its own.
Status place_bytes(const fs::path& target, std::string_view data) {
    auto made = paths::make_partial_file(paths::partial_path(target));
    if (!made) return lib::fail(fmt::format("Could not write {}", target.string()));
    ::close(made->fd);
    const fs::path tmp = made->path;
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
        f.close();
        if (!f) {
            std::error_code rm;
            fs::remove(tmp, rm);
            return lib::fail(fmt::format("Could not write {}", target.string()));
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        std::error_code rm;
        fs::remove(tmp, rm);
        return lib::fail(paths::os_error_text(ec.value()));
    }
    return {};
}

// Unpacks a natives jar; files of the same size are skipped (instances of one version share the
// folder).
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
        if (auto s = place_bytes(target, *data); !s) return s;
    }
    return {};
}

// The libraries taken unconfirmed: {"files": {path: its Maven path on the game's library host}}.
std::mutex g_unconfirmed_m;

fs::path unconfirmed_file(const lib::AppHandle& app) { return paths::data_dir(app) / "unconfirmed-libraries.json"; }

Json read_unconfirmed(const lib::AppHandle& app) {
    Json doc = Json::object();
    if (auto text = read_whole(unconfirmed_file(app))) {
        try {
            doc = Json::parse(*text);
        } catch (const std::exception&) {
        }
    }
    if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_object()) doc = Json{{"files", Json::object()}};
    return doc;
}

void note_unconfirmed(const lib::AppHandle& app, const fs::path& file, const std::string& maven) {
    std::lock_guard l(g_unconfirmed_m);
    Json doc = read_unconfirmed(app);
    if (doc["files"].value(file.string(), std::string()) == maven) return;
    doc["files"][file.string()] = maven;
    if (auto w = paths::write_atomic(unconfirmed_file(app), lib::pretty(doc)); !w)
        lib::diag("[launcher]", "could not note the unconfirmed library {}: {}", file.string(), w.error());
}

// Lists the client jar, libraries, natives jars and log configuration of a version. With
// `lookups`, Maven libraries without a published digest get theirs from the repository.
Result<LibraryPlan> plan_libraries(const lib::AppHandle& app, const ResolvedVersion& v, bool lookups) {
    LibraryPlan plan;
    GameFiles& files = plan.files;
    files.data_dir = paths::data_dir(app);
    files.libraries_dir = files.data_dir / "libraries";
    files.assets_root = files.data_dir / "assets";
    if (!records::is_valid_simple_name(v.game_version)) return lib::fail(fmt::format("Invalid version id: {}", v.game_version));
    files.natives_dir = files.data_dir / "natives" / v.game_version;
    const Json& j = v.json;
    RuleEnv env = RuleEnv::current();
    auto& record = VerifiedFiles::of(app);

    // Client jar.
    std::string jar_id = str_of(j, "jar");
    if (jar_id.empty()) jar_id = v.game_version;
    if (!records::is_valid_simple_name(jar_id)) return lib::fail(fmt::format("Invalid version id: {}", jar_id));
    files.client_jar = files.data_dir / "versions" / jar_id / (jar_id + ".jar");
    Json client = j.contains("downloads") && j["downloads"].is_object() ? j["downloads"].value("client", Json()) : Json();
    std::string missing_client = fmt::format("The game file of {} is missing", jar_id);
    if (client.is_object() && !str_of(client, "url").empty())
        plan.wants.push_back({str_of(client, "url"), files.client_jar, str_of(client, "sha1"), size_of(client), missing_client});
    else
        plan.wants.push_back({"", files.client_jar, "", std::nullopt, missing_client});

    // Libraries and natives.
    std::set<fs::path> on_path;
    const Json libs = j.value("libraries", Json::array());
    for (const auto& lib : libs) {
        if (!lib.is_object()) continue;
        if (!rules_allow(lib.value("rules", Json()), env)) continue;
        std::string name = str_of(lib, "name");
        if (name.empty()) continue;
        auto mpath = maven_path(name);
        if (!mpath) return lib::fail(mpath.error());
        Json downloads = lib.value("downloads", Json());
        Json natives = lib.value("natives", Json());
        std::string missing_lib = fmt::format("Library {} is missing", name);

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
            std::string want = str_of(artifact, "sha1");
            if (lookups && url.empty() && !want.empty() && fs::is_regular_file(dest)) {
                // Written by an installer rather than downloaded: still checked before use.
                if (!record.has_digest(dest, want)) return lib::fail(fmt::format("Library {} is damaged", name));
            }
            plan.wants.push_back({url, dest, want, size_of(artifact), missing_lib});
            has_artifact = true;
        } else if (!natives.is_object()) {
            // A plain Maven entry: its own repository, else the game's library host.
            dest = files.libraries_dir / *mpath;
            std::string base = str_of(lib, "url");
            const bool names_address = !base.empty();
            if (base.empty()) base = net::base_url("LIBRARIES");
            while (!base.empty() && base.back() == '/') base.pop_back();
            std::string url = base + "/" + *mpath;
            std::string sha1 = str_of(lib, "sha1");
            // A file checked against the published digest when it was installed needs no new lookup.
            if (sha1.empty()) sha1 = record.recorded(dest).value_or("");
            if (sha1.empty() && lookups) {
                auto s = maven_sha1(url);
                if (s) {
                    sha1 = *s;
                } else if (names_address || !fs::is_regular_file(dest)) {
                    // Without its digest a downloaded file cannot be trusted; only a library the
                    // version names no address for (an installer put it there) is used as it is.
                    return lib::fail(s.error());
                } else if (auto have = lib::hash_file(lib::HashAlgo::Sha1, dest)) {
                    // No host publishes it, or none could be asked: the file as its installer left
                    // it is recorded like a checked one, so later launches neither ask again nor
                    // wait on a host. A lookup that failed is asked again behind a later launch.
                    sha1 = *have;
                    record.remember(dest, sha1);
                    if (!s.error().starts_with(kNotPublished)) note_unconfirmed(app, dest, *mpath);
                }
            }
            plan.wants.push_back({url, dest, sha1, size_of(lib), missing_lib});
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
            plan.wants.push_back({str_of(cls, "url"), jar, str_of(cls, "sha1"), size_of(cls), missing_lib});
            Natives n{jar, {}};
            if (lib.contains("extract") && lib["extract"].is_object() && lib["extract"].contains("exclude") &&
                lib["extract"]["exclude"].is_array())
                for (const auto& x : lib["extract"]["exclude"])
                    if (x.is_string()) n.exclude.push_back(x.get<std::string>());
            plan.natives.push_back(std::move(n));
        }
    }
    if (on_path.insert(files.client_jar).second) files.class_path.push_back(files.client_jar);

    // Log configuration.
    if (j.contains("logging") && j["logging"].is_object() && j["logging"].contains("client")) {
        const Json& lc = j["logging"]["client"];
        Json file = lc.value("file", Json());
        std::string id = str_of(file, "id");
        if (!id.empty()) {
            if (!records::is_valid_simple_name(id)) return lib::fail(fmt::format("Invalid log configuration name: {}", id));
            fs::path dest = files.assets_root / "log_configs" / id;
            plan.wants.push_back({str_of(file, "url"), dest, str_of(file, "sha1"), size_of(file),
                                  fmt::format("The log configuration {} is missing", id)});
            files.log_config = dest;
            std::string arg = str_of(lc, "argument");
            if (!arg.empty()) files.log_argument = arg;
        }
    }
    return plan;
}

struct AssetPlan {
    std::string id;  // empty: the version has no assets
    Want index;
    std::shared_ptr<const AssetObjects> listed;  // once the index is read
};

Result<AssetPlan> plan_asset_index(const ResolvedVersion& v, const fs::path& assets_root) {
    AssetPlan plan;
    const Json& j = v.json;
    Json ai = j.value("assetIndex", Json());
    std::string id = str_of(ai, "id");
    if (id.empty()) id = str_of(j, "assets");
    if (id.empty()) return plan;
    if (!records::is_valid_simple_name(id)) return lib::fail(fmt::format("Invalid asset index name: {}", id));
    plan.id = id;
    plan.index = {str_of(ai, "url"), assets_root / "indexes" / (id + ".json"), str_of(ai, "sha1"), size_of(ai),
                  fmt::format("The asset index {} is missing", id)};
    return plan;
}

Result<std::shared_ptr<const AssetObjects>> parse_asset_index(const AssetPlan& plan, const fs::path& objects_dir,
                                                              const std::string& resources) {
    // Read into sorted maps: an index names thousands of objects, and the ordered document type
    // finds each key by a linear search, which made reading it quadratic.
    nlohmann::json index;
    {
        auto text = read_whole(plan.index.dest);
        if (!text) return lib::fail(plan.index.missing_text);
        index = nlohmann::json::parse(*text, nullptr, false);
        if (index.is_discarded()) return lib::fail(fmt::format("The asset index {} is damaged", plan.id));
    }
    auto out = std::make_shared<AssetObjects>();
    std::unordered_set<std::string> hashes;
    auto objects = index.is_object() ? index.find("objects") : index.end();
    if (objects != index.end() && objects->is_object()) {
        out->names.reserve(objects->size());
        out->objects.reserve(objects->size());
        for (auto it = objects->begin(); it != objects->end(); ++it) {
            const auto& entry = it.value();
            auto h = entry.is_object() ? entry.find("hash") : entry.end();
            std::string hash = h != entry.end() && h->is_string() ? lib::ascii_lower(h->get<std::string>()) : std::string();
            if (!is_sha1_hex(hash)) return lib::fail(fmt::format("Invalid asset hash: {}", hash));
            if (!is_safe_relative(it.key())) return lib::fail(fmt::format("Invalid asset name: {}", it.key()));
            out->names.emplace_back(it.key(), hash);
            if (!hashes.insert(hash).second) continue;
            std::optional<std::uint64_t> size;
            if (auto n = entry.find("size"); n != entry.end() && n->is_number_unsigned()) size = n->get<std::uint64_t>();
            std::string sub = hash.substr(0, 2) + "/" + hash;
            out->objects.push_back({resources + "/" + sub, objects_dir / sub, hash, size,
                                    fmt::format("The asset {} is missing", it.key())});
        }
    }
    auto flag = [&](const char* key) {
        auto f = index.is_object() ? index.find(key) : index.end();
        return f != index.end() && f->is_boolean() && f->get<bool>();
    };
    out->is_virtual = flag("virtual");
    out->to_resources = flag("map_to_resources");
    return std::shared_ptr<const AssetObjects>(std::move(out));
}

// The objects of a stored index. Indexes name one object under several paths; it is fetched once.
// A warm launch reads the same checked index again: what it lists is kept while the file's
// metadata stays what the record of verified files knows.
Status read_asset_objects(AssetPlan& plan, const fs::path& assets_root) {
    struct Kept {
        std::string stamp;
        std::shared_ptr<const AssetObjects> listed;
    };
    static std::mutex m;
    static lib::Lasting<std::map<fs::path, Kept>> kept_once;
    auto& kept = *kept_once;
    const std::string resources = net::base_url("RESOURCES");
    const fs::path objects_dir = assets_root / "objects";
    struct stat st {};
    std::string stamp;
    if (::stat(plan.index.dest.c_str(), &st) == 0)
        stamp = fmt::format("{} {} {} {} {} {} {} {}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                            st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_ino, objects_dir.native(), resources);
    {
        std::lock_guard l(m);
        if (auto it = kept.find(plan.index.dest); it != kept.end() && !stamp.empty() && it->second.stamp == stamp) {
            plan.listed = it->second.listed;
            return {};
        }
    }
    auto listed = parse_asset_index(plan, objects_dir, resources);
    if (!listed) return lib::fail(listed.error());
    plan.listed = *listed;
    if (!stamp.empty()) {
        std::lock_guard l(m);
        if (kept.size() >= 8) kept.clear();  // a few indexes are in use at a time
        kept[plan.index.dest] = Kept{stamp, *listed};
    }
    return {};
}

// The asset index of a version and every object it names, fetched where missing.
Result<AssetPlan> fetch_asset_objects(const lib::AppHandle& app, const ResolvedVersion& v, const fs::path& assets_root,
                                      const CancelCheck& cancelled, InstallStats* stats) {
    auto plan = plan_asset_index(v, assets_root);
    if (!plan || plan->id.empty()) return plan;
    if (!plan->index.url.empty())
        if (auto s = fetch_missing(app, {plan->index}, cancelled, stats); !s) return lib::fail(s.error());
    if (auto s = read_asset_objects(*plan, assets_root); !s) return lib::fail(s.error());
    if (auto s = fetch_missing(app, plan->listed->objects, cancelled, stats); !s) return lib::fail(s.error());
    return plan;
}

// Every file of an installed game version is there with its digest; no network. The objects of
// `checked` (of this launch, a moment ago) are not looked at again. `jar`: where the game jar is
// kept when a launched child keeps it under its own id (else under the game version's).
bool check_installed_with(const lib::AppHandle& app, const std::string& id, const CheckedAssets* checked,
                          const std::string& jar = {}) {
    if (!records::is_valid_simple_name(id)) return false;
    Json doc;
    try {
        auto text = read_whole(paths::data_dir(app) / "versions" / id / (id + ".json"));
        if (!text) return false;
        doc = Json::parse(*text);
    } catch (const std::exception&) {
        return false;
    }
    if (!doc.is_object() || doc.contains("inheritsFrom")) return false;
    if (!doc.contains("jar")) doc["jar"] = jar.empty() ? id : jar;
    ResolvedVersion v{id, id, std::move(doc)};
    auto libs = plan_libraries(app, v, false);
    if (!libs || !all_present(app, libs->wants)) return false;
    auto assets = plan_asset_index(v, libs->files.assets_root);
    if (!assets) return false;
    if (!assets->id.empty() && !(checked && checked->index == assets->index.dest)) {
        if (!all_present(app, {assets->index})) return false;
        if (!read_asset_objects(*assets, libs->files.assets_root) || !all_present(app, assets->listed->objects)) return false;
    }
    VerifiedFiles::of(app).save();
    return true;
}

bool check_installed(const lib::AppHandle& app, const std::string& id) { return check_installed_with(app, id, nullptr); }

// The offline version lists ask the same question for versions installed before the record.
const bool g_check_registered = (versions::set_install_check(&check_installed), true);

}  // namespace

Status place_file(const fs::path& from, const fs::path& to, bool link) {
    std::error_code ec;
    if (fs::is_regular_file(to, ec) && fs::file_size(to, ec) == fs::file_size(from, ec) && !ec) return {};
    fs::create_directories(to.parent_path(), ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    auto part = paths::link_to_partial(from, paths::partial_path(to), link);
    if (!part) return lib::fail(part.error());
    fs::rename(*part, to, ec);
    if (ec) {
        std::error_code rm;
        fs::remove(*part, rm);
        return lib::fail(paths::os_error_text(ec.value()));
    }
    return {};
}

// A Maven library without a published digest: the repository's ".sha1" beside it.
Result<std::string> maven_sha1(const std::string& file_url, std::optional<std::chrono::milliseconds> limit) {
    auto url = checked_download_url(file_url + ".sha1");
    if (!url) return lib::fail(url.error());
    net::Request req;
    req.url = *url;
    req.total_timeout = limit;
    auto resp = net::send(req);
    if (!resp) return lib::fail(resp.error());
    if (auto s = net::check_status(*resp); !s) return lib::fail(s.error());
    std::string text = resp->body.substr(0, resp->body.find_first_of(" \t\r\n"));
    if (!is_sha1_hex(text)) return lib::fail(fmt::format("No usable checksum for {}", file_url));
    return lib::ascii_lower(text);
}

Result<GameFiles> install_client_and_libraries(const lib::AppHandle& app, const ResolvedVersion& v,
                                               const fs::path& game_dir, const CancelCheck& cancelled,
                                               InstallStats* stats) {
    (void)game_dir;
    net::CancelScope scope(cancelled ? cancelled : net::CancelScope::current());
    auto plan = plan_libraries(app, v, true);
    if (!plan) return lib::fail(plan.error());
    if (stopped(cancelled)) return lib::fail("cancelled");
    if (auto s = fetch_missing(app, plan->wants, cancelled, stats); !s) return lib::fail(s.error());
    GameFiles& files = plan->files;
    {
        std::lock_guard l(natives_lock(files.natives_dir));
        for (const auto& n : plan->natives)
            if (auto s = extract_natives(n.jar, files.natives_dir, n.exclude); !s) return lib::fail(s.error());
    }
    std::error_code ec;
    fs::create_directories(files.natives_dir, ec);
    return std::move(files);
}

Result<CheckedAssets> fetch_assets(const lib::AppHandle& app, const ResolvedVersion& v, const CancelCheck& cancelled) {
    net::CancelScope scope(cancelled ? cancelled : net::CancelScope::current());
    auto plan = fetch_asset_objects(app, v, paths::data_dir(app) / "assets", cancelled, nullptr);
    if (!plan) return lib::fail(plan.error());
    if (plan->id.empty()) return CheckedAssets{};
    return CheckedAssets{plan->index.dest, plan->listed};
}

Result<CheckedAssets> place_assets(const lib::AppHandle& app, const ResolvedVersion& v, const fs::path& game_dir,
                                   GameFiles& files, const CancelCheck& cancelled, InstallStats* stats,
                                   const CheckedAssets* checked) {
    net::CancelScope scope(cancelled ? cancelled : net::CancelScope::current());
    files.game_assets = files.assets_root;
    auto plan = plan_asset_index(v, files.assets_root);
    if (!plan) return lib::fail(plan.error());
    if (plan->id.empty()) return CheckedAssets{};
    if (checked && checked->listed && checked->index == plan->index.dest)
        plan->listed = checked->listed;
    else
        plan = fetch_asset_objects(app, v, files.assets_root, cancelled, stats);
    if (!plan) return lib::fail(plan.error());
    files.assets_index_name = plan->id;
    const AssetObjects& listed = *plan->listed;
    auto copy_all = [&](const fs::path& root) -> Status {
        for (const auto& [name, hash] : listed.names) {
            // Copies, not links: the game may change what it finds there.
            auto object = files.assets_root / "objects" / hash.substr(0, 2) / hash;
            if (auto s = place_file(object, root / name, false); !s) return s;
        }
        return {};
    };
    if (listed.is_virtual) {
        files.game_assets = files.assets_root / "virtual" / plan->id;
        if (auto s = copy_all(files.game_assets); !s) return lib::fail(s.error());
    } else if (listed.to_resources) {
        files.game_assets = game_dir / "resources";
        if (auto s = copy_all(files.game_assets); !s) return lib::fail(s.error());
    }
    return CheckedAssets{plan->index.dest, plan->listed};
}

std::vector<fs::path> version_files(const lib::AppHandle& app, const ResolvedVersion& v) {
    std::vector<fs::path> out;
    auto libs = plan_libraries(app, v, false);
    if (!libs) return out;
    for (const auto& w : libs->wants) out.push_back(w.dest);
    auto assets = plan_asset_index(v, libs->files.assets_root);
    if (!assets || assets->id.empty()) return out;
    out.push_back(assets->index.dest);
    if (read_asset_objects(*assets, libs->files.assets_root))
        for (const auto& o : assets->listed->objects) out.push_back(o.dest);
    return out;
}

void record_install(const lib::AppHandle& app, const std::string& game_version, const CheckedAssets* checked,
                    const std::string& jar) {
    // The files of this launch are known to the record, so the check costs a look at each.
    if (!versions::install_recorded(app, game_version) && check_installed_with(app, game_version, checked, jar))
        versions::record_complete_install(app, game_version);
    VerifiedFiles::of(app).save();
}

Status install_assets(const lib::AppHandle& app, const ResolvedVersion& v, const fs::path& game_dir,
                      GameFiles& files, const CancelCheck& cancelled, InstallStats* stats) {
    auto checked = place_assets(app, v, game_dir, files, cancelled, stats, nullptr);
    if (!checked) return lib::fail(checked.error());
    record_install(app, v.game_version, &*checked);
    return {};
}

void confirm_libraries_in_background(const lib::AppHandle& app) {
    {
        std::lock_guard l(g_unconfirmed_m);
        std::error_code ec;
        if (!fs::exists(unconfirmed_file(app), ec) || read_unconfirmed(app)["files"].empty()) return;
    }
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return;
    lib::run_in_background([app] {
        Json files;
        {
            std::lock_guard l(g_unconfirmed_m);
            files = read_unconfirmed(app)["files"];
        }
        std::vector<std::string> settled;
        std::string base = net::base_url("LIBRARIES");
        while (!base.empty() && base.back() == '/') base.pop_back();
        for (const auto& [path, maven] : files.items()) {
            if (!maven.is_string() || !is_safe_relative(maven.get<std::string>())) {
                settled.push_back(path);
                continue;
            }
            // The host of today: the one of the failed lookup may have been another.
            auto published = maven_sha1(base + "/" + maven.get<std::string>(), std::chrono::seconds(10));
            if (!published) {
                if (published.error().starts_with(kNotPublished)) settled.push_back(path);
                continue;
            }
            // Published after all. The version names no address for it, so the file its installer
            // made stays what is launched; one that differs is worth a line.
            if (VerifiedFiles::of(app).recorded(path) != *published)
                lib::diag("[launcher]", "{} differs from the published library; kept as its installer left it", path);
            settled.push_back(path);
        }
        {
            std::lock_guard l(g_unconfirmed_m);
            Json doc = read_unconfirmed(app);
            for (const auto& p : settled) doc["files"].erase(p);
            if (auto w = paths::write_atomic(unconfirmed_file(app), lib::pretty(doc)); !w)
                lib::diag("[launcher]", "could not update the unconfirmed libraries: {}", w.error());
        }
        busy = false;
    });
}

}  // namespace launcher
