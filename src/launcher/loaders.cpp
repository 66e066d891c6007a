// Mod loaders: Fabric and Quilt profiles from their metadata services.
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "launcher/launcher.hpp"
#include "lib/background.hpp"
#include "lib/diag.hpp"
#include "lib/lasting.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "records/names.hpp"
#include "versions/versions.hpp"

namespace launcher {

namespace {

// The texts are views of string literals, so a pointer to one of the constants below stays valid
// inside a background task.
struct MetaService {
    std::string_view endpoint;
    std::string_view api;     // "/v2" or "/v3"
    std::string_view folder;  // loader-profiles/<folder>
    versions::MetaLoader which;
};

constexpr MetaService kFabric{"FABRIC_META", "/v2", "fabric", versions::MetaLoader::Fabric};
constexpr MetaService kQuilt{"QUILT_META", "/v3", "quilt", versions::MetaLoader::Quilt};

// How long the look for a newer loader behind a running game may take.
constexpr std::chrono::seconds kRefreshLimit{10};

std::string no_loader_text(const std::string& game) { return fmt::format("No loader version for Minecraft {}", game); }

// The newest stable loader of a version list, else its newest one.
Result<std::string> newest_listed(const Json& doc, const MetaService& svc, const std::string& game) {
    if (!doc.is_array()) return lib::fail(no_loader_text(game));
    // Newest means first in the list, so this depends on the service listing newest first. Given
    // 0.17.0-beta (not stable), 0.16.9 and 0.16.8 (both stable), the loop remembers 0.17.0-beta
    // but returns 0.16.9; with no stable entry it would return 0.17.0-beta.
    std::optional<std::string> any;
    for (const auto& e : doc) {
        if (!e.is_object() || !e.contains("loader") || !e["loader"].is_object()) continue;
        const auto& l = e["loader"];
        if (!l.contains("version") || !l["version"].is_string()) continue;
        if (versions::meta_loader_stable(l, svc.which)) return l["version"].get<std::string>();
        if (!any) any = l["version"].get<std::string>();
    }
    if (any) return *any;
    return lib::fail(no_loader_text(game));
}

// Transport failures, a bad HTTP status and unreadable JSON all come back as errors. The shape of
// the document is left to the callers: newest_listed wants an array, fetch_profile an object.
Result<Json> get_meta(const MetaService& svc, const std::string& path, std::optional<std::chrono::milliseconds> limit) {
    net::Request req;
    req.url = net::url(svc.endpoint, fmt::format("{}{}", svc.api, path));
    req.total_timeout = limit;
    auto resp = net::send(req);
    if (!resp) return lib::fail(resp.error());
    if (auto s = net::check_status(*resp); !s) return lib::fail(s.error());
    return net::json_body(*resp);
}

Result<std::string> newest_stable_online(const MetaService& svc, const std::string& game,
                                         std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    auto doc = get_meta(svc, fmt::format("/versions/loader/{}", game), limit);
    if (!doc) return lib::fail(doc.error());
    return newest_listed(*doc, svc, game);
}

// Keyed by both versions, for example loader-profiles/fabric/1.21.1__0.16.9.json. The loader
// version goes into the path as it is, so callers run is_valid_simple_name on it first.
fs::path profile_file(const lib::AppHandle& app, const MetaService& svc, const std::string& game,
                      const std::string& loader) {
    return paths::data_dir(app) / "loader-profiles" / std::string(svc.folder) / fmt::format("{}__{}.json", game, loader);
}

Result<Json> fetch_profile(const MetaService& svc, const std::string& game, const std::string& loader,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    auto doc = get_meta(svc, fmt::format("/versions/loader/{}/{}/profile/json", game, loader), limit);
    if (!doc) return lib::fail(doc.error());
    // as_install writes a key into the profile, which works only on an object, so other JSON is
    // turned away here.
    if (!doc->is_object()) return lib::fail("error decoding response body");
    return std::move(*doc);
}

Status store_profile(const fs::path& file, const Json& profile) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    return paths::write_atomic(file, lib::pretty(profile));
}

// The loader id of a profile, on the instance's game version whatever the profile says.
Result<LoaderInstall> as_install(Json profile, const std::string& game) {
    std::string id = profile.contains("id") && profile["id"].is_string() ? profile["id"].get<std::string>() : "";
    if (!records::is_valid_simple_name(id)) return lib::fail(fmt::format("Invalid version id: {}", id));
    profile["inheritsFrom"] = game;
    return LoaderInstall{id, std::move(profile)};
}

// Behind a running game: whether the service has a newer stable loader than the profiles kept
// here. If so its profile and libraries are fetched, the profile last, so that the next launch
// finds it complete and takes it.
void look_for_newer(const lib::AppHandle& app, const MetaService& svc, const std::string& game) {
    // Each of the two metadata requests gets kRefreshLimit for itself, so together they may take
    // 20 seconds; the library download further down is not held to it.
    auto newest = newest_stable_online(svc, game, kRefreshLimit);
    if (!newest || !records::is_valid_simple_name(*newest)) return;
    for (const auto& v : versions::cached_loader_versions(app, svc.folder, game))
        if (v.version == *newest) return;
    auto profile = fetch_profile(svc, game, *newest, kRefreshLimit);
    if (!profile) return;
    // Works on a copy: what gets stored at the end is the profile as the service sent it, and
    // meta_profile sets inheritsFrom again when it reads the file.
    auto install = as_install(*profile, game);
    if (!install) return;
    std::error_code ec;
    // A data folder gone (a test's, or moved away meanwhile) gets nothing written.
    if (!fs::is_directory(paths::data_dir(app), ec)) return;
    // Kept until the function returns, so it spans the library download as well as the storing of
    // the profile.
    auto busy = paths::begin_maintenance(app, paths::Maintenance::shared);
    if (!busy) return;
    auto version = resolve_version(app, install->id, {}, &*install->profile);
    if (!version) return;
    if (auto files = install_client_and_libraries(app, *version, {}); !files) {
        lib::diag("[launcher]", "could not fetch the {} loader {}: {}", svc.folder, *newest, files.error());
        return;
    }
    // From here on newest_stable_kept can choose this version, which is why a failed library
    // download returns before this step.
    if (auto s = store_profile(profile_file(app, svc, game, *newest), *profile); !s)
        lib::diag("[launcher]", "could not keep the {} loader {}: {}", svc.folder, *newest, s.error());
}

// Kept profiles are listed in text order and all count as stable there; a launch takes the newest
// by version order and never a pre-release that some pinned instance keeps.
std::optional<std::string> newest_stable_kept(const lib::AppHandle& app, const MetaService& svc, const std::string& game) {
    std::optional<std::string> best;
    for (const auto& v : versions::cached_loader_versions(app, svc.folder, game)) {
        if (v.version.empty() || versions::is_prerelease(v.version)) continue;
        // Compared as versions, not as text: 0.16.10 beats 0.16.9 although text order puts it
        // first.
        if (!best || versions::compare_versions(v.version, *best) > 0) best = v.version;
    }
    return best;
}

// Settles the loader version from the instance's pin, else the newest stable kept profile, else
// the service, and then reads that profile from disk or fetches it. When a usable profile is kept,
// a pinned or kept version needs no request at all. A fetched profile is not stored here; it only
// carries `keep_at` for keep_loader_profile.
Result<LoaderInstall> meta_profile(const lib::AppHandle& app, const MetaService& svc, const records::Instance& inst,
                                   bool& unrefreshed) {
    const std::string& game = inst.minecraftVersion;
    std::string loader;
    if (inst.loaderVersion && !inst.loaderVersion->empty()) {
        loader = *inst.loaderVersion;
    } else if (auto kept = newest_stable_kept(app, svc, game)) {
        // The newest stable profile kept here, at once; a newer one is looked for once the game runs.
        loader = *kept;
        // Set on this path alone: a pinned version has to stay, and one just asked from the
        // service is already current.
        unrefreshed = true;
    } else {
        auto v = newest_stable_online(svc, game);
        if (!v) return lib::fail(v.error());
        loader = *v;
    }
    // Whether it came from the instance, the kept profiles or the service, the version goes into a
    // path and a URL next, so one check covers all three.
    if (!records::is_valid_simple_name(loader)) return lib::fail(fmt::format("Invalid loader version: {}", loader));
    fs::path file = profile_file(app, svc, game, loader);
    Json profile;
    bool have = false;
    // A missing file, broken JSON and JSON that is not an object all leave `have` false and lead
    // to a fresh fetch, so a damaged kept profile does not block the launch.
    if (auto text = read_whole(file)) {
        try {
            profile = Json::parse(*text);
            have = profile.is_object();
        } catch (const std::exception&) {
        }
    }
    if (!have) {
        auto doc = fetch_profile(svc, game, loader);
        if (!doc) return lib::fail(doc.error());
        profile = std::move(*doc);
        auto install = as_install(profile, game);
        if (install) install->keep_at = file;
        return install;
    }
    return as_install(std::move(profile), game);
}

const MetaService* meta_service(records::ModLoader loader) {
    if (loader == records::ModLoader::Fabric) return &kFabric;
    if (loader == records::ModLoader::Quilt) return &kQuilt;
    return nullptr;
}

}  // namespace

// Vanilla needs no work, its version id being the game version itself. For Fabric and Quilt this
// first check is the only place where `cancelled` is asked; the Forge path gets it handed on. An
// empty `cancelled` means the install cannot be stopped.
Result<LoaderInstall> install_loader(const lib::AppHandle& app, const records::Instance& inst, const std::string& java,
                                     const std::function<void(const std::string&)>& log, const CancelCheck& cancelled) {
    if (cancelled && cancelled()) return lib::fail("cancelled");
    switch (inst.loader) {
        case records::ModLoader::Vanilla:
            return LoaderInstall{inst.minecraftVersion, std::nullopt};
        case records::ModLoader::Fabric:
        case records::ModLoader::Quilt: {
            bool unrefreshed = false;
            auto r = meta_profile(app, *meta_service(inst.loader), inst, unrefreshed);
            if (r) r->unrefreshed = unrefreshed;
            return r;
        }
        case records::ModLoader::Forge:
        case records::ModLoader::Neoforge:
            return install_forge_like(app, inst, java, log, cancelled);
    }
    return lib::fail(fmt::format("Launching with {} is not supported yet.", records::loader_text(inst.loader)));
}

// Succeeds without writing when there is nothing to keep: meta_profile sets `keep_at` only on a
// profile it has just fetched, not on one read from disk.
Status keep_loader_profile(const LoaderInstall& install) {
    if (!install.keep_at || !install.profile) return {};
    return store_profile(*install.keep_at, *install.profile);
}

void refresh_loader_in_background(const lib::AppHandle& app, records::ModLoader loader, const std::string& game) {
    const MetaService* svc = meta_service(loader);
    if (!svc) return;
    // One look per loader and game version at a time.
    static std::mutex m;
    static lib::Lasting<std::set<std::string>> busy;
    std::string key = fmt::format("{}/{}", svc->folder, game);
    {
        std::lock_guard l(m);
        // A second call for fabric/1.21.1 while the first look is still going finds the key
        // present and returns at once.
        if (!busy->insert(key).second) return;
    }
    // Captured by value because the caller's references may be gone when the task runs. The lock
    // is taken again only after the look, so network work for one key does not hold up calls for
    // another.
    lib::run_in_background([app, svc, game, key] {
        look_for_newer(app, *svc, game);
        std::lock_guard l(m);
        busy->erase(key);
    });
}

}  // namespace launcher
