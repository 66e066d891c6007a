// World operations over trees that are not plain: links out of the world, link loops, a data
// pack that holds its own destination, backups that meet in one second, a full disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "lib/fsfault.hpp"
#include "paths/files.hpp"
#include "world_kit.hpp"

using wk::Nbt;
namespace fs = std::filesystem;

namespace {

// The world W of instance i, with its level.dat only.
fs::path world_w(const wk::Env& env) {
    fs::path w = env.saves("i") / "W";
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "W").b));
    return w;
}

}  // namespace

// A world whose region folder and one file live on another disk, reached through links: the
// backup holds them, and the restore brings them back as the world's own.
TEST(WorldWalks, BackupFollowsLinksAndRestoreBringsTheirContentBack) {
    wk::Env env;
    fs::path w = world_w(env);
    kit::TempDir disk;
    wk::touch(disk / "region" / "r.0.0.mca", "chunk");
    wk::touch(disk / "region" / "r.0.1.mca", "chunk 2");
    wk::touch(disk / "icon.png", "icon");
    fs::create_directory_symlink(disk / "region", w / "region");
    fs::create_symlink(disk / "icon.png", w / "icon.png");
    // A second link to the same folder, and one to a folder of the world's own: each place
    // holds the folder's content again.
    fs::create_directory_symlink(disk / "region", w / "DIM-1");
    wk::touch(w / "data" / "map_0.dat", "map");
    fs::create_directories(w / "DIM1");
    fs::create_directory_symlink(w / "data", w / "DIM1" / "maps");

    auto b = worlds::backup_world(env.app, "i", "W");
    ASSERT_TRUE(b) << b.error();
    auto names = wk::zip_names(worlds::world_backups_dir(env.app, "i", "W") / b->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"W/DIM-1/r.0.0.mca", "W/DIM-1/r.0.1.mca", "W/DIM1/maps/map_0.dat",
                                               "W/data/map_0.dat", "W/icon.png", "W/level.dat", "W/region/r.0.0.mca",
                                               "W/region/r.0.1.mca"}));

    ASSERT_TRUE(worlds::restore_world_backup(env.app, "i", "W", b->name));
    EXPECT_FALSE(fs::is_symlink(w / "region"));
    EXPECT_EQ(kit::read_file(w / "region" / "r.0.1.mca"), "chunk 2");
    EXPECT_EQ(kit::read_file(w / "icon.png"), "icon");
    EXPECT_EQ(kit::read_file(w / "DIM1" / "maps" / "map_0.dat"), "map");
    EXPECT_EQ(kit::read_file(w / "DIM-1" / "r.0.1.mca"), "chunk 2");
    // The other disk is untouched.
    EXPECT_EQ(kit::read_file(disk / "region" / "r.0.0.mca"), "chunk");
    EXPECT_EQ(kit::read_file(disk / "icon.png"), "icon");
}

// A link the backup cannot follow refuses it, naming the link; nothing is left in the backups.
TEST(WorldWalks, BackupRefusesLinksItCannotFollowByName) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& world)> make;
        std::string link;
        std::string why;
    } cases[] = {
        {"the whole disk", [](const fs::path& w) { fs::create_directory_symlink("/", w / "disk"); }, "disk", "leads to /"},
        {"the world itself", [](const fs::path& w) { fs::create_directory_symlink(w, w / "region" / "loop"); },
         "region/loop", "leads to a folder that holds it"},
        {"the saves folder", [](const fs::path& w) { fs::create_directory_symlink("..", w / "up"); }, "up",
         "leads to a folder that holds it"},
        {"a loop on another disk",
         [](const fs::path& w) {
             fs::path disk = w.parent_path().parent_path() / "elsewhere";
             wk::touch(disk / "a" / "f", "x");
             fs::create_directory_symlink("..", disk / "a" / "back");
             fs::create_directory_symlink(disk, w / "other");
         },
         "other/a/back", "leads to a folder that holds it"},
        {"a link to itself", [](const fs::path& w) { fs::create_symlink(w / "self", w / "self"); }, "self", "leads nowhere"},
        {"a dangling link", [](const fs::path& w) { fs::create_symlink(w / "gone", w / "stats"); }, "stats", "leads nowhere"},
        {"the system's files", [](const fs::path& w) { fs::create_directory_symlink("/proc/self", w / "p"); }, "p",
         "leads into /proc"},
        {"a made-up file", [](const fs::path& w) { fs::create_symlink("/proc/self/status", w / "status"); }, "status",
         "leads into /proc"},
        {"a device", [](const fs::path& w) { fs::create_symlink("/dev/null", w / "null"); }, "null",
         "leads to neither a folder nor a file"},
        {"the home folder",
         [](const fs::path& w) { fs::create_directory_symlink(std::getenv("HOME"), w / "home"); }, "home",
         "leads to the home folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wk::Env env;
        fs::path w = env.saves("i") / "W";
        wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "W").b));
        wk::touch(w / "region" / "r.0.0.mca", "chunk");
        c.make(w);
        auto b = worlds::backup_world(env.app, "i", "W");
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), fmt::format("The link {} {}.", c.link, c.why));
        EXPECT_TRUE(fs::is_empty(worlds::world_backups_dir(env.app, "i", "W")));
    }
}

// Folders that link to each other as a lattice (each dK/x and dK/y lead to dK+1) have 2^32
// paths; a folder is stored 8 times at most, so the backup is refused within a moment, and the
// world copy, which leaves links out, is done as quickly.
TEST(WorldWalks, LatticeOfLinksCostsOneVisitPerFolder) {
    wk::Env env;
    fs::path w = world_w(env);
    kit::TempDir disk;
    for (int k = 0; k <= 32; ++k) wk::touch(disk / fmt::format("d{}", k) / "f", "x");
    for (int k = 0; k < 32; ++k)
        for (auto n : {"x", "y"})
            fs::create_directory_symlink(fmt::format("../d{}", k + 1), disk / fmt::format("d{}", k) / n);
    fs::create_directory_symlink(disk / "d0", w / "data");

    auto start = std::chrono::steady_clock::now();
    auto b = worlds::backup_world(env.app, "i", "W");
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().starts_with(std::string(paths::kLinkRefused) + "data/")) << b.error();
    EXPECT_TRUE(b.error().ends_with(" enters a folder more than 8 times.")) << b.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());

    // The same lattice inside a data pack folder the user picks: its links stay inside it and
    // are followed, each folder copied once.
    start = std::chrono::steady_clock::now();
    wk::touch(disk / "pack.mcmeta", "{}");
    ASSERT_TRUE(worlds::install_datapack(env.app, "i", "W", disk.path().string()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
    fs::path copied = w / "datapacks" / disk.path().filename();
    EXPECT_EQ(kit::read_file(copied / "d32" / "f"), "x");
}

// Copies leave links out, as they always did, and now say so in the log, one line per link.
TEST(WorldWalks, DuplicateLeavesLinksOutAndLogsEach) {
    wk::Env env;
    fs::path w = world_w(env);
    kit::TempDir disk;
    wk::touch(disk / "region" / "r.0.0.mca", "chunk");
    fs::create_directory_symlink(disk / "region", w / "region");
    fs::create_symlink(w / "level.dat", w / "level.dat_old");
    testing::internal::CaptureStderr();
    auto copy = worlds::duplicate_world(env.app, "i", "W");
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(copy) << copy.error();
    fs::path c = env.saves("i") / *copy;
    EXPECT_TRUE(fs::exists(c / "level.dat"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "region")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "level.dat_old")));
    EXPECT_NE(log.find("left out the link " + (w / "region").string() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("left out the link " + (w / "level.dat_old").string() + "\n"), std::string::npos) << log;
}

// An archive entry that is a link (as Info-ZIP's -y stores one) is refused by its name: a
// world import never writes the link's target text as a file, nor makes the link.
TEST(WorldWalks, ImportRefusesALinkEntryByName) {
    wk::Env env;
    env.add("i", "I");
    fs::create_directories(env.saves("i"));
    auto r = worlds::import_world_archive(env.app, "i",
                                          fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/worlds/world-with-link.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The archive entry Linked/region/r.1.0.mca is a link.");
    for (const auto& e : fs::directory_iterator(env.saves("i"))) ADD_FAILURE() << e.path();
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

// A data pack added under a name the world has, meeting a full disk part way: the old pack is
// whole, nothing of the new one is mixed into it, and no partial copy is listed.
TEST(WorldWalks, DataPackOverOneOfItsNameOnAFullDiskKeepsTheOldWhole) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> old_pack, new_pack;  // "" key: the pack is a file
        std::string fails;                                       // the file whose write meets the full disk
    } cases[] = {
        {"a file", {{"", std::string(4096, 'o')}}, {{"", std::string(8192, 'n')}}, "p.zip"},
        {"a folder",
         {{"pack.mcmeta", "old"}, {"data/a.json", "a"}, {"data/z.json", "z old"}},
         {{"pack.mcmeta", "new"}, {"data/z.json", "z new"}},
         "z.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wk::Env env;
        fs::path w = world_w(env);
        kit::TempDir d;
        const bool file = c.old_pack.count("");
        const std::string name = file ? "p.zip" : "p";
        for (const auto& [rel, bytes] : c.old_pack) wk::touch(rel.empty() ? w / "datapacks" / name : w / "datapacks" / name / rel, bytes);
        for (const auto& [rel, bytes] : c.new_pack) wk::touch(rel.empty() ? d / name : d / name / rel, bytes);
        {
            lib::fsfault::Scoped full(lib::fsfault::Op::write, c.fails, ENOSPC, -1);
            auto s = worlds::install_datapack(env.app, "i", "W", (d / name).string());
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error(), "No space left on device (os error 28)");
        }
        for (const auto& [rel, bytes] : c.old_pack)
            EXPECT_EQ(kit::read_file(rel.empty() ? w / "datapacks" / name : w / "datapacks" / name / rel), bytes) << rel;
        std::vector<std::string> listed;
        for (const auto& p : worlds::list_datapacks(w)) listed.push_back(p.filename);
        EXPECT_EQ(listed, std::vector<std::string>{name});
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(w / "datapacks")) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{name}) << "a partial copy was left";
        // With room again, the same pack goes in: a folder as the merge of both.
        ASSERT_TRUE(worlds::install_datapack(env.app, "i", "W", (d / name).string()));
        if (!file) { EXPECT_EQ(kit::read_file(w / "datapacks" / name / "data" / "a.json"), "a"); }
        for (const auto& [rel, bytes] : c.new_pack)
            EXPECT_EQ(kit::read_file(rel.empty() ? w / "datapacks" / name : w / "datapacks" / name / rel), bytes) << rel;
    }
}
