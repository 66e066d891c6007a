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
constexpr std::uint64_t kProcStatBytes = 64u << 10;
constexpr std::uint64_t kSystemStatBytes = 16u << 20;  // one line per processor and interrupt

std::atomic<std::uint64_t> g_walks{0};

}  // namespace

std::uint64_t proc_walks() { return g_walks.load(); }

lib::Result<Started> spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    auto child = platform::spawn_piped(argv, cwd);
    if (!child) return lib::fail(child.error());
    const int pid = child->pid;
    const int out_fd = child->out_fd;
    const int err_fd = child->err_fd;
    Started s;
    s.pid = pid;
    s.out_fd = out_fd;
    s.err_fd = err_fd;
    s.start_time = start_time(pid).value_or(0);
    return s;
}

namespace {

struct Stat {
    int pgrp = 0;
    std::uint64_t start_time = 0;
};

// The fields of /proc/<pid>/stat we use; nothing for no such process or one already ended.
std::optional<Stat> read_stat(int pid) {
    if (pid <= 0) return std::nullopt;
    // Plain reads: a process reaped between the open and the read fails the read (ESRCH), which
    // a stream buffer turns into an exception.
    auto all = paths::read_head("/proc/" + std::to_string(pid) + "/stat", kProcStatBytes);
    if (!all) return std::nullopt;
    // The command name sits in parentheses and may hold spaces; fields follow its last ")".
    auto close = all->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(all->substr(close + 1));
    std::string field;
    Stat st;
    // Field 3 is the state, 5 the process group; the start time is field 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return std::nullopt;
        if (i == 3 && field == "Z") return std::nullopt;  // already ended, not yet reaped
        try {
            if (i == 5) st.pgrp = std::stoi(field);
            if (i == 22) st.start_time = std::stoull(field);
        } catch (...) {
            return std::nullopt;
        }
    }
    return st;
}

}  // namespace

std::optional<std::uint64_t> start_time(int pid) {
    auto st = read_stat(pid);
    if (!st) return std::nullopt;
    return st->start_time;
}

std::vector<int> group_members(int pgid, std::uint64_t since) {
    std::vector<int> out;
    if (pgid <= 0) return out;
    ++g_walks;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = 0;
        try {
            pid = std::stoi(name);
        } catch (...) {
            continue;
        }
        auto st = read_stat(pid);
        if (st && st->pgrp == pgid && st->start_time >= since) out.push_back(pid);
    }
    return out;
}

namespace {

bool runs_java(int pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return false;
    std::string name = exe.filename().string();
    // A replaced binary shows " (deleted)".
    if (auto sp = name.find(' '); sp != std::string::npos) name.resize(sp);
    return name == "java" || name == "javaw";
}

}  // namespace

bool is_same_game(int pid, std::uint64_t recorded) {
    auto st = start_time(pid);
    if (!st || *st != recorded) return false;
    return runs_java(pid);
}

Liveness liveness(int pid, std::uint64_t recorded) {
    auto st = start_time(pid);
    if (st == recorded) return runs_java(pid) ? Liveness::game : Liveness::unconfirmed;
    // A pid is never handed out again while a group of that number has members: a reused one
    // means the game's group was empty, and with the pid free, members started since the
    // recorded time belong to the group the game led.
    if (st) return Liveness::gone;
    return group_members(pid, recorded).empty() ? Liveness::gone : Liveness::unconfirmed;
}

namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int wait_exit(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_code_of(status);
}

void wait_ended(int pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

int reap_exit(int pid) { return wait_exit(pid); }

void kill_child(int pid) {
    if (pid <= 0) return;
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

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
    if (::kill(-pgid, SIGKILL) != 0 && errno != ESRCH) return lib::fail(paths::os_error_text(errno));
    return {};
}

lib::Result<bool> kill_game(int pid, std::uint64_t recorded) {
    bool any = false;
    if (auto st = start_time(pid); st == recorded) {
        any = true;
        if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return lib::fail(paths::os_error_text(errno));
    } else if (st) {
        return false;  // the pid was reused, so its group is another's (see liveness)
    }
    if (!group_members(pid, recorded).empty()) {
        any = true;
        if (auto s = kill_group(pid, recorded); !s) return lib::fail(s.error());
    }
    return any;
}

lib::Result<Kept> spawn_kept(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             const std::filesystem::path& exit_file) {
    auto child = platform::spawn_kept(argv, cwd, exit_file);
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

std::string boot_id() {
    auto text = paths::read_head("/proc/sys/kernel/random/boot_id", 4096);
    if (!text) return {};
    std::string id = *text;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

bool keeper_alive(int pid, std::uint64_t recorded, std::string_view boot) {
    if (!boot.empty() && boot != boot_id()) return false;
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
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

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
