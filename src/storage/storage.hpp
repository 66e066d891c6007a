#pragma once
// The data folder as a whole: moving it elsewhere, measuring what it holds, and pruning the
// shared game files that no stored instance needs any more.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace storage {

namespace fs = std::filesystem;

// The launcher's own entries of the data folder, always handled in this order. Nothing else in
// the data folder is moved, measured or pruned as a whole.
inline constexpr std::array<std::string_view, 9> kEntries = {
    "instances", "versions", "libraries", "assets", "natives", "runtimes", "installer-cache", "loader-profiles", "temp",
};

// ---- Moving the data folder ---------------------------------------------------------------------

// The launch pipeline's record of checked game files in the data folder, keyed by absolute path:
// {"format": 2, "files": {path: [size, mtime_ns, ctime_ns, inode, sha1] | [sha1]}}.
inline constexpr std::string_view kVerifiedRecord = "verified-files.json";
inline constexpr std::uint64_t kVerifiedRecordFormat = 2;
inline constexpr std::uint64_t kVerifiedRecordCap = 256u << 20;

// A move's own step for that record: written into `new_dir` with its keys rewritten from
// `old_dir` and every entry reduced to its digest (the file is hashed at its next use), in the
// same format. Nothing to do without a record; one not understood is left behind.
lib::Status move_verified_record(const fs::path& old_dir, const fs::path& new_dir);

// Payload of "storage:progress": files copied so far and files to copy, over one whole move.
struct StorageProgress {
    std::uint64_t copied = 0;
    std::uint64_t total = 0;
};

// cmd_set_data_dir: moves the nine entries from the data folder in force to `path` (absent: the
// application-data folder), records the choice in storage.json, rewrites the Java paths that
// pointed into the old runtimes folder and answers the new folder as text.
// Errors: "Stop all running instances before moving the data folder.", "Choose a full folder
// path.", "Can't write to that folder: <os>", "The new folder can't be inside the current data
// folder's contents.", "The chosen folder already contains Morvex data (<entry>). Pick an empty
// folder.", "Copying <entry> failed: <os>", a task failure, or the storage.json write error.
// On every failure the old folder stays in force and whole.
lib::Result<std::string> set_data_dir(const lib::AppHandle& app, const std::optional<std::string>& path);

// What a completed move did, kept until the new folder is recorded: renamed entries can be put
// back by rename, copied ones still have their originals in the old folder.
struct MovePlan {
    std::vector<std::string> moved;   // renamed into the new folder
    std::vector<std::string> copied;  // copied (and verified); originals still in the old folder
};

// Renames each present entry into `new_dir`, copies (with progress) and verifies the ones that
// cannot be renamed. On failure everything is undone and the old folder is whole again.
// Originals of copied entries are NOT removed here: see finish_move / undo_move.
lib::Result<MovePlan> move_data_dir_entries(const lib::AppHandle& app, const fs::path& old_dir, const fs::path& new_dir);
// Start-up, before anything creates the data folder's entries: a move cut short is finished when
// storage.json names its new folder (the originals of copies go), else undone (entries go home,
// copies go). Once the launcher document is loaded, finish_recovered_move has the Java paths of a
// finished move follow it.
void recover_interrupted_move(const lib::AppHandle& app);
void finish_recovered_move(const lib::AppHandle& app);
// After the new folder is recorded: removes the originals of the copied entries (failures ignored).
void finish_move(const MovePlan& plan, const fs::path& old_dir);
// When the new folder could not be recorded: deletes the copies and renames moved entries back.
void undo_move(const MovePlan& plan, const fs::path& old_dir, const fs::path& new_dir);

// Copies one tree; files (and links, kept as links) count towards `counter`, and every 200th file
// and the last one send "storage:progress". Error: the first system error text.
lib::Status copy_dir_with_progress(const fs::path& source, const fs::path& target, std::atomic<std::uint64_t>& counter,
                                   std::uint64_t total, const lib::AppHandle& app);

// Files below a folder (links count as one, folders as none); an unreadable folder counts 0.
std::uint64_t count_files_recursive(const fs::path& folder);

// Rewrites the launcher-wide and per-instance Java paths that lie below old/runtimes so they
// point below new/runtimes, sets every profile's javaDir from its Java settings, and saves.
void relocate_java_paths(const lib::AppHandle& app, const fs::path& old_dir, const fs::path& new_dir);

// `value` below `old_runtimes` (component-wise) becomes the same place below new_dir/runtimes.
void rebase_runtime_path(std::optional<std::string>& value, const fs::path& old_runtimes, const fs::path& new_dir);

// ---- Storage report -----------------------------------------------------------------------------

struct InstanceStorage {
    std::string id;
    std::string name;
    std::uint64_t bytes = 0;        // the instance folder without the mods copies of its snapshots
    std::uint64_t backupBytes = 0;  // its backups folder (also inside `bytes`)
    bool operator==(const InstanceStorage&) const = default;
};

struct DataDirInfo {
    std::string dataDir;
    std::string defaultDir;
    bool isCustom = false;
    std::vector<InstanceStorage> instances;  // largest first
    std::uint64_t gameFiles = 0;             // versions + libraries + assets + natives
    std::uint64_t javaRuntimes = 0;          // runtimes
    std::uint64_t caches = 0;                // installer-cache + loader-profiles + temp
    std::uint64_t total = 0;
};

// The figures of one instance folder (instances_dir/id). An id that would leave the instances
// folder measures 0.
InstanceStorage instance_storage(const std::string& id, const std::string& name, const fs::path& instances_dir);

// The blocking measurement of the whole report.
DataDirInfo measure_data_dir(const std::vector<std::pair<std::string, std::string>>& instances,
                             const fs::path& instances_dir, const fs::path& data_dir, const fs::path& app_data_dir,
                             bool is_custom);

// cmd_get_storage_info. Error: only a failure of the blocking task.
lib::Result<DataDirInfo> get_storage_info(const lib::AppHandle& app);

// ---- Clean-up -----------------------------------------------------------------------------------

struct CleanupResult {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool operator==(const CleanupResult&) const = default;
};

// What one stored profile keeps: its game version, loader version ("" when none) and loader.
struct KeptVersion {
    std::string lastVersionId;
    std::string loaderVersion;
    records::ModLoader loader = records::ModLoader::Vanilla;
    // Its game version's install completed (the install's completion record). An unfinished one
    // counts as never installed: what it has fetched so far is not taken for unneeded files.
    bool installed = true;
};

// The library paths named by one version or loader JSON, in order (duplicates kept).
std::vector<std::string> collect_version_library_paths(const lib::Json& version);

// The whole decision and removal pass over `data_dir`. Never fails. A dry run removes nothing and
// answers exactly what a real run over the same files would remove.
CleanupResult collect_unused_game_files(const fs::path& data_dir, const std::vector<KeptVersion>& kept, bool dry_run);

// cmd_cleanup_storage. Errors: "Stop all running instances before cleaning up." (real runs only),
// a failure of the blocking task.
lib::Result<CleanupResult> cleanup_storage(const lib::AppHandle& app, bool dry_run);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace storage

namespace lib {

template <>
struct Codec<storage::StorageProgress> : ViewCodec<Codec<storage::StorageProgress>, storage::StorageProgress> {
    using V = storage::StorageProgress;
    static constexpr auto fields = std::make_tuple(required("copied", &V::copied), required("total", &V::total));
};
template <>
struct Codec<storage::InstanceStorage> : ViewCodec<Codec<storage::InstanceStorage>, storage::InstanceStorage> {
    using V = storage::InstanceStorage;
    static constexpr auto fields = std::make_tuple(required("id", &V::id), required("name", &V::name), required("bytes", &V::bytes),
                                                   required("backupBytes", &V::backupBytes));
};
template <>
struct Codec<storage::DataDirInfo> : ViewCodec<Codec<storage::DataDirInfo>, storage::DataDirInfo> {
    using V = storage::DataDirInfo;
    static constexpr auto fields = std::make_tuple(required("dataDir", &V::dataDir), required("defaultDir", &V::defaultDir), required("isCustom", &V::isCustom),
        required("instances", &V::instances), required("gameFiles", &V::gameFiles),
        required("javaRuntimes", &V::javaRuntimes), required("caches", &V::caches), required("total", &V::total));
};
template <>
struct Codec<storage::CleanupResult> : ViewCodec<Codec<storage::CleanupResult>, storage::CleanupResult> {
    using V = storage::CleanupResult;
    static constexpr auto fields = std::make_tuple(required("bytes", &V::bytes), required("files", &V::files));
};

}  // namespace lib
