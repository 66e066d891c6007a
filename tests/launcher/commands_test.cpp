// The launch commands through the real dispatcher (morvex-invoke).
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "records/records.hpp"
#include "lib/datetime.hpp"

namespace {

using launcher_json = lib::Json;

std::vector<std::string> event_names(const kit::InvokeResult& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events())
        if (e["event"] != "launch:log") out.push_back(e["event"]);
    return out;
}

TEST(LaunchCommands, BadOptionsRegisterNothing) {
    kit::TempDir home;
    auto r = kit::invoke(home.path(), "cmd_launch_instance", R"({"opts":{}})");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("missing field `auth`"), std::string::npos) << r.out;
    EXPECT_TRUE(event_names(r).empty());
}

TEST(LaunchCommands, IdleStopListAndRestore) {
    kit::TempDir home;
    auto stop = kit::invoke(home.path(), "cmd_stop_instance", R"({"instanceId":"abc"})");
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_EQ(stop.out, "null");
    auto events = stop.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "launch:stopped");
    EXPECT_EQ(events[0]["payload"], "abc");
    auto list = kit::invoke(home.path(), "cmd_get_running_instances");
    EXPECT_EQ(list.out, "[]");
    auto restore = kit::invoke(home.path(), "cmd_restore_running_state");
    EXPECT_EQ(restore.out, "null");
}

TEST(LaunchCommands, LaunchRunsTheGameToItsEnd) {
    kit::TempDir home;
    fx::Mojang m;
    // A jar without the main class: the JVM starts and ends at once with a failure.
    fx::add_modern(m, fx::zip_bytes({{"readme.txt", "no game here"}}));
    records::Instance inst;
    inst.id = "cli-1";
    inst.name = "Cli";
    inst.minecraftVersion = "mod-1";
    inst.createdAt = lib::DateTime::now();
    records::LaunchOptions opts;
    opts.instance = inst;
    opts.auth = {"Alex", "8667ba71-b85a-4004-af54-457a9734eed7", "0", ""};
    records::JavaSettings java;
    java.javaPath = "/usr/bin/java";
    java.minMemoryMb = 64;
    java.maxMemoryMb = 128;
    opts.javaOverride = java;
    launcher_json args{{"opts", lib::write(opts)}};
    auto r = kit::invoke(home.path(), "cmd_launch_instance", args.dump(), {"--wait-event", "launch:stopped", "--timeout", "60"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    auto names = event_names(r);
    ASSERT_GE(names.size(), 3u) << r.err;
    EXPECT_EQ(names.front(), "launch:preparing");
    EXPECT_EQ(names[names.size() - 2], "launch:crashed");
    EXPECT_EQ(names.back(), "launch:stopped");
    bool saw_java_error = false;
    for (const auto& e : r.events())
        if (e["event"] == "launch:log" && e["payload"]["line"].get<std::string>().find("FakeGame") != std::string::npos)
            saw_java_error = true;
    EXPECT_TRUE(saw_java_error) << r.err;
}

}  // namespace
