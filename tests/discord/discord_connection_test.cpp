/*
 * Tests the Discord presence on two levels: the functions that build texts, addresses and
 * payloads, and the loop that sends them over a Unix socket. For the second, start_loop runs the
 * presence loop on its own thread and FakeDiscord plays the client. A test sends messages through
 * the returned DiscordRpc, the loop turns them into frames, and the fake's thread records those
 * under a mutex. The test then waits with wait_frames before looking at any frame. Frame indices
 * include the handshake, which comes first on every connection.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "discord/connection.hpp"
#include "kit/kit.hpp"

namespace {

using namespace discord;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The short waits let a reconnect happen within a fraction of a second, and the fixed pid and base
// address make payloads comparable as exact text.
PresenceConfig test_config() {
    PresenceConfig cfg;
    cfg.client_id = "1234567890123456789";
    cfg.head_base_url = "http://heads.test";
    cfg.pid = 4242;
    cfg.short_wait = 300ms;
    cfg.long_wait = 300ms;
    cfg.io_timeout = 500ms;
    return cfg;
}

// ---- payloads -------------------------------------------------------------------------------------

TEST(DiscordStateText, EveryActivity) {
    // Parts are joined with a middle dot and left out when they say nothing: a count of 0 mods
    // disappears, and so does the loader "vanilla". With "neoforge" and 3 mods all three parts
    // appear, and the loader gets its display spelling.
    struct Case {
        DiscordMessage activity;
        std::string want;
    } cases[] = {
        {msg::InLauncher{}, "In the Launcher"},
        {msg::ChangingSkins{}, "Changing skins"},
        {msg::Browsing{"resource packs"}, "Browsing resource packs"},
        {msg::Preparing{"A", 0}, "Preparing\u2026"},
        {msg::Preparing{"A", 12}, "Preparing\u2026 \u00b7 12 mods"},
        {msg::Playing{"A", "1.20.1", "vanilla", 0}, "1.20.1"},
        {msg::Playing{"A", "1.20.1", "vanilla", 2}, "1.20.1 \u00b7 2 mods"},
        {msg::Playing{"A", "1.20.1", "neoforge", 3}, "1.20.1 \u00b7 NeoForge \u00b7 3 mods"},
        {msg::Playing{"A", "1.20.1", "fabric", 3}, "1.20.1 \u00b7 Fabric \u00b7 3 mods"},
        {msg::Playing{"A", "1.19", "quilt", 0}, "1.19 \u00b7 Quilt"},
    };
    for (const auto& c : cases) EXPECT_EQ(state_text(c.activity), c.want);
}

TEST(DiscordHeadImage, Addresses) {
    // A set flag or an empty id leads to the Steve head. Otherwise the id goes into the path: 32
    // hex digits are dashed as 8-4-4-4-12, an already dashed id stays as it is, and other text is
    // percent-encoded so that a slash or question mark cannot change the address. The last
    // argument, 7, becomes t=7.
    struct Case {
        DiscordPlayer player;
        std::string want;
    } cases[] = {
        {{"Steve", "069a79f444e94726a5befca90e38aaf5", true}, "http://h/head/Steve"},
        {{"Alex", "", false}, "http://h/head/Steve"},
        {{"Alex", "069a79f444e94726a5befca90e38aaf5", false}, "http://h/head/069a79f4-44e9-4726-a5be-fca90e38aaf5/64?t=7"},
        {{"Alex", "069a79f4-44e9-4726-a5be-fca90e38aaf5", false}, "http://h/head/069a79f4-44e9-4726-a5be-fca90e38aaf5/64?t=7"},
        {{"Alex", "abc", false}, "http://h/head/abc/64?t=7"},
        {{"Alex", "a/b?c#d", false}, "http://h/head/a%2Fb%3Fc%23d/64?t=7"},
    };
    for (const auto& c : cases) EXPECT_EQ(head_image_url(c.player, "http://h", 7), c.want);
}

TEST(DiscordPayload, KeysInOrderAndPlayerImages) {
    auto cfg = test_config();
    auto p = build_discord_activity(msg::Playing{"My Pack", "1.20.1", "fabric", 0}, 1700000000,
                                    DiscordPlayer{"Steve", "", true}, cfg);
    // The false argument turns off ASCII escaping, so the middle dot stays in the text as UTF-8.
    auto text = p.dump(-1, ' ', false);
    // Comparing the exact text also fixes the key order, which is alphabetical at every level.
    EXPECT_EQ(text, "{\"args\":{\"activity\":{\"assets\":{\"large_image\":\"logo\",\"large_text\":\"Morvex Launcher\","
                    "\"small_image\":\"http://heads.test/head/Steve\",\"small_text\":\"Steve\"},\"details\":\"My Pack\","
                    "\"state\":\"1.20.1 \u00b7 Fabric\",\"timestamps\":{\"start\":1700000000}},\"pid\":4242},"
                    "\"cmd\":\"SET_ACTIVITY\"}");
    auto none = build_discord_activity(msg::InLauncher{}, 5, std::nullopt, cfg);
    // Absent values have their keys left out and are not sent as null.
    EXPECT_FALSE(none["args"]["activity"].contains("details"));
    EXPECT_FALSE(none["args"]["activity"]["assets"].contains("small_image"));
    EXPECT_FALSE(none["args"]["activity"]["assets"].contains("small_text"));
}

TEST(DiscordHandshake, VersionFirstThenClientId) {
    // "v" stands before "client_id" here, the reverse of the alphabetical order used in the
    // payloads, so the handshake cannot be dumped from an object that sorts its keys.
    EXPECT_EQ(handshake_body("1234567890123456789"), R"({"v":1,"client_id":"1234567890123456789"})");
}

TEST(SetDiscordActivity, ResumeBringsTheGameBackUntilItEnds) {
    auto cfg = test_config();
    Presence p = initial_presence(cfg);
    // Reads the payload anew on every call, so it shows the effect of the latest message.
    auto state = [&] { return p.payload["args"]["activity"]["state"].get<std::string>(); };
    auto start = p.start;
    set_discord_activity(msg::ResumePlaying{}, p, cfg);
    EXPECT_EQ(state(), "In the Launcher");  // nothing saved yet
    set_discord_activity(msg::Playing{"G", "1.20.1", "vanilla", 0}, p, cfg);
    // Browsing replaces what is shown but not the saved game, so the resume below can restore both
    // its state and its details.
    set_discord_activity(msg::Browsing{"mods"}, p, cfg);
    EXPECT_EQ(state(), "Browsing mods");
    set_discord_activity(msg::ResumePlaying{}, p, cfg);
    EXPECT_EQ(state(), "1.20.1");
    EXPECT_EQ(p.payload["args"]["activity"]["details"], "G");
    // The end of the game drops the saved activity, so the resume after it must not bring 1.20.1
    // back.
    set_discord_activity(msg::GameEnded{}, p, cfg);
    set_discord_activity(msg::ResumePlaying{}, p, cfg);
    EXPECT_EQ(state(), "In the Launcher");
    // Changing the player rebuilds the payload at once, without a new activity, and nullopt takes
    // the player's image text out again.
    set_discord_activity(msg::SetPlayer{DiscordPlayer{"Alex", "", true}}, p, cfg);
    EXPECT_EQ(p.payload["args"]["activity"]["assets"]["small_text"], "Alex");
    set_discord_activity(msg::SetPlayer{std::nullopt}, p, cfg);
    EXPECT_FALSE(p.payload["args"]["activity"]["assets"].contains("small_text"));
    EXPECT_EQ(p.payload["args"]["activity"]["timestamps"]["start"], start);  // one start for the run
}

TEST(IpcSocketCandidates, RuntimeFolderWithFlatpakAndSnapPlaces) {
    kit::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/77");
    auto c = ipc_socket_candidates();
    // Ten socket numbers in three places make 30 paths, with all places of one number before the
    // next number. Index 29 is therefore number 9 in the third place.
    ASSERT_EQ(c.size(), 30u);
    EXPECT_EQ(c[0], "/run/user/77/discord-ipc-0");
    EXPECT_EQ(c[1], "/run/user/77/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(c[2], "/run/user/77/snap.discord/discord-ipc-0");
    EXPECT_EQ(c[29], "/run/user/77/snap.discord/discord-ipc-9");
}

// ---- a fake Discord client on a Unix socket -----------------------------------------------------

struct Frame {
    // Opcode from the frame header: 0 for the handshake, 1 for a command.
    std::uint32_t op;
    std::string body;
};

// Serves one client at a time on its own thread. The socket is already listening when the
// constructor returns, so a loop started afterwards can connect on its first scan.
class FakeDiscord {
public:
    explicit FakeDiscord(fs::path path, bool answer = true) : path_(std::move(path)), answer_(answer) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        // Started last, when the socket is ready and the members that serve uses have been
        // initialised.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() {
        // The flag has to be set before the join, or serve would keep polling and the join would
        // never return. The listening socket is closed after the thread has ended, so serve does
        // not poll a closed descriptor.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // Hands out a copy, so a test can index it while serve goes on appending.
    std::vector<Frame> frames() {
        std::lock_guard l(m_);
        return frames_;
    }
    int closed() const { return closed_; }
    int accepted() const { return accepted_; }
    // Returns as soon as at least n frames are there, and false once the time is up. More than n
    // may have arrived by then, so callers that need an exact count check it themselves.
    bool wait_frames(std::size_t n, std::chrono::milliseconds t = 5s) {
        auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            if (frames().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The activity state text of the n-th command frame.
    std::string state_of(std::size_t n) {
        // n counts from zero over all recorded frames, so the first activity of the first
        // connection is at 1. An index past the end gives an empty string, which fails a
        // comparison without crashing.
        auto f = frames();
        return n < f.size() ? Payload::parse(f[n].body)["args"]["activity"]["state"].get<std::string>() : "";
    }

private:
    // A stream socket may deliver a frame in pieces, so reading goes on until n bytes are there.
    // End of stream and errors both give false, which makes serve drop the connection.
    static bool read_n(int fd, char* b, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd, b + got, n - got);
            if (r <= 0) return false;
            got += std::size_t(r);
        }
        return true;
    }
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout brings the loop back to its stop_ check even when nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++accepted_;
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (stop_) break;
                if (::poll(&q, 1, 20) <= 0) continue;
                unsigned char h[8];
                if (!read_n(c, reinterpret_cast<char*>(h), 8)) break;
                // The header is two little-endian 32-bit numbers, opcode and body length, so the
                // bytes 1, 0, 0, 0 give opcode 1. The top byte is widened before the shift because
                // shifting it by 24 as an int could reach the sign bit.
                std::uint32_t op = h[0] | h[1] << 8 | h[2] << 16 | std::uint32_t(h[3]) << 24;
                std::uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | std::uint32_t(h[7]) << 24;
                std::string body(len, '\0');
                if (!read_n(c, body.data(), len)) break;
                {
                    // The frame is recorded before the reply goes out, so a test can see it while
                    // the loop is still waiting for the answer.
                    std::lock_guard l(m_);
                    frames_.push_back({op, body});
                }
                // Without answers the fake still reads and records frames, which is how a silent
                // client is simulated.
                if (answer_) {
                    std::string reply = R"({"cmd":"DISPATCH","evt":"READY"})";
                    std::string out(8, '\0');
                    // Opcode 1 and the reply's length of 32 both fit in one byte, so setting the
                    // lowest byte of each number is enough; the others stay zero.
                    out[0] = 1;
                    out[4] = char(reply.size());
                    out += reply;
                    (void)!::write(c, out.data(), out.size());
                }
            }
            ::close(c);
            // Counted after the close, so a test that sees the new number knows the connection has
            // ended on this side.
            ++closed_;
        }
    }
    fs::path path_;
    bool answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    // Atomic because the test thread reads them without taking m_.
    std::atomic<int> closed_{0}, accepted_{0};
    std::mutex m_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

// Runs the presence loop against sockets in `dir` on its own thread, like the launcher does.
std::shared_ptr<DiscordRpc> start_loop(const fs::path& dir, PresenceConfig cfg = test_config()) {
    // Replaces the usual socket places with ten paths in dir, so a Discord client running on the
    // machine is never contacted. The lambda holds its own copy of dir.
    cfg.candidates = [dir] {
        std::vector<fs::path> out;
        for (int n = 0; n <= 9; ++n) out.push_back(dir / ("discord-ipc-" + std::to_string(n)));
        return out;
    };
    // The loop's lambda copies cfg, which has to outlive this call. Dropping the last reference to
    // the returned object ends the loop.
    return std::make_shared<DiscordRpc>([cfg](Channel& ch) { run_presence_loop(ch, cfg); });
}

TEST(DiscordConnection, HandshakeThenCurrentStateThenEachMessage) {
    kit::TempDir d;
    // Numbers 0 to 2 have no socket, so the scan has to go past them to find this one.
    FakeDiscord fake(d / "discord-ipc-3");
    auto rpc = start_loop(d.path());
    ASSERT_TRUE(fake.wait_frames(2));
    auto f = fake.frames();
    EXPECT_EQ(f[0].op, 0u);
    EXPECT_EQ(f[0].body, R"({"v":1,"client_id":"1234567890123456789"})");
    EXPECT_EQ(f[1].op, 1u);
    auto first = Payload::parse(f[1].body);
    // The nonce is a string and counts activity frames from 1; the handshake carries none.
    EXPECT_EQ(first["nonce"], "1");
    EXPECT_EQ(first["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(first["args"]["pid"], 4242);
    EXPECT_EQ(fake.state_of(1), "In the Launcher");

    rpc->send(msg::Preparing{"Pack", 12});
    rpc->send(msg::ResumePlaying{});  // nothing saved, but still sent again
    ASSERT_TRUE(fake.wait_frames(4));
    EXPECT_EQ(fake.state_of(2), "Preparing\u2026 \u00b7 12 mods");
    // Indices 1 to 3 carry nonces 1 to 3, so the repeated state was sent under a new number.
    EXPECT_EQ(Payload::parse(fake.frames()[3].body)["nonce"], "3");
    EXPECT_EQ(fake.state_of(3), "Preparing\u2026 \u00b7 12 mods");
    // All four frames went over a single connection.
    EXPECT_EQ(fake.accepted(), 1);
}

TEST(DiscordConnection, MessagesWhileNobodyListensAreSentOnConnecting) {
    kit::TempDir d;
    auto rpc = start_loop(d.path());
    rpc->send(msg::Playing{"Pack", "1.20.1", "neoforge", 3});
    rpc->send(msg::SetPlayer{DiscordPlayer{"Alex", "", true}});
    // Gives the loop time to take in both messages while no socket exists.
    std::this_thread::sleep_for(100ms);
    FakeDiscord fake(d / "discord-ipc-0");  // the next scan, after the short wait, finds it
    ASSERT_TRUE(fake.wait_frames(2));
    // Both messages show up in the one activity frame after the handshake: the loop applied them
    // while offline and sent the combined state, not a backlog.
    EXPECT_EQ(fake.state_of(1), "1.20.1 \u00b7 NeoForge \u00b7 3 mods");
    EXPECT_EQ(Payload::parse(fake.frames()[1].body)["args"]["activity"]["assets"]["small_text"], "Alex");
}

TEST(DiscordConnection, TurningPresenceOffClosesAndOnReconnectsWithTheLatestState) {
    kit::TempDir d;
    FakeDiscord fake(d / "discord-ipc-0");
    auto rpc = start_loop(d.path());
    ASSERT_TRUE(fake.wait_frames(2));
    rpc->send(msg::SetEnabled{false});
    // Waits at most 200 times 5 ms, about a second, for the connection to close.
    for (int i = 0; i < 200 && fake.closed() < 1; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fake.closed(), 1);
    rpc->send(msg::ChangingSkins{});
    // Longer than the 300 ms waits in the config, so a loop that still scanned while turned off
    // would have reconnected by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(fake.frames().size(), 2u);  // applied, not sent
    rpc->send(msg::SetEnabled{true});
    // Two frames from the first connection plus a new handshake and one activity.
    ASSERT_TRUE(fake.wait_frames(4));
    auto f = fake.frames();
    EXPECT_EQ(f[2].op, 0u);
    EXPECT_EQ(fake.state_of(3), "Changing skins");
    EXPECT_EQ(Payload::parse(f[3].body)["nonce"], "2");  // the counter is not reset
}

TEST(DiscordConnection, AClientThatNeverAnswersDoesNotHoldSenders) {
    kit::TempDir d;
    FakeDiscord fake(d / "discord-ipc-0", /*answer=*/false);
    // Twelve sends held by a 5 s wait each would take a minute, far past the bound.
    auto cfg = test_config();
    cfg.io_timeout = 5s;
    auto rpc = start_loop(d.path(), cfg);
    auto start = std::chrono::steady_clock::now();
    // Sending must just hand the message over. If it waited for the loop's socket work, each call
    // could be held up by the 5 s timeout.
    for (int i = 0; i < 12; ++i) rpc->send(msg::Browsing{"mods"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
}

TEST(DiscordConnection, EndsWhenTheSendingEndIsGone) {
    kit::TempDir d;
    FakeDiscord fake(d / "discord-ipc-0");
    auto rpc = start_loop(d.path());
    ASSERT_TRUE(fake.wait_frames(2));
    // This is the only reference, so the reset destroys the sender, and the loop has to notice
    // that while it is connected and idle.
    rpc.reset();
    for (int i = 0; i < 200 && fake.closed() < 1; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fake.closed(), 1);  // the thread closed its connection on the way out
}

}  // namespace
