/*
 * Starts an instance server in a temporary folder and then connects to its Unix socket, either
 * through acquire_single_instance as a second start would, or with raw sockets that misbehave.
 * Starts that get through arrive in a Received via the recorder callback, and the tests wait there
 * for them. The raw clients cover another user, malformed messages, slow senders and hundreds of
 * idle connections; apart from the first, each is followed by a proper start that must still be
 * handed over. Two tests check the folder that holds the socket.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kit/kit.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// Collects forwarded starts that may be delivered on another thread. starts is filled under m, and
// the tests look at its elements only after wait has returned true.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<platform::ForwardedStart> starts;
    bool wait(std::size_t n, std::chrono::milliseconds limit = kit::hang_bound()) {
        std::unique_lock lock(m);
        // The predicate is checked before sleeping, so a start that arrived before the call is not
        // missed. The result is false when the limit passes with fewer than n starts.
        return cv.wait_for(lock, limit, [&] { return starts.size() >= n; });
    }
};

// The callback keeps a reference to r, so the Received must outlive the server. The tests ensure
// this by declaring it before the result that owns the server, since locals are destroyed in
// reverse order.
platform::InstanceServer::OnStart recorder(Received& r) {
    return [&r](platform::ForwardedStart st) {
        std::lock_guard lock(r.m);
        r.starts.push_back(std::move(st));
        r.cv.notify_all();
    };
}

TEST(SingleInstance, SecondStartIsHandedToTheFirst) {
    kit::TempDir dir;
    Received got;
    auto first = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->server);
    EXPECT_FALSE(first->forwarded);

    platform::ForwardedStart second{{"morvex", "--launch", "X", "morvex://join/abcde-fghjk", "/w/a.mxpack"}, "/w"};
    Received unused;
    auto again = platform::acquire_single_instance(dir.path(), second, recorder(unused));
    ASSERT_TRUE(again) << again.error();
    // The two outcomes exclude each other: the first start holds a server and has forwarded
    // nothing, the second has forwarded its arguments and holds no server.
    EXPECT_TRUE(again->forwarded);
    EXPECT_FALSE(again->server);
    ASSERT_TRUE(got.wait(1));
    EXPECT_EQ(got.starts[0].args, second.args);
    EXPECT_EQ(got.starts[0].cwd, "/w");
    EXPECT_EQ(fs::status(first->server->socket_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstance, StaleSocketOfAGoneProcessIsReplaced) {
    kit::TempDir dir;
    // A plain file takes the socket's name, so nothing can answer a connection there and the start
    // has to replace it.
    kit::write_file(dir / "instance.sock", "left over");
    Received got;
    auto first = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->server);
}

TEST(SingleInstance, AfterTheFirstEndsANewStartBecomesFirst) {
    kit::TempDir dir;
    Received got;
    {
        // The result lives only in this block. Its end destroys the server, so the next start
        // finds nobody to forward to.
        auto first = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
        ASSERT_TRUE(first && first->server);
    }
    auto next = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(next->server);
}

TEST(SingleInstance, ConnectionFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    kit::TempDir dir;
    // A folder others can enter, so that only the peer check stands between them and the socket.
    fs::permissions(dir.path(), fs::perms::all);
    Received got;
    auto first = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
    ASSERT_TRUE(first && first->server);
    ::chmod(first->server->socket_path().c_str(), 0777);

    const std::string msg = "{\"args\":[\"morvex\",\"--launch\",\"evil\"],\"cwd\":\"/\"}\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because a process that has given up root may no longer change its
        // group. The child's exit codes tell the failures apart: 2 for the change of user, 3 for
        // the connection, 4 for an acknowledgement it should not get.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, first->server->socket_path().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        // The server may already have hung up on us.
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        char buf[8];
        // Both an orderly hang-up, which gives 0, and a reset, which gives -1, count as refused;
        // only received bytes fail the test.
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::_exit(n > 0 ? 4 : 0);  // no acknowledgement for a stranger
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // This wait is meant to run out: 300 ms without a recorded start shows that the message was
    // dropped.
    EXPECT_FALSE(got.wait(1, std::chrono::milliseconds(300)));
}

TEST(SingleInstance, GarbageIsIgnored) {
    kit::TempDir dir;
    Received got;
    auto first = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
    ASSERT_TRUE(first && first->server);
    // Three kinds of bad input: text that is not JSON, JSON whose argument is a number, and 2 MiB
    // (2 << 20 bytes) without a newline to end the message.
    for (std::string msg : {std::string("not json\n"), std::string("{\"args\":[1],\"cwd\":\"/\"}\n"),
                            std::string(2 << 20, 'x')}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, first->server->socket_path().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    // The server is still there and takes a proper start.
    auto again = platform::acquire_single_instance(dir.path(), {{"morvex", "--launch", "ok"}, "/"}, recorder(got));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->forwarded);
    ASSERT_TRUE(got.wait(1));
    // A garbage message taken for a start would already be in the list, so the count must be
    // exactly one.
    EXPECT_EQ(got.starts.size(), 1u);
    EXPECT_EQ(got.starts[0].args.back(), "ok");
}

// A client that trickles its message, or sends nothing at all, does not hold up the next start.
TEST(SingleInstance, SlowClientsDoNotDelayTheNextStart) {
    kit::TempDir dir;
    Received got;
    auto first = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
    ASSERT_TRUE(first && first->server);
    auto connect_slow = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, first->server->socket_path().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    // One client never sends a byte, the other sends one every 200 ms but no newline, so neither
    // message is ever complete.
    int silent = connect_slow();
    int trickling = connect_slow();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            (void)!::send(trickling, "{", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Gives the server time to pick up both slow clients, so the real start meets them already
    // connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto started = std::chrono::steady_clock::now();
    auto again = platform::acquire_single_instance(dir.path(), {{"morvex", "--launch", "ok"}, "/"}, recorder(got));
    auto took = std::chrono::steady_clock::now() - started;
    // The thread is stopped and joined before the first ASSERT. A failed ASSERT returns from the
    // test, and destroying a thread that is still joinable ends the whole process.
    stop = true;
    trickle.join();
    ::close(silent);
    ::close(trickling);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->forwarded);
    EXPECT_LT(took, std::chrono::seconds(4));
    ASSERT_TRUE(got.wait(1));
    EXPECT_EQ(got.starts[0].args.back(), "ok");
}

TEST(InstanceDir, PrivateFolderInTheRuntimeFolder) {
    kit::TempDir rt;
    kit::ScopedEnv env("XDG_RUNTIME_DIR", rt.path().string());
    auto d = platform::instance_dir();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, rt.path() / "dev.morvex.launcher");
    EXPECT_EQ(fs::status(*d).permissions() & fs::perms::all, fs::perms::owner_all);

    // Loose permissions are tightened; a planted link is refused.
    fs::permissions(*d, fs::perms::all);
    ASSERT_TRUE(platform::instance_dir());
    EXPECT_EQ(fs::status(*d).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::remove(*d);
    kit::TempDir elsewhere;
    // The link leads to a real folder of the same user, so the refusal must come from its being a
    // link.
    fs::create_directory_symlink(elsewhere.path(), *d);
    EXPECT_FALSE(platform::instance_dir());
}

TEST(InstanceDir, FallsBackToTmpWithoutRuntimeFolder) {
    kit::ScopedEnv env("XDG_RUNTIME_DIR", "");
    auto d = platform::instance_dir();
    ASSERT_TRUE(d) << d.error();
    // The effective user id in the name keeps users who share /tmp from meeting in one folder.
    EXPECT_EQ(*d, fs::path("/tmp") / ("dev.morvex.launcher-" + std::to_string(::geteuid())));
    EXPECT_EQ(fs::status(*d).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace

namespace {
std::size_t thread_count() {
    std::size_t n = 0;
    // Linux lists one entry per thread of the process in this folder, the calling thread included.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}
}  // namespace

// Idle connections cost no thread each, and a flood of them never keeps a real start out.
TEST(SingleInstance, IdleConnectionsAreServedWithoutAThreadEach) {
    kit::TempDir dir;
    Received got;
    auto first = platform::acquire_single_instance(dir.path(), {{"morvex"}, "/"}, recorder(got));
    ASSERT_TRUE(first && first->server);
    std::size_t before = thread_count();
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, first->server->socket_path().c_str());
        // A connection that fails is closed and skipped, so idle may hold fewer than 300
        // descriptors.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            continue;
        }
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pause above lets the server take the connections first. With up to 300 of them open, the
    // process may have gained two threads at most.
    EXPECT_LE(thread_count(), before + 2);
    auto started = std::chrono::steady_clock::now();
    auto again = platform::acquire_single_instance(dir.path(), {{"morvex", "--launch", "ok"}, "/"}, recorder(got));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // Closed before the ASSERT, whose early return would otherwise leave the descriptors open for
    // later tests.
    for (int fd : idle) ::close(fd);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->forwarded);
    ASSERT_TRUE(got.wait(1));
    EXPECT_EQ(got.starts[0].args.back(), "ok");
}
