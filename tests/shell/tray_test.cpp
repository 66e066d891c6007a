// The tray icon as the desktop sees it: a StatusNotifier item on the session bus with its menu.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "lib/datetime.hpp"
#include "records/records.hpp"
#include "shell_kit.hpp"

namespace {

using namespace shellkit;

constexpr const char* kItem = "/org/ayatana/NotificationItem/dev_morvex_launcher";

// The bus name under which the program published its tray item.
std::optional<std::string> tray_owner(const SessionBus& bus) {
    auto names = bus.gdbus("call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.ListNames");
    if (!names) return std::nullopt;
    std::regex unique("':[0-9]+\\.[0-9]+'");
    for (std::sregex_iterator it(names->begin(), names->end(), unique), end; it != end; ++it) {
        std::string name = it->str().substr(1, it->str().size() - 2);
        if (bus.gdbus("introspect --session --dest " + name + " --object-path " + kItem + "/Menu"))
            if (auto title = bus.gdbus("call --session --dest " + name + " --object-path " + kItem +
                                       " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title"))
                return name;
    }
    return std::nullopt;
}

std::optional<std::string> item_id(const std::string& layout, const std::string& label) {
    std::smatch m;
    std::regex re("\\((\\d+), \\{[^}]*'label': <'" + label + "'>");
    if (std::regex_search(layout, m, re)) return m[1].str();
    return std::nullopt;
}

TEST(Tray, ShowAndQuitFromTheTrayMenu) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    SessionBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
    User user;
    Proc app(user, program("morvex-fixture"), {}, "first", std::nullopt,
             {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(app.wait_report("ready")) << app.output();

    std::optional<std::string> owner;
    ASSERT_TRUE(app.wait_for([&] { return bool(owner = tray_owner(bus)); }, 10s));
    auto title = bus.gdbus("call --session --dest " + *owner + " --object-path " + kItem +
                           " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title");
    ASSERT_TRUE(title);
    EXPECT_NE(title->find("'Morvex Launcher'"), std::string::npos) << *title;

    auto layout = bus.gdbus("call --session --dest " + *owner + " --object-path " + kItem +
                            "/Menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
    ASSERT_TRUE(layout);
    auto show = item_id(*layout, "Show Morvex");
    auto quit = item_id(*layout, "Quit Morvex");
    ASSERT_TRUE(show && quit) << *layout;
    EXPECT_LT(layout->find("Show Morvex"), layout->find("Quit Morvex"));  // "Show" comes first

    // A running game: closing hides the window; "Show Morvex" brings it back.
    Proc s1(user, program("morvex-fixture"), {"--launch", "__fake_game__"}, "s1");
    ASSERT_EQ(s1.wait_exit(15s), 0);
    ASSERT_TRUE(app.wait_report("fakeGame"));
    Proc s2(user, program("morvex-fixture"), {"--launch", "__close__"}, "s2");
    ASSERT_EQ(s2.wait_exit(15s), 0);
    ASSERT_TRUE(app.wait_probe("window-hidden"));
    auto shown_before = [&] {
        int n = 0;
        for (auto& l : app.lines()) n += l.probe == "window-shown";
        return n;
    }();
    ASSERT_TRUE(bus.gdbus("call --session --dest " + *owner + " --object-path " + kItem +
                          "/Menu --method com.canonical.dbusmenu.Event " + *show + " clicked '<0>' 0"));
    EXPECT_TRUE(app.wait_for([&] {
        int n = 0;
        for (auto& l : app.lines()) n += l.probe == "window-shown";
        return n > shown_before;
    }, 5s));

    // "Quit Morvex" ends the program with 0, game or not.
    // The program may be gone before its answer to the click leaves, so only the exit counts.
    (void)bus.gdbus("call --session --dest " + *owner + " --object-path " + kItem +
                    "/Menu --method com.canonical.dbusmenu.Event " + *quit + " clicked '<0>' 0");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.output();
}

// Without a StatusNotifier host the library would fall back to an icon of its own, whose code reads
// past a heap block; the item stays on the bus instead, and reaches each host that appears.
TEST(Tray, LivesWithoutAHostAndWithAHostThatComesAndGoes) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    SessionBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
    User user;
    std::vector<std::pair<std::string, std::string>> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    Proc app(user, program("morvex-fixture"), {}, "first", std::nullopt, env);
    ASSERT_TRUE(app.wait_report("ready")) << app.output();
    std::optional<std::string> owner;
    ASSERT_TRUE(app.wait_for([&] { return bool(owner = tray_owner(bus)); }, 10s));
    std::this_thread::sleep_for(1500ms);  // well past the library's wait before it falls back
    ASSERT_TRUE(app.alive()) << app.output();

    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        auto name = "watcher" + std::to_string(visit);
        {
            Proc watcher(user, program("morvex-test-sni-watcher"), {}, name, std::nullopt, env);
            auto registered = [&] { return kit::read_file(user.dir / (name + ".out")).find("registered " + *owner) != std::string::npos; };
            EXPECT_TRUE(app.wait_for(registered, 10s)) << kit::read_file(user.dir / (name + ".out"));
        }  // the host goes away
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(app.alive()) << app.output();
        EXPECT_EQ(tray_owner(bus), owner);
    }
}

// A launch installing its game from a host that never answers, then "Quit Morvex": the quit
// cancels the launch too (it answers to no task of the page's) and ends without waiting out its bound.
TEST(Tray, QuitCancelsALaunchBeingPrepared) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    SessionBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
    User user;
    kit::FakeServer host;
    std::atomic<bool> asked{false}, release{false};
    host.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        asked = true;
        for (int i = 0; i < 1500 && !release; ++i) std::this_thread::sleep_for(20ms);
        res.status = 404;
    });
    host.start();
    std::vector<std::pair<std::string, std::string>> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    for (const char* name : {"VERSION_MANIFEST", "GAME_DOWNLOADS", "LIBRARIES", "RESOURCES"})
        env.emplace_back(std::string("MORVEX_") + name + "_URL", host.url());
    records::Instance inst;
    inst.id = "quit-launch";
    inst.name = "Quit Launch";
    inst.minecraftVersion = "1.20.1";
    inst.createdAt = lib::DateTime::now();
    records::LaunchOptions opts;
    opts.instance = inst;
    opts.auth = {"Alex", "8667ba71-b85a-4004-af54-457a9734eed7", "0", ""};
    const std::string args = lib::compact(lib::Json{{"opts", lib::write(opts)}});

    Proc app(user, program("morvex-fixture"), {}, "app", std::nullopt, env);
    ASSERT_TRUE(app.wait_report("ready")) << app.output();
    std::optional<std::string> owner;
    ASSERT_TRUE(app.wait_for([&] { return bool(owner = tray_owner(bus)); }, 10s));
    auto layout = bus.gdbus("call --session --dest " + *owner + " --object-path " + kItem +
                            "/Menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
    ASSERT_TRUE(layout);
    auto quit = item_id(*layout, "Quit Morvex");
    ASSERT_TRUE(quit) << *layout;
    Proc launch(user, program("morvex-fixture"), {"--launch", "__launch__" + args}, "launch", std::nullopt, env);
    ASSERT_EQ(launch.wait_exit(15s), 0);
    ASSERT_TRUE(app.wait_for([&] { return asked.load(); })) << app.output();

    auto asked_at = std::chrono::steady_clock::now();
    (void)bus.gdbus("call --session --dest " + *owner + " --object-path " + kItem +
                    "/Menu --method com.canonical.dbusmenu.Event " + *quit + " clicked '<0>' 0");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 10s);
    // The launch ended before the process did: none was cut off at the quit's bound.
    EXPECT_EQ(app.output().find("ending with a command still running"), std::string::npos) << app.output();
    // The launch answered before the process ended (the page may be gone by then: the shell's own
    // record of the reply tells), and its answer is the cancel.
    std::optional<long long> call;
    std::optional<lib::Json> reply;
    for (const auto& l : app.lines()) {
        if (l.probe == "invoke" && l.data.value("cmd", std::string()) == "cmd_launch_instance") call = l.data.value("id", -1LL);
        if (call && l.probe == "reply" && l.data.value("id", -2LL) == *call) reply = l.data;
    }
    ASSERT_TRUE(call) << app.output();
    ASSERT_TRUE(reply) << "the launch never answered: " << app.output();
    EXPECT_FALSE(reply->value("ok", true)) << *reply;
    EXPECT_EQ((*reply)["value"], "cancelled") << *reply;
    release = true;
}

}  // namespace
