#pragma once
// Game versions and mod-loader versions offered to the front end: fetched from the outside
// services, with the installed or stored lists as the fallback when a fetch fails.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace versions {

namespace fs = std::filesystem;

// One entry of the game's version list; JSON keys id, type, releaseTime, url.
struct VanillaVersion {
    std::string id;
    std::string type;
    std::string releaseTime;
    std::string url;
};

// One loader version; JSON keys version, stable.
struct LoaderVersion {
    std::string version;
    bool stable = false;
};

// An installed version: its folder name in <data dir>/versions and its parsed <name>.json.
using InstalledVersion = std::pair<std::string, lib::Json>;

// ---- Vanilla ------------------------------------------------------------------------------------

// The manifest's entries in its order, releases only unless `include_snapshots`.
// "error decoding response body" for a body that is not a manifest.
lib::Result<std::vector<VanillaVersion>> parse_manifest(std::string_view body, bool include_snapshots);
lib::Result<std::vector<VanillaVersion>> fetch_manifest_versions(bool include_snapshots);
std::vector<InstalledVersion> installed_versions(const lib::AppHandle& app);
std::vector<VanillaVersion> installed_vanilla_versions(const lib::AppHandle& app, bool include_snapshots);
lib::Result<std::vector<VanillaVersion>> vanilla_versions_or_installed(
    const lib::AppHandle& app, lib::Result<std::vector<VanillaVersion>> online, bool include_snapshots);
lib::Result<std::vector<VanillaVersion>> fetch_vanilla_versions(const lib::AppHandle& app, bool include_snapshots);

// ---- Completed installs -------------------------------------------------------------------------

// A game version counts as installed only once everything it needs was present and verified: the
// launch pipeline then writes versions/<id>/.morvex-installed.json (last), naming the digest of the
// version file it checked against.
void record_complete_install(const lib::AppHandle& app, const std::string& id);
// True when the record is there and still matches the version file.
bool install_recorded(const lib::AppHandle& app, const std::string& id);
// Drops the record (the version file was republished; the next launch checks everything again).
void forget_complete_install(const lib::AppHandle& app, const std::string& id);
// Checks every file of an installed version without the network (installed by the launch pipeline,
// which registers it); a version installed before the record existed is checked once this way.
using InstallCheck = std::function<bool(const lib::AppHandle& app, const std::string& id)>;
void set_install_check(InstallCheck check);
// Recorded, or, for a version folder without a record, passing the check (then recorded). Without
// a registered check a folder with its version file and game jar counts as before.
bool install_complete(const lib::AppHandle& app, const std::string& id);

// ---- Version order -------------------------------------------------------------------------------

// Orders loader version texts as versions: the dot-separated parts of the release compare as
// numbers where both are digits (0.16.14 > 0.16.9), else as text, a missing part as 0; a
// pre-release (the text after the first "-") comes before its release and compares part by part,
// numbers below words; build metadata after "+" takes no part. Negative, zero or positive.
int compare_versions(std::string_view a, std::string_view b);
// A pre-release: something after "-" before any "+" (0.30.0-beta.3; not 0.7.2+build.175).
bool is_prerelease(std::string_view v);

// ---- Fabric and Quilt ---------------------------------------------------------------------------

enum class MetaLoader { Fabric, Quilt };

// `stable` of one loader object when it is a boolean; without it a Fabric version is unstable and
// a Quilt version stable unless its text holds "-beta", "-rc", "-pre" or "-alpha".
bool meta_loader_stable(const lib::Json& loader, MetaLoader which);
// Every element with a string `version`, stable as above. A document that is no array gives an
// empty list.
std::vector<LoaderVersion> meta_loader_versions(const lib::Json& doc, MetaLoader which);
lib::Result<std::vector<LoaderVersion>> fetch_meta_loader_versions(MetaLoader which);
// The loader versions of <data dir>/loader-profiles/<folder>/<game>__<loader>.json, greatest first.
std::vector<LoaderVersion> cached_loader_versions(const lib::AppHandle& app, std::string_view folder,
                                                  std::string_view game_version);
std::optional<std::string> filter_cached_profile_name(std::string_view name, std::string_view prefix);
lib::Result<std::vector<LoaderVersion>> meta_versions_or_cached(const lib::AppHandle& app, MetaLoader which,
                                                                lib::Result<std::vector<LoaderVersion>> online,
                                                                std::string_view game_version);
lib::Result<std::vector<LoaderVersion>> fetch_fabric_versions(const lib::AppHandle& app, std::string_view game_version);
lib::Result<std::vector<LoaderVersion>> fetch_quilt_versions(const lib::AppHandle& app, std::string_view game_version);

// ---- Forge and NeoForge -------------------------------------------------------------------------

// The game version a NeoForge version belongs to ("21.1.77" -> "1.21.1"), if it follows the
// numbering.
std::optional<std::string> neoforge_game_version(std::string_view version);
std::optional<LoaderVersion> forge_version_from_entry(const lib::Json& entry);
std::optional<LoaderVersion> neoforge_version_entry(std::string_view piece, std::string_view game_version);
// The Forge index's list for one game version, newest (last listed) first.
std::vector<LoaderVersion> forge_versions_for(const lib::Json& index, std::string_view game_version);
// The NeoForge metadata's versions of one game version, last listed first.
std::vector<LoaderVersion> neoforge_versions_for(std::string_view metadata, std::string_view game_version);
std::optional<std::string> loader_version_from_version_id(std::string_view id, std::string_view prefix);
std::vector<LoaderVersion> installed_loader_versions(const lib::AppHandle& app, std::string_view prefix,
                                                     std::string_view game_version);
lib::Result<std::vector<LoaderVersion>> forge_versions_or_installed(const lib::AppHandle& app,
                                                                    lib::Result<std::vector<LoaderVersion>> online,
                                                                    std::string_view game_version);
lib::Result<std::vector<LoaderVersion>> neoforge_versions_or_installed(const lib::AppHandle& app,
                                                                       lib::Result<std::vector<LoaderVersion>> online,
                                                                       std::string_view game_version);
lib::Result<std::vector<LoaderVersion>> fetch_forge_versions(const lib::AppHandle& app, std::string_view game_version);
lib::Result<std::vector<LoaderVersion>> fetch_neoforge_versions(const lib::AppHandle& app, std::string_view game_version);

// ---- Game versions a loader supports ------------------------------------------------------------

std::vector<std::string> game_version_list(const lib::Json& doc);
std::vector<std::uint32_t> dotted_numbers(std::string_view version);
std::vector<std::string> forge_game_versions(const lib::Json& index);
std::vector<std::string> neoforge_game_versions(std::string_view metadata);
// True when `a` orders before `b` (greater dotted triple first).
bool compare_dotted_versions(std::string_view a, std::string_view b);
// "fabric", "quilt", "forge", "neoforge"; anything else is an empty list without a request.
lib::Result<std::vector<std::string>> fetch_loader_game_versions(std::string_view loader);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace versions

namespace lib {
template <>
struct Codec<versions::VanillaVersion> : RecordCodec<Codec<versions::VanillaVersion>, versions::VanillaVersion> {
    using V = versions::VanillaVersion;
    static constexpr std::string_view name = "VanillaVersion";
    static constexpr auto fields = std::make_tuple(required("id", &V::id), required("type", &V::type),
                                                   required("releaseTime", &V::releaseTime), required("url", &V::url));
};
template <>
struct Codec<versions::LoaderVersion> : RecordCodec<Codec<versions::LoaderVersion>, versions::LoaderVersion> {
    using V = versions::LoaderVersion;
    static constexpr std::string_view name = "LoaderVersion";
    static constexpr auto fields = std::make_tuple(required("version", &V::version), required("stable", &V::stable));
};
}  // namespace lib
