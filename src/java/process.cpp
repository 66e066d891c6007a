#include "java/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace java::proc {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit, std::size_t cap) {
    int out_p[2], err_p[2];
    if (::pipe2(out_p, O_CLOEXEC) != 0) return std::nullopt;
    Fd out_r{out_p[0]}, out_w{out_p[1]};
    if (::pipe2(err_p, O_CLOEXEC) != 0) return std::nullopt;
    Fd err_r{err_p[0]}, err_w{err_p[1]};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
    // Nothing else of ours reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so a wrapper script's children die with it at the limit.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string prog = program.string();
    std::vector<char*> argv;
    argv.push_back(prog.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    out_w.reset();
    err_w.reset();

    Output o;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[16384];
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            o.timed_out = true;
            break;
        }
        pollfd fds[2];
        int n = 0;
        Fd* which[2];
        for (Fd* f : {&out_r, &err_r}) {
            if (f->fd < 0) continue;
            fds[n] = {f->fd, POLLIN, 0};
            which[n++] = f;
        }
        int pr = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (pr < 0) {
            if (errno == EINTR) continue;
            o.timed_out = true;  // cannot watch it any more: treat as not answering
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(which[i]->fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                which[i]->reset();
                continue;
            }
            std::string& dst = which[i] == &out_r ? o.out : o.err;
            if (dst.size() < cap) dst.append(buf, std::min<std::size_t>(static_cast<std::size_t>(got), cap - dst.size()));
        }
    }
    if (o.timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap(pid, o.status);
        return o;
    }
    // Both streams closed; the program may still linger (it closed them early): give it the rest
    // of the time, then kill it.
    for (;;) {
        pid_t r = ::waitpid(pid, &o.status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            o.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            reap(pid, o.status);
            break;
        }
        ::usleep(5000);
    }
    return o;
}

}  // namespace java::proc
