/*
 * Starts child processes, follows them by pid and start time, and waits for, signals and reads
 * from them. Process start and /proc inspection are delegated to the platform layer; the waiting
 * and signalling is done here with system calls. Because the system reuses pids, code that meets a
 * process again compares the start time recorded at spawn with the current one. For our own
 * children the order matters: signal first, reap last, since a reaped pid may go to another
 * process.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "launcher/process.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "platform/keeper.hpp"
#include "platform/process.hpp"


namespace launcher::proc {

namespace fs = std::filesystem;

namespace {

// Files of /proc show a size of 0 and are made up as they are read: each read is held to a
// length well past what the system writes there.
constexpr std::uint64_t kSystemStatBytes = 16u << 20;  // one line per processor and interrupt


}  // namespace

std::uint64_t proc_walks() { return platform::process_walks(); }

lib::Result<Started> spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::vector<std::string>& extra_env) {
    auto child = platform::spawn_piped(argv, cwd, extra_env);
    if (!child) return lib::fail(child.error());
    const int pid = child->pid;
    const int out_fd = child->out_fd;
    const int err_fd = child->err_fd;
    Started s;
    s.pid = pid;
    s.out_fd = out_fd;
    s.err_fd = err_fd;
    // A start time that cannot be read becomes 0 instead of an error, so the caller still gets the
    // pid and descriptors of a child that already exists.
    s.start_time = start_time(pid).value_or(0);
    return s;
}

std::optional<std::uint64_t> start_time(int pid) {
    auto st = platform::read_proc_stat(pid);
    if (!st) return std::nullopt;
    return st->start_time;
}

std::vector<int> group_members(int pgid, std::uint64_t since) { return platform::process_group_members(pgid, since); }

bool is_same_game(int pid, std::uint64_t recorded) {
    auto st = start_time(pid);
    if (!st || *st != recorded) return false;
    return platform::runs_java(pid);
}

namespace {

// A normal exit with code 1 gives 1, death by SIGKILL (9) gives 137, and a status that is neither
// gives -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int wait_exit(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // Interrupted waits are repeated; other errors, such as the child having been reaped
        // already, give -1.
        if (errno != EINTR) return -1;
    }
    return exit_code_of(status);
}

void wait_ended(int pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie, which is what keeps its pid reserved until
    // reap_exit.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

int reap_exit(int pid) { return wait_exit(pid); }

void kill_child(int pid) {
    // To kill(), 0 means our own process group and -1 every process we may signal, so such values
    // must not get through.
    if (pid <= 0) return;
    // The group is signalled only if the child leads it; otherwise -pid would not name the child's
    // group.
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Polls about every 20 ms and calls `stop` on this thread, so it should return quickly. Once it
// has said yes it is not asked again, and the loop goes on until the killed child is reaped,
// normally with 137.
int wait_exit_or_kill(int pid, const std::function<bool()>& stop) {
    bool killed = false;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == pid) return exit_code_of(status);
        // Not reaped yet, so the pid is still our child's and safe to signal.
        if (!killed && stop && stop()) {
            kill_child(pid);
            killed = true;
        }
        ::usleep(20000);
    }
}

lib::Status kill_group(int pgid, std::uint64_t since) {
    if (group_members(pgid, since).empty()) return {};
    // A group that vanished after the check above counts as success.
    if (::kill(-pgid, SIGKILL) != 0 && errno != ESRCH) return lib::fail(paths::os_error_text(errno));
    return {};
}

lib::Result<Kept> spawn_kept(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             const std::filesystem::path& exit_file, const std::vector<std::string>& extra_env) {
    auto child = platform::spawn_kept(argv, cwd, exit_file, extra_env);
    if (!child) return lib::fail(child.error());
    Kept k;
    k.pid = child->pid;
    k.out_fd = child->out_fd;
    k.err_fd = child->err_fd;
    k.start_time = start_time(child->pid).value_or(0);
    k.game_pid = child->game_pid;
    k.game_start = start_time(child->game_pid).value_or(0);
    return k;
}

bool keeper_alive(int pid, std::uint64_t recorded, std::string_view boot) {
    // Start times count from boot, so after a restart the same pid and ticks could fit another
    // process; the boot id rules that out.
    if (!boot.empty() && boot != platform::boot_id()) return false;
    auto st = start_time(pid);
    return st && *st == recorded;
}

namespace {

// A descriptor that holds on to that process, or -1 when it is gone or another one has the pid.
int open_keeper(int pid, std::uint64_t recorded) {
    if (pid <= 0) return -1;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return -1;
    // Checked once the descriptor is held: from now on the pid cannot name another process.
    if (start_time(pid) != recorded) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

lib::Result<bool> stop_keeper(int pid, std::uint64_t recorded) {
    int fd = open_keeper(pid, recorded);
    if (fd < 0) return false;
    int rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0));
    // Saved before the close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    if (rc != 0 && e != ESRCH) return lib::fail(paths::os_error_text(e));
    return rc == 0;
}

void wait_keeper_gone(int pid, std::uint64_t recorded) {
    int fd = open_keeper(pid, recorded);
    if (fd < 0) {
        // No descriptor for processes (an old system): its stat file is read now and then.
        while (keeper_alive(pid, recorded)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return;
    }
    // A process descriptor becomes readable when its process ends, so this sleeps without a
    // timeout until then.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

// Chunks are cut wherever a read ends, even mid-line, and the view is valid only during the `sink`
// call because the buffer is reused.
void pump(int fd, const std::function<void(std::string_view)>& sink) {
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ::close(fd);
}

// Adds the ticks, as whole seconds, to the boot time from /proc/stat: with btime 1700000000, 12345
// ticks and 100 ticks per second the result is 1700000123.
std::optional<std::int64_t> start_unix_seconds(std::uint64_t ticks) {
    auto text = paths::read_head("/proc/stat", kSystemStatBytes);
    if (!text) return std::nullopt;
    std::istringstream f(*text);
    std::string key;
    std::int64_t btime = -1;
    while (f >> key) {
        if (key == "btime") {
            f >> btime;
            break;
        }
    }
    if (btime < 0) return std::nullopt;
    long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return std::nullopt;
    return btime + static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(hz));
}

}  // namespace launcher::proc
