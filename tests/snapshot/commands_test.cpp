/*
 * Runs the snapshot commands by name with JSON arguments through a command registry, and calls the
 * session hook that snapshot::setup installs. Env gives the app a profiles document holding the
 * instance "i", plus a process registry. Env keeps its own pointer to that registry, so a test
 * that marks "i" as running there changes what the commands see. A reply is an ok flag and JSON
 * text.
 */
#include <gtest/gtest.h>

#include <future>

#include "kit/kit.hpp"
#include "launcher/launcher.hpp"
#include "activity/activity.hpp"
#include "lib/dispatch.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "snapshot/snapshot.hpp"

namespace fs = std::filesystem;

namespace {

struct Env {
    kit::TestApp t;
    std::shared_ptr<activity::ProcessRegistry> running = std::make_shared<activity::ProcessRegistry>();
    lib::Registry reg;
    Env() {
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        t.app.manage(running);
        snapshot::register_commands(reg);
        auto doc = t.app.state<profiles::ProfilesState>().lock();
        records::Instance inst;
        inst.id = "i";
        inst.name = "I";
        inst.minecraftVersion = "1.20.1";
        doc->profiles["i"] = profiles::profile_from_instance(inst);
    }
    // The reply arrives through a callback, possibly on another thread, so the callback shares
    // ownership of the promise. get() blocks until the reply is set.
    std::pair<bool, std::string> call(const std::string& cmd, const lib::Json& args) {
        auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto f = p->get_future();
        reg.invoke(t.app, cmd, args, [p](bool ok, std::string text) { p->set_value({ok, std::move(text)}); });
        return f.get();
    }
};

}  // namespace

TEST(SnapshotCommands, RestoreAndUndoRefuseWhileTheGameRuns) {
    Env env;
    EXPECT_EQ(env.call("cmd_mark_working", {{"instanceId", "i"}}), std::make_pair(true, std::string("null")));
    env.running->set_running("i", 99);
    // An error is JSON text too, so the expected string carries its own quotes.
    auto refused = std::make_pair(false, std::string(R"("Stop the instance before restoring it.")"));
    EXPECT_EQ(env.call("cmd_restore_last_good", {{"instanceId", "i"}}), refused);
    EXPECT_EQ(env.call("cmd_undo_restore", {{"instanceId", "i"}}), refused);
    EXPECT_FALSE(fs::exists(paths::instance_dir(env.t.app, "i") / "before-restore"));
    // Marking the setup as working and the diff still work.
    EXPECT_TRUE(env.call("cmd_mark_working", {{"instanceId", "i"}}).first);
    auto diff = env.call("cmd_last_good_diff", {{"instanceId", "i"}});
    EXPECT_TRUE(diff.first);
    EXPECT_NE(diff.second.find(R"("canUndo":false)"), std::string::npos) << diff.second;
    // An instance without a snapshot, even an unknown one, answers null with ok set, not an error.
    EXPECT_EQ(env.call("cmd_last_good_diff", {{"instanceId", "nobody"}}), std::make_pair(true, std::string("null")));
}

TEST(SnapshotCommands, GameWatcherHookRecordsTheWorkingSetup) {
    Env env;
    snapshot::setup(env.t.app);
    auto* hooks = env.t.app.try_state<launcher::SessionHooks>();
    ASSERT_TRUE(hooks && hooks->save_last_good_snapshot);
    ASSERT_TRUE(hooks->save_last_good_snapshot(env.t.app, "i"));
    EXPECT_TRUE(snapshot::read_snapshot_setup(paths::instance_dir(env.t.app, "i") / "last-good"));
}
