#pragma once
// Setup snapshots of an instance ("last-good", "before-restore"): its mods and config trees with
// the game version and loader, plus restore, undo and the diff against the current setup.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/datetime.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace snapshot {

namespace fs = std::filesystem;

inline constexpr std::string_view kLastGood = "last-good";
inline constexpr std::string_view kBeforeRestore = "before-restore";
// Name prefix of a marking's work folder in the instance folder: the staged snapshot and the
// journal of its swap into place.
inline constexpr std::string_view kMarkingPrefix = ".morvex-setup-";
// Configuration files larger than this stay out of snapshots (and out of a restore's deletions).
inline constexpr std::uintmax_t kMaxConfigBytes = 8u << 20;

struct Setup {
    lib::DateTime takenAt;
    std::string minecraftVersion;
    records::ModLoader loader = records::ModLoader::Vanilla;
    std::optional<std::string> loaderVersion;
    bool operator==(const Setup&) const = default;
};

// setup.json: two-space indentation, no final line break.
std::string setup_file_text(const Setup& s);
// The Setup of a snapshot folder's setup.json, or none when missing, unreadable or invalid.
std::optional<Setup> read_snapshot_setup(const fs::path& snapshot_folder);

// (instance folder, game folder) of an identifier; touches nothing.
std::pair<fs::path, fs::path> snapshot_base_dirs(const lib::AppHandle& app, std::string_view instance_id);

// (relative "/"-joined path, full path) of the files below `folder`: links and names that are not
// valid UTF-8 are left out; a folder that cannot be listed gives nothing. Listing order.
std::vector<std::pair<std::string, fs::path>> walk_snapshot_files(const fs::path& folder);

// True for names ending in ".jar" or ".zip", optionally followed by ".disabled".
bool is_mod_archive_name(std::string_view name);
// Copies a mods tree, hard-linking mod archives where possible.
lib::Status copy_mod_files(const fs::path& source, const fs::path& target);

lib::Result<Setup> current_setup(const lib::AppHandle& app, std::string_view instance_id);
lib::Status apply_setup_to_instance(const lib::AppHandle& app, std::string_view instance_id, const Setup& setup);

// Copies the setup into a staging folder of its own, syncs it, and swaps it in for the snapshot
// `name` under a journal: a crash at any point leaves the old snapshot or the new one.
lib::Status write_setup_snapshot(const fs::path& instance_folder, const fs::path& game_folder,
                                 std::string_view name, const Setup& setup);
// Start-up: every marking that a process left unfinished is undone or finished (and its work
// folder removed) unless it still runs.
void recover_interrupted_markings(const fs::path& instances);
// Puts a snapshot's mods and config files in place under a journal, then stores `setup` in the
// instance's record: that save is the change's one commit point (a crash before it puts the
// replaced files back, one after it keeps the restored ones).
lib::Status restore_snapshot_files(const lib::AppHandle& app, std::string_view instance_id,
                                   const fs::path& snapshot_folder, const fs::path& game_folder, const Setup& setup);

lib::Status save_last_good_snapshot(const lib::AppHandle& app, const std::string& instance_id);
lib::Status restore_last_good_setup(const lib::AppHandle& app, const std::string& instance_id);
lib::Status undo_setup_restore(const lib::AppHandle& app, const std::string& instance_id);

// ---- Diff -----------------------------------------------------------------------------------------

struct ModChange {
    std::string name;
    std::string kind;  // "added", "removed", "updated", "enabled", "disabled"
    std::optional<std::string> from;
    std::optional<std::string> to;
    bool operator==(const ModChange&) const = default;
};

struct SetupChange {
    std::string from;
    std::string to;
    bool operator==(const SetupChange&) const = default;
};

struct LastGoodDiff {
    lib::DateTime takenAt;
    std::vector<ModChange> mods;
    std::vector<std::string> configs;
    std::optional<SetupChange> minecraft;
    std::optional<SetupChange> loader;
    bool canUndo = false;
};

struct ModEntry {
    std::string key;
    std::string filename;
    std::string name;
    std::uint64_t size = 0;
    bool enabled = false;
};

std::map<std::string, ModEntry> mod_entries_of_folder(const fs::path& mods_folder);
std::vector<ModChange> diff_snapshot_mods(const fs::path& snapshot_mods, const fs::path& current_mods);
std::vector<std::string> diff_snapshot_configs(const fs::path& snapshot_config, const fs::path& current_config);
std::string loader_label(const Setup& s);
lib::Result<std::optional<LastGoodDiff>> diff_last_good_setup(const lib::AppHandle& app, const std::string& instance_id);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace snapshot

namespace lib {
template <>
struct Codec<snapshot::Setup> : RecordCodec<Codec<snapshot::Setup>, snapshot::Setup> {
    using V = snapshot::Setup;
    static constexpr std::string_view name = "Setup";
    static constexpr auto fields = std::make_tuple(required("takenAt", &V::takenAt), required("minecraftVersion", &V::minecraftVersion),
                                                   required("loader", &V::loader), optional("loaderVersion", &V::loaderVersion));
};
template <>
struct Codec<snapshot::ModChange> : ViewCodec<Codec<snapshot::ModChange>, snapshot::ModChange> {
    using V = snapshot::ModChange;
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("kind", &V::kind), optional("from", &V::from),
                                                   optional("to", &V::to));
};
template <>
struct Codec<snapshot::SetupChange> : ViewCodec<Codec<snapshot::SetupChange>, snapshot::SetupChange> {
    using V = snapshot::SetupChange;
    static constexpr auto fields = std::make_tuple(required("from", &V::from), required("to", &V::to));
};
template <>
struct Codec<snapshot::LastGoodDiff> : ViewCodec<Codec<snapshot::LastGoodDiff>, snapshot::LastGoodDiff> {
    using V = snapshot::LastGoodDiff;
    static constexpr auto fields = std::make_tuple(required("takenAt", &V::takenAt), required("mods", &V::mods), required("configs", &V::configs),
        optional("minecraft", &V::minecraft), optional("loader", &V::loader), required("canUndo", &V::canUndo));
};
}  // namespace lib
