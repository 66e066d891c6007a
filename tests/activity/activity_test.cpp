// The registry's answers while a launch moves from preparing to running.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "kit/kit.hpp"
#include "activity/activity.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Registry, AStartingGameNeverLooksIdle) {
    struct Case {
        const char* name;
        std::function<bool(const lib::AppHandle&)> active;
    } cases[] = {
        {"is_instance_active", [](const lib::AppHandle& app) { return activity::is_instance_active(app, "inst-1"); }},
        {"is_any_game_active", [](const lib::AppHandle& app) { return activity::is_any_game_active(app); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TestApp t;
        auto reg = std::make_shared<activity::ProcessRegistry>();
        t.app.manage(reg);
        reg->add_preparing("inst-1", std::make_shared<activity::LaunchHandle>());
        bool seen = false;
        std::thread look;
        reg->with_preparing([&](activity::ProcessRegistry::PreparingMap& preparing) {
            // The look starts while the launch holds the preparing map and gets as far as it can
            // without it; then the launch moves the game: running first, then out of preparing.
            look = std::thread([&] { seen = c.active(t.app); });
            std::this_thread::sleep_for(100ms);
            reg->set_running("inst-1", 4242);
            preparing.erase("inst-1");
            return 0;
        });
        look.join();
        EXPECT_TRUE(seen) << "the starting game read as idle";
    }
}

}  // namespace
