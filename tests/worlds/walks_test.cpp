// World operations over trees that are not plain: links out of the world, link loops, a data
// pack that holds its own destination, backups that meet in one second, a full disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "lib/fsfault.hpp"
#include "paths/files.hpp"
#include "world_kit.hpp"

using wk::Nbt;
namespace fs = std::filesystem;

TEST(WorldWalks, BackupLeavesLinksOutOfTheWorldAndLoopsOut) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "W").b));
    wk::touch(w / "region" / "r.0.0.mca", "chunk");
    kit::TempDir outside;
    wk::touch(outside / "private.txt", "not the world's");
    fs::create_directory_symlink(outside.path(), w / "elsewhere");
    fs::create_symlink(outside / "private.txt", w / "private.txt");
    fs::create_directory_symlink("/", w / "disk");
    fs::create_directory_symlink(w, w / "region" / "loop");
    fs::create_symlink(w / "self", w / "self");

    auto b = worlds::backup_world(env.app, "i", "W");
    ASSERT_TRUE(b) << b.error();
    fs::path file = worlds::world_backups_dir(env.app, "i", "W") / b->name;
    auto names = wk::zip_names(file);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"W/level.dat", "W/region/r.0.0.mca"}));
}

TEST(WorldWalks, TwoBackupsInOneSecondKeepBoth) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "W").b));
    fs::path dir = worlds::world_backups_dir(env.app, "i", "W");
    // A backup already taken in each of the next few seconds: the new one meets one of them.
    std::time_t now = std::time(nullptr);
    for (int k = 0; k < 5; ++k) wk::touch(dir / worlds::backup_file_name("W", now + k), "earlier backup");

    auto b = worlds::backup_world(env.app, "i", "W");
    ASSERT_TRUE(b) << b.error();
    bool second_of_a_second = false;
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(kit::read_file(dir / worlds::backup_file_name("W", now + k)), "earlier backup");
        second_of_a_second = second_of_a_second || b->name == worlds::backup_file_name("W", now + k, 2);
    }
    EXPECT_TRUE(second_of_a_second) << b->name;
    EXPECT_EQ(wk::zip_names(dir / b->name), std::vector<std::string>{"W/level.dat"});

    auto again = worlds::backup_world(env.app, "i", "W");
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->name, b->name);
    auto listed = worlds::list_world_backups(env.app, "i", "W");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 7u);
}

TEST(WorldWalks, LaterBackupsOfOneSecondAreNumberedBeforeTheExtension) {
    std::time_t t = 1714571110;
    std::string first = worlds::backup_file_name("My World", t);
    ASSERT_TRUE(first.ends_with(".zip"));
    std::string stem = first.substr(0, first.size() - 4);
    EXPECT_EQ(worlds::backup_file_name("My World", t, 2), stem + "-2.zip");
    EXPECT_EQ(worlds::backup_file_name("My World", t, 3), stem + "-3.zip");
}

TEST(WorldWalks, DataPackHoldingItsOwnDestinationIsRefused) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "W").b));
    wk::touch(w / "region" / "r.0.0.mca", "chunk");
    // The world itself, and the saves folder above it, both hold <world>/datapacks/<name>.
    for (const fs::path& src : {w, env.saves("i")}) {
        SCOPED_TRACE(src.string());
        auto s = worlds::install_datapack(env.app, "i", "W", src.string());
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), paths::kDestinationInsideSource);
        EXPECT_TRUE(fs::is_empty(w / "datapacks"));
    }
}

TEST(WorldWalks, DataPackLinksOutOfThePackAreNotCopied) {
    wk::Env env;
    kit::TempDir d;
    wk::touch(d / "pack" / "pack.mcmeta", "{}");
    wk::touch(d / "secret.txt", "s");
    fs::create_symlink(d / "secret.txt", d / "pack" / "secret.txt");
    fs::create_directory_symlink(d / "pack", d / "pack" / "loop");
    auto s = worlds::install_datapack(env.app, "i", "W", (d / "pack").string());
    ASSERT_TRUE(s) << s.error();
    fs::path dest = env.saves("i") / "W" / "datapacks" / "pack";
    EXPECT_TRUE(fs::exists(dest / "pack.mcmeta"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "secret.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "loop")));
}

TEST(WorldWalks, DuplicateWhoseLevelDatCannotBeWrittenFails) {
    wk::Env env;
    fs::path w = env.saves("i") / "W";
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "Alpha").b));
    {
        // The copy of level.dat goes through; the rewrite of its name meets a full disk.
        lib::fsfault::Scoped copy(lib::fsfault::Op::write, "level.dat", 0, 1);
        lib::fsfault::arm(lib::fsfault::Op::write, "level.dat", ENOSPC, 1);
        auto r = worlds::duplicate_world(env.app, "i", "W");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No space left on device (os error 28)");
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(env.saves("i"))) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"W"});
    auto level = worlds::read_level_dat(w / "level.dat");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->level_name, "Alpha");
}

TEST(WorldWalks, ImportIntoAnUnknownInstanceCreatesNothing) {
    wk::Env env;
    kit::TempDir d;
    wk::make_zip(d / "W.zip", {{"W/level.dat", *worlds::gzip(wk::level_doc(""))}});
    auto r = worlds::import_world_archive(env.app, "nobody", d / "W.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Instance nobody not found");
    EXPECT_FALSE(fs::exists(paths::instance_dir(env.app, "nobody")));
}
