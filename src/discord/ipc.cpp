// The Discord client's local socket on Linux: a Unix stream socket carrying frames of opcode (u32
// LE), length (u32 LE) and a UTF-8 JSON body.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "discord/connection.hpp"

namespace discord {

namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", std::generic_category().message(err), err); }

timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = ms.count() / 1000;
    tv.tv_usec = (ms.count() % 1000) * 1000;
    return tv;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

lib::Status read_exact(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return lib::fail(os_text(errno));
        }
        if (r == 0) return lib::fail("failed to fill whole buffer");
        got += std::size_t(r);
    }
    return {};
}

}  // namespace

std::vector<fs::path> ipc_socket_candidates() {
    fs::path base = "/tmp";
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            base = v;
            break;
        }
    }
    std::vector<fs::path> out;
    for (int n = 0; n <= 9; ++n) {
        std::string name = fmt::format("discord-ipc-{}", n);
        out.push_back(base / name);
        out.push_back(base / "app" / "com.discordapp.Discord" / name);
        out.push_back(base / "snap.discord" / name);
    }
    return out;
}

lib::Result<IpcConnection> IpcConnection::connect(const fs::path& socket, std::chrono::milliseconds io_timeout) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = socket.native();
    if (p.size() >= sizeof addr.sun_path) return lib::fail(os_text(ENAMETOOLONG));
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lib::fail(os_text(errno));
    IpcConnection c(fd);
    // A client that accepts but never answers must not hold the thread (and, through the full
    // queue, every sender) for ever.
    timeval tv = to_timeval(io_timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return lib::fail(os_text(errno));
    return c;
}

IpcConnection& IpcConnection::operator=(IpcConnection&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

IpcConnection::~IpcConnection() {
    if (fd_ >= 0) ::close(fd_);
}

lib::Status write_discord_frame(IpcConnection& c, std::uint32_t opcode, std::string_view body) {
    std::string buf;
    buf.reserve(8 + body.size());
    put_u32(buf, opcode);
    put_u32(buf, static_cast<std::uint32_t>(body.size()));
    buf.append(body);
    std::size_t sent = 0;
    while (sent < buf.size()) {
        // MSG_NOSIGNAL: a client that went away is an error here, not the end of the process.
        ssize_t n = ::send(c.fd(), buf.data() + sent, buf.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lib::fail(os_text(errno));
        }
        sent += std::size_t(n);
    }
    return {};
}

lib::Result<std::string> read_discord_frame(IpcConnection& c) {
    unsigned char head[8];
    if (auto st = read_exact(c.fd(), reinterpret_cast<char*>(head), 8); !st) return lib::fail(st.error());
    std::uint32_t len = std::uint32_t(head[4]) | std::uint32_t(head[5]) << 8 | std::uint32_t(head[6]) << 16 |
                        std::uint32_t(head[7]) << 24;
    // Replies are small; a huge length is a broken peer, not something to allocate for.
    if (len > (16u << 20)) return lib::fail("frame too large");
    std::string body(len, '\0');
    if (auto st = read_exact(c.fd(), body.data(), len); !st) return lib::fail(st.error());
    return body;
}

}  // namespace discord
