// The Linux desktop's side of shortcuts: where the desktop folder is, and telling the file
// manager that a launcher entry we wrote may be started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/child_env.hpp"
#include "shortcut/shortcut.hpp"
#include "shortcut/util.hpp"

namespace shortcut {

namespace {

// The environment with HOME replaced, so the desktop is looked up for the launcher's home.
std::vector<std::string> env_with_home(const fs::path& home) {
    std::vector<std::string> env;
    for (char* e : lib::child_environment())
        if (e && std::strncmp(e, "HOME=", 5) != 0) env.emplace_back(e);
    env.push_back("HOME=" + home.string());
    return env;
}

std::vector<char*> c_list(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Waits at most `limit` for `pid`; a program that does not end by then is killed. Its exit code,
// or -1.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs argv (found on PATH) with `env`; its standard output, or none when it could not run or
// failed.
std::optional<std::string> run_capture(std::vector<std::string> argv, std::vector<std::string> env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto cargv = c_list(argv);
    auto cenv = c_list(env);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
        if (out.size() > 64 * 1024) break;
    }
    ::close(fds[0]);
    if (wait_bounded(pid, std::chrono::seconds(5)) != 0) return std::nullopt;
    return out;
}

}  // namespace

lib::Result<fs::path> desktop_folder(const fs::path& home) {
    const std::string not_found = "Could not find the desktop folder.";
    if (home.empty()) return lib::fail(not_found);
    fs::path dir;
    if (auto out = run_capture({"xdg-user-dir", "DESKTOP"}, env_with_home(home))) {
        while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
        if (!out->empty() && fs::path(*out).is_absolute()) dir = *out;
    }
    if (dir.empty()) dir = home / "Desktop";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return lib::fail(not_found);
    return dir;
}

void mark_trusted(const fs::path& entry) {
    // GNOME's file manager starts a desktop entry only when it is executable and marked trusted;
    // the mark lives in the session's metadata store, so without a session there is nothing to do.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return;
    std::vector<std::string> argv = {"gio", "set", entry.string(), "metadata::trusted", "true"};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto cargv = c_list(argv);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), lib::child_environment().data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0) (void)wait_bounded(pid, std::chrono::seconds(5));
}

lib::Result<fs::path> executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return lib::fail(os_error(ec.value()));
    return p;
}

}  // namespace shortcut
