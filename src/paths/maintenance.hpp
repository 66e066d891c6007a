#pragma once
// One lock for the long operations on the data folder, so that they never interleave, also
// between processes on the same folder (a window and morvex-invoke):
//
// - exclusive: the data-folder move and the storage clean-up (they rename or delete files that any
//   other operation may be reading or writing);
// - shared: installs, imports, exports and duplication (each works on its own instance; several
//   may run side by side).
//
// Taking it never waits: a conflicting operation is refused with kMaintenanceBusy. One line per
// operation, kept for as long as it runs:
//
//   auto busy = paths::begin_maintenance(app, paths::Maintenance::shared);
//   if (!busy) return lib::fail(busy.error());
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/app.hpp"
#include "lib/result.hpp"
#include "paths/partial.hpp"

namespace paths {

enum class Maintenance { shared, exclusive };

inline constexpr std::string_view kMaintenanceBusy =
    "Another task is changing the data folder right now. Try again when it has finished.";

// A lock file held with flock while alive; moving it hands the hold on. Each open has a lock of
// its own, so two holders in one process exclude each other as two processes do.
class FileLock {
public:
    FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    friend lib::Result<std::optional<FileLock>> try_lock_file_if(const std::filesystem::path&, bool, std::string_view,
                                                                 const std::function<bool()>&);
    friend lib::Result<std::optional<FileLock>> reserve_locked_file(const std::filesystem::path&);
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Takes the lock at `lock` (created 0600 with its folder when missing) without waiting: `busy`
// when another holder has it, the system's text for any other failure. A lock file removed or
// replaced while it was being taken is taken again under its name, so two holders never hold
// two files of one name.
lib::Result<FileLock> try_lock_file(const std::filesystem::path& lock, bool exclusive, std::string_view busy);
// The same, but a missing lock file is made only when `may_create` answers true; none otherwise.
lib::Result<std::optional<FileLock>> try_lock_file_if(const std::filesystem::path& lock, bool exclusive,
                                                      std::string_view busy, const std::function<bool()>& may_create);

// Creates `file` (0644) only if nothing has that name, and holds it locked until the lock ends:
// a reservation that a clean-up leaves alone while it is held. None when the name is taken.
lib::Result<std::optional<FileLock>> reserve_locked_file(const std::filesystem::path& file);
// The same at a partial name, answering its path with the lock.
struct ReservedFile {
    FileLock lock;
    std::filesystem::path path;
};
lib::Result<std::optional<ReservedFile>> reserve_locked_file(const PartialName& name);

// Removes the regular file `file` when nobody holds its lock, taking the lock for the removal
// (so no holder can take it meanwhile). True when it was removed.
bool remove_if_unheld(const std::filesystem::path& file);

// True when a holder has `file` locked (in this process or another). A missing file, or one on a
// file system without locks, is taken for unheld.
bool is_held(const std::filesystem::path& file);

using MaintenanceGuard = FileLock;

// Error: kMaintenanceBusy when a conflicting operation holds the lock (in this or another process).
lib::Result<MaintenanceGuard> begin_maintenance(const lib::AppHandle& app, Maintenance kind);

}  // namespace paths
