#include <gtest/gtest.h>

#include "world_kit.hpp"

namespace fs = std::filesystem;

TEST(Datapacks, InstallCopiesFilesAndMergesFolders) {
    wk::Env env;
    kit::TempDir src;
    fs::path packs = env.saves("i") / "W" / "datapacks";
    wk::touch(packs / "pack.zip", "old");
    wk::touch(packs / "folder" / "only-old.txt", "o");
    wk::touch(packs / "folder" / "same.txt", "old");
    wk::touch(src / "pack.zip", "new");
    wk::touch(src / "folder" / "same.txt", "new");
    wk::touch(src / "folder" / "data" / "x.json", "{}");
    wk::touch(src / "mod.jar", "j");

    ASSERT_TRUE(worlds::install_datapack(env.app, "i", "W", (src / "pack.zip").string()));
    EXPECT_EQ(kit::read_file(packs / "pack.zip"), "new");
    ASSERT_TRUE(worlds::install_datapack(env.app, "i", "W", (src / "folder").string() + "/"));
    EXPECT_EQ(wk::tree(packs / "folder"), (std::vector<std::string>{"data/x.json", "only-old.txt", "same.txt"}));
    EXPECT_EQ(kit::read_file(packs / "folder" / "same.txt"), "new");
    ASSERT_TRUE(worlds::install_datapack(env.app, "i", "W", (src / "mod.jar").string()));
    EXPECT_TRUE(fs::exists(packs / "mod.jar"));

    // A world name that names no world gets a folder with a datapacks folder.
    ASSERT_TRUE(worlds::install_datapack(env.app, "i", "New", (src / "pack.zip").string()));
    EXPECT_TRUE(fs::exists(env.saves("i") / "New" / "datapacks" / "pack.zip"));
}

TEST(Datapacks, InstallAndRemoveRefusals) {
    wk::Env env;
    EXPECT_EQ(worlds::install_datapack(env.app, "i", "Z", "/tmp/..").error(), "invalid file path");
    EXPECT_TRUE(fs::is_directory(env.saves("i") / "Z" / "datapacks"));
    EXPECT_EQ(worlds::install_datapack(env.app, "i", "a/b", "/tmp/x").error(), "Invalid filename: a/b");
    EXPECT_FALSE(worlds::install_datapack(env.app, "i", "Z", "/nonexistent/pack.zip"));

    fs::path packs = env.saves("i") / "W" / "datapacks";
    wk::touch(packs / "p.zip");
    wk::touch(packs / "dir" / "pack.mcmeta");
    wk::touch(env.saves("i") / "W" / "keep.txt");
    for (std::string bad : {"a/b", "..", "x\\y"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(worlds::remove_datapack(env.app, "i", "W", bad).error(), "Invalid filename: " + bad);
    }
    EXPECT_TRUE(fs::exists(env.saves("i") / "W" / "keep.txt"));
    EXPECT_EQ(worlds::remove_datapack(env.app, "i", "W", "gone.zip").error(), paths::os_error_text(ENOENT));
    ASSERT_TRUE(worlds::remove_datapack(env.app, "i", "W", "p.zip"));
    ASSERT_TRUE(worlds::remove_datapack(env.app, "i", "W", "dir"));
    EXPECT_TRUE(fs::is_empty(packs));
}

TEST(Datapacks, WorkWhileTheGameRuns) {
    wk::Env env;
    env.running->set_running("i", 1);
    kit::TempDir src;
    wk::touch(src / "p.zip");
    EXPECT_TRUE(worlds::install_datapack(env.app, "i", "W", (src / "p.zip").string()));
    EXPECT_TRUE(worlds::remove_datapack(env.app, "i", "W", "p.zip"));
}
