/*
 * Checks the online probe against local servers that answer, refuse or stay silent. The helpers
 * build those three kinds of address, and the tests pass them to probe_any directly or, through
 * environment variables, to the command that reports the result. The last test covers the event
 * sent when the network fails.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "kit/kit.hpp"
#include "net/net.hpp"

using namespace std::chrono_literals;

namespace {

// Binding to port 0 makes the kernel pick an unused port, and getsockname reads the pick back in
// network byte order. The socket is closed again, which leaves the number without a listener.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

std::string refused() { return "http://127.0.0.1:" + std::to_string(free_port()); }

// A server that listens but never accepts. The kernel completes the connection from the backlog,
// so a client connects and then waits for an answer that does not come. The port stays open as
// long as the object lives.
class Silent {
public:
    Silent() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ~Silent() { ::close(fd_); }
    std::string url;

private:
    int fd_;
};

struct Fake {
    kit::FakeServer s;
    std::atomic<int> heads{0};
    explicit Fake(int status) {
        s.server.Get("/", [this, status](const httplib::Request& req, httplib::Response& res) {
            // httplib also routes HEAD requests to Get handlers, so the method has to be looked at
            // to tell them apart.
            if (req.method == "HEAD") ++heads;
            res.status = status;
        });
        s.start();
    }
    std::string root() const { return s.url(""); }
};

}  // namespace

TEST(OnlineCheck, AnyResponseHeadOfEitherProbeMeansOnline) {
    Fake up(200), error(500), missing(404);
    Silent silent;
    struct Case {
        std::string name;
        std::string first, second;
        bool want;
    } cases[] = {
        {"both up", up.root() + "/", missing.root() + "/", true},
        {"only the first", up.root() + "/", refused() + "/", true},
        {"only the second", refused() + "/", up.root() + "/", true},
        {"error status", error.root() + "/", refused() + "/", true},
        {"neither", refused() + "/", refused() + "/", false},
        {"silent and refused", silent.url + "/", refused() + "/", false},
        {"silent and up", silent.url + "/", up.root() + "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters for the mixed rows: a refused or silent first address must not hide an
        // answer from the second.
        std::vector<std::string> urls = {c.first, c.second};
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(net::probe_any(urls, 600ms), c.want);
        // A silent host holds nothing past the limit (the figure is the benchmark's to keep).
        EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
    }
    // Shows that the probe asks with HEAD, which needs no body, at least for one of the rows using
    // this server.
    EXPECT_GT(up.heads.load(), 0);
}

TEST(OnlineCheck, SilentServersFailAfterTheLimit) {
    Silent a, b;
    std::vector<std::string> urls = {a.url + "/", b.url + "/"};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(net::probe_any(urls, 500ms));
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the probe waited for the servers instead of giving up at once. It
    // sits 50 ms under the limit to allow for timer differences.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, kit::hang_bound());
}

TEST(OnlineCheck, ProbesTheModrinthApiAndTheLaunchersOwnServiceRoots) {
    // One override ends in a slash and the other does not, yet both probe addresses must end in
    // exactly one.
    kit::ScopedEnv a("MORVEX_MODRINTH_API_URL", "http://127.0.0.1:1/");
    kit::ScopedEnv b("MORVEX_WEB_SERVICE_URL", "http://127.0.0.1:2");
    EXPECT_EQ(net::online_probe_urls(), (std::vector<std::string>{"http://127.0.0.1:1/", "http://127.0.0.1:2/"}));
}

TEST(OnlineCheck, CommandAnswersABooleanThroughTheDispatcher) {
    // A 404 at the root still counts as online, since any answer proves the connection.
    Fake up(404);
    kit::TempDir home;
    struct Case {
        std::string api, web, want;
    } cases[] = {
        {refused(), up.root(), "true"},
        {up.root(), refused(), "true"},
        {refused(), refused(), "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api + " " + c.web);
        auto r = kit::invoke(home.path(), "cmd_check_online", "{}", {},
                             {{"MORVEX_MODRINTH_API_URL", c.api}, {"MORVEX_WEB_SERVICE_URL", c.web}});
        // Being offline is an answer and not a failure, so the "false" row exits with 0 too.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.want) << r.err;
    }
}

TEST(NetworkFailed, EmitsTheEventWithANullPayload) {
    kit::TestApp t;
    net::emit_network_failed(t.app);
    auto got = t.events->named("network:failed");
    // Must stop the test on a mismatch, because the next line reads the first element.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].payload.is_null());
}
