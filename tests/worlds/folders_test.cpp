/*
 * Checks how world folders are named, looked up, duplicated and deleted, going by the returned
 * name or exact error text and then by what is on disk. Where a running game or backup must block
 * a delete, the test sets up that state, sees the refusal, lifts the state and sees the delete
 * succeed. The backup case does so twice, with a paused thread and with a forked child that two
 * pipes keep in step with the parent.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "lib/fsfault.hpp"
#include "paths/world_hold.hpp"
#include "paths/maintenance.hpp"
#include "world_kit.hpp"

using wk::Nbt;
namespace fs = std::filesystem;

TEST(WorldFolders, UniqueNamesAndWorldDir) {
    wk::Env env;
    fs::path saves = env.saves("i");
    fs::create_directories(saves / "World (copy)");
    // A plain file takes a name just as a folder does. With "World (copy)" and "World (copy) (2)"
    // both in use, the next free number is 3.
    wk::touch(saves / "World (copy) (2)");
    EXPECT_EQ(worlds::unique_world_folder(saves, "World (copy)"), "World (copy) (3)");
    // Characters that don't suit a folder name are replaced one for one, so the two in "a:b?" give
    // two underscores.
    EXPECT_EQ(worlds::unique_world_folder(saves, "a:b?"), "a_b_");
    EXPECT_EQ(worlds::unique_world_folder(saves, "Fresh"), "Fresh");

    // Looking up a world refuses a bad name instead of repairing it. Two dots in a row are enough,
    // even inside "x..y", where they are no step to a parent folder.
    for (std::string bad : {"a/b", "a\\b", "x..y", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(worlds::world_dir(env.app, "i", bad).error(), "Invalid filename: " + bad);
    }
    // The name exists but belongs to the plain file made above, and a world has to be a folder.
    EXPECT_EQ(worlds::world_dir(env.app, "i", "World (copy) (2)").error(), "World 'World (copy) (2)' not found");
    EXPECT_TRUE(worlds::world_dir(env.app, "i", "World (copy)"));
}

TEST(WorldFolders, DuplicateCopiesRenamesAndSkipsTopSessionLock) {
    wk::Env env;
    fs::path w = env.saves("i") / "My World";
    // The level name differs from the folder name so the checks can tell the two renames apart:
    // the folder becomes "My World (copy)" and the level "Alpha (copy)".
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "Alpha").b));
    wk::touch(w / "session.lock");
    wk::touch(w / "region" / "r.0.0.mca", "chunks");
    // Only the session.lock at the top of the world is left out of a copy; one further down is
    // copied like other files.
    wk::touch(w / "sub" / "session.lock");

    auto first = worlds::duplicate_world(env.app, "i", "My World");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "My World (copy)");
    fs::path copy = env.saves("i") / *first;
    EXPECT_EQ(wk::tree(copy), (std::vector<std::string>{"level.dat", "region/r.0.0.mca", "sub/session.lock"}));
    EXPECT_EQ(worlds::read_level_dat(copy / "level.dat")->level_name, "Alpha (copy)");
    EXPECT_EQ(worlds::read_level_dat(w / "level.dat")->level_name, "Alpha");

    // A second copy finds "My World (copy)" taken and gets a number. Copying the copy adds another
    // " (copy)" to its own full name instead.
    EXPECT_EQ(*worlds::duplicate_world(env.app, "i", "My World"), "My World (copy) (2)");
    EXPECT_EQ(*worlds::duplicate_world(env.app, "i", "My World (copy)"), "My World (copy) (copy)");
    // No staging folder is left behind.
    for (auto& e : fs::directory_iterator(env.saves("i")))
        EXPECT_FALSE(e.path().filename().string().starts_with(".morvex-partial-"));
}

TEST(WorldFolders, DuplicateWithoutLevelNameUsesTheFolderName) {
    wk::Env env;
    fs::path w = env.saves("i") / "Plain";
    fs::create_directories(w);
    // This world has no level.dat at all, and the copy must still succeed.
    EXPECT_EQ(*worlds::duplicate_world(env.app, "i", "Plain"), "Plain (copy)");
    // The reader finds no LevelName (wrong tag kind around it) but the byte search does.
    fs::path odd = env.saves("i") / "Odd";
    std::string inner = Nbt().string_("LevelName", "Zed").b;
    Nbt hidden;
    // The bytes of a LevelName entry become the payload of another tag, preceded by their size. A
    // reader that goes tag by tag steps over them, while a search through the raw bytes meets
    // them.
    hidden.named(7, "blob").i32(static_cast<int>(inner.size())).raw(inner);
    wk::write_level_dat(odd, wk::level_doc(hidden.b));
    auto summary = worlds::read_level_dat(odd / "level.dat");
    ASSERT_TRUE(summary);
    ASSERT_FALSE(summary->level_name);
    auto name = worlds::duplicate_world(env.app, "i", "Odd");
    ASSERT_TRUE(name);
    auto dat = worlds::gunzip(kit::read_file(env.saves("i") / *name / "level.dat"));
    // As the reader gave no level name, the new one is built from the folder name: "Odd (copy)",
    // not "Zed (copy)".
    EXPECT_NE(dat->find("Odd (copy)"), std::string::npos);
}

TEST(WorldFolders, RefusesWhileRunningAndDeletes) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::touch(w / "level.dat");
    env.running->set_running("i", 4242);
    EXPECT_EQ(worlds::duplicate_world(env.app, "i", "W").error(), "Stop the instance first.");
    EXPECT_EQ(worlds::delete_world(env.app, "i", "W").error(), "Stop the instance first.");
    EXPECT_TRUE(fs::exists(w));
    EXPECT_EQ(worlds::open_world_folder(env.app, "i", "Gone").error(), "World 'Gone' not found");
    env.running->remove_running("i");
    ASSERT_TRUE(worlds::delete_world(env.app, "i", "W"));
    EXPECT_FALSE(fs::exists(w));
    EXPECT_EQ(worlds::delete_world(env.app, "i", "W").error(), "World 'W' not found");
}

TEST(WorldFolders, InstanceIdsThatLeaveTheInstancesFolderAreRefused) {
    wk::Env env;
    // An instance id of ".." would lead from the instances folder to exactly this path, so the
    // world here would be the one deleted if the id were accepted.
    fs::path outside = paths::data_dir(env.app) / "minecraft" / "saves" / "W";
    fs::create_directories(outside);
    EXPECT_FALSE(worlds::delete_world(env.app, "..", "W"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(worlds::import_world_archive(env.app, "../x", "/nonexistent.zip"));
}

// Names longer than a folder name may be are cut to fit with room for the staging prefix, and a
// saves folder that cannot be looked at fails instead of counting for ever.
TEST(WorldFolders, LongNamesAreCutToFitAndLookupErrorsFail) {
    wk::Env env;
    fs::path saves = env.saves("i");
    fs::create_directories(saves);
    // A file name may have 255 bytes on common Linux file systems. The staging folder is named
    // with the prefix plus the world's name, so the name alone gets what the prefix leaves.
    const std::size_t room = 255 - paths::kPartialPrefix.size();
    std::string full(room, 'a');
    wk::touch(saves / full);
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // 300 bytes of two-byte letters
    // The name made of "a" is already taken at full length, so it gives up four more bytes for "
    // (2)". The accented name may not be cut inside a two-byte letter: a room of 239 would leave
    // 238 bytes, or 119 letters.
    struct Case { std::string wished, want; } cases[] = {
        {std::string(300, 'b'), std::string(room, 'b')},
        {std::string(300, 'a'), std::string(room - 4, 'a') + " (2)"},
        {accents, accents.substr(0, room - room % 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want.size());
        auto r = worlds::unique_world_folder(saves, c.wished);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.want);
        EXPECT_LE((std::string(paths::kPartialPrefix) + *r).size(), 255u);
    }
    // With a file in place of the saves folder, each lookup below it fails with an error that says
    // neither "free" nor "taken". It has to be returned, as a loop that read it as "taken" would
    // never find a free name.
    wk::touch(env.inst("j") / "minecraft" / "saves", "a file, not a folder");
    auto blocked = worlds::unique_world_folder(env.saves("j"), "World");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(WorldFolders, DuplicateAndImportOfLongNamesFinish) {
    wk::Env env;
    env.add("i", "I");
    // At 250 bytes the folder itself is allowed, but " (copy)" adds 7 and would make 257, so the
    // copy's name must be shortened.
    std::string name(250, 'w');
    wk::write_level_dat(env.saves("i") / name, wk::level_doc(wk::Nbt().string_("LevelName", "Long").b));
    auto copy = worlds::duplicate_world(env.app, "i", name);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(fs::is_directory(env.saves("i") / *copy));
    // Only the first 200 letters are compared, since the exact cut depends on the lengths of
    // prefix and suffix.
    EXPECT_TRUE(copy->starts_with(std::string(200, 'w')));

    kit::TempDir dir;
    fs::path zip = dir / (std::string(240, 'z') + ".zip");
    wk::make_zip(zip, {{"level.dat", *worlds::gzip(wk::level_doc(""))}});
    auto imported = worlds::import_world_archive(env.app, "i", zip);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_TRUE(fs::exists(env.saves("i") / *imported / "level.dat"));
}

// A delete while the world is read for a backup would leave neither: the backup's hold on the
// world, kept for as long as it reads, refuses the delete, whether the backup runs here or in
// another process.
TEST(WorldFolders, DeleteIsRefusedWhileABackupOfTheWorldRuns) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::touch(w / "level.dat", "level");
    wk::touch(w / "region" / "r.0.0.mca", "chunk");
    {
        SCOPED_TRACE("a backup in this process");
        // Set before the thread starts, this stops the backup as it opens the region file, so the
        // delete below arrives in the middle of the reading.
        lib::fsfault::Hold paused(lib::fsfault::Op::open, "r.0.0.mca");
        std::thread backup([&] { EXPECT_TRUE(worlds::backup_world(env.app, "i", "W")); });
        ASSERT_TRUE(paused.reached(std::chrono::seconds(30)));
        EXPECT_EQ(worlds::delete_world(env.app, "i", "W").error(), "A backup of this world is running.");
        // The release must come before the join, which would otherwise wait for a thread that is
        // still paused.
        paused.release();
        backup.join();
        EXPECT_EQ(kit::read_file(w / "region" / "r.0.0.mca"), "chunk");
    }
    {
        SCOPED_TRACE("a backup in another process");
        // One pipe tells the parent that the child has its hold, the other tells the child to end.
        // Without them the delete could run before the hold is taken or after it is gone.
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it never goes on into the remaining tests. No
        // destructor runs for its hold, which therefore has to end with the process.
        if (pid == 0) {
            // Held as a backup holds the world while it reads it.
            auto held = paths::hold_world_for_backup(w);
            char c = 'y';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        EXPECT_EQ(worlds::delete_world(env.app, "i", "W").error(), "A backup of this world is running.");
        (void)!::write(done[1], "x", 1);
        // The child must be gone before the last delete, or its hold could still refuse it.
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(kit::read_file(w / "level.dat"), "level");
    }
    // Once no backup holds it, it goes.
    ASSERT_TRUE(worlds::delete_world(env.app, "i", "W"));
    EXPECT_FALSE(fs::exists(w));
    EXPECT_EQ(worlds::list_worlds(env.app, "i").size(), 0u);
}
