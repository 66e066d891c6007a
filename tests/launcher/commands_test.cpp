// The launch commands through the real dispatcher (morvex-invoke).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "fixture.hpp"
#include "lib/digest.hpp"
#include "records/records.hpp"
#include "lib/datetime.hpp"
#include "launcher/launcher.hpp"
#include "launcher/process.hpp"
#include "paths/paths.hpp"

namespace {

namespace fs = std::filesystem;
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

// The arguments of cmd_launch_instance for an instance of the fixture's "mod-1", with the system Java.
launcher_json launch_args(const std::string& id, records::ModLoader loader = records::ModLoader::Vanilla,
                          std::optional<std::string> loader_version = std::nullopt) {
    records::Instance inst;
    inst.id = id;
    inst.name = id;
    inst.minecraftVersion = "mod-1";
    inst.loader = loader;
    inst.loaderVersion = std::move(loader_version);
    inst.createdAt = lib::DateTime::now();
    records::LaunchOptions opts;
    opts.instance = inst;
    opts.auth = {"Alex", "8667ba71-b85a-4004-af54-457a9734eed7", "0", ""};
    records::JavaSettings java;
    java.javaPath = "/usr/bin/java";
    java.minMemoryMb = 64;
    java.maxMemoryMb = 128;
    opts.javaOverride = java;
    return launcher_json{{"opts", lib::write(opts)}};
}

TEST(LaunchCommands, LaunchRunsTheGameToItsEnd) {
    kit::TempDir home;
    fx::Mojang m;
    fx::add_modern(m, fx::fake_game_jar());
    auto args = launch_args("cli-1");
    auto r = kit::invoke(home.path(), "cmd_launch_instance", args.dump(), {"--wait-event", "launch:stopped", "--timeout", "60"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "null");
    // The game ran to a clean end: started, its own output in the console, stopped, no crash.
    auto names = event_names(r);
    ASSERT_GE(names.size(), 3u) << r.err;
    EXPECT_EQ(names.front(), "launch:preparing");
    EXPECT_EQ(names[names.size() - 2], "launch:started");
    EXPECT_EQ(names.back(), "launch:stopped");
    bool saw_game = false;
    for (const auto& e : r.events())
        if (e["event"] == "launch:log" && e["payload"]["line"].get<std::string>().find("Setting user: Alex") != std::string::npos)
            saw_game = true;
    EXPECT_TRUE(saw_game) << r.err;
}

// A Fabric metadata service and Maven repository that serve the published 0.14.21 profile (its
// libraries name no digest) and a small jar with its ".sha1" at every library path.
struct FabricService {
    std::string jar = fx::zip_bytes({{"readme.txt", "a library"}});
    kit::FakeServer srv;
    FabricService() {
        std::string profile = kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/launcher/fabric-loader-0.14.21-1.20.1.json");
        srv.server.Get("/v2/versions/loader/mod-1/0.14.21/profile/json", [profile](const httplib::Request&, httplib::Response& res) {
            res.set_content(profile, "application/json");
        });
        srv.server.Get(R"(/.+\.jar)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(jar, "application/java-archive");
        });
        srv.server.Get(R"(/.+\.jar\.sha1)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(lib::sha1_hex(jar), "text/plain");
        });
        srv.start();
    }
};

TEST(LaunchCommands, AnInstalledFabricInstanceStartsOfflineAfterTheDataFolderMoved) {
    kit::TempDir home;
    fx::Mojang m;
    fx::add_modern(m, fx::fake_game_jar());
    std::optional<FabricService> fabric(std::in_place);
    auto args = launch_args("fab-1", records::ModLoader::Fabric, "0.14.21");
    const std::vector<std::string> wait{"--wait-event", "launch:stopped", "--timeout", "60"};
    auto online = kit::invoke(home.path(), "cmd_launch_instance", args.dump(), wait,
                              {{"MORVEX_FABRIC_META_URL", fabric->srv.url()}, {"MORVEX_FABRIC_MAVEN_URL", fabric->srv.url()}});
    ASSERT_EQ(online.exit_code, 0) << online.out << online.err;

    fs::path moved = home.path() / "elsewhere";
    auto move = kit::invoke(home.path(), "cmd_set_data_dir", launcher_json{{"path", moved.string()}}.dump());
    ASSERT_EQ(move.exit_code, 0) << move.out << move.err;
    ASSERT_TRUE(fs::is_directory(moved / "libraries/net/fabricmc/tiny-mappings-parser"));

    // Every host gone: the libraries' digests are known only from the record.
    fabric.reset();
    m.stop();
    auto offline = kit::invoke(home.path(), "cmd_launch_instance", args.dump(), wait,
                               {{"MORVEX_FABRIC_META_URL", "http://127.0.0.1:1"}, {"MORVEX_FABRIC_MAVEN_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(offline.exit_code, 0) << offline.out << offline.err;
    EXPECT_EQ(offline.out, "null");
    auto names = event_names(offline);
    EXPECT_NE(std::find(names.begin(), names.end(), "launch:started"), names.end()) << offline.err;
    // Still in the format today's and older readers take, keyed by the new folder.
    auto record = launcher_json::parse(kit::read_file(moved / "verified-files.json"));
    EXPECT_EQ(record.at("format"), 2);
    bool new_keys = false;
    for (const auto& [path, entry] : record.at("files").items()) {
        EXPECT_TRUE(path.starts_with(moved.string() + "/")) << path;
        new_keys = new_keys || path.find("tiny-mappings-parser-0.3.0+build.17.jar") != std::string::npos;
    }
    EXPECT_TRUE(new_keys);
}

std::size_t count_of(const kit::InvokeResult& r, std::string_view event) {
    auto names = event_names(r);
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), event));
}

// The Java path of a launch: the system Java itself, a script that runs it as its child, or one
// that starts it in the background and ends.
std::string java_path(const fs::path& bin, std::string_view kind) {
    if (kind == "java") return "/usr/bin/java";
    fs::path script = bin / (std::string(kind) + "-java.sh");
    kit::write_file(script, kind == "wait" ? "#!/bin/sh\n/usr/bin/java \"$@\"\n" : "#!/bin/sh\n/usr/bin/java \"$@\" &\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

bool runs_java(int pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "java";
}

template <class F>
bool eventually(F pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A wrapper game launched by one process: a second one lists it, a third stops it, and its end
// is recorded once, with its play time.
TEST(LaunchCommands, AGameAnotherProcessLaunchedIsListedStoppedAndRecordedOnce) {
    kit::TestApp t;  // only for the paths of its home
    fx::Mojang m;
    fx::add_modern(m, fx::fake_game_jar());
    kit::TempDir bin;
    auto created = kit::invoke(t.home(), "cmd_create_instance", R"({"req":{"name":"W","minecraftVersion":"mod-1","loader":"vanilla"}})");
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    const std::string id = launcher_json::parse(created.out).at("id");
    auto args = launch_args(id);
    args["opts"]["javaOverride"]["javaPath"] = java_path(bin.path(), "wait");
    fs::create_directories(paths::instance_game_dir(t.app, id));
    kit::write_file(paths::instance_game_dir(t.app, id) / "behaviour.txt", "exit=0 sleep=60000");
    const fs::path dir = fs::canonical(paths::instance_game_dir(t.app, id));

    kit::InvokeResult launched;
    std::thread a([&] {
        launched = kit::invoke(t.home(), "cmd_launch_instance", args.dump(), {"--wait-event", "launch:stopped", "--timeout", "60"});
    });
    bool up = eventually([&] {
        auto ps = fx::processes_in(dir);
        return fs::exists(launcher::marker_path(t.app, id)) && std::any_of(ps.begin(), ps.end(), runs_java);
    });
    if (!up) {
        a.join();
        FAIL() << launched.out << launched.err;
    }
    const auto members = fx::processes_in(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto listed = kit::invoke(t.home(), "cmd_get_running_instances");
    EXPECT_EQ(listed.out, launcher_json::array({id}).dump()) << listed.err;
    auto stop = kit::invoke(t.home(), "cmd_stop_instance", launcher_json{{"instanceId", id}}.dump());
    EXPECT_EQ(stop.out, "null") << stop.err;
    for (int p : members) EXPECT_FALSE(launcher::proc::start_time(p).has_value()) << "pid " << p << " lives on";
    a.join();
    EXPECT_EQ(launched.exit_code, 0) << launched.out << launched.err;
    EXPECT_EQ(count_of(launched, "launch:crashed"), 0u) << launched.err;

    auto list = launcher_json::parse(kit::invoke(t.home(), "cmd_list_instances").out);
    auto it = std::find_if(list.begin(), list.end(), [&](const launcher_json& i) { return i.at("id") == id; });
    ASSERT_NE(it, list.end());
    ASSERT_TRUE(it->contains("lastSession")) << it->dump();
    EXPECT_EQ(it->at("lastSession").at("crashed"), false);
    EXPECT_GE(it->at("playTimeSeconds").get<int>(), 1);
    EXPECT_EQ(it->at("playTimeSeconds"), it->at("lastSession").at("seconds")) << "recorded more than once";
}

// Three launcher processes beside one game: the one that launched it, a start of another (as the
// window restarted), and a third that launches again or stops it. Whatever the Java path runs,
// the marker holds, the game is stopped from anywhere and only a kill from outside is a crash.
TEST(LaunchCommands, AGameIsKnownToEveryLauncherProcess) {
    struct Case {
        const char* java;
        const char* end;  // "stop" from the third process, or "kill" -9 from outside
    } cases[] = {{"java", "stop"}, {"wait", "stop"}, {"fork", "stop"}, {"java", "kill"}, {"wait", "kill"}};
    for (auto [java, end] : cases) {
        SCOPED_TRACE(std::string(java) + " " + end);
        kit::TestApp t;  // only for the paths of its home
        fx::Mojang m;
        fx::add_modern(m, fx::fake_game_jar());
        kit::TempDir bin;
        const std::string id = "many-1";
        auto args = launch_args(id);
        args["opts"]["javaOverride"]["javaPath"] = java_path(bin.path(), java);
        fs::create_directories(paths::instance_game_dir(t.app, id));
        kit::write_file(paths::instance_game_dir(t.app, id) / "behaviour.txt", "exit=0 sleep=60000");
        const fs::path dir = fs::canonical(paths::instance_game_dir(t.app, id));
        const fs::path marker = launcher::marker_path(t.app, id);
        const std::vector<std::string> until_stopped{"--wait-event", "launch:stopped", "--timeout", "60"};

        kit::InvokeResult launched, attached;
        std::thread a([&] { launched = kit::invoke(t.home(), "cmd_launch_instance", args.dump(), until_stopped); });
        // The game runs, alone once a forking script has ended.
        const std::size_t alone = std::string_view(java) == "wait" ? 2 : 1;
        // The members are the listing that showed the game up: one read of /proc beside a full
        // run's churn may come back short.
        std::vector<int> members;
        bool up = eventually([&] {
            auto ps = fx::processes_in(dir);
            if (!fs::exists(marker) || ps.size() != alone || !std::any_of(ps.begin(), ps.end(), runs_java)) return false;
            members = std::move(ps);
            return true;
        });
        if (!up) {
            a.join();
            FAIL() << launched.out << launched.err;
        }
        const std::string marked = kit::read_file(marker);

        // Another start keeps the marker and kills nothing; a Java game it takes over.
        auto restore = kit::invoke(t.home(), "cmd_restore_running_state");
        EXPECT_EQ(restore.exit_code, 0) << restore.err;
        EXPECT_EQ(kit::read_file(marker), marked);
        // A member killed never comes back; a short read does.
        EXPECT_TRUE(eventually([&] { return fx::processes_in(dir) == members; }, std::chrono::seconds(5)))
            << "processes now " << ::testing::PrintToString(fx::processes_in(dir));
        std::thread b;
        if (std::string_view(java) == "java") {
            b = std::thread([&] { attached = kit::invoke(t.home(), "cmd_restore_running_state", "{}", until_stopped); });
            std::this_thread::sleep_for(std::chrono::seconds(2));  // its start found the game again
        }
        auto again = kit::invoke(t.home(), "cmd_launch_instance", args.dump());
        EXPECT_EQ(again.exit_code, 1);
        EXPECT_EQ(again.out, "The instance is already running.");

        if (std::string_view(end) == "stop") {
            auto stop = kit::invoke(t.home(), "cmd_stop_instance", lib::Json{{"instanceId", id}}.dump());
            EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
            EXPECT_EQ(stop.out, "null");
            EXPECT_EQ(count_of(stop, "launch:stopped"), 1u);
        } else {
            for (int p : members)
                if (runs_java(p)) ::kill(p, SIGKILL);
        }
        a.join();
        if (b.joinable()) b.join();
        EXPECT_TRUE(eventually([&] { return fx::processes_in(dir).empty(); }, std::chrono::seconds(10)));
        for (int p : members) EXPECT_FALSE(launcher::proc::start_time(p).has_value()) << "pid " << p << " lives on";

        EXPECT_EQ(launched.exit_code, 0) << launched.out << launched.err;
        EXPECT_EQ(count_of(launched, "launch:stopped"), 1u) << launched.err;
        if (std::string_view(end) == "stop") {
            EXPECT_EQ(count_of(launched, "launch:crashed"), 0u) << launched.err;
        } else {
            bool crashed = false;
            for (const auto& e : launched.events())
                if (e["event"] == "launch:crashed") crashed = e["payload"]["exitCode"] == 137;
            EXPECT_TRUE(crashed) << launched.err;
        }
        if (std::string_view(java) == "java") {
            EXPECT_EQ(attached.exit_code, 0) << attached.err;
            EXPECT_EQ(count_of(attached, "launch:stopped"), 1u) << attached.err;
            // The keeper tells the process that found the game again how it ended: a kill from
            // outside is a crash there too, a stop is not.
            EXPECT_EQ(count_of(attached, "launch:crashed"), std::string_view(end) == "kill" ? 1u : 0u) << attached.err;
        }
    }
}

// Every file below `root` with its size, aside from the markers and the sessions each launcher
// process records of itself.
std::map<std::string, std::uintmax_t> tree_of(const fs::path& root) {
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        auto rel = fs::relative(it->path(), root).string();
        if (rel.starts_with("running") || rel.starts_with("temp/sessions")) continue;
        std::error_code e;
        out[rel] = it->is_regular_file(e) ? it->file_size(e) : 0;
    }
    return out;
}

// A game run by one launcher process holds back every "stop the instance first" refusal of
// another, whatever its Java path runs, also once a third process started as the window does.
TEST(LaunchCommands, EveryGuardRefusesWhileAnotherProcessRunsTheGame) {
    for (const char* java : {"wait", "java"}) {
        SCOPED_TRACE(java);
        kit::TestApp t;  // only for the paths of its home
        fx::Mojang m;
        fx::add_modern(m, fx::fake_game_jar());
        kit::TempDir bin;
        const std::string id = "guarded-1";
        auto args = launch_args(id);
        args["opts"]["javaOverride"]["javaPath"] = java_path(bin.path(), java);
        const fs::path game = paths::instance_game_dir(t.app, id);
        fs::create_directories(game);
        kit::write_file(game / "behaviour.txt", "exit=0 sleep=60000");
        kit::write_file(game / "saves/w1/level.dat", "a world in play");
        kit::write_file(game / "mods/a.jar", "a mod");
        kit::write_file(bin.path() / "added.jar", "another mod");
        const fs::path data = paths::data_dir(t.app);
        const fs::path dir = fs::canonical(game);

        kit::InvokeResult launched;
        std::thread a([&] {
            launched = kit::invoke(t.home(), "cmd_launch_instance", args.dump(),
                                   {"--wait-event", "launch:stopped", "--timeout", "120"});
        });
        bool up = eventually([&] {
            auto ps = fx::processes_in(dir);
            return fs::exists(launcher::marker_path(t.app, id)) && std::any_of(ps.begin(), ps.end(), runs_java);
        });
        if (!up) {
            a.join();
            FAIL() << launched.out << launched.err;
        }
        // Written after the start: the launch's own records are settled by then.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kit::write_file(data / "temp/scratch.txt", "clean-up would remove this");

        struct Guard {
            const char* cmd;
            lib::Json args;
            const char* refusal;
        };
        const std::string stop_first = "Stop the instance first.";
        const std::vector<Guard> guards = {
            {"cmd_duplicate_instance", {{"id", id}}, "Stop the instance before duplicating it."},
            {"cmd_apply_mod_preset", {{"instanceId", id}, {"name", "none"}}, "Stop the instance before switching mod presets."},
            {"cmd_add_local_files", {{"instanceId", id}, {"paths", lib::Json::array({(bin.path() / "added.jar").string()})}},
             "Stop the instance before adding files to it."},
            {"cmd_delete_world", {{"instanceId", id}, {"worldName", "w1"}}, stop_first.c_str()},
            {"cmd_duplicate_world", {{"instanceId", id}, {"worldName", "w1"}}, stop_first.c_str()},
            {"cmd_restore_world_backup", {{"instanceId", id}, {"worldName", "w1"}, {"backupName", "w1.zip"}},
             stop_first.c_str()},
            {"cmd_update_modpack", {{"instanceId", id}, {"versionId", "v2"}}, "Stop the instance before updating the modpack."},
            {"cmd_share_update", {{"instanceId", id}, {"expected", 1}, {"declined", lib::Json::array()}, {"restored", lib::Json::array()}},
             "Stop the instance before updating."},
            {"cmd_restore_last_good", {{"instanceId", id}}, "Stop the instance before restoring it."},
            {"cmd_undo_restore", {{"instanceId", id}}, "Stop the instance before restoring it."},
            {"cmd_delete_instance", {{"id", id}}, "Stop the instance before deleting it."},
            {"cmd_set_data_dir", {{"path", (t.home() / "moved").string()}}, "Stop all running instances before moving the data folder."},
            {"cmd_cleanup_storage", {{"dryRun", false}}, "Stop all running instances before cleaning up."},
        };
        auto every_guard_refuses = [&](const char* when) {
            SCOPED_TRACE(when);
            const auto before = tree_of(data);
            for (const auto& g : guards) {
                auto r = kit::invoke(t.home(), g.cmd, g.args.dump());
                EXPECT_EQ(r.exit_code, 1) << g.cmd << ": " << r.out << r.err;
                EXPECT_EQ(r.out, g.refusal) << g.cmd;
                EXPECT_TRUE(fs::exists(game / "saves/w1/level.dat")) << g.cmd;
            }
            const auto after = tree_of(data);
            std::vector<std::string> changed;
            for (const auto& [name, size] : before)
                if (auto it = after.find(name); it == after.end() || it->second != size) changed.push_back(name);
            for (const auto& [name, size] : after)
                if (!before.contains(name)) changed.push_back(name);
            EXPECT_TRUE(changed.empty()) << changed.front();
            EXPECT_FALSE(fs::exists(t.home() / "moved"));
        };
        every_guard_refuses("beside the launching process");
        auto restore = kit::invoke(t.home(), "cmd_restore_running_state");
        EXPECT_EQ(restore.exit_code, 0) << restore.err;
        every_guard_refuses("after a start of another process");

        auto stop = kit::invoke(t.home(), "cmd_stop_instance", lib::Json{{"instanceId", id}}.dump());
        EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
        a.join();
        EXPECT_TRUE(eventually([&] { return fx::processes_in(dir).empty(); }, std::chrono::seconds(10)));
        // Once the game is gone nothing holds the operations back.
        auto del = kit::invoke(t.home(), "cmd_delete_world", lib::Json{{"instanceId", id}, {"worldName", "w1"}}.dump());
        EXPECT_EQ(del.exit_code, 0) << del.out << del.err;
        EXPECT_FALSE(fs::exists(game / "saves/w1"));
    }
}

}  // namespace
