/*
 * Exercises the life of a world backup: making the zip, listing, deleting and restoring it.
 * backup_world puts the file into the folder that world_backups_dir names, and the file name it
 * returns is what restore and delete take. A restore replaces the whole world by way of a staging
 * folder and a parked copy of the old one, and the last test drives that swap directly. Injected
 * open and rename errors check that a failure leaves neither a partial backup nor a damaged world.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "lib/fsfault.hpp"
#include "paths/journal.hpp"
#include "world_kit.hpp"

using wk::Nbt;
namespace fs = std::filesystem;

namespace {

// Sets both access and modification time in whole seconds, so a test can expect an exact creation
// time from a listing.
void set_mtime(const fs::path& p, std::time_t t) {
    struct utimbuf b{t, t};
    utime(p.c_str(), &b);
}

}  // namespace

TEST(WorldBackups, FolderListerTakesZipsNewestFirstAndTiesKeepTheirOrder) {
    kit::TempDir dir;
    auto touch = [&](const char* name, int secs) {
        kit::write_file(dir / name, "zz");
        // Times count up from one hour ago, so a larger number means a newer file and all of them
        // lie in the past.
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(secs));
    };
    touch("a.zip", 10);
    touch("b.ZIP", 20);
    touch("notes.txt", 30);
    touch("c.zip", 40);
    auto rows = worlds::list_world_backups(dir.path());
    // notes.txt is newer than a.zip and still left out, and so is b.ZIP: the extension has to be
    // lower case.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "c.zip");
    EXPECT_EQ(rows[1].name, "a.zip");
    EXPECT_EQ(rows[1].size, 2u);
    EXPECT_GT(rows[1].created, 0);

    // The last value is the creation time. z with 9 comes first; x and y are equal at 5 and must
    // keep their order, which needs a stable sort.
    std::vector<worlds::WorldBackup> ties{{"x", 0, 5}, {"y", 0, 5}, {"z", 0, 9}};
    worlds::sort_world_backups(ties);
    EXPECT_EQ(ties[0].name + ties[1].name + ties[2].name, "zxy");
}

TEST(WorldBackups, BackupHoldsTheWorldUnderItsNameWithoutSessionLocks) {
    wk::Env env;
    fs::path w = env.saves("i") / "My:World";
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "A").b));
    wk::touch(w / "session.lock");
    wk::touch(w / "region" / "r.0.0.mca", "chunk");
    wk::touch(w / "deep" / "session.lock");
    fs::create_directories(w / "empty");

    auto b = worlds::backup_world(env.app, "i", "My:World");
    ASSERT_TRUE(b) << b.error();
    // The colon is replaced in the backup's file name only; the entries inside the archive keep
    // "My:World".
    EXPECT_TRUE(b->name.starts_with("My_World_"));
    EXPECT_TRUE(b->name.ends_with(".zip"));
    // The time in the name changes with each run, so its length is compared with that of a sample
    // name.
    EXPECT_EQ(b->name.size(), std::string("My_World_2024-05-01_13-45-10.zip").size());
    fs::path file = worlds::world_backups_dir(env.app, "i", "My:World") / b->name;
    EXPECT_EQ(b->size, fs::file_size(file));
    // The time is in milliseconds: a value in seconds would be near 1.7 billion and fail here.
    EXPECT_GT(b->created, 1'600'000'000'000);
    // Neither lock file is listed, whatever its depth, and the empty folder leaves no entry.
    EXPECT_EQ(wk::zip_names(file), (std::vector<std::string>{"My:World/level.dat", "My:World/region/r.0.0.mca"}));
    EXPECT_FALSE(fs::exists(file.string() + ".part"));
    auto j = lib::Codec<worlds::WorldBackup>::write(*b);
    // Checks the order of the written keys. An object that sorted its keys would start with
    // "created".
    EXPECT_EQ(std::vector<std::string>({j.begin().key(), std::next(j.begin()).key(), std::next(j.begin(), 2).key()}),
              (std::vector<std::string>{"name", "size", "created"}));
}

TEST(WorldBackups, BackupFileNameUsesLocalTime) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 1 May 2024. timegm reads it as UTC
    // whatever TZ says.
    t.tm_year = 124; t.tm_mon = 4; t.tm_mday = 1; t.tm_hour = 13; t.tm_min = 45; t.tm_sec = 10;
    const std::time_t when = timegm(&t);
    // POSIX zone texts, so no time zone data is needed: "AAA-9" is nine hours east of UTC.
    struct Case {
        const char* tz;
        const char* want;
    } cases[] = {
        {"UTC0", "My World_2024-05-01_13-45-10.zip"},
        {"AAA-9", "My World_2024-05-01_22-45-10.zip"},
        {"AAA+5", "My World_2024-05-01_08-45-10.zip"},
        {"AAA-11", "My World_2024-05-02_00-45-10.zip"},
    };
    // The sign in a POSIX zone is reversed: "AAA+5" lies west, so 13:45 becomes 08:45. "AAA-11"
    // adds eleven hours and passes midnight, which moves the date too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        kit::ScopedEnv tz("TZ", c.tz);
        // The C library has to read TZ again after the change, before local time is asked for.
        tzset();
        EXPECT_EQ(worlds::backup_file_name("My World", when), c.want);
    }
    // The last ScopedEnv has ended by now; reading the zone again keeps "AAA-11" from staying in
    // force for later tests.
    tzset();
}

TEST(WorldBackups, UnreadableFileFailsAndLeavesNoBackup) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::touch(w / "level.dat");
    wk::touch(w / "broken.dat", "held");
    // A file that is listed but cannot be opened, like one held open exclusively.
    lib::fsfault::Scoped held(lib::fsfault::Op::open, "broken.dat", EACCES);
    auto b = worlds::backup_world(env.app, "i", "W");
    ASSERT_FALSE(b);
    // The error names the file by its path inside the archive, starting with the world's name.
    EXPECT_TRUE(b.error().starts_with("W/broken.dat: ")) << b.error();
    fs::path dir = worlds::world_backups_dir(env.app, "i", "W");
    // The backup folder has been made by now, so an empty one means that no partial file stayed
    // behind either.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(WorldBackups, ListsOnlyZipsNewestFirstAndDeletes) {
    wk::Env env;
    // No backup has been made yet; that is an empty list and not an error.
    EXPECT_TRUE(worlds::list_world_backups(env.app, "i", "W")->empty());
    EXPECT_EQ(worlds::list_world_backups(env.app, "i", "a/b").error(), "Invalid filename: a/b");
    fs::path dir = worlds::world_backups_dir(env.app, "i", "W");
    for (auto n : {"old.zip", "new.zip", "x.zip.part", "notes.txt", "y.ZIP"}) wk::touch(dir / n, "zz");
    set_mtime(dir / "old.zip", 1000);
    set_mtime(dir / "new.zip", 2000);
    auto rows = worlds::list_world_backups(env.app, "i", "W");
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, "new.zip");
    // The file time of 2000 seconds is reported in milliseconds.
    EXPECT_EQ((*rows)[0].created, 2'000'000);
    EXPECT_EQ((*rows)[0].size, 2u);
    EXPECT_EQ((*rows)[1].name, "old.zip");

    // Deleting goes by file name alone, so a file that the listing leaves out can still be
    // removed.
    EXPECT_TRUE(worlds::delete_world_backup(env.app, "i", "W", "notes.txt"));
    EXPECT_FALSE(fs::exists(dir / "notes.txt"));
    EXPECT_FALSE(worlds::delete_world_backup(env.app, "i", "W", "missing.zip"));
    EXPECT_EQ(worlds::delete_world_backup(env.app, "i", "W", "..").error(), "Invalid filename: ..");
    // A backslash in the world name is refused as well, although it is an ordinary character in a
    // POSIX file name.
    EXPECT_EQ(worlds::delete_world_backup(env.app, "i", "a\\b", "x.zip").error(), "Invalid filename: a\\b");
}

TEST(WorldBackups, RestoreReplacesTheWorldWithTheBackup) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "Before").b));
    wk::touch(w / "region" / "r.0.0.mca", "old");
    auto b = worlds::backup_world(env.app, "i", "W");
    ASSERT_TRUE(b) << b.error();
    wk::touch(w / "region" / "r.0.0.mca", "changed");
    wk::touch(w / "gained.txt");

    ASSERT_TRUE(worlds::restore_world_backup(env.app, "i", "W", b->name));
    // gained.txt was added after the backup and must be gone: a restore replaces the world and
    // does not merge into it.
    EXPECT_EQ(wk::tree(w), (std::vector<std::string>{"level.dat", "region/r.0.0.mca"}));
    EXPECT_EQ(kit::read_file(w / "region" / "r.0.0.mca"), "old");
    // The saves folder holds only the world, so neither staging nor the parked copy remains.
    EXPECT_EQ(wk::tree(env.saves("i")), (std::vector<std::string>{"W/level.dat", "W/region/r.0.0.mca"}));

    // A deleted world comes back from its backup.
    fs::remove_all(w);
    ASSERT_TRUE(worlds::restore_world_backup(env.app, "i", "W", b->name));
    EXPECT_EQ(worlds::read_level_dat(w / "level.dat")->level_name, "Before");
}

TEST(WorldBackups, RestoreRefusals) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::touch(w / "level.dat", "keep");
    fs::path dir = worlds::world_backups_dir(env.app, "i", "W");
    wk::make_zip(dir / "noworld.zip", {{"W/readme.txt", "x"}});
    fs::create_directories(dir / "folder.zip");

    EXPECT_EQ(worlds::restore_world_backup(env.app, "i", "W", "missing.zip").error(), "Backup not found");
    EXPECT_EQ(worlds::restore_world_backup(env.app, "i", "W", "folder.zip").error(), "Backup not found");
    EXPECT_EQ(worlds::restore_world_backup(env.app, "i", "W", "noworld.zip").error(), worlds::kNoWorldInArchive);
    EXPECT_EQ(worlds::restore_world_backup(env.app, "i", "W", "../x.zip").error(), "Invalid filename: ../x.zip");
    env.running->add_preparing("i", std::make_shared<activity::LaunchHandle>());
    // The same archive was refused for its contents above. Getting this text instead shows that
    // the instance is checked first, and that one still being prepared already counts as running.
    EXPECT_EQ(worlds::restore_world_backup(env.app, "i", "W", "noworld.zip").error(), "Stop the instance first.");
    EXPECT_EQ(kit::read_file(w / "level.dat"), "keep");
    EXPECT_EQ(wk::tree(env.saves("i")), (std::vector<std::string>{"W/level.dat"}));
}

TEST(WorldBackups, FailedSwapLeavesTheOldWorldInPlace) {
    wk::Env env;
    fs::path saves = env.saves("i");
    fs::path w = saves / "W";
    wk::touch(w / "level.dat", "old");
    kit::TempDir dir;
    wk::make_zip(dir / "b.zip", {{"W/level.dat", "new"}});
    // Staging lies in the saves folder beside the world, so moving it into place is a rename
    // within one folder.
    const paths::PartialName staging = worlds::partial_sibling_path(saves, "W");
    const fs::path parking = paths::parked_path(w);
    {
        // The new world cannot be moved in: the old one goes back under its own name.
        lib::fsfault::Scoped fault(lib::fsfault::Op::rename, staging.filename(), EACCES);
        // The old world is already parked when this rename fails, so the swap has to undo the
        // parking before it returns the error.
        auto s = worlds::restore_world_swap(staging, dir / "b.zip", w, parking);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), paths::os_error_text(EACCES));
    }
    EXPECT_EQ(kit::read_file(w / "level.dat"), "old");
    EXPECT_FALSE(fs::exists(parking));
    {
        // The old world cannot be parked: nothing is touched.
        lib::fsfault::Scoped fault(lib::fsfault::Op::rename, "/W", EBUSY);
        EXPECT_FALSE(worlds::restore_world_swap(staging, dir / "b.zip", w, parking));
    }
    EXPECT_EQ(kit::read_file(w / "level.dat"), "old");
    // Uses the same staging and parking paths again, so the two failures must have left nothing
    // there that blocks a retry.
    ASSERT_TRUE(worlds::restore_world_swap(staging, dir / "b.zip", w, parking));
    EXPECT_EQ(kit::read_file(w / "level.dat"), "new");
    EXPECT_FALSE(fs::exists(parking));
    EXPECT_FALSE(fs::exists(saves / staging.filename()));
}
