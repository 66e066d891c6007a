#pragma once
// The shared data model: the instance record and its parts, the creation and launch requests,
// content sidecars and presets, pack metadata and the view records sent to the front end.
//
// Every record has a `lib::Codec` next to it: `read` takes a parsed JSON value (front-end
// argument, or a field of a file already parsed with `lib::parse_text`), `write` gives a JSON
// value with the keys in the record's order; `lib::compact` turns it into the front-end form and
// `lib::pretty` into the file form.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/datetime.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace records {

using lib::DateTime;
using lib::Json;
using lib::Result;

// ---- Mod loader ------------------------------------------------------------------------------

enum class ModLoader { Vanilla, Fabric, Forge, Quilt, Neoforge };

std::string_view loader_text(ModLoader l);

// ---- Instance parts --------------------------------------------------------------------------

struct JavaSettings {
    std::optional<std::string> javaPath;
    std::uint32_t minMemoryMb = 512;
    std::uint32_t maxMemoryMb = 2048;
    std::vector<std::string> extraJvmArgs;

    // The launcher-wide default (no path, 512, 2048, no arguments). The record's own reader never
    // fills missing keys with these values.
    static JavaSettings defaults() { return {}; }
    bool operator==(const JavaSettings&) const = default;
};

struct GameWindow {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool fullscreen = false;
    bool operator==(const GameWindow&) const = default;
};

struct LastSession {
    std::uint64_t seconds = 0;
    DateTime ended;
    bool crashed = false;
    bool operator==(const LastSession&) const = default;
};

struct ModpackSource {
    std::string projectId;
    std::string versionId;
    std::optional<std::string> versionNumber;
    std::optional<std::string> title;
    bool operator==(const ModpackSource&) const = default;
};

// The share an instance follows.
struct ShareSource {
    std::string code;
    std::string name;
    std::string owner;
    std::uint64_t sequence = 0;
    std::optional<std::string> server;
    bool operator==(const ShareSource&) const = default;
};

// The share an instance publishes.
struct PublishedShare {
    std::string code;
    std::uint64_t sequence = 0;
    bool operator==(const PublishedShare&) const = default;
};

// ---- Content sidecar and presets ---------------------------------------------------------------

struct InstalledMod {
    std::string projectId;
    std::string versionId;
    std::string name;
    std::string filename;  // the enabled form of the content file's name
    bool modrinth = false;
    std::optional<std::string> iconUrl;
    std::optional<std::string> description;
    bool ignored = false;
    std::optional<std::string> clientSide;
    std::optional<std::string> serverSide;
    bool enabled = true;  // never read back: every freshly read record holds true
    bool locked = false;
    // The user had installed this project before a pack version shipped it: when the pack drops
    // it again, the file stays as the user's. Written only when true.
    bool userOwned = false;

    bool operator==(const InstalledMod&) const = default;
};

// The display name of a file without a sidecar: trailing ".jar"s, then trailing ".zip"s removed.
std::string default_display_name(std::string_view file_name);
// The record of a content file that has no sidecar (name in its enabled form).
InstalledMod default_content_meta(std::string_view file_name);
// The sidecar file's text: two-space indentation, no final line break.
std::string content_meta_file_text(const InstalledMod& m);
// `<folder>/.meta/<name>.json`
std::filesystem::path content_meta_path(const std::filesystem::path& folder, std::string_view name);
// Creates `.meta` when needed and writes the sidecar (replacing an earlier one).
lib::Status write_content_meta(const std::filesystem::path& folder, const InstalledMod& record);

// One content file an instance's catalogue modpack installed, as `modpack-files.json` lists it.
struct PackFile {
    std::string path;                      // "mods/x.jar", the enabled form
    std::optional<std::string> projectId;  // catalogue files only
    std::optional<std::string> versionId;
    bool operator==(const PackFile&) const = default;
};

struct ModPreset {
    std::string name;
    std::vector<std::string> disabled;
    bool operator==(const ModPreset&) const = default;
};

// Reads `mod-presets.json` text; anything unreadable (one bad preset included) is an empty list.
std::vector<ModPreset> read_presets_text(std::string_view text);
std::string presets_file_text(const std::vector<ModPreset>& presets);

struct LinkRequest {
    std::string folder;
    std::string filename;
    std::string projectId;
    std::string versionId;
};

struct MissingMod {
    std::string name;
    std::string filename;
    bool operator==(const MissingMod&) const = default;
};

// ---- Instance ------------------------------------------------------------------------------------

struct Instance {
    std::string id;
    std::string name;
    std::string minecraftVersion;
    ModLoader loader = ModLoader::Vanilla;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> icon;
    DateTime createdAt;
    std::optional<DateTime> lastPlayed;
    std::uint64_t playTimeSeconds = 0;
    std::optional<JavaSettings> javaSettings;
    std::vector<InstalledMod> mods;
    std::optional<std::string> notes;
    std::optional<std::string> group;
    std::optional<GameWindow> window;
    std::optional<ModpackSource> modpack;
    std::optional<ShareSource> share;
    std::optional<PublishedShare> published;
    std::optional<LastSession> lastSession;

    bool operator==(const Instance&) const = default;
};

// The legacy per-instance `instance.json`: keys in text order, a repeated key fails, only white
// space may follow the record.
Result<Instance> read_legacy_instance_text(std::string_view text);

// ---- Creation request and pack metadata ------------------------------------------------------

struct CreateInstanceRequest {
    std::string name;
    std::string minecraftVersion;
    ModLoader loader = ModLoader::Vanilla;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> icon;
    std::optional<JavaSettings> javaSettings;
    std::optional<std::string> notes;
};

// `instance.json` at the root of a `.mxpack`.
struct ExportMeta {
    std::string name;
    std::string minecraftVersion;
    ModLoader loader = ModLoader::Vanilla;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> icon;
    std::optional<std::string> notes;
    std::optional<JavaSettings> javaSettings;
};

// Reads the pack entry's bytes: one JSON value, nothing but white space after it.
Result<ExportMeta> read_export_meta(std::string_view bytes);
// The JSON object of a `JavaSettings` with its keys in alphabetical order, for the pack writer.
Json java_settings_sorted_object(const JavaSettings& j);

// ---- Launch request --------------------------------------------------------------------------

// A sign-in result as the front end holds it.
struct AuthResult {
    std::string username;
    std::string uuid;
    std::string accessToken;
    std::string skinUrl;
    bool operator==(const AuthResult&) const = default;
};

struct QuickPlay {
    std::string kind;    // "singleplayer" or "multiplayer"
    std::string target;  // world folder name, or host[:port]
};

struct LaunchOptions {
    AuthResult auth;
    Instance instance;
    std::optional<JavaSettings> javaOverride;
    std::optional<QuickPlay> quickPlay;
};

// The launch's Java settings: the override, else the instance's own, else the launcher-wide ones,
// each used whole.
JavaSettings choose_java_settings(const LaunchOptions& opts, const JavaSettings& launcher_default);

// ---- Catalogue view records ------------------------------------------------------------------

struct ProjectSides {
    std::string projectId;
    std::string clientSide;
    std::string serverSide;
};

struct ModrinthCategory {
    std::string name;
    std::string projectType;
    std::string header;
};

struct VersionNotes {
    std::string id;
    std::string versionNumber;
    std::string changelog;
    std::optional<std::string> datePublished;
};

struct ContentUpdate {
    std::string folder;
    std::string oldFilename;
    std::string projectId;
    std::string name;
    std::optional<std::string> iconUrl;
    std::optional<std::string> description;
    std::string currentVersionId;
    std::string latestVersionId;
    std::string latestVersionNumber;
    std::string downloadUrl;
    std::string newFilename;
};

struct ModrinthVersionFile {
    std::string url;
    std::string filename;
    bool primary = false;
    std::uint64_t size = 0;
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
};

struct ModrinthDependency {
    std::optional<std::string> versionId;
    std::optional<std::string> projectId;
    std::string dependencyType;
};

struct ModrinthVersion {
    std::string id;
    std::string projectId;
    std::string name;
    std::string versionNumber;
    std::vector<std::string> gameVersions;
    std::vector<std::string> loaders;
    std::vector<ModrinthVersionFile> files;
    std::vector<ModrinthDependency> dependencies;
    std::optional<std::string> changelog;
    std::optional<std::string> versionType;
    std::optional<std::string> datePublished;
    std::uint64_t downloads = 0;
};

struct ModrinthGalleryImage {
    std::string url;
    std::optional<std::string> rawUrl;
    bool featured = false;
    std::optional<std::string> title;
    std::optional<std::string> description;
};

struct ModrinthDonationUrl {
    std::string platform;
    std::string url;
};

struct ModpackVersionInfo {
    std::string versionId;
    std::string versionNumber;
    std::string name;
    std::vector<std::string> gameVersions;
    std::string datePublished;
    std::optional<std::string> changelog;
};

struct ModrinthTeamMember {
    std::string name;
    std::string role;
    std::optional<std::string> avatarUrl;
    std::string url;
    std::int64_t ordering = 0;  // sort key only, never written
};

// Readers of one catalogue API object; nothing when the object does not qualify.
std::optional<ProjectSides> project_sides_from_api(const Json& project);
std::optional<ModrinthCategory> category_from_api(const Json& tag);
std::optional<VersionNotes> version_notes_from_api(const Json& version);
std::optional<ModrinthVersionFile> version_file_from_api(const Json& file);
std::optional<ModrinthGalleryImage> gallery_image_from_api(const Json& entry);
std::optional<ModrinthDonationUrl> donation_from_api(const Json& entry);
// `site_base` is the catalogue's web site address without a trailing slash; the member's page is
// `site_base + "/user/" + name`.
std::optional<ModrinthTeamMember> team_member_from_api(const Json& entry, std::string_view site_base);
// Applies `read` to every element of an API array, keeping the records that qualify, in order.
template <class T, class F>
std::vector<T> read_api_list(const Json& array, F read) {
    std::vector<T> out;
    if (!array.is_array()) return out;
    for (const auto& e : array)
        if (auto r = read(e)) out.push_back(std::move(*r));
    return out;
}
// Team members by ascending `ordering`, equal ones keeping the answer's order.
std::vector<ModrinthTeamMember> team_from_api(const Json& members, std::string_view site_base);

// ---- Other view records ----------------------------------------------------------------------

struct WorldBackup {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t created = 0;  // milliseconds since the epoch
};

}  // namespace records

// ---- Codecs --------------------------------------------------------------------------------------

namespace lib {

// A variant: its lower-case text, read also in the externally tagged form {"quilt": null}.
template <>
struct Codec<records::ModLoader> {
    static Result<records::ModLoader> read(const Json& v);
    static Json write(const records::ModLoader& l);
};
template <>
struct Codec<records::JavaSettings> : RecordCodec<Codec<records::JavaSettings>, records::JavaSettings> {
    using V = records::JavaSettings;
    static constexpr std::string_view name = "JavaSettings";
    static constexpr auto fields = std::make_tuple(optional("javaPath", &V::javaPath), required("minMemoryMb", &V::minMemoryMb),
                                                   required("maxMemoryMb", &V::maxMemoryMb),
                                                   required("extraJvmArgs", &V::extraJvmArgs));
};
template <>
struct Codec<records::GameWindow> : RecordCodec<Codec<records::GameWindow>, records::GameWindow> {
    using V = records::GameWindow;
    static constexpr std::string_view name = "GameWindow";
    static constexpr std::size_t min_len = 0;
    static constexpr auto fields = std::make_tuple(optional("width", &V::width), optional("height", &V::height),
                                                   defaulted("fullscreen", &V::fullscreen));
};
template <>
struct Codec<records::LastSession> : RecordCodec<Codec<records::LastSession>, records::LastSession> {
    using V = records::LastSession;
    static constexpr std::string_view name = "LastSession";
    static constexpr auto fields = std::make_tuple(required("seconds", &V::seconds), required("ended", &V::ended),
                                                   required("crashed", &V::crashed));
};
template <>
struct Codec<records::ModpackSource> : RecordCodec<Codec<records::ModpackSource>, records::ModpackSource> {
    using V = records::ModpackSource;
    static constexpr std::string_view name = "ModpackSource";
    static constexpr std::size_t min_len = 2;
    static constexpr auto fields = std::make_tuple(required("projectId", &V::projectId), required("versionId", &V::versionId),
                                                   optional("versionNumber", &V::versionNumber), optional("title", &V::title));
};
template <>
struct Codec<records::ShareSource> : RecordCodec<Codec<records::ShareSource>, records::ShareSource> {
    using V = records::ShareSource;
    static constexpr std::string_view name = "ShareSource";
    static constexpr std::size_t min_len = 4;
    static constexpr auto fields = std::make_tuple(required("code", &V::code), required("name", &V::name),
                                                   required("owner", &V::owner), required("sequence", &V::sequence),
                                                   optional("server", &V::server));
};
template <>
struct Codec<records::PublishedShare> : RecordCodec<Codec<records::PublishedShare>, records::PublishedShare> {
    using V = records::PublishedShare;
    static constexpr std::string_view name = "PublishedShare";
    static constexpr auto fields = std::make_tuple(required("code", &V::code), required("sequence", &V::sequence));
};
// Written with `enabled`, which is never read (the lister takes it from the disk), so the written
// keys and the read fields differ.
template <>
struct Codec<records::InstalledMod> {
    static Result<records::InstalledMod> read(const Json& v);
    static Json write(const records::InstalledMod& x);
};
template <>
struct Codec<records::ModPreset> : RecordCodec<Codec<records::ModPreset>, records::ModPreset> {
    using V = records::ModPreset;
    static constexpr std::string_view name = "ModPreset";
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("disabled", &V::disabled));
};
template <>
struct Codec<records::LinkRequest> : RecordCodec<Codec<records::LinkRequest>, records::LinkRequest> {
    using V = records::LinkRequest;
    static constexpr std::string_view name = "LinkRequest";
    static constexpr auto fields = std::make_tuple(required("folder", &V::folder), required("filename", &V::filename),
                                                   required("projectId", &V::projectId),
                                                   required("versionId", &V::versionId));
};
template <>
struct Codec<records::MissingMod> : RecordCodec<Codec<records::MissingMod>, records::MissingMod> {
    using V = records::MissingMod;
    static constexpr std::string_view name = "MissingMod";
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("filename", &V::filename));
};
template <>
struct Codec<records::Instance> : RecordCodec<Codec<records::Instance>, records::Instance> {
    using V = records::Instance;
    static constexpr std::string_view name = "Instance";
    static constexpr auto fields = std::make_tuple(
        required("id", &V::id), required("name", &V::name), required("minecraftVersion", &V::minecraftVersion),
        required("loader", &V::loader), optional("loaderVersion", &V::loaderVersion), optional("icon", &V::icon),
        required("createdAt", &V::createdAt), optional("lastPlayed", &V::lastPlayed),
        required("playTimeSeconds", &V::playTimeSeconds), optional("javaSettings", &V::javaSettings),
        required("mods", &V::mods), optional("notes", &V::notes), optional("group", &V::group),
        optional("window", &V::window), optional("modpack", &V::modpack), optional("share", &V::share),
        optional("published", &V::published), optional("lastSession", &V::lastSession));
    // The front-end form: keys are taken in byte order of their texts (as the argument decoding
    // does); the legacy file reads the table in text order.
    static Result<records::Instance> read(const Json& v);
};
template <>
struct Codec<records::CreateInstanceRequest>
    : RecordCodec<Codec<records::CreateInstanceRequest>, records::CreateInstanceRequest> {
    using V = records::CreateInstanceRequest;
    static constexpr std::string_view name = "CreateInstanceRequest";
    static constexpr auto fields = std::make_tuple(
        required("name", &V::name), required("minecraftVersion", &V::minecraftVersion), required("loader", &V::loader),
        optional("loaderVersion", &V::loaderVersion), optional("icon", &V::icon),
        optional("javaSettings", &V::javaSettings), optional("notes", &V::notes));
};
template <>
struct Codec<records::ExportMeta> : RecordCodec<Codec<records::ExportMeta>, records::ExportMeta> {
    using V = records::ExportMeta;
    static constexpr std::string_view name = "ExportMeta";
    static constexpr std::size_t min_len = 3;
    static constexpr auto fields = std::make_tuple(
        required("name", &V::name), required("minecraftVersion", &V::minecraftVersion), required("loader", &V::loader),
        optional("loaderVersion", &V::loaderVersion), optional("icon", &V::icon), optional("notes", &V::notes),
        optional("javaSettings", &V::javaSettings));
};
template <>
struct Codec<records::AuthResult> : RecordCodec<Codec<records::AuthResult>, records::AuthResult> {
    using V = records::AuthResult;
    static constexpr std::string_view name = "AuthResult";
    static constexpr auto fields = std::make_tuple(required("username", &V::username), required("uuid", &V::uuid),
                                                   required("accessToken", &V::accessToken),
                                                   required("skinUrl", &V::skinUrl));
};
template <>
struct Codec<records::QuickPlay> : RecordCodec<Codec<records::QuickPlay>, records::QuickPlay> {
    using V = records::QuickPlay;
    static constexpr std::string_view name = "QuickPlay";
    static constexpr auto fields = std::make_tuple(required("kind", &V::kind), required("target", &V::target));
};
template <>
struct Codec<records::LaunchOptions> : RecordCodec<Codec<records::LaunchOptions>, records::LaunchOptions> {
    using V = records::LaunchOptions;
    static constexpr std::string_view name = "LaunchOptions";
    static constexpr std::size_t min_len = 3;
    static constexpr auto fields = std::make_tuple(required("auth", &V::auth), required("instance", &V::instance),
                                                   optional("javaOverride", &V::javaOverride),
                                                   optional("quickPlay", &V::quickPlay));
};

// ---- View records (written only)

template <>
struct Codec<records::ProjectSides> : ViewCodec<Codec<records::ProjectSides>, records::ProjectSides> {
    using V = records::ProjectSides;
    static constexpr auto fields = std::make_tuple(required("projectId", &V::projectId), required("clientSide", &V::clientSide),
                                                   required("serverSide", &V::serverSide));
};
template <>
struct Codec<records::ModrinthCategory> : ViewCodec<Codec<records::ModrinthCategory>, records::ModrinthCategory> {
    using V = records::ModrinthCategory;
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("projectType", &V::projectType),
                                                   required("header", &V::header));
};
template <>
struct Codec<records::VersionNotes> : ViewCodec<Codec<records::VersionNotes>, records::VersionNotes> {
    using V = records::VersionNotes;
    static constexpr auto fields = std::make_tuple(required("id", &V::id), required("versionNumber", &V::versionNumber),
                                                   required("changelog", &V::changelog),
                                                   optional("datePublished", &V::datePublished));
};
template <>
struct Codec<records::ContentUpdate> : ViewCodec<Codec<records::ContentUpdate>, records::ContentUpdate> {
    using V = records::ContentUpdate;
    static constexpr auto fields = std::make_tuple(
        required("folder", &V::folder), required("oldFilename", &V::oldFilename), required("projectId", &V::projectId),
        required("name", &V::name), optional("iconUrl", &V::iconUrl), optional("description", &V::description),
        required("currentVersionId", &V::currentVersionId), required("latestVersionId", &V::latestVersionId),
        required("latestVersionNumber", &V::latestVersionNumber), required("downloadUrl", &V::downloadUrl),
        required("newFilename", &V::newFilename));
};
// The hashes are written as one nested object.
template <>
struct Codec<records::ModrinthVersionFile> {
    static Json write(const records::ModrinthVersionFile& x);
};
template <>
struct Codec<records::ModrinthDependency> : ViewCodec<Codec<records::ModrinthDependency>, records::ModrinthDependency> {
    using V = records::ModrinthDependency;
    static constexpr auto fields = std::make_tuple(optional("versionId", &V::versionId), optional("projectId", &V::projectId),
                                                   required("dependencyType", &V::dependencyType));
};
template <>
struct Codec<records::ModrinthVersion> : ViewCodec<Codec<records::ModrinthVersion>, records::ModrinthVersion> {
    using V = records::ModrinthVersion;
    static constexpr auto fields = std::make_tuple(
        required("id", &V::id), required("projectId", &V::projectId), required("name", &V::name),
        required("versionNumber", &V::versionNumber), required("gameVersions", &V::gameVersions),
        required("loaders", &V::loaders), required("files", &V::files), required("dependencies", &V::dependencies),
        optional("changelog", &V::changelog), optional("versionType", &V::versionType),
        optional("datePublished", &V::datePublished), required("downloads", &V::downloads));
};
template <>
struct Codec<records::ModrinthGalleryImage> : ViewCodec<Codec<records::ModrinthGalleryImage>, records::ModrinthGalleryImage> {
    using V = records::ModrinthGalleryImage;
    static constexpr auto fields = std::make_tuple(required("url", &V::url), optional("rawUrl", &V::rawUrl),
                                                   required("featured", &V::featured), optional("title", &V::title),
                                                   optional("description", &V::description));
};
template <>
struct Codec<records::ModrinthDonationUrl> : ViewCodec<Codec<records::ModrinthDonationUrl>, records::ModrinthDonationUrl> {
    using V = records::ModrinthDonationUrl;
    static constexpr auto fields = std::make_tuple(required("platform", &V::platform), required("url", &V::url));
};
template <>
struct Codec<records::ModpackVersionInfo> : ViewCodec<Codec<records::ModpackVersionInfo>, records::ModpackVersionInfo> {
    using V = records::ModpackVersionInfo;
    static constexpr auto fields = std::make_tuple(required("versionId", &V::versionId), required("versionNumber", &V::versionNumber),
                                                   required("name", &V::name), required("gameVersions", &V::gameVersions),
                                                   required("datePublished", &V::datePublished),
                                                   optional("changelog", &V::changelog));
};
template <>
struct Codec<records::ModrinthTeamMember> : ViewCodec<Codec<records::ModrinthTeamMember>, records::ModrinthTeamMember> {
    using V = records::ModrinthTeamMember;
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("role", &V::role),
                                                   optional("avatarUrl", &V::avatarUrl), required("url", &V::url));
};
template <>
struct Codec<records::WorldBackup> : ViewCodec<Codec<records::WorldBackup>, records::WorldBackup> {
    using V = records::WorldBackup;
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("size", &V::size),
                                                   required("created", &V::created));
};

}  // namespace lib
