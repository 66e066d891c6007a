// A synchronous command that does not return, held back by the shell's test seam or reading a FIFO,
// leaves the window free: it paints, takes second starts, and answers signals, shell services and
// asynchronous commands at once; the synchronous calls behind it answer after it, in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell_kit.hpp"

namespace {

using namespace shellkit;

constexpr auto kAtOnce = 2s;

class HeldCommand : public testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
        fs::create_directories(saves() / "World");
        kit::write_file(user.app_data() / "launcher_profiles.json",
                        R"({"profiles":{"probe":{"name":"Probe","created":"2024-01-01T00:00:00Z",)"
                        R"("lastVersionId":"1.20.1"}},"clientToken":"t","authenticationDatabase":{},)"
                        R"("launcherVersion":{"name":"Morvex","format":1}})");
    }
    fs::path saves() const { return user.app_data() / "instances/probe/minecraft/saves"; }

    std::optional<int> second_start(const std::string& launch, const std::string& name) {
        Proc p(user, program("morvex-fixture"), {"--launch", launch}, name);
        return p.wait_exit(15s);
    }

    // The page's timed calls of a report: each answered, and at once.
    static void expect_answered_at_once(const lib::Json& calls) {
        for (const char* key : {"stop", "cancel", "service", "async"}) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(calls.contains(key)) << calls;
            if (std::string_view(key) != "async") {
                EXPECT_EQ(calls[key]["ok"], true) << calls;
            }
            EXPECT_LT(calls[key]["ms"].get<long long>(), kit::hang_bound().count()) << calls;
        }
    }

    // Holds `cmd` (and a second synchronous call behind it), then checks what must not wait for it.
    void hold(Proc& app, const std::string& cmd) {
        ASSERT_TRUE(app.wait_report("ready")) << app.output();
        ASSERT_EQ(second_start("__hold__" + cmd, "hold"), 0);
        ASSERT_TRUE(app.wait_probe("held", 10s)) << app.output();

        if (app.wait_report("holding", kAtOnce)) {
            auto holding = app.report_with("holding").value()["holding"];
            expect_answered_at_once(holding);
            EXPECT_EQ(holding["answered"], lib::Json::array()) << holding;
        } else {
            ADD_FAILURE() << "the window stopped answering";
        }

        // The page turned its panel green; the window shows it.
        std::vector<unsigned char> rgb;
        EXPECT_TRUE(app.wait_for([&] {
            rgb = screenshot(user.dir.path(), 1200, 780);
            return share_of(rgb, [](int r, int g, int b) { return r == 0x00 && g == 0xc8 && b == 0x53; }) > 0.5;
        }, kAtOnce)) << "the window stopped painting";

        // A second start reaches the page.
        ASSERT_EQ(second_start("while-held", "second"), 0);
        EXPECT_TRUE(app.wait_for([&] {
            for (auto& r : app.reports())
                if (r.value("received", std::string()) == "cli-launch" && r.value("payload", std::string()) == "while-held")
                    return true;
            return false;
        }, kAtOnce)) << "the window stopped taking second starts";
        EXPECT_FALSE(app.report_with("released")) << "the held command answered while held";
    }

    // The held call and the one behind it, once released: both answered, in order.
    lib::Json released(Proc& app) {
        if (!app.wait_report("released", 10s)) {
            ADD_FAILURE() << app.output();
            return nullptr;
        }
        auto r = app.report_with("released").value()["released"];
        EXPECT_EQ(r["order"], (lib::Json{"held", "after"})) << r;
        EXPECT_EQ(r["after"]["ok"], true) << r;
        return r;
    }

    User user;
};

TEST_F(HeldCommand, LeavesTheWindowSignalsAndServicesFree) {
    Proc app(user, program("morvex-fixture"), {}, "app");
    hold(app, "cmd_get_settings");
    if (HasFatalFailure()) return;
    ASSERT_EQ(second_start("__release__", "release"), 0);
    auto r = released(app);
    EXPECT_EQ(r["held"]["ok"], true) << r;
    EXPECT_TRUE(r["held"]["v"].is_object()) << r;
}

TEST_F(HeldCommand, AFifoLevelDatNeverFreezesTheWindow) {
    auto fifo = saves() / "World" / "level.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    Proc app(user, program("morvex-fixture"), {}, "app");
    hold(app, "cmd_list_worlds");
    if (HasFatalFailure()) return;
    ASSERT_EQ(second_start("__release__", "release"), 0);

    // Released, the listing reads the FIFO (and may wait on it): the window still answers at once.
    ASSERT_EQ(second_start("__ping__", "ping"), 0);
    ASSERT_TRUE(app.wait_report("ping", kAtOnce)) << "the window stopped answering";
    expect_answered_at_once(app.report_with("ping").value()["ping"]);

    // A writer that opens and closes ends any read waiting on the FIFO.
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    auto r = released(app);
    ASSERT_EQ(r["held"]["ok"], true) << r;
    ASSERT_EQ(r["held"]["v"].size(), 1u) << r;
    EXPECT_EQ(r["held"]["v"][0]["folderName"], "World") << r;
}

}  // namespace
