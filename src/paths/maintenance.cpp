#include "paths/maintenance.hpp"
#include "paths/partial_access.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths/paths.hpp"

namespace paths {

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// flock without waiting: 0, or the errno (EWOULDBLOCK when another holder has it).
int lock_now(int fd, bool exclusive) {
    int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// True when `fd` is still the file at `path`: a lock file is never linked twice, so once it has
// been removed or replaced under its name it has no link left (one call, where comparing the
// inode with the path's would take two).
bool still_linked(int fd) {
    struct stat held {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0;
}

constexpr int kRenamedRetries = 16;

}  // namespace

lib::Result<std::optional<FileLock>> try_lock_file_if(const fs::path& lock, bool exclusive, std::string_view busy,
                                                      const std::function<bool()>& may_create) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (may_create && !may_create()) return std::optional<FileLock>{};
            std::error_code ec;
            fs::create_directories(lock.parent_path(), ec);
            fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
        if (fd < 0) return lib::fail(os_error_text(errno));
        if (int e = lock_now(fd, exclusive)) {
            ::close(fd);
            if (e == EWOULDBLOCK) return lib::fail(std::string(busy));
            return lib::fail(os_error_text(e));
        }
        if (still_linked(fd)) return std::optional<FileLock>(FileLock(fd));
        // Its holder removed it before we had the lock: the name is a new file now (or none).
        ::close(fd);
        if (attempt == kRenamedRetries) return lib::fail(std::string(busy));
    }
}

lib::Result<FileLock> try_lock_file(const fs::path& lock, bool exclusive, std::string_view busy) {
    auto held = try_lock_file_if(lock, exclusive, busy, {});
    if (!held) return lib::fail(held.error());
    return std::move(**held);
}

lib::Result<std::optional<FileLock>> reserve_locked_file(const fs::path& file) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) return std::optional<FileLock>{};
            return lib::fail(os_error_text(errno));
        }
        // Between the creation and the lock a clean-up may have taken it for abandoned.
        if (int e = lock_now(fd, true)) {
            ::close(fd);
            if (e == EWOULDBLOCK) return std::optional<FileLock>{};
            return lib::fail(os_error_text(e));
        }
        if (still_linked(fd)) return std::optional<FileLock>(FileLock(fd));
        ::close(fd);
        if (attempt == kRenamedRetries) return lib::fail(os_error_text(EEXIST));
    }
}

lib::Result<std::optional<ReservedFile>> reserve_locked_file(const PartialName& name) {
    const fs::path& path = PartialAccess::path(name);
    auto held = reserve_locked_file(path);
    if (!held) return lib::fail(held.error());
    if (!*held) return std::optional<ReservedFile>{};
    return std::optional<ReservedFile>(ReservedFile{std::move(**held), path});
}

bool remove_if_unheld(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_now(fd, true) == 0 && still_linked(fd))
        removed = ::unlink(file.c_str()) == 0;
    ::close(fd);
    return removed;
}

bool is_held(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = lock_now(fd, false) == EWOULDBLOCK;
    ::close(fd);
    return held;
}

lib::Result<MaintenanceGuard> begin_maintenance(const lib::AppHandle& app, Maintenance kind) {
    // In the application-data folder, which never moves, rather than in the data folder.
    return try_lock_file(app_data_dir(app) / "maintenance.lock", kind == Maintenance::exclusive, kMaintenanceBusy);
}

}  // namespace paths
