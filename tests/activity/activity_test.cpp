// The registry's answers while a launch moves from preparing to running.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <algorithm>
#include <optional>
#include <thread>

#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "activity/marker.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// With nothing in this process's registry, the marker alone tells: a game of another launcher
// process holds back every guard; the window's close reads the markers without looking at any
// process, so a marker it cannot read counts as no game.
TEST(Registry, TheMarkerOfAnotherProcessesGameAnswersEveryGuard) {
    const auto self = platform::read_proc_stat(::getpid());
    ASSERT_TRUE(self.has_value());
    const std::string boot = platform::boot_id();
    ASSERT_FALSE(boot.empty());
    auto marker = [&](int pid, std::uint64_t start, std::string b) {
        return lib::Json{{"pid", pid}, {"startTime", start}, {"bootId", b}, {"gameId", "0123456789abcdef"}}.dump();
    };
    struct Case {
        const char* what;
        std::optional<std::string> text;  // the marker's content; none for no marker
        bool active, marked;
    } cases[] = {
        {"a live game", marker(::getpid(), self->start_time, boot), true, true},
        {"its pid since reused", marker(::getpid(), self->start_time + 1, boot), false, true},
        {"of another boot", marker(::getpid(), self->start_time, "0d6f7e1c-0000-4000-8000-000000000000"), false, false},
        {"unreadable", std::string("12"), false, false},
        {"none", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::TestApp t;
        t.app.manage(std::make_shared<activity::ProcessRegistry>());
        if (c.text) {
            fs::create_directories(activity::running_dir(t.app));
            kit::write_file(activity::marker_path(t.app, "inst-1"), *c.text);
        }
        EXPECT_EQ(activity::is_instance_active(t.app, "inst-1"), c.active);
        EXPECT_FALSE(activity::is_instance_active(t.app, "inst-2"));
        EXPECT_EQ(activity::is_any_game_active(t.app), c.active);
        EXPECT_EQ(activity::is_any_game_marked(t.app), c.marked);
    }
}

// The refusals ask the one door: no area but the one that launches (and the program's own
// set-up) reaches the registry, which knows only this process's games.
TEST(Registry, NoGuardReadsTheRegistryAlone) {
    const fs::path src = fs::path(MORVEX_SOURCE_DIR) / "src";
    const std::vector<std::string> allowed{"activity", "launcher", "shell", "tools"};
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        auto rel = fs::relative(e.path(), src);
        if (std::find(allowed.begin(), allowed.end(), rel.begin()->string()) != allowed.end()) continue;
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("ProcessRegistry") != std::string::npos) found.push_back(rel.string());
    }
    EXPECT_TRUE(found.empty()) << "asks the registry instead of activity::is_instance_active: " << found.front();
}

}  // namespace
