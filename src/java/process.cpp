/*
 * Runs a child program under a single deadline that covers both phases of its life: draining its
 * two output pipes, then waiting for its exit. The poll loop takes whichever stream has data, so a
 * child that fills one pipe while the other is quiet cannot block. Running out of time in either
 * phase leads to the same kill and reap, so no zombie stays behind.
 */
#include "java/process.hpp"

#include "platform/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>


namespace java::proc {

namespace {

// Owns one pipe end. The value -1 also tells the read loop that this stream has ended.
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
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = platform::spawn_piped(argv);
    if (!child) return std::nullopt;
    const pid_t pid = child->pid;
    Fd out_r{child->out_fd};
    Fd err_r{child->err_fd};

    Output o;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[16384];
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            o.timed_out = true;
            break;
        }
        // Both arrays are filled in step, so index i means the same stream in each. Ended streams
        // are left out; the loop condition guarantees at least one entry.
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
            // A hang-up can arrive without POLLIN; the read then returns 0 and closes the stream,
            // which lets the outer loop end.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(which[i]->fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                which[i]->reset();
                continue;
            }
            std::string& dst = which[i] == &out_r ? o.out : o.err;
            // Bytes beyond the cap are still read and dropped, so the child never stalls on a full
            // pipe. With 10 bytes of room and 500 read, 10 are kept.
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
