/*
 * Takes one game id from preparing to running to gone, then checks that cancelling a launch handle
 * wakes the thread waiting on it. The activity queries find the registry through the app's managed
 * state, the same object the test changes through its reference.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/kit.hpp"
#include "activity/activity.hpp"

namespace {

using activity::LaunchHandle;
using activity::ProcessRegistry;

TEST(ProcessRegistry, ActiveWhilePreparingOrRunning) {
    kit::TestApp t;
    t.app.manage(std::make_shared<activity::ProcessRegistry>());
    auto& reg = t.app.state<activity::ProcessRegistry>();
    EXPECT_FALSE(activity::is_any_game_active(t.app));
    EXPECT_FALSE(activity::is_instance_active(t.app, "a"));

    auto h = std::make_shared<activity::LaunchHandle>();
    reg.add_preparing("a", h);
    EXPECT_TRUE(activity::is_instance_active(t.app, "a"));
    EXPECT_FALSE(activity::is_instance_active(t.app, "b"));
    EXPECT_TRUE(activity::is_any_game_active(t.app));
    EXPECT_TRUE(reg.running_ids().empty());  // preparing games are not running ones

    // Shared pointers compare by address, so this expects the very handle that was added.
    EXPECT_EQ(reg.remove_preparing("a"), h);
    reg.set_running("a", 4242);
    EXPECT_TRUE(activity::is_instance_active(t.app, "a"));
    EXPECT_EQ(reg.running_pid("a"), 4242u);
    EXPECT_EQ(reg.running_ids(), std::vector<std::string>{"a"});
    EXPECT_EQ(reg.remove_running("a"), 4242u);
    // The pid is handed out once; a repeated removal answers nullopt.
    EXPECT_EQ(reg.remove_running("a"), std::nullopt);
    EXPECT_FALSE(activity::is_any_game_active(t.app));
}

TEST(LaunchHandle, CancelWakesTheWaitingLaunch) {
    auto h = std::make_shared<activity::LaunchHandle>();
    EXPECT_FALSE(h->wait_cancelled(std::chrono::milliseconds(10)));
    // The copied pointer shares the handle with the thread, and the delay gives the main thread
    // time to be waiting already.
    std::thread t([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        h->cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(h->wait_cancelled(std::chrono::seconds(60)));
    // Elapsed time tells a real wake-up from a wait that ran its full 60 seconds and only then saw
    // the flag.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
    EXPECT_TRUE(h->is_cancelled());
    t.join();
}

}  // namespace
