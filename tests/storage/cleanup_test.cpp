/*
 * Checks which files a storage cleanup removes, given the versions that instances still use. Most
 * tests lay out a data folder by hand, run collect_unused_game_files through dry_then_real and
 * compare the remaining tree with an exact list. Libraries go because a version or loader profile
 * being removed names them, or because they lie in a removed loader version's folder; a library
 * that nothing names stays. Assets follow the index of the used versions and are all kept when one
 * of these is not fully installed. The last two tests go through cleanup_storage and the command,
 * where running games and stored profiles count too.
 */
#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "storage/storage.hpp"
#include "versions/versions.hpp"

namespace fs = std::filesystem;
using fixture::Env;
using fixture::file;
using fixture::text;
using records::ModLoader;
using storage::CleanupResult;
using storage::KeptVersion;

namespace {

// Every file below `root` (links included), relative, for before/after comparisons.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // The iterator doesn't enter linked folders by default, so a link is listed as one entry and
    // what lies behind it is not. Plain folders are left out, so tests check emptied ones
    // separately.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.insert(fs::relative(it->path(), root).generic_string());
    return out;
}

// `libraries` is pasted in as raw JSON. An empty `asset_index` leaves the key out, as in a
// loader's version file that relies on the game version for its assets.
std::string version_json(std::string_view asset_index, std::string_view libraries) {
    std::string s = "{";
    if (!asset_index.empty()) s += "\"assetIndex\":{\"id\":\"" + std::string(asset_index) + "\"},";
    return s + "\"libraries\":" + std::string(libraries) + "}";
}

// A dry run answers what the real run then removes, and removes nothing itself.
CleanupResult dry_then_real(const fs::path& data, const std::vector<KeptVersion>& kept) {
    auto before = tree(data);
    auto dry = storage::collect_unused_game_files(data, kept, true);
    EXPECT_EQ(tree(data), before);
    // The real run has to come second: it deletes what the dry run counted. Equal results show
    // that both made the same choice, links and double mentions included.
    auto real = storage::collect_unused_game_files(data, kept, false);
    EXPECT_EQ(dry, real);
    // A second pass finds nothing more.
    EXPECT_EQ(storage::collect_unused_game_files(data, kept, true), (CleanupResult{0, 0}));
    return real;
}

}  // namespace

TEST(VersionLibraryPaths, ArtifactsCoordinatesAndClassifiers) {
    struct Case {
        std::string json;
        std::vector<std::string> want;
    } cases[] = {
        {R"({"libraries":[{"downloads":{"artifact":{"path":"a/b/c.jar"}},"name":"x:y:1"}]})", {"a/b/c.jar"}},
        {R"({"libraries":[{"name":"net.fabricmc:fabric-loader:0.15.0"}]})",
         {"net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"}},
        {R"({"libraries":[{"name":"org.lwjgl:lwjgl:3.3.1:natives-linux:extra"}]})",
         {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"}},
        {R"({"libraries":[{"name":"de.oceanlabs.mcp:mcp_config:1.20.1@zip"}]})",
         {"de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip"}},
        {R"({"libraries":[{"name":"just:two"}]})", {"just:two"}},
        {R"({"libraries":[{"downloads":{"classifiers":{"natives-linux":{"path":"n/l.jar"},"javadoc":{"url":"u"}}},
             "name":"g:a:1"}]})",
         {"g/a/1/a-1.jar", "n/l.jar"}},
        {R"({"libraries":[{"downloads":{"artifact":{"url":"no path"}}}, 5, {"name":7}]})", {}},
        {R"({"libraries":{"not":"a list"}})", {}},
        {R"({"id":"1.20.1"})", {}},
    };
    // An artifact path is used as it is; otherwise the name is turned into a path:
    // "net.fabricmc:fabric-loader:0.15.0" becomes
    // net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar. A fourth part is added to the
    // file name, a fifth is ignored, and "@zip" replaces the ending. A name with fewer than three
    // parts comes back unchanged. Classifier paths follow the library's main path, and entries of
    // the wrong type or without a path are skipped.
    for (auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(storage::collect_version_library_paths(lib::Json::parse(c.json)), c.want);
    }
}

TEST(CleanupStorage, WithoutProfilesEverythingButRuntimesAndInstancesGoes) {
    kit::TempDir d;
    // The data folder is one level down, so that "outside" can lie next to it, beyond what a
    // cleanup may touch.
    const fs::path data = d / "data";
    text(data / "versions" / "1.20.1" / "1.20.1.json",
         version_json("5", R"([{"downloads":{"artifact":{"path":"com/x/x.jar"}}}])"));
    file(data / "versions" / "1.20.1" / "1.20.1.jar", 1000);
    file(data / "natives" / "1.20.1" / "liblwjgl.so", 200);
    file(data / "installer-cache" / "forge-1.20.1-47.2.0-installer.jar", 300);
    text(data / "loader-profiles" / "fabric" / "1.20.1__0.15.0.json",
         R"({"libraries":[{"name":"net.fabricmc:fabric-loader:0.15.0"}]})");
    text(data / "loader-profiles" / "quilt" / "1.20.1.json", "{}");  // no "__": never touched
    file(data / "libraries" / "com" / "x" / "x.jar", 40);
    file(data / "libraries" / "net" / "fabricmc" / "fabric-loader" / "0.15.0" / "fabric-loader-0.15.0.jar", 50);
    file(data / "libraries" / "unrelated.jar", 60);  // named by nothing: stays
    text(data / "assets" / "indexes" / "5.json", R"({"objects":{"a":{"hash":"ab12"}}})");
    file(data / "assets" / "objects" / "ab" / "ab12", 70);
    file(data / "assets" / "virtual" / "legacy" / "x.ogg", 80);
    file(data / "temp" / "t1", 90);
    file(data / "temp" / "sub" / "t2", 100);
    file(d / "outside" / "keep.bin", 5000);
    fs::create_directory_symlink(d / "outside", data / "temp" / "link");  // removed as a link only
    // A leftover temporary file is recognised by its ending, even at the top of the data folder.
    file(data / "x.morvex-tmp", 110);
    file(data / "runtimes" / "java-17" / "java", 120);
    file(data / "instances" / "abc" / "minecraft" / "options.txt", 130);

    // The sizes of the written JSON files have to be read now, as the files are gone after the
    // real run.
    const std::uint64_t version_json_size = fs::file_size(data / "versions" / "1.20.1" / "1.20.1.json");
    const std::uint64_t loader_json_size = fs::file_size(data / "loader-profiles" / "fabric" / "1.20.1__0.15.0.json");
    const std::uint64_t index_size = fs::file_size(data / "assets" / "indexes" / "5.json");

    auto r = dry_then_real(data, {});
    // Two version files, one native, one installer, one loader profile, two libraries, three asset
    // files, two temp files, the link and the .morvex-tmp file make 14. The link counts as a file
    // of zero bytes, the "+ 0" in the sum.
    EXPECT_EQ(r.files, 14u);
    EXPECT_EQ(r.bytes, version_json_size + 1000 + 200 + 300 + loader_json_size + 40 + 50 + index_size + 70 + 80 +
                           90 + 100 + 0 + 110);
    EXPECT_EQ(tree(data), (std::set<std::string>{"loader-profiles/quilt/1.20.1.json", "libraries/unrelated.jar",
                                                 "runtimes/java-17/java", "instances/abc/minecraft/options.txt"}));
    // The temp folder is emptied but not removed itself.
    EXPECT_TRUE(fs::is_directory(data / "temp"));
    EXPECT_TRUE(fs::exists(d / "outside" / "keep.bin"));
}

TEST(CleanupStorage, ForgeInstanceKeepsItsLoaderFilesOnly) {
    kit::TempDir d;
    const fs::path data = d / "data";
    const fs::path forge_libs = data / "libraries" / "net" / "minecraftforge" / "forge";
    // The used Forge version needs two version folders: this one for the game, which also names
    // asset index 5, and the -forge- one for the loader.
    text(data / "versions" / "1.20.1" / "1.20.1.json", version_json("5", "[]"));
    text(data / "versions" / "1.20.1-forge-47.2.0" / "1.20.1-forge-47.2.0.json",
         version_json("", R"([{"name":"net.minecraftforge:forge:1.20.1-47.2.0:universal"},
                              {"downloads":{"artifact":{"path":"com/shared/s.jar"}}},
                              {"downloads":{"artifact":{"path":"com/shared/s2.jar"}}}])"));
    const fs::path victim = d / "outside" / "victim.jar";
    // The unused version names libraries in awkward ways. s2.jar is spelled differently here than
    // in the used version, so paths must be normalised before they are compared, or a needed file
    // would go. o.jar is named twice but may count once. The absolute path and "../escape.jar"
    // lead out of the libraries folder and must not be followed.
    text(data / "versions" / "1.19.2-forge-43.3.0" / "1.19.2-forge-43.3.0.json",
         version_json("4", R"([{"name":"net.minecraftforge:forge:1.19.2-43.3.0:universal"},
                              {"downloads":{"artifact":{"path":"com/shared/s.jar"}}},
                              {"downloads":{"artifact":{"path":"com//shared/./s2.jar"}}},
                              {"downloads":{"artifact":{"path":"com/old/o.jar"}}},
                              {"downloads":{"artifact":{"path":"com/old//o.jar"}}},
                              {"downloads":{"artifact":{"path":")" + victim.string() + R"("}}},
                              {"downloads":{"artifact":{"path":"../escape.jar"}}}])"));
    file(forge_libs / "1.20.1-47.2.0" / "forge-1.20.1-47.2.0-universal.jar", 10);
    file(forge_libs / "1.19.2-43.3.0" / "forge-1.19.2-43.3.0-universal.jar", 100);  // named and in the folder
    file(forge_libs / "1.19.2-43.3.0" / "forge-1.19.2-43.3.0-client.jar", 50);      // only in the folder
    file(data / "libraries" / "com" / "shared" / "s.jar", 20);
    file(data / "libraries" / "com" / "shared" / "s2.jar", 20);  // named by both, spelled differently
    file(data / "libraries" / "com" / "old" / "o.jar", 30);
    file(victim, 1);
    file(data / "escape.jar", 1);
    file(data / "natives" / "1.20.1" / "a.so", 1);
    file(data / "natives" / "1.20.1-forge-47.2.0" / "a.so", 7);  // natives keep exact game versions only
    file(data / "installer-cache" / "forge-1.20.1-47.2.0-installer.jar", 1);
    file(data / "installer-cache" / "neoforge-47.2.0-installer.jar", 1);  // both forms for every row
    file(data / "installer-cache" / "forge-1.19.2-43.3.0-installer.jar", 9);
    // The entry without a hash is skipped and doesn't spoil the index: aa11 is still kept and aa22
    // is still removed.
    text(data / "assets" / "indexes" / "5.json", R"({"objects":{"a":{"hash":"aa11"},"b":{"nohash":1}}})");
    file(data / "assets" / "indexes" / "4.json", 11);
    file(data / "assets" / "objects" / "aa" / "aa11", 3);
    file(data / "assets" / "objects" / "aa" / "aa22", 13);
    file(data / "assets" / "virtual" / "5" / "x", 1);
    file(data / "assets" / "virtual" / "legacy" / "y", 17);
    file(data / "assets" / "skins" / "z", 1);  // other asset folders are left alone

    const std::uint64_t old_json = fs::file_size(data / "versions" / "1.19.2-forge-43.3.0" / "1.19.2-forge-43.3.0.json");
    auto r = dry_then_real(data, {{"1.20.1", "47.2.0", ModLoader::Forge}});
    // The nine are the old version JSON, both 1.19.2 Forge jars, o.jar, the Forge-named native,
    // the old installer, index 4, object aa22 and the "legacy" file. The universal jar is found
    // both by name and in its folder, yet its 100 bytes count once.
    EXPECT_EQ(r.files, 9u);
    EXPECT_EQ(r.bytes, old_json + 100 + 50 + 30 + 7 + 9 + 11 + 13 + 17);
    EXPECT_EQ(tree(data), (std::set<std::string>{
                              "versions/1.20.1/1.20.1.json",
                              "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json",
                              "libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar",
                              "libraries/com/shared/s.jar",
                              "libraries/com/shared/s2.jar",
                              "escape.jar",
                              "natives/1.20.1/a.so",
                              "installer-cache/forge-1.20.1-47.2.0-installer.jar",
                              "installer-cache/neoforge-47.2.0-installer.jar",
                              "assets/indexes/5.json",
                              "assets/objects/aa/aa11",
                              "assets/virtual/5/x",
                              "assets/skins/z",
                          }));
    EXPECT_TRUE(fs::exists(victim));
    // An unused loader version's library folder goes as a whole, unlike com/old, which lost its
    // one file by name.
    EXPECT_FALSE(fs::exists(forge_libs / "1.19.2-43.3.0"));
    EXPECT_TRUE(fs::is_directory(data / "libraries" / "com" / "old"));  // emptied folders stay
}

TEST(CleanupStorage, NeoForgeFoldersFollowTheirVersionNames) {
    kit::TempDir d;
    const fs::path data = d / "data";
    const fs::path neo = data / "libraries" / "net" / "neoforged" / "neoforge";
    text(data / "versions" / "1.21" / "1.21.json", version_json("17", "[]"));
    fs::create_directories(data / "versions" / "neoforge-21.0.10");
    fs::create_directories(data / "versions" / "neoforge-20.4.1");
    // Cutting "neoforge-" off this name leaves "..", and joined to the library path that would be
    // net/neoforged. Removing it would take the used 21.0.10 along.
    fs::create_directories(data / "versions" / "neoforge-..");  // must not name the parent folder
    file(neo / "21.0.10" / "a.jar", 1);
    file(neo / "20.4.1" / "a.jar", 5);
    dry_then_real(data, {{"1.21", "21.0.10", ModLoader::Neoforge}});
    // The part of a version folder's name after "neoforge-" is the name of its library folder, so
    // 21.0.10 keeps both and 20.4.1 loses both.
    EXPECT_TRUE(fs::exists(neo / "21.0.10" / "a.jar"));
    EXPECT_FALSE(fs::exists(neo / "20.4.1"));
    EXPECT_TRUE(fs::is_directory(data / "versions" / "neoforge-21.0.10"));
    EXPECT_FALSE(fs::exists(data / "versions" / "neoforge-20.4.1"));
}

TEST(CleanupStorage, LoaderProfilesMatchGameAndLoaderVersion) {
    // A profile's file name is split at "__" into game version and loader version:
    // "1.20.1__0.15.0.json" fits game 1.20.1 with loader 0.15.0. An empty loader version in the
    // kept row matches any for that game and loader. The loader's folder must match too, so a
    // Quilt instance doesn't keep Fabric profiles. Names without "__" stay in all three cases.
    struct Case {
        std::string name;
        std::vector<KeptVersion> kept;
        std::set<std::string> left;
    } cases[] = {
        {"fabric without loader version",
         {{"1.20.1", "", ModLoader::Fabric}},
         {"fabric/1.20.1__0.14.0.json", "fabric/1.20.1__0.15.0.json", "fabric/1.20.1.json", "fabric/readme.txt"}},
        {"fabric 0.15.0",
         {{"1.20.1", "0.15.0", ModLoader::Fabric}},
         {"fabric/1.20.1__0.15.0.json", "fabric/1.20.1.json", "fabric/readme.txt"}},
        {"quilt on the same game version",
         {{"1.20.1", "", ModLoader::Quilt}},
         {"quilt/1.20.1__0.15.0.json", "fabric/1.20.1.json", "fabric/readme.txt"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TempDir d;
        const fs::path lp = d / "data" / "loader-profiles";
        for (auto n : {"1.20.1__0.14.0.json", "1.20.1__0.15.0.json", "1.19__0.15.0.json", "1.20.1.json", "readme.txt"})
            text(lp / "fabric" / n, "{}");
        text(lp / "quilt" / "1.20.1__0.15.0.json", "{}");
        dry_then_real(d / "data", c.kept);
        EXPECT_EQ(tree(lp), c.left);
    }
}

TEST(CleanupStorage, AssetsStayWhenAUsedVersionIsNotInstalled) {
    kit::TempDir d;
    const fs::path data = d / "data";
    text(data / "versions" / "1.19" / "1.19.json", version_json("1.19", "[]"));
    file(data / "assets" / "indexes" / "1.19.json", 4);
    file(data / "assets" / "objects" / "ff" / "ff00", 4);
    file(data / "temp" / "scratch", 4);
    // 1.21 is in use but has no version folder, so nobody can tell which assets it needs. The
    // cleanup then keeps all of them, even those of 1.19, whose own version file still goes.
    auto r = dry_then_real(data, {{"1.21", "", ModLoader::Vanilla}});
    EXPECT_EQ(r.files, 2u);  // the 1.19 version JSON and the scratch file
    EXPECT_TRUE(fs::exists(data / "assets" / "indexes" / "1.19.json"));
    EXPECT_TRUE(fs::exists(data / "assets" / "objects" / "ff" / "ff00"));
    EXPECT_FALSE(fs::exists(data / "versions" / "1.19"));
    EXPECT_FALSE(fs::exists(data / "temp" / "scratch"));
}

TEST(CleanupStorage, RealRunWaitsForGamesDryRunDoesNot) {
    Env e;
    e.add_profile("a", "A", "1.20.1");
    file(e.data() / "temp" / "t", 12);
    // The real run is refused while a game runs, because it could delete files that the game uses.
    // The dry run deletes nothing and is let through.
    e.games->set_running("a", 7);

    auto real = storage::cleanup_storage(e.app, false);
    ASSERT_FALSE(real.has_value());
    EXPECT_EQ(real.error(), "Stop all running instances before cleaning up.");
    EXPECT_TRUE(fs::exists(e.data() / "temp" / "t"));

    auto dry = storage::cleanup_storage(e.app, true);
    ASSERT_TRUE(dry.has_value()) << dry.error();
    // The order is bytes, then files: one scratch file of 12 bytes.
    EXPECT_EQ(*dry, (CleanupResult{12, 1}));
    EXPECT_TRUE(fs::exists(e.data() / "temp" / "t"));
    EXPECT_EQ(lib::compact(lib::write(*dry)), R"({"bytes":12,"files":1})");

    e.games->remove_running("a");
    auto done = storage::cleanup_storage(e.app, false);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, (CleanupResult{12, 1}));
    EXPECT_FALSE(fs::exists(e.data() / "temp" / "t"));
}

// A version counts as installed by its install's completion record only. An install interrupted
// before its asset index arrived (the instance moved from 1.19.4 to 1.20.1, say) must not make the
// shared objects of the old index look unneeded: the next launch of 1.20.1 needs most of them.
// Through morvex-invoke, whose launcher code checks a version folder that has no record.
TEST(CleanupStorage, AssetsFollowTheInstallRecord) {
    struct Case {
        const char* name;
        bool recorded;
        std::set<std::string> assets_left;
    } cases[] = {
        {"interrupted install", false, {"indexes/3.json", "objects/aa/aa11", "objects/bb/bb22"}},
        {"completed install", true, {"indexes/5.json", "objects/aa/aa11"}},
    };
    const std::vector<std::pair<std::string, std::string>> env = {{"MORVEX_SECRET_BACKEND", "file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        // Creating the instance through the command stores its profile on disk, where the separate
        // cleanup process below can read it.
        auto made = kit::invoke(e.t.home(), "cmd_create_instance",
                                R"({"req":{"name":"A","minecraftVersion":"1.20.1","loader":"vanilla"}})", {}, env);
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
        const fs::path data = e.data();
        text(data / "versions" / "1.20.1" / "1.20.1.json", version_json("5", "[]"));
        file(data / "versions" / "1.20.1" / "1.20.1.jar", 5);  // written first, like the version file
        text(data / "assets" / "indexes" / "3.json", R"({"objects":{"x":{"hash":"aa11"},"y":{"hash":"bb22"}}})");
        file(data / "assets" / "objects" / "aa" / "aa11", 3);
        file(data / "assets" / "objects" / "bb" / "bb22", 3);
        // The used version names index 5. With that index present and the install recorded, index
        // 3 and bb22 are unneeded, while aa11 is kept because index 5 lists it too. Without the
        // record, index 5 is missing and all assets have to stay.
        if (c.recorded) {
            text(data / "assets" / "indexes" / "5.json", R"({"objects":{"x":{"hash":"aa11"}}})");
            versions::record_complete_install(e.app, "1.20.1");
        }
        auto r = kit::invoke(e.t.home(), "cmd_cleanup_storage", R"({"dryRun":false})", {}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(tree(data / "assets"), c.assets_left);
        // The version file stays in both cases, since the instance uses 1.20.1 whether or not its
        // install was completed.
        EXPECT_TRUE(fs::exists(data / "versions" / "1.20.1" / "1.20.1.json"));
    }
}
