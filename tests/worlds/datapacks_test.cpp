/*
 * Installs, removes and lists the datapacks of one world on real files, then compares the folder
 * tree, file contents and exact error texts. Sources lie in a temporary folder of their own, so
 * what turns up under the world's datapacks folder came from the install. The last test pauses a
 * folder merge in a second thread and inspects the half-done state from the first. There the pause
 * has to be confirmed before the look, and released before the result is awaited.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <optional>

#include "lib/fsfault.hpp"
#include "paths/files.hpp"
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
    // With the trailing slash the path has an empty last component, yet the pack must still land
    // in "folder". Merging replaces same.txt, adds data/x.json and keeps only-old.txt, which the
    // source lacks.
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
    // The path ends in "..", which gives no file name to install under. The check after it pins
    // that the world's datapacks folder exists even though the install was refused.
    EXPECT_EQ(worlds::install_datapack(env.app, "i", "Z", "/tmp/..").error(), "invalid file path");
    EXPECT_TRUE(fs::is_directory(env.saves("i") / "Z" / "datapacks"));
    EXPECT_EQ(worlds::install_datapack(env.app, "i", "a/b", "/tmp/x").error(), "Invalid filename: a/b");
    EXPECT_FALSE(worlds::install_datapack(env.app, "i", "Z", "/nonexistent/pack.zip"));

    fs::path packs = env.saves("i") / "W" / "datapacks";
    wk::touch(packs / "p.zip");
    wk::touch(packs / "dir" / "pack.mcmeta");
    wk::touch(env.saves("i") / "W" / "keep.txt");
    // Taken as a path, ".." would lead from datapacks up to the world folder W. That is why
    // keep.txt lies there: its survival shows that the refusal came before any removal.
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
    // A running instance blocks duplicating and deleting a world, but must not block either
    // datapack call.
    env.running->set_running("i", 1);
    kit::TempDir src;
    wk::touch(src / "p.zip");
    EXPECT_TRUE(worlds::install_datapack(env.app, "i", "W", (src / "p.zip").string()));
    EXPECT_TRUE(worlds::remove_datapack(env.app, "i", "W", "p.zip"));
}

// The merge of a folder pack is staged under a name that carries its owner and a lock that owner
// holds while it fills it: a start in another process (where the number may be reused) leaves it
// alone, and the pack lists whole meanwhile.
TEST(Datapacks, AFolderMergeStagesUnderItsOwnersLock) {
    wk::Env env;
    kit::TempDir src;
    fs::path packs = env.saves("i") / "W" / "datapacks";
    wk::touch(packs / "folder" / "pack.mcmeta", "old");
    wk::touch(packs / "folder" / "a.txt", "a");
    wk::touch(src / "folder" / "pack.mcmeta", "new");
    // The child ends at once and is waited for, which yields a process number that is not this
    // test's own.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::optional<lib::fsfault::Hold> copying;
    // The hold has to be in place before the merge starts, or the copy of pack.mcmeta could be
    // over before anything waits for it.
    copying.emplace(lib::fsfault::Op::copy, "pack.mcmeta");
    auto merged = std::async(std::launch::async, [&] { return worlds::install_datapack(env.app, "i", "W", (src / "folder").string()); });
    ASSERT_TRUE(copying->reached(kit::hang_bound()));
    std::vector<fs::path> staged;
    for (const auto& e : fs::directory_iterator(packs))
        if (e.path().filename() != "folder") staged.push_back(e.path());
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(paths::names_an_owner(staged[0].filename().string())) << staged[0];
    EXPECT_FALSE(paths::owner_ended(staged[0], gone)) << "another process's start would take the staging";
    // The staging folder lies beside the pack, so the disk shows two entries here while the
    // listing must give one.
    auto listed = worlds::list_datapacks(env.saves("i") / "W");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].filename, "folder");
    copying->release();
    ASSERT_TRUE(merged.get());
    // The tree is taken from datapacks itself, so it also proves that the staging is gone. The
    // file a.txt came from the old pack alone and outlived the merge.
    EXPECT_EQ(wk::tree(packs), (std::vector<std::string>{"folder/a.txt", "folder/pack.mcmeta"}));
    EXPECT_EQ(kit::read_file(packs / "folder" / "pack.mcmeta"), "new");
}
