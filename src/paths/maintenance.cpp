#include "paths/maintenance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "paths/paths.hpp"

namespace paths {

MaintenanceGuard::~MaintenanceGuard() {
    if (fd_ >= 0) ::close(fd_);
}

lib::Result<MaintenanceGuard> begin_maintenance(const lib::AppHandle& app, Maintenance kind) {
    // In the application-data folder, which never moves, rather than in the data folder.
    fs::path lock = app_data_dir(app) / "maintenance.lock";
    std::error_code ec;
    fs::create_directories(lock.parent_path(), ec);
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return lib::fail(os_error_text(errno));
    int how = (kind == Maintenance::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return lib::fail(std::string(kMaintenanceBusy));
        return lib::fail(os_error_text(e));
    }
    return MaintenanceGuard(fd);
}

}  // namespace paths
