// Mod loaders: Fabric and Quilt profiles from their metadata services.
#include <fstream>

#include <fmt/format.h>

#include "launcher/launcher.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "records/names.hpp"
#include "versions/versions.hpp"

namespace launcher {

namespace {

struct MetaService {
    std::string_view endpoint;
    std::string_view api;     // "/v2" or "/v3"
    std::string_view folder;  // loader-profiles/<folder>
    versions::MetaLoader which;
};

constexpr MetaService kFabric{"FABRIC_META", "/v2", "fabric", versions::MetaLoader::Fabric};
constexpr MetaService kQuilt{"QUILT_META", "/v3", "quilt", versions::MetaLoader::Quilt};

Result<std::string> newest_stable(const lib::AppHandle& app, const MetaService& svc, const std::string& game) {
    auto doc = net::get_json_checked(net::url(svc.endpoint, fmt::format("{}/versions/loader/{}", svc.api, game)));
    if (doc && doc->is_array()) {
        std::optional<std::string> any;
        for (const auto& e : *doc) {
            if (!e.is_object() || !e.contains("loader") || !e["loader"].is_object()) continue;
            const auto& l = e["loader"];
            if (!l.contains("version") || !l["version"].is_string()) continue;
            if (versions::meta_loader_stable(l, svc.which)) return l["version"].get<std::string>();
            if (!any) any = l["version"].get<std::string>();
        }
        if (any) return *any;
        return lib::fail(fmt::format("No loader version for Minecraft {}", game));
    }
    // Offline: the newest profile fetched before.
    auto cached = versions::cached_loader_versions(app, svc.folder, game);
    if (!cached.empty()) return cached.front().version;
    if (!doc) return lib::fail(doc.error());
    return lib::fail(fmt::format("No loader version for Minecraft {}", game));
}

Result<LoaderInstall> meta_profile(const lib::AppHandle& app, const MetaService& svc, const records::Instance& inst) {
    const std::string& game = inst.minecraftVersion;
    std::string loader;
    if (inst.loaderVersion && !inst.loaderVersion->empty()) {
        loader = *inst.loaderVersion;
    } else {
        auto v = newest_stable(app, svc, game);
        if (!v) return lib::fail(v.error());
        loader = *v;
    }
    if (!records::is_valid_simple_name(loader)) return lib::fail(fmt::format("Invalid loader version: {}", loader));
    fs::path dir = paths::data_dir(app) / "loader-profiles" / std::string(svc.folder);
    fs::path file = dir / fmt::format("{}__{}.json", game, loader);
    Json profile;
    bool have = false;
    if (auto text = read_whole(file)) {
        try {
            profile = Json::parse(*text);
            have = profile.is_object();
        } catch (const std::exception&) {
        }
    }
    if (!have) {
        auto doc = net::get_json_checked(
            net::url(svc.endpoint, fmt::format("{}/versions/loader/{}/{}/profile/json", svc.api, game, loader)));
        if (!doc) return lib::fail(doc.error());
        if (!doc->is_object()) return lib::fail("error decoding response body");
        profile = std::move(*doc);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (auto s = paths::write_atomic(file, lib::pretty(profile)); !s) return lib::fail(s.error());
    }
    std::string id = profile.contains("id") && profile["id"].is_string() ? profile["id"].get<std::string>() : "";
    if (!records::is_valid_simple_name(id)) return lib::fail(fmt::format("Invalid version id: {}", id));
    // The profile sits on the instance's game version whatever it says.
    profile["inheritsFrom"] = game;
    return LoaderInstall{id, std::move(profile)};
}

}  // namespace

Result<LoaderInstall> install_loader(const lib::AppHandle& app, const records::Instance& inst, const std::string& java,
                                     const std::function<void(const std::string&)>& log, const CancelCheck& cancelled) {
    if (cancelled && cancelled()) return lib::fail("cancelled");
    switch (inst.loader) {
        case records::ModLoader::Vanilla:
            return LoaderInstall{inst.minecraftVersion, std::nullopt};
        case records::ModLoader::Fabric:
            return meta_profile(app, kFabric, inst);
        case records::ModLoader::Quilt:
            return meta_profile(app, kQuilt, inst);
        case records::ModLoader::Forge:
        case records::ModLoader::Neoforge:
            return install_forge_like(app, inst, java, log, cancelled);
    }
    return lib::fail(fmt::format("Launching with {} is not supported yet.", records::loader_text(inst.loader)));
}

}  // namespace launcher
