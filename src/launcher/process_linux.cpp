#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "launcher/process.hpp"
#include "paths/paths.hpp"

extern char** environ;

namespace launcher::proc {

lib::Result<Started> spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    if (argv.empty()) return lib::fail("No program to start");
    int out_p[2], err_p[2];
    if (::pipe2(out_p, O_CLOEXEC) != 0) return lib::fail(paths::os_error_text(errno));
    if (::pipe2(err_p, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out_p[0]);
        ::close(out_p[1]);
        return lib::fail(paths::os_error_text(e));
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group: a stop ends whatever the game started, and a terminal's signals do not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> copies(argv);
    std::vector<char*> cargv;
    for (auto& a : copies) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, copies[0].c_str(), &fa, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out_p[1]);
    ::close(err_p[1]);
    if (rc != 0) {
        ::close(out_p[0]);
        ::close(err_p[0]);
        return lib::fail(paths::os_error_text(rc));
    }
    Started s;
    s.pid = pid;
    s.out_fd = out_p[0];
    s.err_fd = err_p[0];
    s.start_time = start_time(pid).value_or(0);
    return s;
}

std::optional<std::uint64_t> start_time(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) return std::nullopt;
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may hold spaces; fields follow its last ")".
    auto close = all.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(all.substr(close + 1));
    std::string field;
    // Field 3 is the state; the start time is field 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return std::nullopt;
        if (i == 3 && field == "Z") return std::nullopt;  // already ended, not yet reaped
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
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

int wait_exit(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool kill_game(int pid, std::uint64_t recorded) {
    if (!is_same_game(pid, recorded)) return false;
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return true;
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
    std::ifstream f("/proc/stat");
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
