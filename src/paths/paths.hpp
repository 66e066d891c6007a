#pragma once
// The two roots of the launcher's files, the instance folders below them, and the small file
// services many areas share (safe replacement, file names from display names, revealing a path).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"
#include "paths/partial.hpp"

namespace paths {

namespace fs = std::filesystem;

// Name prefix of the sibling that write_atomic writes first; other areas treat such names as
// leftovers of an interrupted write.
inline constexpr std::string_view kPartialPrefix = ".morvex-partial-";

// The data-folder move's copies, one for each entry it copies, made in the new folder under this
// prefix and renamed when whole. They are not staging folders of an owner: a move holds the data
// folder exclusively, and the next move clears what a killed one left by this fixed name.
inline constexpr std::string_view kMoveStagingPrefix = ".morvex-partial-move-";

// Names the launcher keeps for its own bookkeeping (partial writes, parked originals, journals,
// work marks). Nothing brought in from outside (a pack, an archive, a dropped file, a share) may
// carry one in any component: it could pass for the launcher's own record of unfinished work.
inline constexpr std::string_view kReservedPrefix = ".morvex-";
inline constexpr std::string_view kReservedNames[] = {".import-unfinished", ".update-unfinished"};
// True when a component of `path` (split at '/' and '\\') starts with kReservedPrefix or equals
// one of kReservedNames, in any letter case.
bool has_reserved_name(std::string_view path);

// The launcher's own journal folder inside an instance folder; its name is reserved, so nothing
// from outside can write into it.
inline constexpr std::string_view kJournalFolderName = ".morvex-journals";

// Every name a start may remove or rename: what the launcher's own interrupted work leaves. The
// start-up sweeps get their entries only through for_each_leftover, which hands on nothing the
// table does not declare, so no sweep can take an undeclared name for a leftover. One that can
// lie in an instance's game folder, where content from outside lands, must be reserved, so that
// no world, pack or file a user brings is taken for a leftover.
enum class Leftover {
    partial,            // partial writes and staging of ended owners
    replaced_world,     // a world an older restore parked: put back
    parked_world,       // a world a restore parked: put back
    journal,            // journals, finished or undone
    journal_folder,
    import_mark,        // an import's mark: the instance goes
    update_mark,        // an update's mark: its staging goes
    update_staging,     // instances/<id>/
    share_staging,
    setup_staging,
    deleted_instances,  // temp/: emptied
    reservation,        // backups/worlds/<world>/: unheld reservations
    older_export,       // the data folder's top: older exports
    setup_marking,      // instances/<id>/: a setup marking's work folder
    older_setup_staging,  // instances/<id>/: a snapshot staged under one fixed name by older versions
};
struct LeftoverName {
    enum Match { exact, prefix, suffix };
    std::string_view name;
    Match match;
    bool in_game_folder;
    Leftover kind;
};
inline constexpr LeftoverName kLeftoverNames[] = {
    {kPartialPrefix, LeftoverName::prefix, true, Leftover::partial},
    {".morvex-partial-replaced-", LeftoverName::prefix, true, Leftover::replaced_world},
    {".morvex-parked-", LeftoverName::prefix, true, Leftover::parked_world},
    {".morvex-journal-", LeftoverName::prefix, true, Leftover::journal},
    {kJournalFolderName, LeftoverName::exact, false, Leftover::journal_folder},
    {".import-unfinished", LeftoverName::exact, false, Leftover::import_mark},
    {".update-unfinished", LeftoverName::exact, false, Leftover::update_mark},
    {"update-staging", LeftoverName::exact, false, Leftover::update_staging},
    {"share-staging", LeftoverName::exact, false, Leftover::share_staging},
    {"setup-staging", LeftoverName::exact, false, Leftover::setup_staging},
    {"deleted-instances", LeftoverName::exact, false, Leftover::deleted_instances},
    {".part", LeftoverName::suffix, false, Leftover::reservation},
    {".morvex-tmp", LeftoverName::suffix, false, Leftover::older_export},
    {".morvex-setup-", LeftoverName::prefix, false, Leftover::setup_marking},
    {"last-good.part", LeftoverName::exact, false, Leftover::older_setup_staging},
    {"before-restore.part", LeftoverName::exact, false, Leftover::older_setup_staging},
};
// True when `name` matches the row of `kind`.
constexpr bool is_leftover(std::string_view name, Leftover kind) {
    for (const auto& l : kLeftoverNames) {
        if (l.kind != kind) continue;
        if (l.match == LeftoverName::exact ? name == l.name
            : l.match == LeftoverName::prefix ? name.starts_with(l.name)
                                              : name.size() > l.name.size() && name.ends_with(l.name))
            return true;
    }
    return false;
}
// True when `name` matches one of kLeftoverNames.
constexpr bool is_leftover_name(std::string_view name) {
    for (const auto& l : kLeftoverNames)
        if (is_leftover(name, l.kind)) return true;
    return false;
}
// One listing of `dir` (links not followed): each entry whose name matches a row of kLeftoverNames
// is handed on with the kinds it matches, in the table's order (".morvex-partial-replaced-x" is
// also a partial name); every other entry is skipped. An unreadable folder lists nothing.
struct LeftoverEntry {
    fs::directory_entry entry;
    std::vector<Leftover> kinds;
    bool is(Leftover k) const;
    // The name after the row's prefix (or before its suffix); empty when `k` is not among kinds.
    std::string stem(Leftover k) const;
};
std::vector<LeftoverEntry> list_leftovers(const fs::path& dir);
template <class F>
void for_each_leftover(const fs::path& dir, F&& fn) {
    for (const auto& e : list_leftovers(dir)) fn(e);
}

// partial_path and PartialName: paths/partial.hpp.

// The folders whose files the web view may load by address (screenshots, icons). The shell reads
// it; allow_fs_scope adds to it. Roots are never withdrawn.
class AssetScope {
public:
    void allow(const fs::path& root);
    std::vector<fs::path> roots() const;
    // True when `file` lies at or below one of the allowed roots (lexically, after normalising).
    bool allows(const fs::path& file) const;

private:
    mutable std::mutex m_;
    std::vector<fs::path> roots_;
};

// The application-data folder: fixed, holds storage.json, launcher_profiles.json, share-keys, ...
fs::path app_data_dir(const lib::AppHandle& app);

// Settles the data folder from storage.json (silently falling back to app_data_dir) and caches it.
// A custom folder that is missing or empty is neither made nor replaced by the default here: see
// settle_missing_data_dir.
void resolve_data_dir(const lib::AppHandle& app);

// Start-up, once it is known whether the launcher's record lists instances: a custom folder that
// is missing or empty while instances are listed is on a disk that is not there, and stays
// unavailable (nothing is made, nothing falls back); otherwise it is a first folder and is made
// (the default when it cannot be).
void settle_missing_data_dir(const lib::AppHandle& app, bool instances_listed);
// Fails with data_dir_unavailable_text while the data folder is unavailable; every command that
// changes the data folder is refused through it.
lib::Status data_dir_available(const lib::AppHandle& app);
// "The data folder X is not available. Connect its disk, or choose another folder in Settings."
std::string data_dir_unavailable_text(const fs::path& folder);

// The cached data folder (resolved on first use).
fs::path data_dir(const lib::AppHandle& app);

// True when data_dir and app_data_dir differ as paths (component by component).
bool data_dir_is_custom(const lib::AppHandle& app);

// Stores the new data folder in storage.json, swaps the cache and allows its instances folder.
lib::Status save_data_dir_setting(const lib::AppHandle& app, const fs::path& folder);

// data_dir/instances/<id> and data_dir/instances/<id>/minecraft. Infallible; create nothing.
// Only for ids already checked (is_safe_instance_id) or made by the launcher itself.
fs::path instance_dir(const lib::AppHandle& app, std::string_view id);
fs::path instance_game_dir(const lib::AppHandle& app, std::string_view id);
// instance_dir(app, id) / kJournalFolderName.
fs::path instance_journal_dir(const lib::AppHandle& app, std::string_view id);

// False for an id that would leave the instances folder when joined: empty, ".", "..", or
// containing "/", "\\" or NUL.
bool is_safe_instance_id(std::string_view id);

// instance_dir for an id that came from outside; an unsafe id fails with the caller's not-found
// text (e.g. "Instance abc not found"), as an id that names no instance would.
lib::Result<fs::path> checked_instance_dir(const lib::AppHandle& app, std::string_view id,
                                           std::string_view not_found_text);

// Adds data_dir/instances to the AssetScope (registering the scope if nobody has yet).
void allow_fs_scope(const lib::AppHandle& app);

// Files the user picked in a file dialog during this run. The page may show such a file even
// when it lies outside the launcher's own folders; a path the page merely names gets no such pass.
// note_chosen_file keeps the canonical path where there is one; was_chosen takes a canonical path.
void note_chosen_file(const lib::AppHandle& app, const fs::path& file);
bool was_chosen(const lib::AppHandle& app, const fs::path& canonical_file);

// Replaces `target` with exactly `bytes`: a reader sees the old file or the complete new one, also
// after a crash or power loss. The target's folder must exist. Error: the system error text.
lib::Status write_atomic(const fs::path& target, std::string_view bytes);

// A file name for a display name ("a<b>:c" -> "a_b__c"; nothing usable -> "Instance").
std::string sanitize_file_name(std::string_view name);

// Opens the folder at `path` in the desktop's file manager, or with `select` its parent with the
// file selected. Does not wait for the file manager. Error: the system error text.
lib::Status reveal_in_explorer(const fs::path& path, bool select);

// The system error text for an errno value, as the system words it.
std::string os_error_text(int err);
// The same for an error code; one of another category gives that category's message.
std::string os_error_text(const std::error_code& ec);

// Last-write time in milliseconds since the Unix epoch; a time before the epoch gives 0.
// Follows links. Fails with the system error text.
lib::Result<std::int64_t> modified_millis(const fs::path& p);
// The same from a raw stat time.
std::int64_t millis_from_timespec(std::int64_t sec, std::int64_t nsec);

// The path as text, invalid characters replaced.
std::string path_text(const fs::path& p);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace paths
