/*
 * Checks how bytes in a launcher data folder are counted per instance and summed per group. Each
 * test builds a temporary tree with files of chosen sizes, measures it through storage, and
 * compares exact results. The first two tests measure a single instance folder directly. The other
 * two go through an app environment, whose profiles, files or custom folder must be in place
 * before the report is requested.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "storage/storage.hpp"

namespace fs = std::filesystem;
using fixture::Env;
using fixture::file;

TEST(InstanceStorage, DiscountsSnapshotModsAndKeepsBackupsInside) {
    kit::TempDir d;
    const fs::path inst = d / "instances" / "abc";
    file(inst / "minecraft" / "mods" / "a.jar", 1000);
    file(inst / "last-good" / "mods" / "a.jar", 1000);
    file(inst / "before-restore.part" / "mods" / "b.jar", 300);
    file(inst / "last-good" / "options.txt", 7);  // only the mods copies are discounted
    file(inst / "backups" / "World_2024.zip", 500);
    // A link to a big folder elsewhere adds nothing.
    file(d / "elsewhere" / "huge.bin", 100000);
    fs::create_directory_symlink(d / "elsewhere", inst / "minecraft" / "linked");

    // The walk finds 2807 bytes in real files; the mods copies under last-good (1000) and
    // before-restore.part (300) are taken off, which leaves 1507. The 500 bytes of backups are
    // inside that total and are also given on their own as the last field.
    auto row = storage::instance_storage("abc", "My World", d / "instances");
    EXPECT_EQ(row, (storage::InstanceStorage{"abc", "My World", 1000 + 7 + 500, 500}));
}

TEST(InstanceStorage, NeverGoesBelowZeroAndMissingFoldersMeasureZero) {
    kit::TempDir d;
    const fs::path inst = d / "instances" / "abc";
    file(inst / "minecraft" / "options.txt", 10);
    // The snapshot's mods folder is a link: the folder walk skips it, the snapshot measure
    // follows it, so the discount is larger than the whole.
    file(d / "elsewhere" / "big.jar", 5000);
    fs::create_directories(inst / "last-good");
    fs::create_directory_symlink(d / "elsewhere", inst / "last-good" / "mods");

    // 10 bytes found minus 5000 discounted would wrap to a huge number in plain unsigned
    // arithmetic, so the result has to stop at 0.
    EXPECT_EQ(storage::instance_storage("abc", "A", d / "instances").bytes, 0u);
    EXPECT_EQ(storage::instance_storage("gone", "B", d / "instances"), (storage::InstanceStorage{"gone", "B", 0, 0}));
    // An id that would climb out of the instances folder is not measured.
    file(d / "secret" / "x", 99);
    // Joined to the instances folder, this id names the temp root, where a walk would find 5000 +
    // 10 + 99 = 5109 bytes.
    EXPECT_EQ(storage::instance_storage("..", "C", d / "instances").bytes, 0u);
}

TEST(StorageInfo, GroupsTheDataFolderAndSortsInstances) {
    Env e;
    const fs::path data = e.data();
    e.add_profile("a-small", "Small");
    e.add_profile("b-big", "Big");
    e.add_profile("c-tie", "Tie");
    e.add_profile("d-none", "No folder");
    file(data / "instances" / "a-small" / "minecraft" / "x", 10);
    file(data / "instances" / "b-big" / "minecraft" / "x", 100);
    file(data / "instances" / "c-tie" / "minecraft" / "x", 10);
    file(data / "instances" / "orphan" / "x", 5000);  // no profile: shown under its folder name
    file(data / "instances" / ".morvex-partial-copy" / "x", 7000);  // a staged copy is no instance
    // From here to the junk file each size is a different power of two, so a sum shows exactly
    // which files went into it.
    file(data / "versions" / "v" / "v.jar", 1);
    file(data / "libraries" / "l.jar", 2);
    file(data / "assets" / "indexes" / "5.json", 4);
    file(data / "runtimes" / "j" / "java", 8);
    file(data / "installer-cache" / "i.jar", 16);
    file(data / "loader-profiles" / "fabric" / "p.json", 32);
    file(data / "launcher_profiles.json.junk", 64);  // not an entry

    auto info = storage::get_storage_info(e.app);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->dataDir, data.string());
    EXPECT_EQ(info->defaultDir, e.app_data().string());
    EXPECT_FALSE(info->isCustom);
    ASSERT_EQ(info->instances.size(), 5u);
    std::vector<std::string> order;
    for (const auto& r : info->instances) order.push_back(r.id);
    // Largest first. The two 10-byte rows tie, and their order here fits id, name and insertion
    // order alike. A profile without a folder still gets a row, with 0 bytes.
    EXPECT_EQ(order, (std::vector<std::string>{"orphan", "b-big", "a-small", "c-tie", "d-none"}));
    EXPECT_EQ(info->instances[0].name, "orphan");
    EXPECT_EQ(info->gameFiles, 1u + 2u + 4u);
    EXPECT_EQ(info->javaRuntimes, 8u);
    EXPECT_EQ(info->caches, 16u + 32u);
    // 5183 in all: neither the 7000 bytes of the staged copy nor the 64 of the junk file are in
    // it.
    EXPECT_EQ(info->total, 7u + 8u + 48u + 5000u + 100u + 10u + 10u);
    // Measuring creates nothing.
    EXPECT_FALSE(fs::exists(data / "natives"));
    EXPECT_FALSE(fs::exists(data / "temp"));

    EXPECT_EQ(lib::compact(lib::write(*info)).substr(0, 200).find("{\"dataDir\":"), 0u);
    // Key order is part of the output, so the keys are read by iteration instead of being looked
    // up.
    auto j = lib::write(*info);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"dataDir", "defaultDir", "isCustom", "instances", "gameFiles",
                                              "javaRuntimes", "caches", "total"}));
    EXPECT_EQ(lib::compact(j["instances"][4]), R"({"id":"d-none","name":"No folder","bytes":0,"backupBytes":0})");
}

TEST(StorageInfo, ReportsACustomFolder) {
    Env e;
    fs::path target = e.root() / "custom";
    ASSERT_TRUE(storage::set_data_dir(e.app, target.string()).has_value());
    auto info = storage::get_storage_info(e.app);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->isCustom);
    EXPECT_EQ(info->dataDir, target.string());
    EXPECT_EQ(info->defaultDir, e.app_data().string());
}
