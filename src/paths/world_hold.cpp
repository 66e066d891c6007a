/*
 * Each hold is an open descriptor of the world folder carrying a flock, so closing it ends the
 * hold. A change asks for the exclusive lock without waiting, then uses a shared try to choose
 * between refusing and waiting. A backup just waits for the shared lock.
 */
#include "paths/world_hold.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace paths {

namespace {

// Without O_CLOEXEC a started program could inherit the descriptor and keep the lock after the
// hold ends.
int open_world(const fs::path& world) { return ::open(world.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int lock(int fd, int how) {
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

WorldHold& WorldHold::operator=(WorldHold&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

WorldHold::~WorldHold() {
    if (fd_ >= 0) ::close(fd_);
}

lib::Result<WorldHold> hold_world_for_change(const fs::path& world) {
    int fd = open_world(world);
    if (fd < 0) return WorldHold();
    // Owned from here on, so a failing return below also drops the shared lock the probe took.
    WorldHold held(fd);
    for (;;) {
        const int e = lock(fd, LOCK_EX | LOCK_NB);
        if (e == 0) return held;
        if (e != EWOULDBLOCK) return WorldHold();  // no locks here: as before
        // Held shared is a backup reading it; held exclusively, another change that ends soon.
        if (lock(fd, LOCK_SH | LOCK_NB) == 0) return lib::fail(std::string(kBackupRunning));
        if (lock(fd, LOCK_EX) == 0) return held;
    }
}

lib::Result<std::vector<WorldHold>> hold_worlds_for_change(const fs::path& saves) {
    std::vector<WorldHold> out;
    std::error_code ec;
    for (fs::directory_iterator it(saves, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (!it->is_directory(sec)) continue;
        auto h = hold_world_for_change(it->path());
        // With worlds A and B held and C being backed up, this return destroys `out`, releasing A
        // and B.
        if (!h) return lib::fail(h.error());
        out.push_back(std::move(*h));
    }
    return out;
}

WorldHold hold_world_for_backup(const fs::path& world) {
    int fd = open_world(world);
    if (fd < 0) return WorldHold();
    (void)lock(fd, LOCK_SH);
    return WorldHold(fd);
}

}  // namespace paths
