// The real program under Xvfb: the window, the page bridge, events, second starts, closing and
// quitting. The fixture build of the program serves tests/fixtures/shell/page, whose script drives
// the bridge as the front end does and reports through the shell's test probe.
#include <gtest/gtest.h>

#include "shell_kit.hpp"

namespace {

using namespace shellkit;

class ShellWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
        fs::create_directories(user.app_data() / "instances/probe");
        kit::write_file(user.app_data() / "instances/probe/inside.txt", "inside");
        kit::write_file(user.app_data() / "outside.txt", "secret");
        fs::create_symlink("../../outside.txt", user.app_data() / "instances/probe/link.txt");
    }
    // A second start of the fixture program; answers its exit code.
    std::optional<int> second_start(std::vector<std::string> args, const std::string& name,
                                    std::optional<fs::path> cwd = std::nullopt) {
        Proc p(user, program("morvex-fixture"), std::move(args), name, cwd);
        auto code = p.wait_exit(15s);
        second_lines = p.lines();
        return code;
    }
    User user;
    std::vector<ProbeLine> second_lines;
};

std::vector<lib::Json> received(const Proc& p) {
    std::vector<lib::Json> out;
    for (auto& r : p.reports())
        if (r.is_object() && r.contains("received") && r["received"] != "window:focus") out.push_back(r);
    return out;
}

TEST_F(ShellWindow, PageUsesTheBridgeAndPaints) {
    Proc first(user, program("morvex-fixture"), {"--launch", "abc"}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();

    // The page's inline script ran: its hash is in the policy sent with the page.
    EXPECT_EQ(first.report_with("inline").value()["inline"], "ran");
    // A frame has no bridge, and its attempt did not take the pending launch.
    EXPECT_EQ(first.report_with("frameHasBridge").value()["frameHasBridge"], false);
    EXPECT_EQ(first.report_with("pending").value()["pending"], (lib::Json{{"ok", true}, {"v", "abc"}}));
    EXPECT_EQ(first.report_with("pendingAgain").value()["pendingAgain"], (lib::Json{{"ok", true}, {"v", nullptr}}));
    // File access and ungranted services are refused.
    EXPECT_EQ(first.report_with("fsRead").value()["fsRead"],
              (lib::Json{{"ok", false}, {"v", "Command plugin:fs|read_file not allowed by ACL"}}));
    EXPECT_EQ(first.report_with("focus").value()["focus"],
              (lib::Json{{"ok", false}, {"v", "Command plugin:window|set_focus not allowed by ACL"}}));
    EXPECT_EQ(first.report_with("unknown").value()["unknown"],
              (lib::Json{{"ok", false}, {"v", "Command plugin:nothing|here not found"}}));
    // Local files: below the instances folder only, also through a link.
    auto assets = first.report_with("assetInside").value();
    EXPECT_EQ(assets["assetInside"], "inside");
    EXPECT_EQ(assets["assetOutside"], "refused");
    EXPECT_EQ(assets["assetLink"], "refused");

    // The window shows the page: the fixture's panel colour fills most of it; nothing is white.
    ASSERT_TRUE(first.wait_probe("first-paint"));
    std::this_thread::sleep_for(300ms);
    auto rgb = screenshot(user.dir.path(), 1200, 780);
    ASSERT_FALSE(rgb.empty());
    EXPECT_GT(share_of(rgb, [](int r, int g, int b) { return r == 0x1e && g == 0x90 && b == 0xff; }), 0.6);
    EXPECT_LT(share_of(rgb, [](int r, int g, int b) { return r > 250 && g > 250 && b > 250; }), 0.02);

    // A second start hands its arguments over and ends with 0; the first emits the three events.
    kit::TempDir cwd;
    EXPECT_EQ(second_start({"--launch", "X", "morvex://join/abcde-fghjk", "./a.mxpack"}, "second", cwd.path()), 0);
    for (auto& l : second_lines) EXPECT_NE(l.probe, "started") << "the second start opened a window";
    ASSERT_TRUE(first.wait_for([&] { return received(first).size() >= 3; }));
    auto ev = received(first);
    EXPECT_EQ(ev[0], (lib::Json{{"received", "cli-launch"}, {"payload", "X"}}));
    EXPECT_EQ(ev[1], (lib::Json{{"received", "open-share"}, {"payload", "ABCDEFGHJK"}}));
    EXPECT_EQ(ev[2], (lib::Json{{"received", "open-mxpack"}, {"payload", (cwd.path() / "a.mxpack").string()}}));
    EXPECT_TRUE(first.wait_probe("window-shown"));
    // The first start's pending launch is untouched by the second.
    EXPECT_TRUE(first.alive());
}

TEST_F(ShellWindow, FirstStartHandsPackAndLinkOverAfterThePageLoaded) {
    Proc first(user, program("morvex-fixture"), {"./b.mxpack", "morvex://join/abcde-fghjk/"}, "first");
    ASSERT_TRUE(first.wait_for([&] { return received(first).size() >= 2; })) << first.output();
    auto ev = received(first);
    EXPECT_EQ(ev[0], (lib::Json{{"received", "open-mxpack"}, {"payload", "./b.mxpack"}}));
    EXPECT_EQ(ev[1], (lib::Json{{"received", "open-share"}, {"payload", "ABCDEFGHJK"}}));
    long long loaded = 0, sent = 0;
    for (auto& l : first.lines()) {
        if (l.probe == "page-loaded" && !loaded) loaded = l.ms;
        if (l.probe == "event" && l.data["event"] == "open-mxpack") sent = l.ms;
    }
    EXPECT_GE(sent - loaded, 590);
}

TEST_F(ShellWindow, CloseHidesWhileAGameRunsAndQuitEndsWithZero) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__fake_game__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("fakeGame"));

    ASSERT_EQ(second_start({"--launch", "__close__"}, "s2"), 0);
    ASSERT_TRUE(first.wait_probe("window-hidden")) << first.output();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(first.alive());

    // A second start brings the hidden window back.
    ASSERT_EQ(second_start({}, "s3"), 0);
    EXPECT_TRUE(first.wait_for([&] {
        int shown = 0;
        for (auto& l : first.lines()) shown += l.probe == "window-shown";
        return shown >= 4;  // one per second start
    }));

    ASSERT_EQ(second_start({"--launch", "__quit__"}, "s4"), 0);
    EXPECT_EQ(first.wait_exit(10s), 0) << first.output();
}

TEST_F(ShellWindow, CloseWithNothingRunningEndsTheProgram) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__close__"}, "s1"), 0);
    EXPECT_EQ(first.wait_exit(10s), 0) << first.output();
    EXPECT_TRUE(first.wait_probe("window-closed", 1s));
}

TEST_F(ShellWindow, OtherOriginsNeverLoadAndWebLinksGoToTheBrowser) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__navigate__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("stillHere")) << first.output();
    EXPECT_EQ(first.report_with("stillHere").value()["stillHere"], "morvex-app://localhost/index.html");
    ASSERT_TRUE(first.wait_for([&] { return kit::read_file(user.opened()).find("mailto:") != std::string::npos; }, 5s));
    EXPECT_EQ(kit::read_file(user.opened()), "https://example.invalid/elsewhere\nmailto:someone@example.invalid\n");
    int loads = 0;
    for (auto& l : first.lines()) loads += l.probe == "page-loaded";
    EXPECT_EQ(loads, 1);
}

TEST_F(ShellWindow, RegistersTheSchemeWithTheDesktop) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_probe("started")) << first.output();
    auto entry = kit::read_file(user.home() / ".local/share/applications/dev.morvex.launcher.desktop");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/morvex;application/x-morvex-pack;"), std::string::npos) << entry;
    EXPECT_NE(entry.find("morvex-fixture\" %u"), std::string::npos) << entry;
}

TEST_F(ShellWindow, TheProgramShowsTheFrontEndBuild) {
    Proc app(user, program("morvex"), {}, "app");
    ASSERT_TRUE(app.wait_probe("first-paint", 30s)) << app.output();
    std::this_thread::sleep_for(1500ms);
    auto rgb = screenshot(user.dir.path(), 1200, 780);
    ASSERT_FALSE(rgb.empty());
    // Painted by the page: not white, not only the window's background colour.
    EXPECT_LT(share_of(rgb, [](int r, int g, int b) { return r > 250 && g > 250 && b > 250; }), 0.5);
    EXPECT_GT(share_of(rgb, [](int r, int g, int b) { return !(r == 8 && g == 6 && b == 8); }), 0.01);
    int loads = 0;
    for (auto& l : app.lines()) loads += l.probe == "page-loaded";
    EXPECT_EQ(loads, 1);
}

}  // namespace
