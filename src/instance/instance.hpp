#pragma once
// Instance management: the catalogue, removal and start-up clean-up, content files and their
// sidecars, mod presets, screenshots and the instance folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"
#include "lib/dispatch.hpp"
#include "records/names.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace instance {

// The instance area works on the shared records.
using namespace records;

namespace fs = std::filesystem;

// ---- Identifiers and folders -------------------------------------------------------------------

// "Instance {} not found" with the identifier as given.
std::string not_found_text(std::string_view id);
// The instance folder of an identifier that is one safe folder name; it need not exist.
lib::Result<fs::path> checked_instance_dir(const lib::AppHandle& app, std::string_view id);
// Its `minecraft` folder.
lib::Result<fs::path> checked_game_dir(const lib::AppHandle& app, std::string_view id);
// True when the launcher document holds a profile under the identifier.
bool instance_exists(const lib::AppHandle& app, std::string_view id);
// The instance folder of a stored instance: what every command that changes files asks for.
lib::Result<fs::path> existing_instance_dir(const lib::AppHandle& app, std::string_view id);

// ---- Content files and sidecars ------------------------------------------------------------------

// "mods", "resourcepacks" or "shaderpacks", exactly.
bool is_content_folder(std::string_view folder);
// "Invalid content folder: {}".
lib::Status check_content_folder(std::string_view folder);

struct ScannedContentFile {
    std::string name;  // enabled form
    bool enabled = false;
    bool operator==(const ScannedContentFile&) const = default;
};

// Content files of a folder in byte order of their enabled-form names; never fails.
std::vector<ScannedContentFile> scan_content_folder(const fs::path& folder);
// Brings `<folder>/<name>` into the enabled or disabled form.
lib::Status toggle_content_file(const fs::path& folder, std::string_view name, bool enabled);
// The plain form when it is a regular file, else the disabled form when it is one.
std::optional<fs::path> resolve_content_file(const fs::path& folder, std::string_view name);
// Only the enabled form counts.
bool content_file_exists(const fs::path& folder, std::string_view name);
// Removes the sidecar; every failure is ignored.
void delete_content_meta(const fs::path& folder, std::string_view name);
// Every readable sidecar with a safe single-file `filename`, in folder order; never fails.
std::vector<InstalledMod> read_content_meta_dir(const fs::path& folder);
// The sidecars whose file exists in either form, `enabled` set from the disk; never fails.
std::vector<InstalledMod> load_installed_content(const fs::path& folder);
// Pairs scanned files with their sidecars (first match by `filename`, else the default record)
// and sorts by display name ignoring case.
std::vector<InstalledMod> merge_content_listing(const std::vector<ScannedContentFile>& scanned,
                                                const std::vector<InstalledMod>& sidecars);

fs::path instance_mods_dir(const lib::AppHandle& app, std::string_view id);
// `<instance dir>/minecraft/<relative>`, joined unchecked: callers check the relative path.
fs::path instance_game_path(const lib::AppHandle& app, std::string_view id, const fs::path& relative);
lib::Json mod_loader_name(ModLoader loader);

// The content commands.
lib::Result<std::vector<InstalledMod>> list_content(const lib::AppHandle& app, std::string_view id,
                                                    std::string_view folder);
lib::Status set_content_enabled(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                                std::string_view filename, bool enabled);
lib::Status set_content_locked(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                               std::string_view filename, bool locked);
lib::Status ignore_content_file(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                                std::string_view filename);
lib::Status remove_content_file(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                                std::string_view filename);

// ---- Files of the instance's catalogue modpack ----------------------------------------------------

// `modpack-files.json` beside the game folder; a list of bare paths (the older form) still reads.
// Every failure reads as an empty list.
std::vector<PackFile> read_pack_files(const lib::AppHandle& app, std::string_view id);
// Replaces the list; a failure is dropped.
void write_pack_files(const lib::AppHandle& app, std::string_view id, const std::vector<PackFile>& files);
// The list's file name and text, for a change that stages it and moves it in with its files.
inline constexpr std::string_view kPackFilesName = "modpack-files.json";
std::string pack_files_text(const std::vector<PackFile>& files);
// `modpack-missing.json` beside it: the pack files whose download failed and that have no catalogue
// ids to be fetched again by, each as the pack's index listed it (a JSON array of objects with
// "path", "hashes", "downloads", "fileSize", and "disabled": true when it goes in disabled), so a
// retry can fetch and check them. A catalogue file of a lightweight pack is {"path", "catalogue":
// true}: fetched by its sidecar. The list is what an import recorded: an empty one stays as "[]",
// so an instance imported before the list existed (no file) is told apart. Reading fails as an
// empty list.
inline constexpr std::string_view kMissingPackFilesName = "modpack-missing.json";
std::vector<lib::Json> read_missing_pack_files(const lib::AppHandle& app, std::string_view id);
// Nothing when the instance has no list (or an unreadable one).
std::optional<std::vector<lib::Json>> read_missing_pack_record(const lib::AppHandle& app, std::string_view id);
lib::Status write_missing_pack_files(const lib::AppHandle& app, std::string_view id,
                                     const std::vector<lib::Json>& entries);
// What an instance's import left to fetch, by file name: `failed`, what its list records (Retry
// fetches it); `missing`, for an instance with no list, the catalogue files whose sidecar has no
// file (Retry fetches them too); `refused`, the listed files that only addresses the pack rules
// refuse serve, as "path (reason)" (never fetched).
struct ImportLeftovers {
    std::vector<std::string> failed;
    std::vector<std::string> missing;
    std::vector<std::string> refused;
};
ImportLeftovers import_leftovers(const lib::AppHandle& app, std::string_view id);
// What a retry of the instance's import would fetch: `failed`, then `missing`.
std::vector<std::string> missing_import_files(const lib::AppHandle& app, std::string_view id);
// After one content file changed: the entry of `<folder>/<old_name>` (else the one of the
// replacement's project in that folder) becomes `replacement`, or goes when there is none. Files
// the pack did not install, and instances without a list, are left alone.
void replace_pack_file(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                       std::string_view old_name, const std::optional<PackFile>& replacement);

// ---- Catalogue ---------------------------------------------------------------------------------

// Every stored instance with its mods, newest first.
std::vector<Instance> list_instances(const lib::AppHandle& app);
lib::Result<Instance> get_instance(const lib::AppHandle& app, std::string_view id);
// Makes the folder, stores the new instance and returns it with an empty `mods`.
lib::Result<Instance> create_instance(const lib::AppHandle& app, const CreateInstanceRequest& req);
// Merges the editable fields of `received` into the stored instance.
lib::Result<Instance> update_instance(const lib::AppHandle& app, const Instance& received);
// Fills `mods` from the sidecars of the instance's mods folder.
void fill_mods(const lib::AppHandle& app, Instance& inst);

// ---- Removal and start-up clean-up -------------------------------------------------------------

// Moves the folder to the holding area (deleted there in the background) and drops the profile.
lib::Status delete_instance(const lib::AppHandle& app, std::string_view id);
fs::path deleted_instances_dir(const lib::AppHandle& app);
// Starts the clean-up of the holding area and of leftover partial files; returns at once.
void spawn_deleted_instances_cleanup(const lib::AppHandle& app);
// The clean-up itself (the holding area too, when one is named); never fails.
void clean_partial_leftovers(const fs::path& holding_area, const fs::path& instances_root);
// Removes the partial files and folders that ended processes left in the folders where the
// launcher writes below `root` (a data folder or the application-data folder), each folder listed
// once; the download folders (libraries, versions, assets/objects) only with `downloads`, which
// the start asks for after a process using the data folder ended unclean. Returns how many.
std::uint64_t sweep_stale_partials(const fs::path& root, bool downloads = true);
// Work that stages ".morvex-partial-" or ".restore-" folders calls this first, so the start-up
// clean-up never removes a folder that is still being written. Returns at once when no clean-up
// was started or it has finished.
void wait_for_startup_cleanup(const lib::AppHandle& app);

// ---- Mod presets -------------------------------------------------------------------------------

std::vector<ModPreset> list_mod_presets(const lib::AppHandle& app, std::string_view id);
lib::Status write_mod_presets(const lib::AppHandle& app, std::string_view id, const std::vector<ModPreset>& presets);
lib::Result<std::vector<ModPreset>> save_mod_preset(const lib::AppHandle& app, std::string_view id,
                                                    std::string_view name);
lib::Status apply_mod_preset(const lib::AppHandle& app, std::string_view id, std::string_view name);
lib::Result<std::vector<ModPreset>> delete_mod_preset(const lib::AppHandle& app, std::string_view id,
                                                      std::string_view name);

// ---- Screenshots, images and the instance folder -----------------------------------------------

struct ScreenshotEntry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // milliseconds since the epoch, 0 before it
};

std::vector<ScreenshotEntry> list_screenshots(const lib::AppHandle& app, std::string_view id);
lib::Result<fs::path> resolve_screenshot_path(const lib::AppHandle& app, std::string_view id, std::string_view name);
lib::Status delete_screenshot(const lib::AppHandle& app, std::string_view id, std::string_view name);
lib::Status reveal_screenshot(const lib::AppHandle& app, std::string_view id, std::string_view name);
lib::Status open_screenshots_folder(const lib::AppHandle& app, std::string_view id);
lib::Status open_instance_folder(const lib::AppHandle& app, std::string_view id);

inline constexpr std::uint64_t kMaxImageBytes = 32ull * 1024 * 1024;
// "data:<type>;base64,<bytes>" of an image file.
lib::Result<std::string> read_image_b64(const lib::AppHandle& app, const fs::path& path);
// The media type by extension: jpg/jpeg, webp, gif, else png.
std::string image_media_type(const fs::path& path);
std::string base64_encode(std::string_view bytes);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

// ---- Mod metadata in jars (the dependency report and installs read it) --------------------------

// Small text helpers, shared with identification.
// White space at both ends removed (Unicode White_Space, not only ASCII).
std::string_view trim(std::string_view s);
// Lines split at "\n", one "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// The whole text of the entry of exactly that name, invalid UTF-8 replaced by U+FFFD; nothing
// when it is missing, unreadable or fails its checksum.
std::optional<std::string> read_jar_entry(const archive::ZipReader& zip, std::string_view name);
// The same for an archive held in memory.
std::optional<std::string> read_nested_jar_entry(const archive::ZipReader& zip, std::string_view name);
// Entries ending in ".jar" under "META-INF/jars/" or "META-INF/jarjar/", in archive order.
std::vector<std::string> list_nested_jars(const archive::ZipReader& zip);

struct JarDependencies {
    std::set<std::string> provides;
    std::set<std::string> required;
    std::set<std::string> optional;
    // From fabric.mod.json only: the version each provided id comes in, and the version
    // predicates of a required id (any one of them may hold).
    std::map<std::string, std::string> versions;
    std::map<std::string, std::vector<std::string>> required_versions;
    bool operator==(const JarDependencies&) const = default;
};

// Whether `version` meets one of the predicates, as Fabric Loader reads them (">=0.5", "~1.2",
// "^1", "1.19.x", "*", several joined by spaces). A version or predicate that is not semantic
// meets it: only a clear mismatch is reported.
bool version_fits(std::string_view version, const std::vector<std::string>& predicates);
using SharedDependencies = std::shared_ptr<const JarDependencies>;

void parse_fabric_mod_json(std::string_view text, JarDependencies& out);
void parse_quilt_mod_json(std::string_view text, JarDependencies& out);
void parse_forge_mods_toml(std::string_view text, JarDependencies& out);

// Never fails; results are cached per (path, loader) while size and modification time hold.
SharedDependencies scan_jar_dependencies(const fs::path& path, records::ModLoader loader);

}  // namespace instance

namespace lib {
template <>
struct Codec<instance::ScreenshotEntry> : ViewCodec<Codec<instance::ScreenshotEntry>, instance::ScreenshotEntry> {
    using V = instance::ScreenshotEntry;
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("path", &V::path), required("size", &V::size),
                                                   required("modified", &V::modified));
};
}  // namespace lib
