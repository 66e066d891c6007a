/*
 * Checks which calls a lib::CommandQueue holds behind a blocked one, which it lets past, and what
 * becomes of them when the queue is destroyed. Most tests build a Fixture whose handlers log
 * themselves on entry, jam the queue with its block(), send further calls, then open the gate and
 * compare the log. Replies arrive through Answer promises and may be set on another thread, so a
 * test waits on the answer or on wait_idle() before it trusts the final order. The registry's
 * handlers point back into the Fixture, so it is declared before the queue and outlasts it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "kit/kit.hpp"
#include "lib/command_queue.hpp"

namespace {

using namespace std::chrono_literals;

// Closed until opened; a command that waits on it blocks its thread, as a read of a FIFO does.
struct Gate {
    std::promise<void> p;
    // Initialised from p, so p must stay declared first. A promise takes one value: a second
    // open() would throw.
    std::shared_future<void> f = p.get_future().share();
    void open() { p.set_value(); }
    void wait() const { f.wait(); }
};

// What the commands saw, in the order they ran.
struct Log {
    // Guards ran and threads; the two counters are atomic and change outside it.
    std::mutex m;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    void enter(std::string what) {
        // Raises `most` to the number of handlers inside at this moment. A failed exchange reloads
        // m, so the loop ends once another thread has stored a peak at least as high. If a second
        // handler enters while one is inside, now is 2 and most goes from 1 to 2.
        int now = ++running;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        std::lock_guard lock(this->m);
        ran.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
    }
    // Has to follow every enter(), or running stays raised and later calls would count as
    // overlapping.
    void leave() { --running; }
    // Returns a copy made under the lock, so a test can look while handlers are still adding
    // lines.
    std::vector<std::string> seen() {
        std::lock_guard lock(m);
        return ran;
    }
};

// The answer of one call, once it came.
struct Answer {
    std::promise<std::string> p;
    std::shared_future<std::string> f = p.get_future().share();
    std::thread::id thread;
    // The callback keeps a bare pointer to this Answer, which must stay in place until the reply
    // has come. The thread id is stored before set_value, so whoever has seen the future ready can
    // read it.
    lib::Reply reply() {
        return [this](bool ok, std::string text) {
            thread = std::this_thread::get_id();
            p.set_value((ok ? "ok " : "err ") + text);
        };
    }
    // Returns as soon as the answer is there, so the long default costs time only when it fails to
    // come. With 0ms it merely looks at the present state.
    bool came(std::chrono::milliseconds within = 2s) const { return f.wait_for(within) == std::future_status::ready; }
};

struct Fixture {
    kit::TestApp t;
    Log log;
    Gate gate;  // the first `cmd_list_worlds` waits on it
    // exchange(false) yields true a single time, so later calls of `cmd_list_worlds` pass the gate
    // without waiting.
    std::atomic<bool> gated{true};
    lib::Registry reg;
    Fixture() {
        auto record = [this](std::string name) {
            return [this, name](lib::Call& c) -> lib::Answer {
                auto n = c.opt<std::uint32_t>("n");
                // A missing, null, unreadable or zero n leaves the bare name; n = 3 gives
                // "cmd_list_worlds#3".
                log.enter(name + (n && n->value_or(0) ? "#" + std::to_string(**n) : ""));
                if (name == "cmd_list_worlds" && gated.exchange(false)) gate.wait();
                if (name == "cmd_stop_instance") std::this_thread::sleep_for(50ms);
                log.leave();
                return lib::Json(name);
            };
        };
        for (auto name : {"cmd_list_worlds", "cmd_get_settings", "cmd_get_system_ram_mb", "cmd_cancel_task",
                          "cmd_stop_instance", "cmd_restore_running_state", "cmd_discord_activity",
                          "cmd_discord_set_player", "cmd_discord_resume_playing"})
            reg.sync(name, record(name));
        reg.async("cmd_detect_java", record("cmd_detect_java"));
        reg.async("cmd_launch_instance", record("cmd_launch_instance"));
    }
    // A failed ASSERT returns from this helper only, not from the test that called it.
    void call(lib::CommandQueue& q, const std::string& name, Answer& a, std::uint32_t n = 0) {
        ASSERT_TRUE(q.invoke(t.app, name, lib::Json{{"n", n}}, a.reply()));
    }
    // Calls `cmd_list_worlds` and returns once it blocks the queue.
    void block(lib::CommandQueue& q, Answer& a) {
        // Polls for at most 500 times 2 ms, about a second. The log must be empty beforehand: an
        // older line would end the loop at once and fail the comparison below.
        call(q, "cmd_list_worlds", a);
        for (int i = 0; i < 500 && log.seen().empty(); ++i) std::this_thread::sleep_for(2ms);
        ASSERT_EQ(log.seen(), std::vector<std::string>{"cmd_list_worlds"});
    }
};

TEST(CommandQueue, SynchronousCallsRunOneAtATimeInArrivalOrderOnAThreadOfTheirOwn) {
    Fixture fx;
    lib::CommandQueue q(fx.reg);
    const char* names[] = {"cmd_get_settings", "cmd_get_system_ram_mb", "cmd_list_worlds"};
    // One more than the 30 calls, so that answers[i] belongs to n = i; slot 0 stays unused. With i
    // % 3, call 1 is `cmd_get_system_ram_mb` and call 3 is `cmd_get_settings`.
    std::vector<Answer> answers(31);
    Answer first;
    fx.block(q, first);
    for (std::uint32_t i = 1; i <= 30; ++i) fx.call(q, names[i % 3], answers[i], i);
    // Every call was handed over while the first one blocks: none waited for it.
    EXPECT_FALSE(first.came(50ms));
    EXPECT_FALSE(answers[1].came(0ms));
    fx.gate.open();
    ASSERT_TRUE(q.wait_idle(kit::hang_bound()));

    std::vector<std::string> want{"cmd_list_worlds"};
    for (std::uint32_t i = 1; i <= 30; ++i) want.push_back(std::string(names[i % 3]) + "#" + std::to_string(i));
    EXPECT_EQ(fx.log.seen(), want);
    // A peak of 1 means that no two handlers were ever inside together, which the order of the log
    // alone would not prove.
    EXPECT_EQ(fx.log.most.load(), 1);
    for (auto id : fx.log.threads) EXPECT_EQ(id, fx.log.threads.front());
    EXPECT_NE(fx.log.threads.front(), std::this_thread::get_id());
    for (std::uint32_t i = 1; i <= 30; ++i) EXPECT_EQ(answers[i].f.get(), fmt::format("ok \"{}\"", names[i % 3]));
}

TEST(CommandQueue, SignalsAndTasksNeverWaitBehindABlockedCall) {
    Fixture fx;
    lib::CommandQueue q(fx.reg);
    Answer blocked, behind, cancel, stop, task;
    fx.block(q, blocked);
    fx.call(q, "cmd_get_settings", behind);
    fx.call(q, "cmd_cancel_task", cancel);
    // A cancel has answered before the call returns, on the caller's thread: it precedes what follows.
    ASSERT_TRUE(cancel.came(0ms));
    EXPECT_EQ(cancel.thread, std::this_thread::get_id());
    fx.call(q, "cmd_stop_instance", stop);
    fx.call(q, "cmd_detect_java", task);
    EXPECT_TRUE(stop.came());
    EXPECT_NE(stop.thread, std::this_thread::get_id());
    EXPECT_TRUE(task.came());
    EXPECT_FALSE(blocked.came(0ms));
    EXPECT_FALSE(behind.came(0ms));
    fx.gate.open();
    EXPECT_EQ(behind.f.get(), "ok \"cmd_get_settings\"");
    // The stop and the Java task may log in either order, so only the last place is certain: the
    // queued call ran after the gate opened.
    EXPECT_EQ(fx.log.seen().back(), "cmd_get_settings");
}

TEST(CommandQueue, ALaunchStartsAfterThePresenceAndRunningStateSentBeforeIt) {
    for (auto earlier : {"cmd_restore_running_state", "cmd_discord_activity", "cmd_discord_resume_playing"}) {
        SCOPED_TRACE(earlier);
        EXPECT_TRUE(lib::runs_after("cmd_launch_instance", earlier));
        Fixture fx;
        lib::CommandQueue q(fx.reg);
        Answer blocked, sent, launch, other;
        fx.block(q, blocked);
        fx.call(q, std::string(earlier), sent);
        fx.call(q, "cmd_launch_instance", launch);
        fx.call(q, "cmd_detect_java", other);
        // Waiting for this answer before the gate opens also fixes its place, second, in the log
        // compared below.
        EXPECT_TRUE(other.came());  // what does not rely on it goes ahead
        EXPECT_FALSE(launch.came(100ms));
        fx.gate.open();
        ASSERT_TRUE(launch.came());
        EXPECT_EQ(fx.log.seen(),
                  (std::vector<std::string>{"cmd_list_worlds", "cmd_detect_java", earlier, "cmd_launch_instance"}));
    }
}

TEST(CommandQueue, ALaunchWaitsForNothingElse) {
    Fixture fx;
    lib::CommandQueue q(fx.reg);
    Answer sent, blocked, player, settings, launch;
    // answered already, or queued but not something the launch relies on
    fx.call(q, "cmd_discord_activity", sent);
    ASSERT_TRUE(sent.came());
    // block() expects `cmd_list_worlds` to be the sole entry, so the line left by the call above
    // has to go first.
    fx.log.ran.clear();
    fx.block(q, blocked);
    fx.call(q, "cmd_discord_set_player", player);
    fx.call(q, "cmd_get_settings", settings);
    fx.call(q, "cmd_launch_instance", launch);
    EXPECT_TRUE(launch.came());
    // The launch has already answered while this call still sits behind the blocked one, so being
    // sent earlier is not enough to hold a launch back.
    EXPECT_FALSE(player.came(0ms));
    fx.gate.open();
    EXPECT_TRUE(settings.came());
}

TEST(CommandQueue, LanesOfTheIndex) {
    struct Case {
        const char* name;
        lib::Lane lane;
    };
    // The lane follows from the name alone, without a registry. In the tests above, AtOnce answers
    // on the caller's thread, InOrder waits its turn, and OwnTask lets the stop pass a blocked
    // queue although it is registered as synchronous.
    for (auto [name, lane] : {Case{"cmd_cancel_task", lib::Lane::AtOnce}, Case{"cmd_cancel_duplicate", lib::Lane::AtOnce},
                              Case{"cmd_cancel_auth", lib::Lane::AtOnce}, Case{"cmd_stop_instance", lib::Lane::OwnTask},
                              Case{"cmd_list_worlds", lib::Lane::InOrder}, Case{"cmd_discord_activity", lib::Lane::InOrder},
                              Case{"cmd_launch_instance", lib::Lane::Task}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lib::lane_of(name), lane);
    }
    EXPECT_FALSE(lib::runs_after("cmd_launch_instance", "cmd_get_settings"));
    EXPECT_FALSE(lib::runs_after("cmd_detect_java", "cmd_restore_running_state"));
}

TEST(CommandQueue, UnknownNamesAreNotTaken) {
    Fixture fx;
    lib::CommandQueue q(fx.reg);
    Answer a;
    // The command index knows this name, but the fixture's registry does not hold it. The next
    // call shows that a trailing space is not trimmed.
    EXPECT_FALSE(q.invoke(fx.t.app, "cmd_read_log", lib::Json::object(), a.reply()));
    EXPECT_FALSE(q.invoke(fx.t.app, "cmd_get_settings ", lib::Json::object(), a.reply()));
}

TEST(CommandQueue, AnAsynchronousCallStillRunningIsNotIdle) {
    kit::TestApp t;
    lib::Registry reg;
    Gate gate;
    reg.async("cmd_create_instance", [&](lib::Call&) -> lib::Answer {
        gate.wait();
        return lib::Json("made");
    });
    lib::CommandQueue q(reg);
    Answer created;
    ASSERT_TRUE(q.invoke(t.app, "cmd_create_instance", lib::Json::object(), created.reply()));
    EXPECT_FALSE(q.wait_idle(200ms));
    EXPECT_FALSE(created.came(0ms));
    gate.open();
    EXPECT_TRUE(q.wait_idle(kit::hang_bound()));
    // No further wait: once wait_idle() returns true, the answer has already been delivered.
    ASSERT_TRUE(created.came(0ms));
    EXPECT_EQ(created.f.get(), "ok \"made\"");
}

TEST(CommandQueue, GoingAwayDropsWhatDidNotStartAndWaitsForWhatRuns) {
    Fixture fx;
    // Declared ahead of the queue, since blocked calls are still answered while its destructor
    // runs.
    Answer blocked, queued, stop, launch;
    std::thread later;
    {
        lib::CommandQueue q(fx.reg);
        fx.block(q, blocked);
        fx.call(q, "cmd_restore_running_state", queued);
        fx.call(q, "cmd_launch_instance", launch);  // waits for the call above, which never starts
        fx.call(q, "cmd_stop_instance", stop);
        EXPECT_FALSE(q.wait_idle(20ms));
        // Opens the gate from outside while the queue's destructor waits for the blocked handler;
        // without this thread that wait would not end.
        later = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            fx.gate.open();
        });
    }
    later.join();
    EXPECT_TRUE(blocked.came(0ms));
    EXPECT_TRUE(stop.came(0ms));
    // A dropped call gets no reply at all, not even an error.
    EXPECT_FALSE(queued.came(0ms));
    EXPECT_FALSE(launch.came(0ms));
}

}  // namespace
