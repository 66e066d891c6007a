/*
 * Checks the helpers that build a folder and record for a shared mod, pick the listed files that
 * exist, and order folder and name pairs. The record test moves one manifest entry between
 * projects, so differences in the results come from the catalogue data and the id set.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "share/install/install.hpp"

using namespace share::install;
namespace fs = std::filesystem;

TEST(ShareModSidecar, FillsFromProjectAndManifest) {
    share::mod::ManifestMod m{"mods", "P1", "V1", "a.jar", "h", 1, "Manifest Name", true};
    std::map<std::string, lib::Json> projects = {
        {"P1", lib::Json{{"id", "P1"}, {"title", "Title"}, {"icon_url", "https://i"}, {"description", "D"},
                         {"client_side", "required"}, {"server_side", "unsupported"}}},
        {"P2", lib::Json{{"id", "P2"}, {"title", nullptr}, {"client_side", 5}}},
    };
    auto [folder, r] = share_mod_sidecar(m, projects, {});
    EXPECT_EQ(folder, "mods");
    EXPECT_EQ(r.projectId, "P1");
    EXPECT_EQ(r.versionId, "V1");
    EXPECT_EQ(r.filename, "a.jar");
    EXPECT_EQ(r.name, "Title");
    EXPECT_EQ(r.iconUrl, "https://i");
    EXPECT_EQ(r.serverSide, "unsupported");
    EXPECT_TRUE(r.modrinth);
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.ignored);
    EXPECT_FALSE(r.locked);

    // A null title falls back to the manifest's name, and a numeric client_side reads as absent.
    // Having P2 in the third argument turns the mod off.
    m.project = "P2";
    auto [f2, r2] = share_mod_sidecar(m, projects, {"P2"});
    EXPECT_EQ(r2.name, "Manifest Name");
    EXPECT_EQ(r2.clientSide, std::nullopt);
    EXPECT_FALSE(r2.enabled);

    // A project without catalogue data still gives a record. The set holds P2 and not this id, so
    // the mod stays enabled.
    m.project = "unknown";
    auto [f3, r3] = share_mod_sidecar(m, projects, {"P2"});
    EXPECT_EQ(r3.name, "Manifest Name");
    EXPECT_EQ(r3.iconUrl, std::nullopt);
    EXPECT_EQ(r3.description, std::nullopt);
    EXPECT_TRUE(r3.modrinth);
    EXPECT_TRUE(r3.enabled);
}

TEST(ExistingFilesUnder, KeepsRegularFilesInListOrder) {
    kit::TempDir d;
    fs::create_directories(d.path() / "mods" / "dir.jar");
    kit::write_file(d.path() / "mods" / "b.jar", "b");
    fs::create_symlink(d.path() / "mods" / "b.jar", d.path() / "mods" / "link.jar");
    // a.jar was not created and dir.jar is a directory, so both drop out; the link leads to a
    // regular file and stays.
    auto got = existing_files_under(d.path(), {"mods/a.jar", "mods/link.jar", "mods/b.jar", "mods/dir.jar"});
    std::vector<fs::path> want = {d.path() / "mods" / "link.jar", d.path() / "mods" / "b.jar"};
    EXPECT_EQ(got, want);
}

TEST(SortedContentPairs, SortsByFolderThenNameAndDropsRepeats) {
    // Order goes by bytes: a.jar precedes a.jar.x as its prefix, and the lead byte 0xc3 sorts
    // after ASCII letters.
    auto got = sorted_content_pairs({{"resourcepacks", "a.zip"}, {"mods", "b.jar"}, {"mods", "a.jar"},
                                     {"mods", "a.jar"}, {"mods", "a.jar.x"}, {"mods", "\xc3\xa9.jar"}});
    std::vector<std::pair<std::string, std::string>> want = {
        {"mods", "a.jar"}, {"mods", "a.jar.x"}, {"mods", "b.jar"}, {"mods", "\xc3\xa9.jar"}, {"resourcepacks", "a.zip"}};
    EXPECT_EQ(got, want);
}
