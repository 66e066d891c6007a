// Commands that change the data folder or an instance, through the real registry: a second
// operation on one instance is refused (in this process and from another), writers are refused
// while the folder is held for a move, and readers still answer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "activity/activity.hpp"
#include "kit/kit.hpp"
#include "launcher/launcher.hpp"
#include "lib/dispatch.hpp"
#include "net/net.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "platform/platform.hpp"
#include "profiles/profiles.hpp"
#include "tools/core.hpp"

namespace fs = std::filesystem;

namespace {

struct Answered {
    bool ok = false;
    std::string text;
    bool operator==(const Answered&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Answered& a) { return o << (a.ok ? "ok " : "failed ") << a.text; }

Answered refused(std::string_view text) { return {false, lib::compact(lib::Json(std::string(text)))}; }

class Changes : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& e : net::endpoints())
            envs_.push_back(std::make_unique<kit::ScopedEnv>(std::string(e.env_var), "http://127.0.0.1:1"));
        platform::set_opener_for_tests("/bin/true");
        core::register_all(reg_);
        core::setup(t_.app);
        auto doc = app().state<profiles::ProfilesState>().lock();
        records::Instance inst;
        inst.id = "i";
        inst.name = "I";
        inst.minecraftVersion = "1.20.1";
        doc->profiles["i"] = profiles::profile_from_instance(inst);
        fs::create_directories(paths::instance_game_dir(app(), "i") / "mods");
        kit::write_file(paths::instance_game_dir(app(), "i") / "mods" / "a.jar", "AAA");
    }
    void TearDown() override { platform::set_opener_for_tests("xdg-open"); }

    const lib::AppHandle& app() { return t_.app; }

    Answered call(const std::string& name, lib::Json args) {
        auto p = std::make_shared<std::promise<Answered>>();
        auto f = p->get_future();
        if (!reg_.invoke(app(), name, std::move(args), [p](bool ok, std::string text) { p->set_value({ok, std::move(text)}); }))
            return {false, "not registered"};
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no answer"};
        return f.get();
    }

    lib::Registry reg_;

private:
    std::vector<std::unique_ptr<kit::ScopedEnv>> envs_;
    kit::TestApp t_;
};

// The operations of one instance, each as the front end sends it.
const std::pair<const char*, lib::Json> kInstanceOperations[] = {
    {"cmd_mark_working", {{"instanceId", "i"}}},
    {"cmd_restore_last_good", {{"instanceId", "i"}}},
    {"cmd_undo_restore", {{"instanceId", "i"}}},
    {"cmd_restore_world_backup", {{"instanceId", "i"}, {"worldName", "W"}, {"backupName", "W_1.zip"}}},
    {"cmd_delete_world", {{"instanceId", "i"}, {"worldName", "W"}}},
    {"cmd_import_world", {{"instanceId", "i"}, {"zipPath", "/nowhere/w.zip"}}},
    {"cmd_install_mod", {{"instanceId", "i"}, {"projectId", "P"}, {"versionId", "V"}}},
    {"cmd_update_modpack", {{"instanceId", "i"}, {"versionId", "V"}}},
    {"cmd_share_update", {{"instanceId", "i"}, {"expected", nullptr}, {"declined", lib::Json::array()}}},
    {"cmd_share_leave", {{"instanceId", "i"}}},
    {"cmd_duplicate_instance", {{"id", "i"}, {"name", nullptr}}},
    {"cmd_delete_instance", {{"id", "i"}}},
};

TEST_F(Changes, ASecondOperationOnOneInstanceIsRefusedAtOnce) {
    {
        auto running = activity::begin_instance_operation(app(), "i");
        ASSERT_TRUE(running) << running.error();
        for (const auto& [name, args] : kInstanceOperations) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(name, args), refused(activity::kInstanceBusy));
        }
        // Nothing was changed: the instance and its mod are all there, no setup was recorded.
        EXPECT_TRUE(fs::exists(paths::instance_game_dir(app(), "i") / "mods" / "a.jar"));
        EXPECT_FALSE(fs::exists(paths::instance_dir(app(), "i") / "last-good"));
        // Another instance is free, and so is reading this one.
        EXPECT_NE(call("cmd_mark_working", {{"instanceId", "other"}}), refused(activity::kInstanceBusy));
        EXPECT_TRUE(call("cmd_list_content", {{"instanceId", "i"}, {"folder", "mods"}}).ok);
    }
    // Once the other operation ends, the same call goes through.
    EXPECT_EQ(call("cmd_mark_working", {{"instanceId", "i"}}), (Answered{true, "null"}));
    EXPECT_TRUE(fs::exists(paths::instance_dir(app(), "i") / "last-good" / "mods" / "a.jar"));
}

TEST_F(Changes, AnOperationInAnotherProcessHoldsTheInstanceToo) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto op = activity::begin_instance_operation(app(), "i");
        char c = op ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_EQ(call("cmd_mark_working", {{"instanceId", "i"}}), refused(activity::kInstanceBusy));
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(call("cmd_mark_working", {{"instanceId", "i"}}), (Answered{true, "null"}));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(Changes, WritersWaitForNoMoveAndReadersStillAnswer) {
    const fs::path mods = paths::instance_game_dir(app(), "i") / "mods";
    {
        auto move = paths::begin_maintenance(app(), paths::Maintenance::exclusive);
        ASSERT_TRUE(move) << move.error();
        const std::pair<const char*, lib::Json> writers[] = {
            {"cmd_set_content_locked", {{"instanceId", "i"}, {"folder", "mods"}, {"filename", "a.jar"}, {"locked", true}}},
            {"cmd_save_mod_preset", {{"instanceId", "i"}, {"name", "P"}}},
            {"cmd_write_config", {{"instanceId", "i"}, {"path", "config/x.txt"}, {"text", "x"}, {"modified", nullptr}}},
            {"cmd_set_content_enabled", {{"instanceId", "i"}, {"folder", "mods"}, {"filename", "a.jar"}, {"enabled", false}}},
            {"cmd_mark_working", {{"instanceId", "i"}}},
            {"cmd_share_leave", {{"instanceId", "i"}}},
        };
        for (const auto& [name, args] : writers) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(name, args), refused(paths::kMaintenanceBusy));
        }
        EXPECT_FALSE(fs::exists(mods / ".meta"));
        EXPECT_TRUE(fs::exists(mods / "a.jar"));
        EXPECT_FALSE(fs::exists(paths::instance_game_dir(app(), "i") / "config"));
        EXPECT_TRUE(call("cmd_get_settings", lib::Json::object()).ok);
        EXPECT_TRUE(call("cmd_list_content", {{"instanceId", "i"}, {"folder", "mods"}}).ok);
    }
    EXPECT_TRUE(call("cmd_set_content_locked", {{"instanceId", "i"}, {"folder", "mods"}, {"filename", "a.jar"}, {"locked", true}}).ok);
    EXPECT_TRUE(fs::exists(mods / ".meta" / "a.jar.json"));
}

TEST_F(Changes, TheAutomaticSnapshotGivesWayToAUsersTask) {
    auto& hooks = app().state<launcher::SessionHooks>();
    {
        auto running = activity::begin_instance_operation(app(), "i");
        ASSERT_TRUE(running);
        EXPECT_TRUE(hooks.save_last_good_snapshot(app(), "i"));
        EXPECT_FALSE(fs::exists(paths::instance_dir(app(), "i") / "last-good"));
    }
    EXPECT_TRUE(hooks.save_last_good_snapshot(app(), "i"));
    EXPECT_TRUE(fs::exists(paths::instance_dir(app(), "i") / "last-good" / "mods" / "a.jar"));
}

}  // namespace
