#pragma once
// Worlds of an instance: the level.dat reader, the world list, world folders (copy, delete,
// open), backups and restores, imports and data packs.
//
// Every operation that creates or replaces a world folder assembles it in a staging sibling
// (".morvex-partial-" + final name) and moves it into place with one rename, so the world list
// never shows a half-written world and a failure leaves the old world as it was.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/dispatch.hpp"
#include "paths/partial.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace worlds {

namespace fs = std::filesystem;

// ---- level.dat ----------------------------------------------------------------------------------

struct LevelSummary {
    std::optional<std::int64_t> last_played;
    std::optional<std::int64_t> seed;
    std::optional<std::int64_t> time;
    std::optional<std::string> level_name;
    std::optional<std::string> version_name;
    std::optional<std::int32_t> game_type;
    std::optional<std::int32_t> spawn_x, spawn_y, spawn_z;
    std::optional<std::uint8_t> difficulty;
    std::optional<bool> hardcore;
};

// The few values the launcher shows, from a gzip-compressed NBT level.dat; none for any fault.
std::optional<LevelSummary> read_level_dat(const fs::path& file);
// The same over already decompressed NBT bytes.
std::optional<LevelSummary> read_level_nbt(std::string_view nbt);

// Bounds the decompressed size of a level.dat, so a crafted file cannot exhaust memory.
inline constexpr std::size_t kMaxLevelDatBytes = 64u << 20;

// gzip helpers: one member decompressed whole (refused above `limit`), and compression as one
// member at level 6 with a plain header (mtime 0, OS byte 255).
lib::Result<std::string> gunzip(std::string_view data, std::size_t limit = kMaxLevelDatBytes);
lib::Result<std::string> gzip(std::string_view data);

// ---- World list ---------------------------------------------------------------------------------

struct WorldDatapack {
    std::string filename;
    std::string name;
    std::string description;
    std::optional<std::uint32_t> packFormat;
    bool isFolder = false;
};

struct WorldInfo {
    std::string instanceId;
    std::string instanceName;
    std::string folderName;
    std::string levelName;
    std::string gameMode;
    std::string difficulty;
    std::optional<std::int64_t> lastPlayed;
    std::optional<std::string> versionName;
    std::optional<std::string> iconB64;
    std::vector<WorldDatapack> datapacks;
    bool hardcore = false;
    std::optional<std::string> seed;
    std::optional<std::int64_t> gameDays;
    std::optional<std::int32_t> spawnX, spawnY, spawnZ;
};

// (description, pack format) of a pack.mcmeta text, or none.
std::optional<std::pair<std::string, std::uint32_t>> parse_pack_mcmeta(std::string_view text);

// The data packs of one world folder, sorted by name in byte order.
std::vector<WorldDatapack> list_datapacks(const fs::path& world_folder);

// The row of one world folder (level.dat, icon, data packs).
WorldInfo world_info(const fs::path& world_folder, std::string instance_id, std::string instance_name,
                     std::string folder_name);

// cmd_list_worlds: the worlds of one instance or of all, most recently played first.
std::vector<WorldInfo> list_worlds(const lib::AppHandle& app, const std::optional<std::string>& instance_id);

// ---- World folders ------------------------------------------------------------------------------

fs::path instances_root(const lib::AppHandle& app);
fs::path saves_dir(const lib::AppHandle& app, std::string_view instance_id);
// "Invalid filename: {}" or "World '{}' not found".
lib::Result<fs::path> world_dir(const lib::AppHandle& app, std::string_view instance_id, std::string_view world);
paths::PartialName partial_sibling_path(const fs::path& folder, std::string_view name);
// A free name in `saves`, cut short where needed so it and its staging name fit a folder name.
// Error: the system error text when the saves folder cannot be looked at.
lib::Result<std::string> unique_world_folder(const fs::path& saves, std::string_view wished);
// Makes the staging folder at `name`, runs `fill` into it, and answers its path; fails, the folder
// removed, when `fill` does or the folder was removed meanwhile (a new one made by a later write
// below it included).
lib::Result<fs::path> fill_staging(const paths::PartialName& name, const std::function<lib::Status(const fs::path&)>& fill);
lib::Status finish_partial_folder(const fs::path& staging, const fs::path& final_folder);
// Patches the first LevelName string of a level.dat in place: "LevelName not found",
// "Name too long", or the read/decompression/write failure.
lib::Status rename_level_name(const fs::path& level_dat, std::string_view new_name);

// An instance id from the front end that would leave the instances folder ("", "..", "a/b")
// fails as an unknown instance would.
lib::Status check_instance_id(std::string_view instance_id);

lib::Result<std::string> duplicate_world(const lib::AppHandle& app, const std::string& instance_id,
                                         const std::string& world);
// Error: "A backup of this world is running." while one is.
lib::Status delete_world(const lib::AppHandle& app, const std::string& instance_id, const std::string& world);
lib::Status open_world_folder(const lib::AppHandle& app, const std::string& instance_id, const std::string& world);

// ---- Backups --------------------------------------------------------------------------------------

using records::WorldBackup;

fs::path world_backups_dir(const lib::AppHandle& app, std::string_view instance_id, std::string_view world);
// "<sanitized world>_<%Y-%m-%d_%H-%M-%S local>.zip"; the second and later backups of one second
// end in "-<sequence>.zip".
std::string backup_file_name(std::string_view world, std::time_t when, int sequence = 1);

lib::Result<WorldBackup> backup_world(const lib::AppHandle& app, const std::string& instance_id,
                                      const std::string& world);
// True while a backup whose archives go to `backups` runs, in this process or another.
bool backup_running(const fs::path& backups);
lib::Result<std::vector<WorldBackup>> list_world_backups(const lib::AppHandle& app, const std::string& instance_id,
                                                         const std::string& world);
// The backup archives of one backup folder, newest first (ties keep the folder's order).
std::vector<WorldBackup> list_world_backups(const fs::path& folder);
void sort_world_backups(std::vector<WorldBackup>& rows);
lib::Status delete_world_backup(const lib::AppHandle& app, const std::string& instance_id,
                                const std::string& world, const std::string& backup);
lib::Status restore_world_backup(const lib::AppHandle& app, const std::string& instance_id,
                                 const std::string& world, const std::string& backup);
// Extracts the backup into `staging` and swaps it in for `world_folder`, parking the old world in
// `parking` until the new one is in place.
lib::Status restore_world_swap(const paths::PartialName& staging, const fs::path& backup, const fs::path& world_folder,
                               const fs::path& parking);

// ---- Import ---------------------------------------------------------------------------------------

inline constexpr std::string_view kNoWorldInArchive =
    "This archive doesn't contain a Minecraft world (no level.dat found).";

// Caps of a world extraction: a crafted archive cannot fill the disk.
inline constexpr std::uint64_t kMaxWorldBytes = 64ull << 30;
inline constexpr std::uint64_t kMaxWorldEntries = 2'000'000;

// True for an entry name that stays inside the archive's top ("/" and "\" separate parts).
bool is_safe_entry_name(std::string_view name);

lib::Status extract_world_archive(const fs::path& zip, const fs::path& dest);
lib::Result<std::string> import_world_archive(const lib::AppHandle& app, const std::string& instance_id,
                                              const fs::path& zip);

// ---- Data packs -----------------------------------------------------------------------------------

lib::Status copy_dir_all(const fs::path& source, const fs::path& destination);
// The refusal of a name brought in from outside that is kept for the launcher's own files
// (paths::has_reserved_name).
std::string reserved_name_text(std::string_view name);
lib::Status install_datapack(const lib::AppHandle& app, const std::string& instance_id, const std::string& world,
                             const std::string& file_path);
lib::Status remove_datapack(const lib::AppHandle& app, const std::string& instance_id, const std::string& world,
                            const std::string& filename);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace worlds

namespace lib {
template <>
struct Codec<worlds::WorldDatapack> : ViewCodec<Codec<worlds::WorldDatapack>, worlds::WorldDatapack> {
    using V = worlds::WorldDatapack;
    static constexpr auto fields = std::make_tuple(required("filename", &V::filename), required("name", &V::name),
                                                   required("description", &V::description), optional("packFormat", &V::packFormat),
                                                   required("isFolder", &V::isFolder));
};
template <>
struct Codec<worlds::WorldInfo> : ViewCodec<Codec<worlds::WorldInfo>, worlds::WorldInfo> {
    using V = worlds::WorldInfo;
    static constexpr auto fields = std::make_tuple(required("instanceId", &V::instanceId), required("instanceName", &V::instanceName),
        required("folderName", &V::folderName), required("levelName", &V::levelName), required("gameMode", &V::gameMode),
        required("difficulty", &V::difficulty), optional("lastPlayed", &V::lastPlayed), optional("versionName", &V::versionName),
        optional("iconB64", &V::iconB64), required("datapacks", &V::datapacks), required("hardcore", &V::hardcore),
        optional("seed", &V::seed), optional("gameDays", &V::gameDays), optional("spawnX", &V::spawnX),
        optional("spawnY", &V::spawnY), optional("spawnZ", &V::spawnZ));
};
}  // namespace lib
