/*
 * Builds small zip files, imports them as worlds and compares the returned folder name and the
 * files that land in the saves folder. Two tables cover which part of an archive is taken as the
 * world and which archives are turned down, with a fresh environment for each case so that no
 * earlier import affects a later one. The last test fetches the importer from the app's state,
 * which works only after worlds::setup has run.
 */
#include <gtest/gtest.h>

#include "world_kit.hpp"

#include "local_files/local_files.hpp"

namespace fs = std::filesystem;

namespace worlds {
// Declared here by hand, so the parameter list has to stay the same as in the definition for the
// test to link.
void setup(const lib::AppHandle& app);
}

TEST(WorldImport, ChoosesTheWorldRootAndExtractsItsContents) {
    // Entries are listed in archive order, which matters for the tie between A and B. Names are
    // judged by where they lead: "W/ok/../fine.txt" stays inside W and becomes fine.txt, while
    // "W/../Other/sneak.txt" leaves it and is dropped. The wanted files are relative to the new
    // folder, in the order wk::tree gives them, and an empty folder adds no line.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<std::string> want;  // files of the new folder
    } cases[] = {
        {"world folder with a __MACOSX twin",
         {{"MyWorld/level.dat", "L"}, {"MyWorld/region/r.0.0.mca", "R"}, {"__MACOSX/MyWorld/level.dat", "M"}},
         {"level.dat", "region/r.0.0.mca"}},
        {"level.dat at the top takes everything",
         {{"level.dat", "L"}, {"__MACOSX/x", "M"}, {"loose.txt", "x"}},
         {"__MACOSX/x", "level.dat", "loose.txt"}},
        {"first of equal depth wins", {{"A/level.dat", "A"}, {"B/level.dat", "B"}, {"B/b.txt", "b"}}, {"level.dat"}},
        {"shallowest wins", {{"World/old/level.dat", "o"}, {"World/level.dat", "w"}}, {"level.dat", "old/level.dat"}},
        {"backslash separators", {{"W\\level.dat", "w"}, {"W\\data\\x.dat", "x"}}, {"data/x.dat", "level.dat"}},
        {"unsafe names are never written",
         {{"W/level.dat", "w"}, {"../evil.txt", "e"}, {"/abs/level.dat", "a"}, {"C:/x/level.dat", "c"},
          {"W/../../up.txt", "u"}, {"W/../Other/sneak.txt", "s"}, {"W/ok/../fine.txt", "f"}},
         {"fine.txt", "level.dat"}},
        {"a folder entry is created", {{"W/level.dat", "w"}, {"W/empty/", ""}}, {"level.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wk::Env env;
        env.add("i", "I");
        kit::TempDir dir;
        wk::make_zip(dir / "Survival.zip", c.entries);
        auto name = worlds::import_world_archive(env.app, "i", dir / "Survival.zip");
        ASSERT_TRUE(name) << name.error();
        // The folder is named after the zip file, not after the folder inside it, so "MyWorld" and
        // "World" both become "Survival".
        EXPECT_EQ(*name, "Survival");
        EXPECT_EQ(wk::tree(env.saves("i") / *name), c.want);
        // Counting over the whole saves folder shows that nothing was written beside the new
        // world.
        EXPECT_EQ(wk::tree(env.saves("i")).size(), c.want.size());
        // A name with ".." could also land above the saves folder, so the search covers the whole
        // data folder.
        for (auto& e : fs::recursive_directory_iterator(paths::data_dir(env.app)))
            EXPECT_FALSE(e.path().filename() == "evil.txt" || e.path().filename() == "up.txt" ||
                         e.path().filename() == "sneak.txt")
                << e.path();
    }
}

TEST(WorldImport, ArchivesWithoutAWorldAndBadFilesLeaveNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"no level.dat", {{"W/region/r.mca", "x"}}},
        {"only under __MACOSX", {{"__MACOSX/W/level.dat", "x"}}},
        {"name test is case-sensitive", {{"W/LEVEL.DAT", "x"}}},
        {"an unsafe level.dat is never chosen", {{"../level.dat", "x"}, {"/level.dat", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wk::Env env;
        env.add("i", "I");
        kit::TempDir dir;
        wk::make_zip(dir / "w.zip", c.entries);
        auto r = worlds::import_world_archive(env.app, "i", dir / "w.zip");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), worlds::kNoWorldInArchive);
        // A refused import may leave neither a world nor a staging folder. The call throws if the
        // folder is missing, so saves itself must exist.
        EXPECT_TRUE(fs::is_empty(env.saves("i")));
    }
    wk::Env env;
    env.add("i", "I");
    kit::TempDir dir;
    // The extension alone promises a zip here; the content has to decide.
    kit::write_file(dir / "fake.zip", "this is not a zip");
    EXPECT_FALSE(worlds::import_world_archive(env.app, "i", dir / "fake.zip"));
    EXPECT_TRUE(fs::is_empty(env.saves("i")));
}

TEST(WorldImport, FolderNamesAreUniqueAndSanitized) {
    wk::Env env;
    env.add("i", "I");
    kit::TempDir dir;
    // With level.dat at the top there is no inner folder, so the names below can come only from
    // the zip's file name.
    wk::make_zip(dir / "Survival.zip", {{"level.dat", "x"}});
    fs::create_directories(env.saves("i") / "Survival");
    EXPECT_EQ(*worlds::import_world_archive(env.app, "i", dir / "Survival.zip"), "Survival (2)");
    fs::copy_file(dir / "Survival.zip", dir / "pack.tar.zip");
    // Only the last extension is dropped: "pack.tar.zip" gives "pack.tar".
    EXPECT_EQ(*worlds::import_world_archive(env.app, "i", dir / "pack.tar.zip"), "pack.tar");
    fs::copy_file(dir / "Survival.zip", dir / "a?b.zip");
    EXPECT_EQ(*worlds::import_world_archive(env.app, "i", dir / "a?b.zip"), "a_b");
}

TEST(WorldImport, DroppedWorldArchivesUseTheImporter) {
    wk::Env env;
    env.add("i", "I");
    // What the start-up of the worlds area installs for the local-files drop.
    worlds::setup(env.app);
    auto* importer = env.app.try_state<local_files::WorldImporter>();
    // Both the state and the function inside it must be set, and the assertion stops the test
    // before an empty one is called.
    ASSERT_TRUE(importer && importer->import);
    kit::TempDir dir;
    wk::make_zip(dir / "Dropped.zip", {{"Dropped/level.dat", "x"}});
    EXPECT_EQ(*importer->import(env.app, "i", dir / "Dropped.zip"), "Dropped");
    EXPECT_TRUE(fs::exists(env.saves("i") / "Dropped" / "level.dat"));
}
