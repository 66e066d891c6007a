// Commands that change the data folder or an instance, through the real registry: a second
// operation on one instance is refused (in this process and from another), writers are refused
// while the folder is held for a move, and readers still answer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "activity/activity.hpp"
#include "archive/archive.hpp"
#include "lib/fsfault.hpp"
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

// What a command answered. The text is kept exactly as the registry delivers it, so a message is a
// JSON string with its quotes and an empty result is `null`.
struct Answered {
    bool ok = false;
    std::string text;
    // Compares the flag and the text, so a failure with another message never passes for the
    // expected refusal.
    bool operator==(const Answered&) const = default;
};

// Lets gtest print an answer in words when a comparison fails; it is found because it shares the
// namespace of Answered.
std::ostream& operator<<(std::ostream& o, const Answered& a) { return o << (a.ok ? "ok " : "failed ") << a.text; }

// Errors arrive JSON-encoded, so the plain message is encoded the same way: `busy` becomes
// `"busy"` with quotes. The unquoted texts `call` makes up itself, such as `no answer`, therefore
// never equal a refusal.
Answered refused(std::string_view text) { return {false, lib::compact(lib::Json(std::string(text)))}; }

class Changes : public ::testing::Test {
protected:
    void SetUp() override {
        // The overrides are in place before `core::setup`, so a command that turns to an outside
        // service meets a refused local connection and not the real one.
        for (const auto& e : net::endpoints())
            envs_.push_back(std::make_unique<kit::ScopedEnv>(std::string(e.env_var), "http://127.0.0.1:1"));
        platform::set_opener_for_tests("/bin/true");
        core::register_all(reg_);
        core::setup(t_.app);
        // Held until SetUp returns, and so let go before a test body sends its first command.
        auto doc = app().state<profiles::ProfilesState>().lock();
        records::Instance inst;
        inst.id = "i";
        inst.name = "I";
        inst.minecraftVersion = "1.20.1";
        // The map key, the record's id and the folder asked for below must all be `i`, the id the
        // tables send.
        doc->profiles["i"] = profiles::profile_from_instance(inst);
        fs::create_directories(paths::instance_game_dir(app(), "i") / "mods");
        kit::write_file(paths::instance_game_dir(app(), "i") / "mods" / "a.jar", "AAA");
    }
    // The opener is set through a free function and outlives the fixture, so it is put back by
    // hand; the environment overrides go with `envs_`.
    void TearDown() override { platform::set_opener_for_tests("xdg-open"); }

    const lib::AppHandle& app() { return t_.app; }
    fs::path home() const { return t_.home(); }

    // Turns the registry's callback into a blocking call. The promise is shared with the callback,
    // so an answer that comes after the wait was given up still has a live promise to write to.
    // The callback may answer once only, as a second `set_value` throws.
    Answered call(const std::string& name, lib::Json args) {
        auto p = std::make_shared<std::promise<Answered>>();
        auto f = p->get_future();
        if (!reg_.invoke(app(), name, std::move(args), [p](bool ok, std::string text) { p->set_value({ok, std::move(text)}); }))
            return {false, "not registered"};
        // Bounds the wait, so a command that blocks on a lock instead of refusing shows up as a
        // failed comparison and not as a hung test run.
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no answer"};
        return f.get();
    }

    lib::Registry reg_;

private:
    // Declared before `t_` on purpose: members are destroyed in reverse, so the app goes first,
    // while the overrides still stand.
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

// The test holds the instance itself in place of a running command. Several rows name things that
// are not there, such as world `W` or `/nowhere/w.zip`; expecting the exact busy text shows that
// the hold is checked before those are looked for.
TEST_F(Changes, ASecondOperationOnOneInstanceIsRefusedAtOnce) {
    {
        // The hold lasts as long as this object, which is why it sits in a block of its own: the
        // call after the block must find the instance free.
        auto running = activity::begin_instance_operation(app(), "i");
        ASSERT_TRUE(running) << running.error();
        for (const auto& [name, args] : kInstanceOperations) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(name, args), refused(activity::kInstanceBusy));
        }
        // Nothing was changed: the instance and its mod are all there, no setup was recorded.
        EXPECT_TRUE(fs::exists(paths::instance_game_dir(app(), "i") / "mods" / "a.jar"));
        // cmd_mark_working creates this folder when it goes through, as the end of the test shows,
        // so its absence means the refusal came before any copying.
        EXPECT_FALSE(fs::exists(paths::instance_dir(app(), "i") / "last-good"));
        // Another instance is free, and so is reading this one.
        EXPECT_NE(call("cmd_mark_working", {{"instanceId", "other"}}), refused(activity::kInstanceBusy));
        // Listing must succeed outright and not merely avoid the busy text: reading takes no hold
        // on the instance.
        EXPECT_TRUE(call("cmd_list_content", {{"instanceId", "i"}, {"folder", "mods"}}).ok);
    }
    // Once the other operation ends, the same call goes through.
    EXPECT_EQ(call("cmd_mark_working", {{"instanceId", "i"}}), (Answered{true, "null"}));
    EXPECT_TRUE(fs::exists(paths::instance_dir(app(), "i") / "last-good" / "mods" / "a.jar"));
}

// Two pipes set the order: the child reports on `ready` once it has tried for the hold, then keeps
// it until a byte comes on `done`. The child leaves through `_exit`, so it runs no destructors of
// the copied fixture, and its hold ends with the process, not with `op`.
TEST_F(Changes, AnOperationInAnotherProcessHoldsTheInstanceToo) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto op = activity::begin_instance_operation(app(), "i");
        // Tells the parent whether the hold was obtained; with '0' the refusal below would prove
        // nothing, so the parent stops there.
        char c = op ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has reported. Without it the command could run before the child holds
    // the instance and succeed.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_EQ(call("cmd_mark_working", {{"instanceId", "i"}}), refused(activity::kInstanceBusy));
    (void)!::write(done[1], "x", 1);
    // The byte only tells the child to leave. The hold is surely gone once the child has been
    // waited for, so the next call must come after that.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(call("cmd_mark_working", {{"instanceId", "i"}}), (Answered{true, "null"}));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(Changes, WritersWaitForNoMoveAndReadersStillAnswer) {
    // Worked out before the hold is taken and used on both sides of it.
    const fs::path mods = paths::instance_game_dir(app(), "i") / "mods";
    {
        // Stands in for a running move of the data folder. No instance operation is open here, so
        // cmd_mark_working and cmd_share_leave must answer with the maintenance text, not the
        // instance one.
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
        // Each check matches a writer above: `.meta` would come from the lock flag, a missing
        // `a.jar` from disabling it, and `config` from writing `config/x.txt`.
        EXPECT_FALSE(fs::exists(mods / ".meta"));
        EXPECT_TRUE(fs::exists(mods / "a.jar"));
        EXPECT_FALSE(fs::exists(paths::instance_game_dir(app(), "i") / "config"));
        EXPECT_TRUE(call("cmd_get_settings", lib::Json::object()).ok);
        EXPECT_TRUE(call("cmd_list_content", {{"instanceId", "i"}, {"folder", "mods"}}).ok);
    }
    // The same arguments as the first writer, now accepted: the earlier refusal came from the hold
    // and not from a malformed request.
    EXPECT_TRUE(call("cmd_set_content_locked", {{"instanceId", "i"}, {"folder", "mods"}, {"filename", "a.jar"}, {"locked", true}}).ok);
    EXPECT_TRUE(fs::exists(mods / ".meta" / "a.jar.json"));
}

TEST_F(Changes, TheAutomaticSnapshotGivesWayToAUsersTask) {
    auto& hooks = app().state<launcher::SessionHooks>();
    {
        auto running = activity::begin_instance_operation(app(), "i");
        ASSERT_TRUE(running);
        // Giving way counts as success: the hook returns true although it saved nothing, so the
        // return value alone does not tell whether a snapshot exists. The folder check does.
        EXPECT_TRUE(hooks.save_last_good_snapshot(app(), "i"));
        EXPECT_FALSE(fs::exists(paths::instance_dir(app(), "i") / "last-good"));
    }
    // With the hold gone the same call does save, which shows that the skip above was not the hook
    // doing nothing at all.
    EXPECT_TRUE(hooks.save_last_good_snapshot(app(), "i"));
    EXPECT_TRUE(fs::exists(paths::instance_dir(app(), "i") / "last-good" / "mods" / "a.jar"));
}

// The changes an export must not run beside, besides the operations above.
const std::pair<const char*, lib::Json> kContentChanges[] = {
    {"cmd_remove_content_file", {{"instanceId", "i"}, {"folder", "mods"}, {"filename", "a.jar"}}},
    {"cmd_add_local_files", {{"instanceId", "i"}, {"paths", lib::Json::array()}}},
};

lib::Json export_args(const fs::path& dest) {
    lib::Json a = {{"instanceId", "i"}, {"destPath", dest.string()}};
    // Every flag is sent, and only `includeMods` is true. The comparison goes through
    // `string_view` because two `const char*` would be compared by address and not by their
    // letters.
    for (const char* flag : {"lightweight", "includeMods", "includeShaders", "includeResourcePacks",
                             "includeLoaderVersion", "includeIcon", "includeNotes", "includeJavaSettings",
                             "includePlayTime", "includeConfig", "includeOptions", "includeSaves", "includeServers"})
        a[flag] = std::string_view(flag) == "includeMods";
    return a;
}

// An archive that does not open counts as not holding the mod. Only the end of the name is
// compared, so `minecraft/mods/a.jar` matches whatever folder the format puts in front; the file's
// bytes are not looked at.
bool holds_the_mod(const fs::path& pack) {
    auto zip = archive::ZipReader::open(pack);
    if (!zip) return false;
    for (const auto& e : zip->entries())
        if (e.name.ends_with("mods/a.jar")) return true;
    return false;
}

// An export holds its instance shared: every change is refused while it runs, other exports are
// not, and what it writes is the whole instance.
TEST_F(Changes, AnExportHoldsTheInstanceAgainstChangesButNotAgainstExports) {
    kit::TempDir out;
    {
        auto exporting = activity::begin_instance_operation(app(), "i", activity::InstanceHold::shared);
        ASSERT_TRUE(exporting) << exporting.error();
        // Takes the table by reference to its array type, since the two tables differ in length
        // and a plain pointer would lose the row count the loop needs.
        auto refuse_all = [&](const auto& table) {
            for (const auto& [name, args] : table) {
                SCOPED_TRACE(name);
                EXPECT_EQ(call(name, args), refused(activity::kInstanceBusy));
            }
        };
        refuse_all(kInstanceOperations);
        refuse_all(kContentChanges);
        EXPECT_TRUE(fs::exists(paths::instance_game_dir(app(), "i") / "mods" / "a.jar"));
        auto a = call("cmd_export_instance", export_args(out / "a.mxpack"));
        EXPECT_TRUE(a.ok) << a;
        EXPECT_TRUE(holds_the_mod(out / "a.mxpack"));
        // Only the busy text is ruled out here and for the server export below, as either may
        // still fail for a reason that has nothing to do with the hold.
        auto m = call("cmd_export_mrpack", export_args(out / "a.mrpack"));
        EXPECT_NE(m, refused(activity::kInstanceBusy));
        EXPECT_NE(call("cmd_share_export_server", {{"instanceId", "i"}, {"choices", lib::Json::object()}, {"destPath", (out / "s.zip").string()}}),
                  refused(activity::kInstanceBusy));
    }
    // An instance being changed is not exported meanwhile either.
    auto changing = activity::begin_instance_operation(app(), "i");
    // Taken without naming a hold, unlike the shared one above, and it shuts out exports too:
    // shared holds go together only with each other.
    ASSERT_TRUE(changing);
    EXPECT_EQ(call("cmd_export_instance", export_args(out / "b.mxpack")), refused(activity::kInstanceBusy));
}

// A delete asked for while an export runs is refused, from this process and from another; the
// export then answers with the whole instance.
TEST_F(Changes, ExportBesideDeleteInOneProcessAndInTwo) {
    kit::TempDir out;
    // Both rounds use the same instance, which works only because the delete is refused each time.
    for (bool other_process : {false, true}) {
        SCOPED_TRACE(other_process ? "two processes" : "one process");
        const fs::path pack = out / (other_process ? "two.mxpack" : "one.mxpack");
        // Set before the export starts, so the export is caught as it opens `a.jar`: it has begun,
        // but the mod is not yet packed. The delete then surely falls in the middle of it, with no
        // timing left to chance.
        lib::fsfault::Hold hold(lib::fsfault::Op::open, "a.jar");
        // Needs its own thread because `call` blocks until the answer. The references it captures
        // stay valid, since `get` below waits for it within the same round.
        auto exporting = std::async(std::launch::async, [&] { return call("cmd_export_instance", export_args(pack)); });
        ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
        if (other_process) {
            auto r = kit::invoke(home(), "cmd_delete_instance", R"({"id":"i"})");
            EXPECT_EQ(r.exit_code, 1);
            // The program prints the message plain, without the JSON quotes an in-process answer
            // carries, so it is compared with the constant itself and not with `refused`.
            EXPECT_EQ(r.out, activity::kInstanceBusy);
        } else {
            EXPECT_EQ(call("cmd_delete_instance", {{"id", "i"}}), refused(activity::kInstanceBusy));
        }
        // Must come before `get`: a held export would never answer, and `call` would give up after
        // 30 seconds.
        hold.release();
        auto answered = exporting.get();
        EXPECT_TRUE(answered.ok) << answered;
        EXPECT_TRUE(holds_the_mod(pack));
        EXPECT_TRUE(fs::exists(paths::instance_game_dir(app(), "i") / "mods" / "a.jar"));
    }
}

// Lock files exist only for instances: none for an id that names nothing, and a delete takes its
// instance's with it.
TEST_F(Changes, LockFilesAreMadeOnlyForInstancesAndGoWithThem) {
    EXPECT_NE(call("cmd_mark_working", {{"instanceId", "nobody"}}), refused(activity::kInstanceBusy));
    EXPECT_FALSE(fs::exists(activity::instance_lock_file(app(), "nobody")));
    EXPECT_TRUE(call("cmd_mark_working", {{"instanceId", "i"}}).ok);
    // The file stays after the command has ended, yet the delete below goes through: the file
    // being there does not mean the instance is busy.
    EXPECT_TRUE(fs::exists(activity::instance_lock_file(app(), "i")));
    EXPECT_EQ(call("cmd_delete_instance", {{"id", "i"}}), (Answered{true, "null"}));
    EXPECT_FALSE(fs::exists(activity::instance_lock_file(app(), "i")));
    // A new holder of the id (were it ever used again) makes a fresh one.
    EXPECT_TRUE(activity::begin_instance_operation(app(), "i"));
}

}  // namespace

// The data folder's disk pulled while this process runs: the folder gone, or left the empty mount
// point a lazy unmount leaves. Each change is refused with the one text and nothing is made at its
// path; once the folder is back, changes go through again.
TEST_F(Changes, ADataFolderThatGoesWhileRunningRefusesChangesAndGetsNothing) {
    const fs::path data = paths::data_dir(app());
    // A sibling of the data folder, so that pulling and returning it are plain renames within one
    // parent folder.
    const fs::path away = data.parent_path() / "pulled";
    // Every change must give this same text. The import rows name packs this test never creates,
    // so the folder has to be checked before the pack is looked for.
    const std::string text = paths::data_dir_unavailable_text(data);
    records::Instance inst;
    inst.id = "i";
    inst.name = "I";
    inst.minecraftVersion = "1.20.1";
    const records::LaunchOptions launch{{"Alex", "8667ba71-b85a-4004-af54-457a9734eed7", "0", ""}, inst};
    const std::pair<const char*, lib::Json> changes[] = {
        {"cmd_launch_instance", {{"opts", lib::write(launch)}}},
        {"cmd_install_mod", {{"instanceId", "i"}, {"projectId", "P"}, {"versionId", "V"}}},
        {"cmd_import_instance", {{"srcPath", (home() / "pack.zip").string()}}},
        {"cmd_import_mrpack_file", {{"path", (home() / "pack.mrpack").string()}}},
        {"cmd_create_instance", {{"req", {{"name", "B"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}}},
    };
    ASSERT_TRUE(call("cmd_data_dir_problem", lib::Json::object()).ok);
    for (bool mount_point_left : {false, true}) {
        SCOPED_TRACE(mount_point_left ? "its empty mount point is left" : "its folder is gone");
        fs::rename(data, away);
        // Here the path exists but is empty, so testing only whether the folder exists would let
        // the changes through.
        if (mount_point_left) fs::create_directory(data);
        for (const auto& [name, args] : changes) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(name, args), refused(text));
        }
        // Asking about the problem is itself a success; the answer is the text as a JSON string,
        // or `null` when there is none.
        EXPECT_EQ(call("cmd_data_dir_problem", lib::Json::object()), (Answered{true, lib::compact(lib::Json(text))}));
        // In the first round nobody may have made the folder again; in the second the bare mount
        // point must still be there.
        EXPECT_EQ(fs::exists(data), mount_point_left);
        if (mount_point_left) {
            EXPECT_TRUE(fs::is_empty(data));
            // Clears the path for the rename back. A plain `remove` takes only an empty folder and
            // throws on one with something in it.
            fs::remove(data);
        }
        fs::rename(away, data);
        // The state is not remembered: as soon as the folder is back, the same running process
        // reports no problem, which also readies the second round.
        EXPECT_EQ(call("cmd_data_dir_problem", lib::Json::object()), (Answered{true, "null"}));
    }
    EXPECT_TRUE(call("cmd_create_instance", {{"req", {{"name", "B"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}}).ok);
}
