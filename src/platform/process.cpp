/*
 * Starts a program with posix_spawn, its output and error streams on two pipes, and hands back the
 * pid and both read ends. spawn_piped sets up descriptors, signal state, process group and
 * environment before the spawn, so the child runs no code of ours before exec. Each failure path
 * closes the pipe ends opened so far.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "lib/child_env.hpp"
#include "platform/spawn_attr.hpp"
#include "paths/paths.hpp"

namespace platform {

void init_child_attributes(posix_spawnattr_t& attr, short flags) {
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals both survive exec, so the child gets an empty mask and default
    // handling for these five.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

std::vector<char*> child_environment_with(std::vector<std::string>& extra) {
    auto env = lib::child_environment();
    if (extra.empty()) return env;
    env.pop_back();  // the closing null
    // Names are compared with their "=": an extra "PATH=/x" gives "PATH=", which drops "PATH=/bin"
    // but keeps "PATHEXT=1".
    std::erase_if(env, [&](const char* e) {
        std::string_view kv(e);
        for (const auto& x : extra)
            if (kv.substr(0, kv.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1)) return true;
        return false;
    });
    // These pointers are borrowed: `extra` must stay alive and unchanged while the list is in use.
    for (auto& x : extra) env.push_back(x.data());
    env.push_back(nullptr);
    return env;
}

lib::Result<PipedChild> spawn_piped(const std::vector<std::string>& argv,
                                    const std::optional<std::filesystem::path>& cwd,
                                    const std::vector<std::string>& extra_env) {
    if (argv.empty()) return lib::fail("No program to start");
    int out_p[2], err_p[2];
    if (::pipe2(out_p, O_CLOEXEC) != 0) return lib::fail(paths::os_error_text(errno));
    if (::pipe2(err_p, O_CLOEXEC) != 0) {
        // close may overwrite errno, so it is saved first.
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
    // Must come after the dup2 actions, which still need the pipe descriptors.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());

    posix_spawnattr_t attr;
    init_child_attributes(attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<std::string> copies(argv);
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
    // posix_spawn returns its error number instead of setting errno. With our write ends closed,
    // the readers see end of file once no other process holds them.
    if (rc != 0) {
        ::close(out_p[0]);
        ::close(err_p[0]);
        return lib::fail(paths::os_error_text(rc));
    }
    return PipedChild{pid, out_p[0], err_p[0]};
}

}  // namespace platform
