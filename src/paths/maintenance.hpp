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
#include <string_view>

#include "lib/app.hpp"
#include "lib/result.hpp"

namespace paths {

enum class Maintenance { shared, exclusive };

inline constexpr std::string_view kMaintenanceBusy =
    "Another task is changing the data folder right now. Try again when it has finished.";

// Held while alive; moving it hands the hold on.
class MaintenanceGuard {
public:
    MaintenanceGuard(MaintenanceGuard&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    MaintenanceGuard& operator=(MaintenanceGuard&&) = delete;
    MaintenanceGuard(const MaintenanceGuard&) = delete;
    ~MaintenanceGuard();

private:
    friend lib::Result<MaintenanceGuard> begin_maintenance(const lib::AppHandle&, Maintenance);
    explicit MaintenanceGuard(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Error: kMaintenanceBusy when a conflicting operation holds the lock (in this or another process).
lib::Result<MaintenanceGuard> begin_maintenance(const lib::AppHandle& app, Maintenance kind);

}  // namespace paths
