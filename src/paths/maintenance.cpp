#include "paths/maintenance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "paths/paths.hpp"

namespace paths {

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

lib::Result<FileLock> try_lock_file(const fs::path& lock, bool exclusive, std::string_view busy) {
    std::error_code ec;
    fs::create_directories(lock.parent_path(), ec);
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return lib::fail(os_error_text(errno));
    int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return lib::fail(std::string(busy));
        return lib::fail(os_error_text(e));
    }
    return FileLock(fd);
}

lib::Result<MaintenanceGuard> begin_maintenance(const lib::AppHandle& app, Maintenance kind) {
    // In the application-data folder, which never moves, rather than in the data folder.
    return try_lock_file(app_data_dir(app) / "maintenance.lock", kind == Maintenance::exclusive, kMaintenanceBusy);
}

}  // namespace paths
