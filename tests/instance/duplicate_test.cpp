/*
 * Drives duplication of an instance from start to finish and checks the returned record, the
 * stored profiles, the folders on disk and the progress events. A copy is staged in a folder named
 * `.morvex-partial-` within the instances folder, and none of these may remain once the work has
 * ended. Other tests refuse, cancel or break the operation and expect no extra profile or folder
 * afterwards. Timing matters in two of them: one cancels after the first progress event, the other
 * holds the copy at a chosen file while a child process cleans up.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "cancel/cancel.hpp"
#include "fixture.hpp"
#include "instance/packs.hpp"
#include "instance/unfinished.hpp"
#include "lib/fsfault.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {

// Turns the stored profile into an instance, lets f change it and writes it back. The state stays
// locked throughout, so f should not ask for that lock itself. The id must exist, since at()
// throws otherwise; it is returned so that the call can wrap env.add.
std::string edit(fixture::Env& env, const std::string& id, const std::function<void(records::Instance&)>& f) {
    auto doc = env.app.state<profiles::ProfilesState>().lock();
    auto inst = profiles::instance_from_profile(id, doc->profiles.at(id));
    f(inst);
    doc->profiles[id] = profiles::profile_from_instance(inst);
    return id;
}

// Adds one for each entry with the staging prefix, as a true comparison counts as 1. The folder
// must exist, because directory_iterator throws if it cannot open it.
std::size_t partial_count(const fs::path& instances) {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(instances)) n += e.path().filename().native().starts_with(".morvex-partial-");
    return n;
}

}  // namespace

TEST(DuplicateInstance, CopiesTheFolderWithoutSnapshotsLogsAndLinks) {
    fixture::Env env;
    auto id = edit(env, env.add("Original"), [](records::Instance& i) {
        // Play time, last played, last session, share and published belong to the original and
        // must be reset in the copy. The modpack, group, notes, icon and window set below must
        // carry over.
        i.playTimeSeconds = 999;
        i.lastPlayed = lib::DateTime::now();
        i.lastSession = records::LastSession{60, lib::DateTime::now(), false};
        i.share = records::ShareSource{"c", "n", "o", 3, std::nullopt};
        i.published = records::PublishedShare{"p", 1};
        i.modpack = records::ModpackSource{"proj", "ver", "1.0", "T"};
        i.group = "G";
        i.notes = "N";
        i.icon = "icon.png";
        i.window = records::GameWindow{800, 600, false};
    });
    auto dir = paths::instance_dir(env.app, id);
    auto g = dir / "minecraft";
    touch(dir / "mod-presets.json", "[]");
    // These folders sit beside the game folder and must not be copied, including the two `.part`
    // forms.
    for (auto n : {"backups/worlds/w/x.zip", "last-good/a", "before-restore/a", "last-good.part/a", "before-restore.part/a"})
        touch(dir / n);
    touch(g / "logs/latest.log");
    touch(g / "crash-reports/c.txt");
    // Log folders are skipped just at the top of the game folder: `minecraft/logs` is dropped, but
    // `minecraft/config/logs` is ordinary content and has to survive.
    touch(g / "config/logs/kept.txt", "deep");
    touch(g / "mods/a.jar", "jar");
    touch(g / "mods/.meta/a.jar.json",
          R"({"projectId":"p","versionId":"v","name":"A","filename":"a.jar","modrinth":true})");
    fs::create_symlink(g / "mods/a.jar", g / "mods/link.jar");

    // The spaces around the name check that it is trimmed before it is stored.
    auto copy = instance::duplicate_instance(env.app, id, std::string("  Twin  "));
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(copy->name, "Twin");
    EXPECT_NE(copy->id, id);
    EXPECT_EQ(copy->id.size(), 36u);
    EXPECT_EQ(copy->playTimeSeconds, 0u);
    EXPECT_FALSE(copy->lastPlayed || copy->lastSession || copy->share || copy->published);
    EXPECT_EQ(copy->group, "G");
    EXPECT_EQ(copy->notes, "N");
    EXPECT_EQ(copy->icon, "icon.png");
    EXPECT_TRUE(copy->modpack.has_value());
    EXPECT_TRUE(copy->window.has_value());
    ASSERT_EQ(copy->mods.size(), 1u);
    EXPECT_EQ(copy->mods[0].filename, "a.jar");

    auto nd = paths::instance_dir(env.app, copy->id);
    EXPECT_TRUE(fs::exists(nd / "mod-presets.json"));
    // symlink_status looks at the link itself. A plain exists would follow it and miss a copied
    // link whose target is gone.
    for (auto n : {"backups", "last-good", "before-restore", "last-good.part", "before-restore.part", "minecraft/logs",
                   "minecraft/crash-reports", "minecraft/mods/link.jar"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(nd / n))) << n;
    EXPECT_EQ(kit::read_file(nd / "minecraft/config/logs/kept.txt"), "deep");
    EXPECT_EQ(kit::read_file(nd / "minecraft/mods/a.jar"), "jar");
    // The source is untouched and the copy is stored.
    EXPECT_TRUE(fs::exists(g / "logs/latest.log"));
    auto stored = instance::get_instance(env.app, copy->id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, "Twin");
    EXPECT_EQ(partial_count(env.data() / "instances"), 0u);

    auto ev = env.t.events->named("duplicate:progress");
    ASSERT_FALSE(ev.empty());
    // Progress starts with a zero count before any file is done and has to end with copied equal
    // to total.
    EXPECT_EQ(ev.front().payload["copied"], 0);
    EXPECT_EQ(ev.front().payload["instanceId"], id);
    EXPECT_EQ(ev.back().payload["copied"], ev.back().payload["total"]);
}

TEST(DuplicateInstance, BlankNamesFallBackToTheCopyName) {
    fixture::Env env;
    auto id = env.add("Base");
    // A missing name, an empty one and one of spaces alone count as no name and give "Base
    // (copy)". The three copies share that name, so a name already in use is no error.
    for (std::optional<std::string> name : {std::optional<std::string>{}, std::optional<std::string>{""},
                                            std::optional<std::string>{"   "}}) {
        auto copy = instance::duplicate_instance(env.app, id, name);
        ASSERT_TRUE(copy.has_value()) << copy.error();
        EXPECT_EQ(copy->name, "Base (copy)");
    }
}

TEST(DuplicateInstance, EmptySourceGivesOneEventAndAnEmptyGameFolder) {
    fixture::Env env;
    auto id = env.add();
    // With the game folder gone there is nothing to copy, but the new instance must still get one
    // of its own.
    fs::remove_all(paths::instance_game_dir(env.app, id));
    auto copy = instance::duplicate_instance(env.app, id, std::nullopt);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_TRUE(fs::is_directory(paths::instance_game_dir(env.app, copy->id)));
    auto ev = env.t.events->named("duplicate:progress");
    // With a total of 0, the opening event already reports completion, so no second one follows.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, (lib::Json{{"copied", 0}, {"instanceId", id}, {"total", 0}}));
}

TEST(DuplicateInstance, RefusesRunningAndUnknownInstances) {
    fixture::Env env;
    auto id = env.add();
    env.running->set_running(id, 4242);
    auto r = instance::duplicate_instance(env.app, id, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Stop the instance before duplicating it.");
    auto missing = instance::duplicate_instance(env.app, "nobody", std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Instance nobody not found");
    // Both refusals must come before any work: still one profile, no staged folder and no progress
    // event.
    EXPECT_EQ(env.app.state<profiles::ProfilesState>().lock()->profiles.size(), 1u);
    EXPECT_EQ(partial_count(env.data() / "instances"), 0u);
    EXPECT_TRUE(env.t.events->events().empty());
}

TEST(DuplicateInstance, CancelDuringALargeFileRemovesTheStagedCopy) {
    fixture::Env env;
    auto id = env.add();
    auto big = env.game(id) / "saves/w/region/r.0.0.mca";
    fs::create_directories(big.parent_path());
    { std::ofstream(big, std::ios::binary).put('x'); }
    // The one-byte file grows to 200 × 1,048,576 = 209,715,200 bytes without the data being
    // written here. As it is a single large file, the cancel has to be noticed within a file and
    // not just between files.
    fs::resize_file(big, 200ull << 20);
    // Waiting for the first progress event makes sure the duplicate has begun. A mark set earlier
    // could be cleared as stale when it starts, and the cancel would be lost.
    std::thread canceller([&] {
        if (env.t.events->wait_for("duplicate:progress")) cancel::request_cancel("duplicate:" + id);
    });
    auto r = instance::duplicate_instance(env.app, id, std::nullopt);
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_EQ(env.app.state<profiles::ProfilesState>().lock()->profiles.size(), 1u);
    bool gone = false;
    // The staged folder may go shortly after the call returns, so this polls up to 500 times with
    // 10 ms pauses, about five seconds, before giving up.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = partial_count(env.data() / "instances") == 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    // The stale mark is cleared by the next duplication.
    EXPECT_TRUE(instance::duplicate_instance(env.app, id, std::nullopt).has_value());
}

// A creating operation whose record cannot be stored leaves no folder behind and answers the
// store's own text, never success.
TEST(CreatingOperations, AFailedRecordSaveRemovesTheNewFolderAndSaysWhy) {
    fixture::Env env;
    auto source = env.add("Source");
    touch(env.game(source) / "mods" / "a.jar", "jar");
    const fs::path instances = env.data() / "instances";
    // Holding each operation as a function lets duplicate and create go through the same fault and
    // the same checks.
    struct Case {
        const char* name;
        std::function<lib::Result<records::Instance>()> run;
    } cases[] = {
        {"duplicate", [&] { return instance::duplicate_instance(env.app, source, std::nullopt); }},
        {"create", [&] {
             records::CreateInstanceRequest req;
             req.name = "New";
             req.minecraftVersion = "1.20.1";
             return instance::create_instance(env.app, req);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib::Result<records::Instance> r;
        {
            // Writes to the profile file fail with ENOSPC, so the folder work can succeed and the
            // record save is what breaks. The block ends the fault before the checks run.
            lib::fsfault::Scoped full(lib::fsfault::Op::write, "launcher_profiles.json", ENOSPC, -1);
            r = c.run();
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
        // Background work must finish before the folder is listed, or a removal still under way
        // could leave an extra entry.
        env.app.runtime().wait_idle();
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(instances)) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{source});
        // The profiles in memory must drop the new entry too, not just the file on disk.
        EXPECT_EQ(env.app.state<profiles::ProfilesState>().lock()->profiles.size(), 1u);
    }
}

// A second process's start while a duplicate copies leaves the staged copy alone: the duplicate
// finishes whole, with nothing staged left over.
TEST(DuplicateInstance, AnotherProcessStartingMeanwhileLeavesTheCopyWhole) {
    fixture::Env env;
    auto id = env.add();
    for (int i = 0; i < 30; ++i) touch(env.game(id) / "mods" / ("m" + std::to_string(i) + ".jar"), "jar");
    // Stops the copy as it opens `m15.jar`, so the staged folder exists but is incomplete. How
    // many files come before it depends on the directory order.
    lib::fsfault::Hold hold(lib::fsfault::Op::open, "m15.jar");
    // The duplicate blocks at the hold, so it runs on its own thread while this one forks and
    // later releases it.
    auto running = std::async(std::launch::async, [&] { return instance::duplicate_instance(env.app, id, std::nullopt); });
    ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child does the cleanup under a process id of its own, as a second launcher would. It
    // leaves through _exit, which skips destructors and exit handlers, so the fixture is not torn
    // down twice.
    if (pid == 0) {
        instance::clean_partial_leftovers(instance::deleted_instances_dir(env.app), env.data() / "instances");
        instance::sweep_stale_partials(env.data());
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    // Released after waitpid, so the child's whole cleanup falls in the middle of the copy.
    hold.release();
    auto copy = running.get();
    ASSERT_TRUE(copy.has_value()) << copy.error();
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(env.game(copy->id) / "mods")) files += e.is_regular_file();
    // Had the cleanup taken the staged folder, files copied before the hold would be missing from
    // the 30. The mark checked next must not stay behind in a finished instance.
    EXPECT_EQ(files, 30u);
    EXPECT_FALSE(fs::exists(paths::instance_dir(env.app, copy->id) / instance::kImportMark));
    EXPECT_EQ(partial_count(env.data() / "instances"), 0u);
}
