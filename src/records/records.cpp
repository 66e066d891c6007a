// Instance record, its parts, the creation request, pack metadata and the launch request.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "records/records.hpp"

namespace records {

namespace {

constexpr std::array<std::string_view, 5> kLoaderNames = {"vanilla", "fabric", "forge", "quilt", "neoforge"};

// The front end's objects are taken key by key in byte order of the key texts.
Json sorted_keys(const Json& v) {
    if (!v.is_object()) return v;
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = v.at(k);
    return out;
}

Result<Instance> read_instance_fields(const Json& v) {
    Instance x;
    lib::Record r(v, "Instance");
    r.req("id", x.id)
        .req("name", x.name)
        .req("minecraftVersion", x.minecraftVersion)
        .req("loader", x.loader)
        .opt("loaderVersion", x.loaderVersion)
        .opt("icon", x.icon)
        .req("createdAt", x.createdAt)
        .opt("lastPlayed", x.lastPlayed)
        .req("playTimeSeconds", x.playTimeSeconds)
        .opt("javaSettings", x.javaSettings)
        .req("mods", x.mods)
        .opt("notes", x.notes)
        .opt("group", x.group)
        .opt("window", x.window)
        .opt("modpack", x.modpack)
        .opt("share", x.share)
        .opt("published", x.published)
        .opt("lastSession", x.lastSession);
    if (auto s = r.done(); !s) return lib::fail(s.error());
    return x;
}

}  // namespace

std::string_view loader_text(ModLoader l) { return kLoaderNames[static_cast<std::size_t>(l)]; }

Result<Instance> read_legacy_instance_text(std::string_view text) {
    auto v = lib::parse_text(text);
    if (!v) return lib::fail(v.error());
    return read_instance_fields(*v);
}

Result<ExportMeta> read_export_meta(std::string_view bytes) { return lib::read_text<ExportMeta>(bytes); }

Json java_settings_sorted_object(const JavaSettings& j) {
    Json o = Json::object();
    o["extraJvmArgs"] = lib::write(j.extraJvmArgs);
    o["javaPath"] = lib::write(j.javaPath);
    o["maxMemoryMb"] = j.maxMemoryMb;
    o["minMemoryMb"] = j.minMemoryMb;
    return o;
}

JavaSettings choose_java_settings(const LaunchOptions& opts, const JavaSettings& launcher_default) {
    if (opts.javaOverride) return *opts.javaOverride;
    if (opts.instance.javaSettings) return *opts.instance.javaSettings;
    return launcher_default;
}

}  // namespace records

namespace lib {

using namespace records;

// ---- ModLoader

Result<ModLoader> Codec<ModLoader>::read(const Json& v) {
    auto by_name = [](const std::string& s) -> Result<ModLoader> {
        for (std::size_t i = 0; i < kLoaderNames.size(); ++i)
            if (kLoaderNames[i] == s) return static_cast<ModLoader>(i);
        return fail(fmt::format("unknown variant `{}`, expected one of `vanilla`, `fabric`, `forge`, `quilt`, `neoforge`", s));
    };
    if (v.is_string()) return by_name(v.get_ref<const std::string&>());
    if (v.is_object()) {
        // The externally tagged form of a unit variant: {"quilt": null}.
        if (v.size() != 1) return fail(invalid_value(v, "map with a single key"));
        auto l = by_name(v.begin().key());
        if (!l) return l;
        if (!v.begin().value().is_null()) return fail(invalid_type(v.begin().value(), "unit"));
        return l;
    }
    return fail(invalid_type(v, "string or map"));
}
Json Codec<ModLoader>::write(const ModLoader& l) { return std::string(loader_text(l)); }

// ---- JavaSettings

Result<JavaSettings> Codec<JavaSettings>::read(const Json& v) {
    JavaSettings x;
    Record r(v, "JavaSettings");
    r.opt("javaPath", x.javaPath).req("minMemoryMb", x.minMemoryMb).req("maxMemoryMb", x.maxMemoryMb).req("extraJvmArgs", x.extraJvmArgs);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<JavaSettings>::write(const JavaSettings& x) {
    Json o = Json::object();
    o["javaPath"] = lib::write(x.javaPath);
    o["minMemoryMb"] = x.minMemoryMb;
    o["maxMemoryMb"] = x.maxMemoryMb;
    o["extraJvmArgs"] = lib::write(x.extraJvmArgs);
    return o;
}

// ---- GameWindow

Result<GameWindow> Codec<GameWindow>::read(const Json& v) {
    GameWindow x;
    Record r(v, "GameWindow");
    r.opt("width", x.width).opt("height", x.height).def("fullscreen", x.fullscreen).min_len(0);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<GameWindow>::write(const GameWindow& x) {
    Json o = Json::object();
    o["width"] = lib::write(x.width);
    o["height"] = lib::write(x.height);
    o["fullscreen"] = x.fullscreen;
    return o;
}

// ---- LastSession

Result<LastSession> Codec<LastSession>::read(const Json& v) {
    LastSession x;
    Record r(v, "LastSession");
    r.req("seconds", x.seconds).req("ended", x.ended).req("crashed", x.crashed);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<LastSession>::write(const LastSession& x) {
    Json o = Json::object();
    o["seconds"] = x.seconds;
    o["ended"] = x.ended.z_text();
    o["crashed"] = x.crashed;
    return o;
}

// ---- ModpackSource

Result<ModpackSource> Codec<ModpackSource>::read(const Json& v) {
    ModpackSource x;
    Record r(v, "ModpackSource");
    r.req("projectId", x.projectId).req("versionId", x.versionId).opt("versionNumber", x.versionNumber).opt("title", x.title).min_len(2);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<ModpackSource>::write(const ModpackSource& x) {
    Json o = Json::object();
    o["projectId"] = x.projectId;
    o["versionId"] = x.versionId;
    o["versionNumber"] = lib::write(x.versionNumber);
    o["title"] = lib::write(x.title);
    return o;
}

// ---- ShareSource, PublishedShare

Result<ShareSource> Codec<ShareSource>::read(const Json& v) {
    ShareSource x;
    Record r(v, "ShareSource");
    r.req("code", x.code).req("name", x.name).req("owner", x.owner).req("sequence", x.sequence).opt("server", x.server).min_len(4);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<ShareSource>::write(const ShareSource& x) {
    Json o = Json::object();
    o["code"] = x.code;
    o["name"] = x.name;
    o["owner"] = x.owner;
    o["sequence"] = x.sequence;
    o["server"] = lib::write(x.server);
    return o;
}

Result<PublishedShare> Codec<PublishedShare>::read(const Json& v) {
    PublishedShare x;
    Record r(v, "PublishedShare");
    r.req("code", x.code).req("sequence", x.sequence);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<PublishedShare>::write(const PublishedShare& x) {
    Json o = Json::object();
    o["code"] = x.code;
    o["sequence"] = x.sequence;
    return o;
}

// ---- Instance

Result<Instance> Codec<Instance>::read(const Json& v) { return read_instance_fields(sorted_keys(v)); }

Json Codec<Instance>::write(const Instance& x) {
    Json o = Json::object();
    o["id"] = x.id;
    o["name"] = x.name;
    o["minecraftVersion"] = x.minecraftVersion;
    o["loader"] = lib::write(x.loader);
    o["loaderVersion"] = lib::write(x.loaderVersion);
    o["icon"] = lib::write(x.icon);
    o["createdAt"] = x.createdAt.z_text();
    o["lastPlayed"] = lib::write(x.lastPlayed);
    o["playTimeSeconds"] = x.playTimeSeconds;
    o["javaSettings"] = lib::write(x.javaSettings);
    o["mods"] = lib::write(x.mods);
    o["notes"] = lib::write(x.notes);
    o["group"] = lib::write(x.group);
    o["window"] = lib::write(x.window);
    o["modpack"] = lib::write(x.modpack);
    o["share"] = lib::write(x.share);
    o["published"] = lib::write(x.published);
    o["lastSession"] = lib::write(x.lastSession);
    return o;
}

// ---- CreateInstanceRequest, ExportMeta

// ---- AuthResult, QuickPlay, LaunchOptions

Result<LaunchOptions> Codec<LaunchOptions>::read(const Json& v) {
    LaunchOptions x;
    Record r(v, "LaunchOptions");
    r.req("auth", x.auth).req("instance", x.instance).opt("javaOverride", x.javaOverride).opt("quickPlay", x.quickPlay).min_len(3);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<LaunchOptions>::write(const LaunchOptions& x) {
    Json o = Json::object();
    o["auth"] = lib::write(x.auth);
    o["instance"] = lib::write(x.instance);
    o["javaOverride"] = lib::write(x.javaOverride);
    o["quickPlay"] = lib::write(x.quickPlay);
    return o;
}

}  // namespace lib
