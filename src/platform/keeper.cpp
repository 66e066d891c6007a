#include "platform/keeper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lib/child_env.hpp"
#include "lib/json.hpp"
#include "paths/paths.hpp"
#include "platform/process.hpp"
#include "platform/spawn_attr.hpp"

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeeperName = "morvex-keeper";

// The parent and start time of a process from /proc/<pid>/stat; nothing for none.
struct StatFields {
    int ppid = 0;
    std::uint64_t start = 0;
};

std::optional<StatFields> stat_of(const std::string& pid) {
    std::ifstream f("/proc/" + pid + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(all.substr(close + 1));
    std::string field;
    StatFields st;
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return std::nullopt;
        try {
            if (i == 4) st.ppid = std::stoi(field);
            if (i == 22) st.start = std::stoull(field);
        } catch (...) {
            return std::nullopt;
        }
    }
    return st;
}

bool is_number(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Every process below `root`. The kernel lists a thread's children when it is built to; else the
// parent links of all processes are read, once per round of a stop only.
std::vector<int> descendants(int root) {
    std::vector<int> out;
    std::error_code ec;
    const std::string self = std::to_string(root);
    if (fs::exists("/proc/" + self + "/task/" + self + "/children", ec)) {
        std::deque<int> todo{root};
        while (!todo.empty()) {
            int p = todo.front();
            todo.pop_front();
            for (fs::directory_iterator t("/proc/" + std::to_string(p) + "/task", ec), end; !ec && t != end;
                 t.increment(ec)) {
                std::ifstream f(t->path() / "children");
                for (int c; f >> c;) {
                    out.push_back(c);
                    todo.push_back(c);
                }
            }
            ec.clear();
        }
        return out;
    }
    std::map<int, std::vector<int>> kids;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_number(name)) continue;
        if (auto st = stat_of(name)) kids[st->ppid].push_back(std::stoi(name));
    }
    std::deque<int> todo{root};
    while (!todo.empty()) {
        int p = todo.front();
        todo.pop_front();
        for (int c : kids[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void write_end(const std::string& path, int code, bool stopped) {
    lib::Json j{{"keeperPid", ::getpid()},
                {"keeperStartTime", stat_of("self").value_or(StatFields{}).start},
                {"code", code},
                {"stopped", stopped}};
    const std::string part = path + ".part-" + std::to_string(::getpid());
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        f << j.dump();
        if (!f) return;
    }
    if (::rename(part.c_str(), path.c_str()) != 0) ::unlink(part.c_str());
}

fs::path keeper_program() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return kKeeperName;
    return self.parent_path() / kKeeperName;
}

}  // namespace

lib::Result<KeptChild> spawn_kept(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& exit_file,
                                  const std::vector<std::string>& extra_env) {
    if (argv.empty()) return lib::fail("No program to start");
    int out_p[2], err_p[2], rep_p[2];
    if (::pipe2(out_p, O_CLOEXEC) != 0) return lib::fail(paths::os_error_text(errno));
    if (::pipe2(err_p, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out_p[0]);
        ::close(out_p[1]);
        return lib::fail(paths::os_error_text(e));
    }
    if (::pipe2(rep_p, O_CLOEXEC) != 0) {
        int e = errno;
        for (int fd : {out_p[0], out_p[1], err_p[0], err_p[1]}) ::close(fd);
        return lib::fail(paths::os_error_text(e));
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
    posix_spawn_file_actions_adddup2(&fa, rep_p[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&fa, 4);
    // The keeper itself holds no folder of the instance open.
    posix_spawn_file_actions_addchdir_np(&fa, "/");

    // A session of its own: nothing sent to the launcher's group or terminal reaches the game,
    // and the game may outlive the launcher.
    posix_spawnattr_t attr;
    init_child_attributes(attr, POSIX_SPAWN_SETSID);

    const fs::path keeper = keeper_program();
    if (::access(keeper.c_str(), X_OK) != 0) {
        for (int fd : {out_p[0], out_p[1], err_p[0], err_p[1], rep_p[0], rep_p[1]}) ::close(fd);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        return lib::fail("The program that runs the game (" + keeper.string() + ") is missing from this installation.");
    }
    std::vector<std::string> copies{keeper.string(), exit_file.string(), cwd.string()};
    copies.insert(copies.end(), argv.begin(), argv.end());
    std::vector<char*> cargv;
    for (auto& a : copies) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    std::vector<std::string> extra(extra_env);
    auto env = child_environment_with(extra);
    int rc = ::posix_spawn(&pid, copies[0].c_str(), &fa, &attr, cargv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out_p[1]);
    ::close(err_p[1]);
    ::close(rep_p[1]);
    if (rc != 0) {
        for (int fd : {out_p[0], err_p[0], rep_p[0]}) ::close(fd);
        return lib::fail(paths::os_error_text(rc));
    }
    std::string report;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(rep_p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(rep_p[0]);
    int game = -1;
    if (report.starts_with("started ")) {
        try {
            game = std::stoi(report.substr(8));
        } catch (...) {
        }
    }
    if (game <= 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(out_p[0]);
        ::close(err_p[0]);
        if (report.starts_with("failed ")) return lib::fail(report.substr(7));
        return lib::fail("The game could not be started.");
    }
    return KeptChild{pid, out_p[0], err_p[0], game};
}

std::optional<KeptEnd> read_kept_end(const fs::path& exit_file) {
    std::ifstream f(exit_file, std::ios::binary);
    if (!f) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    try {
        auto j = lib::Json::parse(text);
        KeptEnd e;
        e.keeper_pid = j.at("keeperPid").get<int>();
        e.keeper_start = j.at("keeperStartTime").get<std::uint64_t>();
        e.code = j.at("code").get<int>();
        e.stopped = j.at("stopped").get<bool>();
        return e;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int keeper_main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s EXIT-FILE FOLDER PROGRAM [ARGS...]\n", kKeeperName);
        return 2;
    }
    const std::string exit_file = argv[1];
    const std::string folder = argv[2];
    auto report = [](const std::string& text) {
        std::string line = text + "\n";
        (void)!::write(3, line.data(), line.size());
        ::close(3);
    };
    // Every orphan below us comes to us, so we see the game's last process end.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report("failed " + paths::os_error_text(errno));
        return 127;
    }
    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, sig);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    posix_spawnattr_t attr;
    init_child_attributes(attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t game = -1;
    int rc = ::posix_spawn(&game, argv[3], &fa, &attr, argv + 3, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        report("failed " + paths::os_error_text(rc));
        return 127;
    }
    report("started " + std::to_string(game));
    // The game's output goes to the launcher; ours goes nowhere, so the pipes close with the game.
    if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }

    int last = 0;
    bool stopping = false;
    for (;;) {
        bool none_left = false;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(-1, &status, WNOHANG);
            if (r > 0) {
                last = status;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            none_left = r < 0;
            break;
        }
        if (none_left) break;
        // Whatever forked since the last round goes too; a process that ignores SIGTERM is no
        // reason for a stop to fail.
        if (stopping) {
            // Pinned first: one that ended and was reaped by its own parent since the listing
            // may have left its number to a process that is not ours.
            const auto all = descendants(::getpid());
            const std::set<int> ours(all.begin(), all.end());
            for (int p : all)
                (void)signal_if(p, SIGKILL, [&] {
                    auto st = stat_of(std::to_string(p));
                    return st && (st->ppid == ::getpid() || ours.contains(st->ppid));
                });
        }
        siginfo_t info{};
        int sig;
        if (stopping) {
            timespec step{0, 50'000'000};
            sig = ::sigtimedwait(&watched, &info, &step);
        } else {
            sig = ::sigwaitinfo(&watched, &info);
        }
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) stopping = true;
    }
    const int code = exit_code_of(last);
    write_end(exit_file, code, stopping);
    return code < 0 ? 1 : code & 0xff;
}

}  // namespace platform
