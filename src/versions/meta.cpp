// Fabric and Quilt loader versions.
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "versions/common.hpp"

namespace versions {

namespace {

// The views own nothing; they stay valid because `variant` fills them from string literals.
struct MetaVariant {
    std::string_view endpoint;
    std::string_view path;
    std::string_view cache_folder;
};

// Any value other than Fabric selects Quilt, so a further loader needs its own case here.
const MetaVariant& variant(MetaLoader which) {
    static const MetaVariant fabric{"FABRIC_META", "/v2/versions/loader", "fabric"};
    static const MetaVariant quilt{"QUILT_META", "/v3/versions/loader", "quilt"};
    return which == MetaLoader::Fabric ? fabric : quilt;
}

}  // namespace

bool meta_loader_stable(const lib::Json& loader, MetaLoader which) {
    // Only a real boolean decides. A "stable" of another type is treated as absent and falls
    // through to the rules below.
    if (auto s = loader.find("stable"); s != loader.end() && s->is_boolean()) return s->get<bool>();
    if (which == MetaLoader::Fabric) return false;
    // Quilt's service sends no `stable`: its pre-releases say so in the version text.
    auto v = loader.find("version");
    // With no version text there is no marker to find, so the loader counts as stable.
    if (v == loader.end() || !v->is_string()) return true;
    const auto& text = v->get_ref<const std::string&>();
    for (std::string_view marker : {"-beta", "-rc", "-pre", "-alpha"})
        if (text.find(marker) != std::string::npos) return false;
    return true;
}

std::vector<LoaderVersion> meta_loader_versions(const lib::Json& doc, MetaLoader which) {
    std::vector<LoaderVersion> out;
    if (!doc.is_array()) return out;
    for (const auto& e : doc) {
        if (!e.is_object()) continue;
        auto v = e.find("version");
        // The version must be a string before it is read, since `get` would throw on another type.
        if (v == e.end() || !v->is_string()) continue;
        out.push_back({v->get<std::string>(), meta_loader_stable(e, which)});
    }
    return out;
}

// The request names no game version, so the online list is the same for every game version; only
// the cached fallback filters by it.
lib::Result<std::vector<LoaderVersion>> fetch_meta_loader_versions(MetaLoader which) {
    auto doc = detail::fetch_json(variant(which).endpoint, variant(which).path);
    if (!doc) return lib::fail(doc.error());
    return meta_loader_versions(*doc, which);
}

// With the prefix "1.21__", the name "1.21__0.16.9.json" gives "0.16.9". The underscores in the
// prefix keep "1.21.1__0.16.9.json" from matching "1.21".
std::optional<std::string> filter_cached_profile_name(std::string_view name, std::string_view prefix) {
    if (!detail::valid_utf8(name) || !name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    // The length test comes first, so taking 5 off the size below cannot wrap.
    if (rest.size() < 5 || !rest.ends_with(".json")) return std::nullopt;
    return std::string(rest.substr(0, rest.size() - 5));
}

std::vector<LoaderVersion> cached_loader_versions(const lib::AppHandle& app, std::string_view folder,
                                                  std::string_view game_version) {
    std::vector<LoaderVersion> out;
    std::error_code ec;
    // With `ec` passed, a folder that does not exist yet gives an empty list instead of an
    // exception.
    fs::directory_iterator it(paths::data_dir(app) / "loader-profiles" / folder, ec), end;
    if (ec) return out;
    std::string prefix = std::string(game_version) + "__";
    // A read error ends the walk but keeps the names found so far.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (auto v = filter_cached_profile_name(it->path().filename().string(), prefix)) out.push_back({*v, true});
    }
    detail::sort_versions_desc(out);
    return out;
}

// The event is emitted on any failed fetch, before the cache is read. An empty cache returns the
// original error, so the caller can tell a failure from a loader with no versions.
lib::Result<std::vector<LoaderVersion>> meta_versions_or_cached(const lib::AppHandle& app, MetaLoader which,
                                                                lib::Result<std::vector<LoaderVersion>> online,
                                                                std::string_view game_version) {
    if (online) return online;
    net::emit_network_failed(app);
    auto local = cached_loader_versions(app, variant(which).cache_folder, game_version);
    if (!local.empty()) return local;
    return online;
}

lib::Result<std::vector<LoaderVersion>> fetch_fabric_versions(const lib::AppHandle& app, std::string_view game_version) {
    // The fetch runs first, as an argument; the callee only decides whether its result stands.
    return meta_versions_or_cached(app, MetaLoader::Fabric, fetch_meta_loader_versions(MetaLoader::Fabric), game_version);
}

lib::Result<std::vector<LoaderVersion>> fetch_quilt_versions(const lib::AppHandle& app, std::string_view game_version) {
    return meta_versions_or_cached(app, MetaLoader::Quilt, fetch_meta_loader_versions(MetaLoader::Quilt), game_version);
}

}  // namespace versions
