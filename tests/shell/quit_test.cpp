// Quitting the program while background work still writes: the window goes at once, the work ends
// whole before the process does, and all of it within the quit's bound.
#include <gtest/gtest.h>

#include "shell_kit.hpp"

namespace {

using namespace shellkit;

TEST(ShellQuit, WaitsForABackgroundWriteWithinItsBound) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    User user;
    Proc app(user, program("morvex-fixture"), {}, "app");
    ASSERT_TRUE(app.wait_report("ready")) << app.output();
    auto second = [&](const std::string& what, const std::string& name) {
        Proc p(user, program("morvex-fixture"), {"--launch", what}, name);
        return p.wait_exit(15s);
    };
    // A write that takes 1.5 s, then the window is closed with nothing else running: a quit.
    ASSERT_EQ(second("__slow_write__", "write"), 0);
    ASSERT_TRUE(app.wait_report("slowWrite")) << app.output();
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(second("__close__", "close"), 0);
    ASSERT_EQ(app.wait_exit(10s), 0) << app.output();
    auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(app.wait_probe("window-closed", 0ms));
    EXPECT_EQ(kit::read_file(user.app_data() / "slow-write.txt"), "written whole") << app.output();
    EXPECT_LT(took, 7s);
}

}  // namespace
