// The real program under Xvfb: the window, the page bridge, events, second starts, closing and
// quitting. The fixture build of the program serves tests/fixtures/shell/page, whose script drives
// the bridge as the front end does and reports through the shell's test probe.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <set>

#include "lib/app.hpp"
#include "paths/paths.hpp"
#include "shell/config.hpp"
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
    // Arguments that are not an object decode as an empty one: no required key, no failure.
    auto shapes = first.report_with("shapes").value()["shapes"];
    ASSERT_EQ(shapes.size(), 3u) << shapes;
    EXPECT_EQ(shapes[0]["ok"], true) << shapes;
    EXPECT_EQ(shapes[1]["ok"], true) << shapes;
    EXPECT_EQ(shapes[2]["ok"], false) << shapes;
    EXPECT_TRUE(shapes[2]["v"].get<std::string>().starts_with("invalid args `")) << shapes;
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

    // The one window: 1200 x 780, titled "Morvex", placed by the system (here at the origin).
    std::string geo_cmd = "DISPLAY=" + Xvfb::get().display() +
                          " xdotool search --name '^Morvex$' getwindowgeometry --shell 2>/dev/null";
    std::string geo;
    if (FILE* f = ::popen(geo_cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) geo += buf;
        ::pclose(f);
    }
    EXPECT_NE(geo.find("WIDTH=1200\n"), std::string::npos) << geo;
    EXPECT_NE(geo.find("HEIGHT=780\n"), std::string::npos) << geo;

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

TEST_F(ShellWindow, CloseHidesWhileAGameRuns) {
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
        bool hidden = false;
        for (auto& l : first.lines()) {
            if (l.probe == "window-hidden") hidden = true;
            if (hidden && l.probe == "window-shown") return true;
        }
        return false;
    }));
    EXPECT_TRUE(first.alive());
}

TEST_F(ShellWindow, CloseWithNothingRunningEndsTheProgram) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__close__"}, "s1"), 0);
    EXPECT_EQ(first.wait_exit(10s), 0) << first.output();
    EXPECT_TRUE(first.wait_probe("window-closed", kit::hang_bound()));
}

TEST_F(ShellWindow, OtherOriginsNeverLoadAndWebLinksGoToTheBrowser) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__navigate__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("stillHere")) << first.output();
    EXPECT_EQ(first.report_with("stillHere").value()["stillHere"], "morvex-app://localhost/index.html");
    ASSERT_TRUE(first.wait_for([&] { return kit::read_file(user.opened()).find("mailto:") != std::string::npos; }, kit::hang_bound()));
    EXPECT_EQ(kit::read_file(user.opened()), "https://example.invalid/elsewhere\nmailto:someone@example.invalid\n");
    int loads = 0;
    for (auto& l : first.lines()) loads += l.probe == "page-loaded";
    EXPECT_EQ(loads, 1);

    // A click on a link meant for a new window opens it in the browser, not in the shell.
    std::string click = "DISPLAY=" + Xvfb::get().display() + " xdotool mousemove 100 375 click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(first.wait_for([&] { return kit::read_file(user.opened()).find("new-window") != std::string::npos; }, kit::hang_bound()))
        << kit::read_file(user.opened());
}

TEST_F(ShellWindow, MainFrameLeavingTheAppIsBroughtBack) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__blank__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_for([&] {
        int ready = 0;
        for (auto& r : first.reports()) ready += r.is_object() && r.contains("ready");
        return ready >= 2;
    })) << first.output();
    bool refused = false;
    for (auto& l : first.lines())
        if (l.probe == "navigation-refused" && l.data["uri"] == "about:blank") refused = true;
    EXPECT_TRUE(refused);
    for (auto& l : first.lines()) {
        if (l.probe == "page-loaded") {
            EXPECT_EQ(l.data, "morvex-app://localhost/index.html");
        }
    }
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
    // Painted by the page: not white, and more than the window's background colour (the page may
    // show its splash for a moment first).
    std::vector<unsigned char> rgb;
    auto painted = [&] {
        rgb = screenshot(user.dir.path(), 1200, 780);
        return share_of(rgb, [](int r, int g, int b) { return !(r == 8 && g == 6 && b == 8); }) > 0.05;
    };
    EXPECT_TRUE(app.wait_for(painted, 15s));
    ASSERT_FALSE(rgb.empty());
    EXPECT_LT(share_of(rgb, [](int r, int g, int b) { return r > 250 && g > 250 && b > 250; }), 0.5);
    int loads = 0;
    for (auto& l : app.lines()) loads += l.probe == "page-loaded";
    EXPECT_EQ(loads, 1);
}

}  // namespace

namespace {

using namespace shellkit;

class ShellServices : public testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    }
    std::optional<int> second_start(std::vector<std::string> args, const std::string& name) {
        Proc p(user, program("morvex-fixture"), std::move(args), name);
        return p.wait_exit(15s);
    }
    User user;
};

TEST_F(ShellServices, ClipboardRoundTrip) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__clipboard__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("clipboard"));
    auto c = first.report_with("clipboard").value()["clipboard"];
    EXPECT_EQ(c["written"], (lib::Json{{"ok", true}, {"v", nullptr}}));
    EXPECT_EQ(c["read"], (lib::Json{{"ok", true}, {"v", "morvex clip ✓"}}));
}

TEST_F(ShellServices, CloseGuardRefusesTheClose) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__guard__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("guarded"));
    EXPECT_TRUE(first.wait_probe("close-refused", kit::hang_bound()));
    EXPECT_TRUE(first.alive());
}

// The program's web processes.
std::vector<pid_t> web_processes(pid_t root) {
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (auto& e : fs::directory_iterator("/proc")) {
            if (!std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0]))) continue;
            std::string stat = kit::read_file(e.path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == tree[i]) tree.push_back(std::stoi(e.path().filename().string()));
        }
    std::vector<pid_t> web;
    for (pid_t p : tree)
        if (kit::read_file(fs::path("/proc") / std::to_string(p) / "comm").starts_with("WebKitWeb")) web.push_back(p);
    return web;
}

// The page's processes' private memory in MB, as the engine counts it: the dirty pages of
// anonymous mappings, the heap and the stacks.
long private_mb(pid_t root) {
    long kb = 0;
    for (pid_t p : web_processes(root)) {
        std::istringstream smaps(kit::read_file(fs::path("/proc") / std::to_string(p) / "smaps"));
        bool anonymous = false;
        for (std::string line; std::getline(smaps, line);) {
            if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
                std::istringstream f(line);
                std::string range, perms, offset, dev, inode, path;
                f >> range >> perms >> offset >> dev >> inode >> path;
                anonymous = path.empty() || path == "[heap]" || path.starts_with("[stack");
            } else if (anonymous && line.starts_with("Private_Dirty:")) {
                kb += std::stol(line.substr(14));
            }
        }
    }
    return kb / 1024;
}

TEST_F(ShellServices, PageGivesBackMemoryItNoLongerUses) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    std::this_thread::sleep_for(2s);
    long before = private_mb(first.pid());
    ASSERT_GT(before, 0);
    ASSERT_EQ(second_start({"--launch", "__garbage__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("garbage")) << first.output();
    long full = private_mb(first.pid());
    // The garbage is ~800 MB. A collection comes by itself and leaves ~150 MB in use, but what it
    // frees stayed with the allocator (~90 MB more, for good) until a release trims it.
    EXPECT_TRUE(first.wait_for([&] { return private_mb(first.pid()) < before + 200; }, 25s))
        << before << " MB before, " << full << " MB with the garbage, " << private_mb(first.pid()) << " MB now";
}

// The page's process loads the extension the program wrote out into a folder of its build; a
// damaged copy is written again, and the folders of other builds and a partial copy that a killed
// start left go.
TEST_F(ShellServices, PageProcessLoadsTheExtensionOfThisBuild) {
    const fs::path root = user.home() / ".cache" / std::string(lib::kIdentifier) / "page-extension";
    fs::create_directories(root / "0123456789abcdef");
    kit::write_file(root / "0123456789abcdef" / "morvex-page-memory.so", "an older build");
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "after the copy was damaged");
        Proc first(user, program("morvex-fixture"), {}, "first" + std::to_string(start));
        ASSERT_TRUE(first.wait_report("ready")) << first.output();
        std::vector<pid_t> web;
        ASSERT_TRUE(first.wait_for([&] { return !(web = web_processes(first.pid())).empty(); }, kit::hang_bound()));
        std::string loaded;
        std::istringstream maps(kit::read_file(fs::path("/proc") / std::to_string(web.front()) / "maps"));
        for (std::string line; std::getline(maps, line);)
            if (auto at = line.find(root.string()); at != std::string::npos) loaded = line.substr(at);
        std::vector<fs::path> builds;
        for (const auto& e : fs::directory_iterator(root)) builds.push_back(e.path());
        ASSERT_EQ(builds.size(), 1u);
        EXPECT_EQ(loaded, (builds.front() / "morvex-page-memory.so").string());
        EXPECT_NE(builds.front().filename(), "0123456789abcdef");
        const fs::path partial = builds.front() / (std::string(paths::kPartialPrefix) + "morvex-page-memory.so.999999999-0");
        EXPECT_FALSE(fs::exists(partial));
        kit::write_file(builds.front() / "morvex-page-memory.so", "damaged");
        kit::write_file(partial, "cut short");
    }
}

// The files the page's first process has mapped whose path holds `part`.
std::set<std::string> mapped_with(Proc& app, const std::string& part) {
    std::vector<pid_t> web;
    if (!app.wait_for([&] { return !(web = web_processes(app.pid())).empty(); }, 5s)) return {"no page process"};
    std::set<std::string> out;
    std::istringstream maps(kit::read_file(fs::path("/proc") / std::to_string(web.front()) / "maps"));
    for (std::string line; std::getline(maps, line);)
        if (auto at = line.find('/'); at != std::string::npos && line.find(part, at) != std::string::npos) out.insert(line.substr(at));
    return out;
}

// Nothing but the program's own copy is loaded from the extension's folder: a library planted
// beside it is not, and a build folder replaced by a link to a folder anyone can write in is not
// followed (nothing written there, nothing loaded from there).
TEST_F(ShellServices, PageProcessLoadsNoOtherLibraryFromTheExtensionsPlace) {
    const fs::path root = user.home() / ".cache" / std::string(lib::kIdentifier) / "page-extension";
    const fs::path anyone = user.dir.path() / "anyone";
    fs::path build;
    {
        Proc first(user, program("morvex-fixture"), {}, "first");
        ASSERT_TRUE(first.wait_report("ready")) << first.output();
        ASSERT_EQ(mapped_with(first, root.string()).size(), 1u);
        build = fs::directory_iterator(root)->path();
    }
    const fs::path own = build / "morvex-page-memory.so";
    enum class Plant { beside, linked_folder };
    for (Plant plant : {Plant::beside, Plant::linked_folder}) {
        SCOPED_TRACE(plant == Plant::beside ? "a library beside the copy" : "the build folder a link");
        if (plant == Plant::beside) {
            fs::copy_file(own, build / "planted.so");
        } else {
            // the folder's own files, a real library among them, moved where anyone can write
            fs::create_directories(anyone);
            fs::permissions(anyone, fs::perms(0777));
            fs::copy_file(own, anyone / "morvex-page-memory.so");
            fs::copy_file(own, anyone / "planted.so");
            fs::remove_all(build);
            fs::create_directory_symlink(anyone, build);
        }
        Proc app(user, program("morvex-fixture"), {}, plant == Plant::beside ? "beside" : "linked");
        ASSERT_TRUE(app.wait_report("ready")) << app.output();
        EXPECT_EQ(mapped_with(app, root.string()), std::set<std::string>{own.string()});
        EXPECT_EQ(mapped_with(app, "planted.so"), std::set<std::string>{});
        EXPECT_EQ(mapped_with(app, anyone.string()), std::set<std::string>{});
        EXPECT_FALSE(fs::is_symlink(build));
        EXPECT_FALSE(fs::exists(build / "planted.so"));
    }
}

// What a page kept busy for a few seconds drew and dropped goes back within seconds, not when the
// engine's own check comes round next (once a minute), nor only once the page is past its limit.
TEST_F(ShellServices, BusyPageGivesBackWhatItDroppedWithinSeconds) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    std::this_thread::sleep_for(3s);
    long before = private_mb(first.pid());
    ASSERT_GT(before, 0);
    ASSERT_EQ(second_start({"--launch", "__churn__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("churned", 20s)) << first.output();
    long busy = private_mb(first.pid());
    EXPECT_TRUE(first.wait_for([&] { return private_mb(first.pid()) < before + 20; }, 20s))
        << before << " MB before, " << busy << " MB when the page was done, " << private_mb(first.pid()) << " MB now";
}

// A page of thousands of elements keeps its styles and compiled code while its window is in front,
// where rebuilding them would hold up the next change by hundreds of ms; it still gives back what
// a collection frees, and the rest once the window is put away.
TEST_F(ShellServices, LargePageKeepsItsStylesWhileInFrontAndGivesThemBackOnceAway) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(second_start({"--launch", "__churn_keep__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("churned", 20s)) << first.output();
    long busy = private_mb(first.pid());
    std::this_thread::sleep_for(9s);
    long front = private_mb(first.pid());
    EXPECT_LT(front, busy) << "a quiet page in front gave nothing back";
    ASSERT_EQ(second_start({"--launch", "__hide__"}, "s2"), 0);
    ASSERT_TRUE(first.wait_report("hide")) << first.output();
    // the full release frees what the page's styles held of its busy seconds
    EXPECT_TRUE(first.wait_for([&] { return private_mb(first.pid()) < front - 50; }, 20s))
        << busy << " MB when the page was done, " << front << " MB quiet in front, " << private_mb(first.pid()) << " MB now";
}

// A large page that turns small (the instance list, then Settings opened from it) still keeps its
// styles and code while in front: a quiet moment on the small page would otherwise make the way
// back rebuild the large one's. Hiding the window gives them back.
TEST_F(ShellServices, PageThatWasLargeKeepsItsStylesInFrontOnceSmall) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(second_start({"--launch", "__churn_keep__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("churned", 20s)) << first.output();
    // a check or two sees the page large
    std::this_thread::sleep_for(7s);
    ASSERT_EQ(second_start({"--launch", "__shrink__"}, "s2"), 0);
    ASSERT_TRUE(first.wait_report("shrunk")) << first.output();
    long small = private_mb(first.pid());
    std::this_thread::sleep_for(9s);
    long front = private_mb(first.pid());
    ASSERT_EQ(second_start({"--launch", "__hide__"}, "s3"), 0);
    ASSERT_TRUE(first.wait_report("hide")) << first.output();
    EXPECT_TRUE(first.wait_for([&] { return private_mb(first.pid()) < front - 30; }, 20s))
        << small << " MB when the page shrank, " << front << " MB quiet in front, " << private_mb(first.pid()) << " MB now";
}

// A list that mounts only the lines in view (the instance list) counts with the elements it holds
// back: while in front, a quiet moment keeps its styles and compiled code, which the next change
// would otherwise rebuild; hiding the window gives them back.
TEST_F(ShellServices, ListHoldingElementsBackKeepsItsStylesWhileInFront) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(second_start({"--launch", "__churn_held__"}, "s1"), 0);
    ASSERT_TRUE(first.wait_report("churned", 20s)) << first.output();
    long busy = private_mb(first.pid());
    std::this_thread::sleep_for(9s);
    long front = private_mb(first.pid());
    ASSERT_EQ(second_start({"--launch", "__hide__"}, "s2"), 0);
    ASSERT_TRUE(first.wait_report("hide")) << first.output();
    EXPECT_TRUE(first.wait_for([&] { return private_mb(first.pid()) < front - 30; }, 20s))
        << busy << " MB when the page was done, " << front << " MB quiet in front, " << private_mb(first.pid()) << " MB now";
}

// The page's processes run with the program's engine and allocator settings, and a value the user
// set in the environment wins over the program's.
TEST_F(ShellServices, PageProcessRunsWithTheScriptEngineSettings) {
    const std::string users = shell::kPageEnvironment[0].name;
    for (bool user_set : {false, true}) {
        std::vector<std::pair<std::string, std::string>> env;
        if (user_set) env.emplace_back(users, "user's");
        Proc first(user, program("morvex-fixture"), {}, "first", std::nullopt, env);
        ASSERT_TRUE(first.wait_report("ready")) << first.output();
        std::vector<pid_t> web;
        ASSERT_TRUE(first.wait_for([&] { return !(web = web_processes(first.pid())).empty(); }, kit::hang_bound()));
        std::string block = kit::read_file(fs::path("/proc") / std::to_string(web.front()) / "environ");
        std::map<std::string, std::string> vars;
        for (size_t at = 0; at < block.size();) {
            auto end = std::min(block.find('\0', at), block.size());
            std::string kv = block.substr(at, end - at);
            if (auto eq = kv.find('='); eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
            at = end + 1;
        }
        for (const auto& e : shell::kPageEnvironment)
            EXPECT_EQ(vars[e.name], user_set && e.name == users ? "user's" : e.value) << e.name << " user set: " << user_set;
    }
}

TEST_F(ShellServices, RestartStartsTheProgramAgain) {
    Proc first(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_EQ(second_start({"--launch", "__restart__"}, "s1"), 0);
    // The same process runs the program anew: a second start-up and page load, still one instance.
    ASSERT_TRUE(first.wait_for([&] {
        int started = 0;
        for (auto& l : first.lines()) started += l.probe == "started";
        return started >= 2;
    })) << first.output();
    ASSERT_TRUE(first.wait_for([&] {
        int ready = 0;
        for (auto& r : first.reports()) ready += r.is_object() && r.contains("ready");
        return ready >= 2;
    }));
    EXPECT_EQ(second_start({}, "s2"), 0);  // the restarted program took the single-instance lock again
}

}  // namespace

namespace {

using namespace shellkit;

std::vector<lib::Json> drag_events(const Proc& p) {
    std::vector<lib::Json> out;
    for (auto& r : p.reports())
        if (r.is_object() && r.value("received", std::string()) == "window:drag-drop") out.push_back(r["payload"]);
    return out;
}

// Drags `file` from the test's drag source onto the launcher's window and releases it at (x, y);
// the page's drag events then end with the drop there.
void drop_file(Proc& app, const User& user, const fs::path& file, int x, int y) {
    Proc source(user, program("morvex-test-drag-source"), {file.string()}, "source");
    std::this_thread::sleep_for(1500ms);
    // Press on the source, drag over the launcher's window, release there.
    std::string xdo = "DISPLAY=" + Xvfb::get().display() + " xdotool ";
    auto run = [&](const std::string& args) { return std::system((xdo + args).c_str()); };
    ASSERT_EQ(run("mousemove 1300 900"), 0);
    std::this_thread::sleep_for(200ms);
    run("mousedown 1");
    for (auto [px, py] : {std::pair{1290, 890}, {1270, 870}, {1200, 800}, {900, 600}, {x + 10, y + 5}, {x, y}}) {
        run(fmt::format("mousemove {} {}", px, py));
        std::this_thread::sleep_for(150ms);
    }
    std::this_thread::sleep_for(300ms);
    run("mouseup 1");
    ASSERT_TRUE(app.wait_for([&] {
        auto ev = drag_events(app);
        return !ev.empty() && ev.back()["type"] == "drop";
    }, 10s)) << app.output();
    auto ev = drag_events(app);
    EXPECT_EQ(ev.front()["type"], "enter");
    EXPECT_EQ(ev.front()["paths"], lib::Json::array({file.string()}));
    EXPECT_EQ(ev.back(), (lib::Json{{"type", "drop"}, {"paths", {file.string()}}, {"position", {{"x", x}, {"y", y}}}}));
    for (auto& e : ev) EXPECT_NE(e["type"], "leave") << lib::compact(lib::Json(ev));
    std::this_thread::sleep_for(300ms);
    int loads = 0;
    for (auto& l : app.lines()) loads += l.probe == "page-loaded";
    EXPECT_EQ(loads, 1);  // the window still shows the app, not the file
}

TEST(ShellDragDrop, DroppedFilesReachThePageAndNeverNavigate) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    User user;
    auto file = user.dir / "my pack.mxpack";
    kit::write_file(file, "pack");
    Proc app(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(app.wait_report("ready")) << app.output();
    drop_file(app, user, file, 590, 395);
}

}  // namespace

namespace {

using namespace shellkit;

// Types into the dialog window titled `title` once it is there.
int drive_dialog(const std::string& title, const std::string& keys) {
    std::string x = "DISPLAY=" + Xvfb::get().display() + " xdotool ";
    // A window is found as soon as it exists; focusing it before it is mapped fails, so only a
    // visible one is taken, and a focus that still loses that race is tried again.
    std::string find = "DISPLAY=" + Xvfb::get().display() + " timeout 15 xdotool search --sync --onlyvisible --name '" +
                       title + "' windowfocus --sync 2>/dev/null";
    auto until = std::chrono::steady_clock::now() + 15s;
    while (std::system(find.c_str()) != 0) {
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(200ms);
    }
    std::this_thread::sleep_for(300ms);
    return std::system((x + keys).c_str());
}

bool dialog_shown(const std::string& title) {
    std::string cmd = "DISPLAY=" + Xvfb::get().display() + " xdotool search --onlyvisible --name '" + title + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(ShellDialogs, OpenAnswersThePickedFileAndCancelAnswersNull) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    User user;
    auto file = user.dir / "pick.mxpack";
    kit::write_file(file, "pack");
    Proc app(user, program("morvex-fixture"), {}, "first");
    ASSERT_TRUE(app.wait_report("ready")) << app.output();

    Proc s1(user, program("morvex-fixture"), {"--launch", "__open__"}, "s1");
    ASSERT_EQ(s1.wait_exit(15s), 0);
    // On a loaded machine the entry's completion can take a Return or mangle the typed path;
    // type it again while the dialog is still there.
    std::string type_path = "key ctrl+l sleep 0.3 key ctrl+a type --delay 10 '" + file.string() + "'";
    bool answered = false;
    for (int i = 0; i < 3 && !answered; ++i) {
        if (i > 0 && (app.report_with("open") || !dialog_shown("Pick a pack"))) break;
        ASSERT_EQ(drive_dialog("Pick a pack", type_path), 0);
        std::this_thread::sleep_for(600ms);
        ASSERT_EQ(drive_dialog("Pick a pack", "key Return"), 0);
        answered = app.wait_report("open", 4s);
    }
    ASSERT_TRUE(answered || app.wait_report("open", kit::hang_bound())) << app.output();
    EXPECT_EQ(app.report_with("open").value()["open"], (lib::Json{{"ok", true}, {"v", file.string()}}));

    Proc s2(user, program("morvex-fixture"), {"--launch", "__save__"}, "s2");
    ASSERT_EQ(s2.wait_exit(15s), 0);
    ASSERT_EQ(drive_dialog("Save the pack", "key Escape"), 0);
    ASSERT_TRUE(app.wait_report("save", 10s)) << app.output();
    EXPECT_EQ(app.report_with("save").value()["save"], (lib::Json{{"ok", true}, {"v", nullptr}}));
}

}  // namespace
