/*
 * Checks how Discord presence messages get from the app's commands to the receiving thread, with
 * no live Discord connection. Several tests give DiscordRpc a loop that records what it takes from
 * the Channel, then compare the recorded list with the expected messages. Commands are run through
 * a Registry, and find their sender as an object managed by the app handle. The remaining tests
 * cover the sender's limits: a full queue, a sender with no loop given, a receiver that has
 * already ended, and no sender at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "discord/discord.hpp"
#include "kit/kit.hpp"
#include "lib/dispatch.hpp"

namespace {

using namespace discord;
using namespace std::chrono_literals;

// A receiving end that keeps what arrives, standing in for the Discord connection.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<DiscordMessage> got;
    // While true, the loop takes nothing from the channel, so sent messages pile up there. It is
    // atomic because the test thread flips it without taking the mutex.
    std::atomic<bool> hold{false};
    std::atomic<bool> ended{false};

    ReceiverLoop loop() {
        return [this](Channel& ch) {
            for (;;) {
                while (hold) std::this_thread::sleep_for(5ms);
                DiscordMessage msg;
                // The 50 ms limit brings the loop back to look at hold even when no message
                // arrives; a timeout is neither Closed nor Message, so it just goes round again.
                auto r = ch.receive(msg, 50ms);
                if (r == Channel::Recv::Closed) break;
                if (r != Channel::Recv::Message) continue;
                std::lock_guard lock(m);
                got.push_back(std::move(msg));
                cv.notify_all();
            }
            ended = true;
        };
    }
    // Counts messages that arrived before the call too, since the predicate is checked before
    // sleeping. Returns false if fewer than n have come after 5 seconds.
    bool wait(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] { return got.size() >= n; });
    }
};

// Runs a command and returns its answer as a value. The initial failure stays in place if the
// callback has not run by the time invoke returns.
lib::Answer call(lib::Registry& reg, const lib::AppHandle& app, std::string cmd, lib::Json args) {
    lib::Answer out = lib::fail("no answer");
    EXPECT_TRUE(reg.invoke(app, cmd, std::move(args), [&](bool ok, std::string text) {
        auto v = lib::parse_text(text);
        // Errors arrive as JSON text as well, so the message is a quoted string that has to be
        // parsed before it is unwrapped.
        out = ok ? lib::Answer(*v) : lib::Answer(lib::fail(v->get<std::string>()));
    }));
    return out;
}

TEST(DiscordCommands, SendTheirMessagesInOrder) {
    kit::TestApp t;
    Recorder rec;
    t.app.manage(std::make_shared<DiscordRpc>(rec.loop()));
    lib::Registry reg;
    register_commands(reg);

    EXPECT_EQ(call(reg, t.app, "cmd_discord_set_player", {{"username", "Steve"}, {"uuid", "abc"}, {"offline", true}}),
              lib::Json(nullptr));
    EXPECT_EQ(call(reg, t.app, "cmd_discord_activity", {{"activity", "resourcepacks"}}), lib::Json(nullptr));
    EXPECT_EQ(call(reg, t.app, "cmd_discord_resume_playing", lib::Json::object()), lib::Json(nullptr));
    // An empty username clears the player: the message expected is SetPlayer with nullopt, even
    // though a uuid is given.
    EXPECT_EQ(call(reg, t.app, "cmd_discord_set_player", {{"username", ""}, {"uuid", "abc"}, {"offline", false}}),
              lib::Json(nullptr));
    ASSERT_TRUE(rec.wait(4));
    std::vector<DiscordMessage> want = {msg::SetPlayer{DiscordPlayer{"Steve", "abc", true}}, msg::Browsing{"resource packs"},
                                        msg::ResumePlaying{}, msg::SetPlayer{std::nullopt}};
    EXPECT_EQ(rec.got, want);
}

TEST(DiscordCommands, BadArgumentsSendNothing) {
    kit::TestApp t;
    Recorder rec;
    t.app.manage(std::make_shared<DiscordRpc>(rec.loop()));
    lib::Registry reg;
    register_commands(reg);
    EXPECT_FALSE(call(reg, t.app, "cmd_discord_activity", lib::Json::object()));
    EXPECT_FALSE(call(reg, t.app, "cmd_discord_set_player", {{"username", "a"}, {"uuid", "b"}, {"offline", "no"}}));
    // There is no event to wait for when nothing should arrive, so a fixed pause gives a stray
    // message time to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(rec.got.empty());
}

// Unlisted names, the empty one included, fall back to InLauncher. Matching is case-sensitive:
// "skins" gives ChangingSkins, "Skins" does not.
TEST(DiscordActivity, PageNamesMapToActivities) {
    struct Case {
        std::string_view page;
        DiscordMessage want;
    } cases[] = {
        {"skins", msg::ChangingSkins{}},      {"mods", msg::Browsing{"mods"}},
        {"shaders", msg::Browsing{"shaders"}}, {"modpacks", msg::Browsing{"modpacks"}},
        {"resourcepacks", msg::Browsing{"resource packs"}}, {"settings", msg::InLauncher{}},
        {"", msg::InLauncher{}},               {"Skins", msg::InLauncher{}},
    };
    for (const auto& c : cases) EXPECT_EQ(activity_message(c.page), c.want) << c.page;
}

TEST(DiscordRpc, SenderWaitsOnlyWhileFourMessagesWait) {
    Recorder rec;
    // Set before the sender exists, so the loop cannot take one of the four messages and leave
    // room for the fifth.
    rec.hold = true;
    auto rpc = std::make_shared<DiscordRpc>(rec.loop());
    for (int i = 0; i < 4; ++i) rpc->send(msg::InLauncher{});
    std::atomic<bool> fifth_sent{false};
    std::thread t([&] {
        rpc->send(msg::GameEnded{});
        fifth_sent = true;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(fifth_sent);  // the queue is full
    rec.hold = false;
    t.join();
    ASSERT_TRUE(rec.wait(5));
    EXPECT_EQ(rec.got.back(), DiscordMessage(msg::GameEnded{}));
    // Drops the last reference to the sender, which closes the channel; the loop then gets up to
    // about a second to notice.
    rpc.reset();
    for (int i = 0; i < 100 && !rec.ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(rec.ended);  // the thread ends once the sending end is gone
}

TEST(DiscordRpc, UntilConnectedMessagesAreDroppedWithoutBlocking) {
    kit::TestApp t;
    t.app.manage(std::make_shared<DiscordRpc>());
    auto start = std::chrono::steady_clock::now();
    // Fifty sends are far more than the four that fit in the queue, so a send that waited for room
    // would stall here.
    for (int i = 0; i < 50; ++i) send_discord_message(t.app, msg::Preparing{"x", std::uint64_t(i)});
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
}

TEST(DiscordRpc, AGoneReceiverDiscardsSilently) {
    auto rpc = std::make_shared<DiscordRpc>([](Channel&) {});  // the thread ends at once
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) rpc->send(msg::InLauncher{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
}

// Without a Discord sender (presence never set up), the commands still answer and none is made.
TEST(DiscordRpc, NoManagedObjectIsNoError) {
    kit::TestApp t;
    lib::Registry reg;
    register_commands(reg);
    send_discord_message(t.app, msg::GameEnded{});
    EXPECT_EQ(call(reg, t.app, "cmd_discord_activity", {{"activity", "mods"}}), lib::Json(nullptr));
    EXPECT_EQ(call(reg, t.app, "cmd_discord_set_player", {{"username", ""}, {"uuid", ""}, {"offline", true}}),
              lib::Json(nullptr));
    EXPECT_EQ(call(reg, t.app, "cmd_discord_resume_playing", lib::Json::object()), lib::Json(nullptr));
    // Looked up last, to show that none of the calls above created a sender on demand.
    EXPECT_EQ(t.app.try_state<DiscordRpc>(), nullptr);
}

}  // namespace
