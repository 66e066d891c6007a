#pragma once
// Work on an instance that a crash must not leave half done: a mark file in the folder the work
// changes, locked by the process doing the work for as long as it runs (the system drops the lock
// when that process dies, however it dies). At start-up, a mark that no live process holds tells
// that its work was interrupted, and what it marks is undone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/result.hpp"
#include "records/records.hpp"

namespace instance {

namespace fs = std::filesystem;

// In the instance folder from before an import's downloads until the instance is complete.
inline constexpr std::string_view kImportMark = ".import-unfinished";
// A pack update's staging folder inside the instance folder, and its mark.
inline constexpr std::string_view kUpdateStaging = "update-staging";
inline constexpr std::string_view kUpdateMark = ".update-unfinished";
// A share install's or update's staging folder inside the instance folder (it takes the same mark).
inline constexpr std::string_view kShareStaging = "share-staging";
// A setup restore's staging folder inside the instance folder (same mark).
inline constexpr std::string_view kSetupStaging = "setup-staging";

// The version a pack or share update brings, named in its staging folder before its moves. The
// instance's record is the update's commit point: once it names this version, an update cut
// short is finished by the next start; before that, it is undone.
struct UpdateTarget {
    std::optional<std::string> modpackVersion;
    std::optional<std::string> shareCode;
    std::uint64_t shareSequence = 0;
    // A setup restore or undo: the game version and loader the record names once it is done, and
    // those it named before (when both are the same the record cannot tell, and the change is
    // undone).
    std::optional<std::string> setup;
    std::optional<std::string> setupBefore;
};
// The text UpdateTarget::setup holds for a game version and loader.
std::string setup_target_text(std::string_view minecraft_version, records::ModLoader loader,
                              const std::optional<std::string>& loader_version);
lib::Status write_update_target(const fs::path& staging, const UpdateTarget& target);
// Finishes or undoes the journals an update of instance `id` left in `staging`, as the record
// decides. Fails while one remains (see paths::recover_journals), and for good when the staging
// holds a journal that was refused: what that change parked may be there, so the folder stays
// (with a text naming it) until the user has looked at it.
lib::Status recover_update_journals(const lib::AppHandle& app, std::string_view id, const fs::path& staging);

// Fails with recover_update_journals's text while a folder of instance `id` (a staging, a
// marking, its journals) holds a journal a recovery refused: marking, restoring and launching it
// would write over, or load, the torn setup whose other half that change parked. Waits for the
// start-up's clean-up first. Deleting the instance stays the user's way out.
lib::Status check_no_refused_change(const lib::AppHandle& app, std::string_view id);

class WorkMark {
public:
    // Writes `file` durably. It is locked before it appears under its name, so no start-up ever
    // sees it unheld while the work runs. Error: the system error text.
    static lib::Result<WorkMark> place(const fs::path& file);
    WorkMark(WorkMark&& o) noexcept : fd_(o.fd_), file_(std::move(o.file_)) { o.fd_ = -1; }
    WorkMark& operator=(WorkMark&&) = delete;
    WorkMark(const WorkMark&) = delete;
    // Lets go of the lock; the file stays (an early return leaves what a crash would).
    ~WorkMark();
    // The work is complete: the mark is removed, durably.
    lib::Status clear();
    // Its folder was renamed to `folder` (the mark keeps its name in it).
    void moved_with(const fs::path& folder) { file_ = folder / file_.filename(); }

private:
    WorkMark(int fd, fs::path file) : fd_(fd), file_(std::move(file)) {}
    int fd_ = -1;
    fs::path file_;
};

// An update's, share install's or setup restore's staging folder `staging` (inside the instance
// folder), which never exists under its name without its mark (kUpdateMark) in it: made as a
// staging folder of this process's own under a partial name, which no other start removes while
// this process works, the mark placed inside, then renamed into place. Nothing may be at
// `staging`. Error: the system error text.
lib::Result<WorkMark> make_marked_staging(const fs::path& staging);

// create_instance for an import: the unfinished mark is in the new folder before the record is
// stored, so a crash at any point leaves the start-up an import to remove. Clear the mark once
// the instance is complete.
struct ImportedInstance {
    records::Instance instance;
    WorkMark unfinished;
};
lib::Result<ImportedInstance> create_imported_instance(const lib::AppHandle& app,
                                                       const records::CreateInstanceRequest& req);

// True when `file` is a mark that no live process holds.
bool is_abandoned_mark(const fs::path& file);

// Start-up, once the launcher document is loaded: an instance whose import was interrupted is
// removed like a failed import (its record and its folder), and a pack or share update's staging
// folder that no update uses any more is cleared, once the journal of an update cut short during
// its moves has been finished or undone. The folders go in the background.
void clear_unfinished_work(const lib::AppHandle& app);

}  // namespace instance
