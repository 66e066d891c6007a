// One launcher per user: the first process takes an exclusive lock in a private runtime folder and
// listens on a Unix socket there; a later start connects, sends its arguments and working folder as
// one JSON line, waits for the acknowledgement and ends. Both sides check that the peer is the same
// user (SO_PEERCRED), so another account on the machine can neither inject nor receive starts.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/diag.hpp"
#include "lib/json.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
// How long one connection may take to hand its start over.
constexpr std::chrono::seconds kConnectionLimit{5};
// Connections served at once.
constexpr std::size_t kMaxPending = 64;

std::string sys_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads up to the first line break within `limit` in all; false on error, end of stream, an
// over-long line or the time running out (a client trickling bytes cannot stretch it).
bool read_line(int fd, std::string& out, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (out.size() <= kMaxMessage) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.append(buf, std::size_t(n));
        if (auto nl = out.find('\n'); nl != std::string::npos) {
            out.resize(nl);
            return true;
        }
    }
    return false;
}

lib::Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto s = path.string();
    if (s.size() >= sizeof addr.sun_path) return lib::fail("single-instance socket path too long: " + s);
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

std::optional<ForwardedStart> decode_start(const std::string& line) {
    auto j = lib::parse_text(line);
    if (!j || !j->is_object()) return std::nullopt;
    auto args = j->find("args");
    auto cwd = j->find("cwd");
    if (args == j->end() || !args->is_array() || cwd == j->end() || !cwd->is_string()) return std::nullopt;
    ForwardedStart st;
    for (const auto& a : *args) {
        if (!a.is_string()) return std::nullopt;
        st.args.push_back(a.get<std::string>());
    }
    st.cwd = cwd->get<std::string>();
    return st;
}

std::string encode_start(const ForwardedStart& st) {
    lib::Json j = lib::Json::object();
    j["args"] = st.args;
    j["cwd"] = st.cwd;
    return lib::compact(j) + "\n";
}

// Connects to the running process and hands the start over; false when nobody answers.
lib::Result<bool> try_forward(const fs::path& sock, const ForwardedStart& start) {
    auto addr = socket_address(sock);
    if (!addr) return lib::fail(addr.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lib::fail(sys_error(errno));
    set_timeouts(fd, 10);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
        ::close(fd);
        return false;
    }
    if (!same_user(fd)) {
        ::close(fd);
        return lib::fail("the single-instance socket belongs to another user");
    }
    std::string reply;
    bool ok = write_all(fd, encode_start(start)) && read_line(fd, reply, std::chrono::seconds(10)) && reply == "ok";
    ::close(fd);
    return ok;
}

}  // namespace

lib::Result<fs::path> instance_dir() {
    fs::path base;
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
        base = fs::path(rt) / std::string(lib::kIdentifier);
    } else {
        base = fs::path("/tmp") / fmt::format("{}-{}", lib::kIdentifier, geteuid());
    }
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return lib::fail(sys_error(errno));
    struct stat st{};
    if (::lstat(base.c_str(), &st) != 0) return lib::fail(sys_error(errno));
    // A folder someone else made (or a link planted under /tmp) is never used.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return lib::fail("the single-instance folder " + base.string() + " is not this user's own folder");
    if ((st.st_mode & 077) != 0 && ::chmod(base.c_str(), 0700) != 0) return lib::fail(sys_error(errno));
    return base;
}

struct InstanceServer::Impl {
    int lock_fd = -1;
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    fs::path socket_path;
    std::thread thread;

    ~Impl() {
        if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
        if (thread.joinable()) thread.join();
        if (listen_fd >= 0) {
            ::close(listen_fd);
            ::unlink(socket_path.c_str());
        }
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
        if (lock_fd >= 0) ::close(lock_fd);
    }

    // One connection still handing its start over.
    struct Pending {
        int fd;
        std::string line;
        std::chrono::steady_clock::time_point deadline;
    };

    // One thread serves every connection, each within its own time limit: a slow client does not
    // hold up the next start, and idle connections cost no thread. Past kMaxPending the oldest
    // is dropped, so a flood of them never keeps a real start out.
    void serve(const OnStart& on_start) {
        std::vector<Pending> pending;
        auto drop = [&](std::size_t i) {
            ::close(pending[i].fd);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        };
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            for (std::size_t i = pending.size(); i-- > 0;)
                if (pending[i].deadline <= now) drop(i);
            int timeout = -1;
            for (const auto& c : pending) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
                if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
            }
            std::vector<pollfd> pfd = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            for (const auto& c : pending) pfd.push_back({c.fd, POLLIN, 0});
            int r = ::poll(pfd.data(), pfd.size(), timeout);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (pfd[1].revents & POLLIN)) break;
            for (std::size_t i = pending.size(); i-- > 0;) {
                if (pfd[i + 2].revents == 0) continue;
                auto st = take_input(pending[i]);
                if (st == Input::more) continue;
                std::optional<ForwardedStart> start;
                if (st == Input::line) start = decode_start(pending[i].line);
                if (start) write_all(pending[i].fd, "ok\n");
                drop(i);
                if (start) on_start(std::move(*start));
            }
            if (pfd[0].revents & POLLIN) {
                int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) continue;
                set_timeouts(fd, 5);
                if (!same_user(fd)) {
                    lib::diag("[single instance]", "refused a connection from another user");
                    ::close(fd);
                    continue;
                }
                if (pending.size() >= kMaxPending) drop(0);
                pending.push_back({fd, {}, std::chrono::steady_clock::now() + kConnectionLimit});
            }
        }
        for (auto& c : pending) ::close(c.fd);
    }

    enum class Input { more, line, failed };

    // What a readable connection sent; a whole line ends it.
    static Input take_input(Pending& c) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Input::more;
            if (n <= 0) return Input::failed;
            c.line.append(buf, std::size_t(n));
            if (auto nl = c.line.find('\n'); nl != std::string::npos) {
                c.line.resize(nl);
                return Input::line;
            }
            if (c.line.size() > kMaxMessage) return Input::failed;
        }
    }
};

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceServer::~InstanceServer() = default;
const fs::path& InstanceServer::socket_path() const { return impl_->socket_path; }

lib::Result<SingleInstanceOutcome> acquire_single_instance(const fs::path& dir, const ForwardedStart& start,
                                                           InstanceServer::OnStart on_start) {
    fs::path lock_path = dir / "instance.lock";
    fs::path sock = dir / "instance.sock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return lib::fail(sys_error(errno));

    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        if (errno != EWOULDBLOCK) return lib::fail(sys_error(errno));
        // Another process holds the lock; it may still be binding its socket, so keep trying a
        // little while.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto r = try_forward(sock, start);
            if (!r) return lib::fail(r.error());
            if (*r) return SingleInstanceOutcome{nullptr, true};
            if (std::chrono::steady_clock::now() > deadline)
                return lib::fail("the running launcher did not answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    auto impl = std::make_unique<InstanceServer::Impl>();
    impl->lock_fd = lock_fd;
    impl->socket_path = sock;
    auto addr = socket_address(sock);
    if (!addr) return lib::fail(addr.error());
    // We hold the lock, so a socket file left here belongs to a process that is gone.
    ::unlink(sock.c_str());
    impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listen_fd < 0) return lib::fail(sys_error(errno));
    if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0)
        return lib::fail(sys_error(errno));
    ::chmod(sock.c_str(), 0600);
    if (::listen(impl->listen_fd, 16) != 0) return lib::fail(sys_error(errno));
    if (::pipe2(impl->wake, O_CLOEXEC) != 0) return lib::fail(sys_error(errno));
    auto* raw = impl.get();
    raw->thread = std::thread([raw, cb = std::move(on_start)] { raw->serve(cb); });
    return SingleInstanceOutcome{std::make_unique<InstanceServer>(std::move(impl)), false};
}

}  // namespace platform
