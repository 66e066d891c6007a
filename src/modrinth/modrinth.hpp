#pragma once
// The Modrinth catalogue: records mapped from its answers, lookups, verified downloads, content
// installs with dependencies, data packs, project sides, and the content update check and update.
//
// Every operation builds its own requests (net::) against the MODRINTH_API endpoint and keeps
// nothing between calls. Failures are the HTTP client's texts or the fixed sentences below.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"
#include "cancel/cancel.hpp"
#include "lib/dispatch.hpp"
#include "pack_rules/pack_rules.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "net/net.hpp"
#include "paths/durable.hpp"
#include "paths/partial.hpp"

namespace modrinth {

namespace fs = std::filesystem;
using records::InstalledMod;
using records::ModrinthVersion;
using records::ModrinthVersionFile;
using lib::Json;
// Pack files follow the sharing rules: safe paths, allowed hosts, hash checks, staged commits.
using pack_rules::install_pack_file;
using pack_rules::is_allowed_download_url;
using pack_rules::is_safe_pack_path;
using pack_rules::verify_file_hashes;

// ---- Addresses ---------------------------------------------------------------------------------

// MODRINTH_API base + "/v2" + path, and the same under "/v3".
std::string api_v2(std::string_view path);
std::string api_v3(std::string_view path);
// The catalogue's web site, used only to build links shown to the user.
inline constexpr std::string_view kSiteUrl = "https://modrinth.com";
// Identifiers go into request paths as one escaped segment.
using net::path_segment;
// `["value"]` by plain concatenation (the catalogue's one-element filter form).
std::string filter_value(std::string_view value);

// ---- Records -----------------------------------------------------------------------------------

struct ModrinthProject {
    std::string id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> body;
    std::optional<std::string> iconUrl;
    std::string projectType = "mod";
    std::uint64_t downloads = 0;
    std::uint64_t followers = 0;
    std::vector<std::string> categories;
    std::vector<std::string> gameVersions;
    std::vector<std::string> loaders;
    std::optional<std::string> latestVersion;
    std::vector<records::ModrinthGalleryImage> gallery;
    std::optional<std::string> clientSide;
    std::optional<std::string> serverSide;
    std::optional<std::string> author;
    std::optional<std::string> published;
    std::optional<std::string> updated;
    std::optional<std::string> license;
    std::optional<std::string> licenseUrl;
    std::optional<std::string> sourceUrl;
    std::optional<std::string> issuesUrl;
    std::optional<std::string> wikiUrl;
    std::optional<std::string> discordUrl;
    std::vector<records::ModrinthDonationUrl> donationUrls;
    std::optional<std::string> organization;
};

struct ModrinthSearchResult {
    std::vector<ModrinthProject> hits;
    std::uint64_t totalHits = 0;
    std::uint32_t offset = 0;
    std::uint32_t limit = 20;
};

struct ModrinthTeam {
    std::optional<records::ModrinthTeamMember> organization;
    std::vector<records::ModrinthTeamMember> members;
    // Why a part could not be loaded, one text (naming the address) per failed request.
    std::vector<std::string> unloaded;
};

// A project answer of API v2; never fails.
ModrinthProject map_modrinth_project(const Json& v);
// A search hit of API v2 or v3; nothing without a string id or title.
std::optional<ModrinthProject> map_search_hit(const Json& v);
// Nothing when `id` or `project_id` is not a string.
std::optional<ModrinthVersion> map_modrinth_version(const Json& v);
// Game versions newest first by their numeric parts (stable).
void sort_game_versions(std::vector<std::string>& versions);

// The file a version installs: the first primary one, else the first; nothing without files.
const ModrinthVersionFile* chosen_file(const ModrinthVersion& v);

// ---- Lookups -----------------------------------------------------------------------------------

lib::Result<ModrinthProject> get_project(std::string_view id);

struct SearchArgs {
    std::string query;
    std::optional<std::string> projectType;
    std::optional<std::string> gameVersion;
    std::optional<std::string> loader;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> limit;
    std::optional<std::vector<std::string>> categories;
    std::optional<std::string> sort;
    std::optional<std::string> requires_project;  // "requires"
};
// The address the search asks (query included).
std::string search_url(const SearchArgs& args);
lib::Result<ModrinthSearchResult> search(const SearchArgs& args);

lib::Result<std::vector<ModrinthProject>> get_projects(const std::vector<std::string>& ids);
lib::Result<std::vector<ModrinthVersion>> get_versions(std::string_view project_id,
                                                       const std::optional<std::string>& game_version,
                                                       const std::optional<std::string>& loader);
lib::Result<std::vector<records::VersionNotes>> get_version_notes(const std::vector<std::string>& ids);
// Never fails: what cannot be fetched stays empty and `unloaded` says why.
ModrinthTeam get_team(std::string_view project_id, const std::optional<std::string>& organization);
lib::Result<std::vector<records::ModrinthCategory>> get_categories();

// ---- Downloads ---------------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxDownloadBytes = 2147483648ull;  // 2 GiB

// The body of `url` in memory: statuses 400-599 refused, more than `max_bytes` refused with
// "The file is larger than expected.", `download:progress` after every piece.
// `stop`, when given, is asked at every piece; answering true ends the download with "cancelled".
lib::Result<std::string> download_verified(const lib::AppHandle& app, const std::string& url,
                                           std::optional<std::uint64_t> expected_total,
                                           std::uint64_t start_count, std::uint64_t max_bytes,
                                           std::function<bool()> stop = {});
lib::Result<std::string> download_with_progress(const lib::AppHandle& app, const std::string& url);

// Checks downloaded bytes against the catalogue's digests (SHA-512 preferred, else SHA-1); a
// file with neither passes. "Downloaded file is damaged: {name} ({algo} mismatch)".
lib::Status check_file_hashes(std::string_view bytes, const std::optional<std::string>& sha1,
                              const std::optional<std::string>& sha512, std::string_view name);

// ---- Content installs --------------------------------------------------------------------------

// The first record of that project whose file exists in either form; an empty id finds nothing.
std::optional<InstalledMod> find_installed_by_project(const std::vector<InstalledMod>& records,
                                                      std::string_view project_id, const fs::path& folder);

// Installs a version into `mods` with its required dependencies; answers the names of the
// dependencies for which no version was found.
lib::Result<std::vector<std::string>> install_mod(const lib::AppHandle& app, std::string_view instance_id,
                                                  std::string_view project_id, std::string_view version_id);
// One version's file into mods, shaderpacks or resourcepacks; no dependencies.
lib::Status install_content(const lib::AppHandle& app, std::string_view instance_id, std::string_view version_id,
                            std::string_view folder);
// A version's file into `saves/<world>/datapacks`.
lib::Status install_datapack(const lib::AppHandle& app, std::string_view instance_id, std::string_view world_name,
                             std::string_view version_id);

// Links a file of a content folder to a catalogue project by writing its sidecar; the file
// itself is not touched and need not exist.
lib::Status adopt_content_file(const lib::AppHandle& app, std::string_view instance_id, std::string_view folder,
                               std::string_view filename, std::string_view project_id, std::string_view version_id);

// ---- Sides -------------------------------------------------------------------------------------

// Sorted, duplicates removed.
std::vector<std::string> prepare_ids(std::vector<std::string> ids);
lib::Result<std::vector<records::ProjectSides>> get_project_sides(const std::vector<std::string>& ids);
// True when at least one sidecar of the mods folder was given sides.
lib::Result<bool> backfill_mod_sides(const lib::AppHandle& app, std::string_view instance_id);

// ---- Updates -----------------------------------------------------------------------------------

// SHA-1 of a file as 40 lower-case hex digits; nothing when it cannot be opened or read.
std::optional<std::string> hash_file_sha1(const fs::path& path);

lib::Result<std::vector<records::ContentUpdate>> check_updates(const lib::AppHandle& app, std::string_view instance_id);

struct UpdateContentRequest {
    std::string instanceId;
    std::string folder;
    std::string oldFilename;
    std::string projectId;
    std::string latestVersionId;
    std::string downloadUrl;
    std::string newFilename;
    std::string name;
    std::optional<std::string> iconUrl;
    std::optional<std::string> description;
};
lib::Status update_content(const lib::AppHandle& app, const UpdateContentRequest& req);

// ---- Modpack archives ----------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxIndexBytes = 67108864;  // 64 MiB

// `modrinth.index.json` of an opened `.mrpack`, parsed; any JSON shape.
lib::Result<Json> read_mrpack_index(const archive::ZipReader& zip);

struct MrpackRequirements {
    std::string game_version;
    records::ModLoader loader = records::ModLoader::Vanilla;
    std::optional<std::string> loader_version;  // absent exactly for vanilla
};
// Game and loader versions from the index's `dependencies`, each checked as a simple name.
lib::Result<MrpackRequirements> read_mrpack_requirements(const Json& index);

// Sidecars for (content folder, record) pairs below the game folder; failures are dropped.
void write_pack_file_metas(const fs::path& game_dir, const std::vector<std::pair<std::string, InstalledMod>>& metas);
// The same sidecars under partial names, unsynced, to be committed with other files.
std::vector<paths::Commit> stage_pack_file_metas(const fs::path& game_dir,
                                                 const std::vector<std::pair<std::string, InstalledMod>>& metas);

using pack_rules::pack_path_top_folder;
using pack_rules::parse_modrinth_cdn_url;


inline constexpr std::uint64_t kOverrideBudget = 34359738368ull;  // 32 GiB per pack

struct MrpackInstallOutcome {
    std::vector<std::pair<std::string, InstalledMod>> metas;  // (content folder, record) of files written
    std::vector<std::string> installed_paths;
    std::vector<std::string> failed;   // what a retry can fetch
    // The index entries of the failed files (with "disabled": true for one that goes in
    // disabled), kept for the retry in the instance's list of missing files.
    std::vector<Json> unfetched;
    std::vector<std::string> refused;  // "path (reason)": entries no retry will install
};
// The entries of `modpack-files.json` for an installation: every installed path, with the catalogue
// ids of its record when it has one.
std::vector<records::PackFile> pack_files_of(const MrpackInstallOutcome& outcome);

struct MrpackInstall {
    std::optional<std::string> instance_id;  // named in `import:progress`; none sends no progress
    fs::path target_dir;
    fs::path live_game_dir;
    std::set<std::string> disabled_projects;
    bool keep_user_files = false;
    // Content paths ("mods/x.jar") installed disabled whatever their origin: overrides and files
    // from other hosts have no project to go by.
    std::set<std::string> disabled_paths;
    // `target_dir` is a new folder that a work mark covers (an import's): the files take their
    // names before the one sync that makes them durable, and the sidecars of `metas` go into the
    // same sync, so the caller writes none.
    bool fresh_folder = false;
};

// Downloads the index's client files, extracts `overrides/` then `client-overrides/`, and fills
// in catalogue details for the records it hands back. Writes no sidecars of its own, unless into
// a fresh folder.
lib::Result<MrpackInstallOutcome> install_mrpack_files(const lib::AppHandle& app, const MrpackInstall& opts,
                                                       const archive::ZipReader& zip, const Json& index,
                                                       const cancel::TaskCancelGuard& cancel);

struct ModpackImportRequest {
    fs::path file;  // the `.mrpack`, read where it lies
    cancel::TaskCancelGuard cancelGuard;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<std::string> notes;
    std::optional<records::ModpackSource> source;
};
// A `.mrpack` on disk becomes a new instance; a failed installation removes it again.
lib::Result<records::Instance> import_modpack(const lib::AppHandle& app, ModpackImportRequest req);
// Imports the file at `path`.
lib::Result<records::Instance> import_mrpack_file(const lib::AppHandle& app, const std::string& path,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& task_id);

// The pack file of a catalogue version object, downloaded to the partial name `name` and answered
// ("No .mrpack file found", "No URL on mrpack file", "The downloaded modpack is damaged."); a mark
// on the guard ends the download with "cancelled". Nothing is left at `name` on failure.
lib::Result<fs::path> download_modpack_file(const Json& version, const cancel::TaskCancelGuard& guard,
                                            const paths::PartialName& name);

// Downloads a catalogue modpack version and imports it with its catalogue origin.
lib::Result<records::Instance> install_modpack(const lib::AppHandle& app, std::string_view project_id,
                                                std::string_view version_id,
                                                const std::optional<std::string>& instance_name,
                                                const std::optional<std::string>& task_id);

// ---- Modpack update check ---------------------------------------------------------------------

// The stored catalogue origin of an instance's pack.
lib::Result<records::ModpackSource> require_modpack_source(const lib::AppHandle& app, std::string_view instance_id);
std::optional<records::ModpackVersionInfo> map_modpack_version_info(const Json& v);

struct ModpackUpdateCheck {
    std::optional<records::ModpackVersionInfo> current;
    std::optional<records::ModpackVersionInfo> latest;
};
// The installed version as listed, and the newer version to offer (releases only when the
// installed one is a release or is no longer listed).
lib::Result<ModpackUpdateCheck> check_modpack_update(const lib::AppHandle& app, std::string_view instance_id);


// Moves a catalogue-modpack instance to another version of its pack through a staged commit.
lib::Result<records::Instance> update_modpack(const lib::AppHandle& app, std::string_view instance_id,
                                               std::string_view version_id);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace modrinth

namespace lib {
template <>
struct Codec<modrinth::ModrinthProject> : ViewCodec<Codec<modrinth::ModrinthProject>, modrinth::ModrinthProject> {
    using V = modrinth::ModrinthProject;
    static constexpr auto fields = std::make_tuple(
        required("id", &V::id), required("slug", &V::slug), required("title", &V::title),
        required("description", &V::description), optional("body", &V::body), optional("iconUrl", &V::iconUrl),
        required("projectType", &V::projectType), required("downloads", &V::downloads), required("followers", &V::followers),
        required("categories", &V::categories), required("gameVersions", &V::gameVersions), required("loaders", &V::loaders),
        optional("latestVersion", &V::latestVersion), required("gallery", &V::gallery), optional("clientSide", &V::clientSide),
        optional("serverSide", &V::serverSide), optional("author", &V::author), optional("published", &V::published),
        optional("updated", &V::updated), optional("license", &V::license), optional("licenseUrl", &V::licenseUrl),
        optional("sourceUrl", &V::sourceUrl), optional("issuesUrl", &V::issuesUrl), optional("wikiUrl", &V::wikiUrl),
        optional("discordUrl", &V::discordUrl), required("donationUrls", &V::donationUrls),
        optional("organization", &V::organization));
};
template <>
struct Codec<modrinth::ModrinthSearchResult> : ViewCodec<Codec<modrinth::ModrinthSearchResult>, modrinth::ModrinthSearchResult> {
    using V = modrinth::ModrinthSearchResult;
    static constexpr auto fields = std::make_tuple(required("hits", &V::hits), required("totalHits", &V::totalHits),
                                                   required("offset", &V::offset), required("limit", &V::limit));
};
template <>
struct Codec<modrinth::ModpackUpdateCheck> : ViewCodec<Codec<modrinth::ModpackUpdateCheck>, modrinth::ModpackUpdateCheck> {
    using V = modrinth::ModpackUpdateCheck;
    static constexpr auto fields = std::make_tuple(optional("current", &V::current), optional("latest", &V::latest));
};
template <>
struct Codec<modrinth::ModrinthTeam> : ViewCodec<Codec<modrinth::ModrinthTeam>, modrinth::ModrinthTeam> {
    using V = modrinth::ModrinthTeam;
    static constexpr auto fields = std::make_tuple(optional("organization", &V::organization), required("members", &V::members),
                                                   required("unloaded", &V::unloaded));
};
}  // namespace lib
