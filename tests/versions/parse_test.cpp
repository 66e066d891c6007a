/*
 * Feeds documents and names straight into the parsing functions of versions, without server or
 * app, and pins down what they accept, drop and reject. Tables and inline documents mix good and
 * malformed entries; two tests read fixture files from the source tree. The central piece is the
 * rule that maps a NeoForge build to a game version: it decides both which builds are listed for a
 * game version and which game versions are offered. Version ordering is tested last and on its
 * own.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "versions/versions.hpp"

namespace fs = std::filesystem;

using versions::LoaderVersion;

namespace {

// Separates by index, so an empty first version still shows as a leading space; * marks a version
// that is not stable.
std::string listed(const std::vector<LoaderVersion>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i].version + (v[i].stable ? "" : "*");
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (auto& x : v) out += (out.empty() ? "" : " ") + x;
    return out;
}

}  // namespace

TEST(Manifest, FiltersReleasesInManifestOrder) {
    const char* doc = R"({"latest":{},"versions":[
      {"id":"24w10a","type":"snapshot","url":"u1","releaseTime":"t1","sha1":"x"},
      {"id":"1.20.4","type":"release","url":"u2","releaseTime":"t2"},
      {"id":"b1.7","type":"old_beta","url":"u3","releaseTime":"t3"},
      {"id":"1.20.3","type":"Release","url":"u4","releaseTime":"t4"},
      {"id":"1.20.2","type":"release","url":"u5","releaseTime":"t5"}]})";
    // The type must be exactly release: Release with a capital and old_beta are left out.
    auto releases = versions::parse_manifest(doc, false);
    ASSERT_TRUE(releases.has_value());
    ASSERT_EQ(releases->size(), 2u);
    EXPECT_EQ((*releases)[0].id, "1.20.4");
    EXPECT_EQ((*releases)[1].id, "1.20.2");
    auto all = versions::parse_manifest(doc, true);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 5u);
    EXPECT_EQ(lib::compact(lib::write((*all)[0])), R"({"id":"24w10a","type":"snapshot","releaseTime":"t1","url":"u1"})");
}

// One bad entry rejects the whole document, and so does a member named twice. An empty list is
// still a valid manifest. The error text is the same for each kind of damage.
TEST(Manifest, UnreadableDocuments) {
    struct Case {
        std::string_view name, body;
        bool ok;
    } cases[] = {
        {"empty list", R"({"versions":[]})", true},
        {"no url", R"({"versions":[{"id":"a","type":"release","releaseTime":"t"}]})", false},
        {"number id", R"({"versions":[{"id":1,"type":"release","url":"u","releaseTime":"t"}]})", false},
        {"twice named", R"({"versions":[{"id":"a","id":"b","type":"release","url":"u","releaseTime":"t"}]})", false},
        {"no versions", R"({"latest":{}})", false},
        {"html", "<html>Not Found</html>", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = versions::parse_manifest(c.body, true);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(r.error(), "error decoding response body");
        }
    }
}

TEST(MetaLoaders, StableDefaultsDifferByLoader) {
    auto doc = lib::Json::parse(R"([{"version":"0.15.0","stable":true},{"version":"0.14.0"},
        {"version":7},{"version":"0.13.0","stable":"yes"},"loose",{"separator":"."}])");
    // Entries without a text version vanish. A stable of "yes" is no boolean and counts as
    // missing, so the default decides: unstable for Fabric, read from the version text for Quilt.
    EXPECT_EQ(listed(versions::meta_loader_versions(doc, versions::MetaLoader::Fabric)), "0.15.0 0.14.0* 0.13.0*");
    EXPECT_EQ(listed(versions::meta_loader_versions(doc, versions::MetaLoader::Quilt)), "0.15.0 0.14.0 0.13.0");
    EXPECT_TRUE(versions::meta_loader_versions(lib::Json::object(), versions::MetaLoader::Fabric).empty());
}

TEST(MetaLoaders, QuiltPreReleasesReadFromTheVersionText) {
    // The published list carries no `stable` member at all.
    auto doc = lib::Json::parse(kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/versions/quilt-loader-versions.json"));
    EXPECT_EQ(listed(versions::meta_loader_versions(doc, versions::MetaLoader::Quilt)),
              "0.30.0-beta.7* 0.30.0-beta.6* 0.29.3-beta.1* 0.29.2 0.29.1 0.29.0 0.29.0-beta.7* 0.28.1 0.28.0 "
              "0.28.0-beta.9* 0.27.1 0.27.0 0.26.4 0.26.4-beta.5* 0.26.3 0.20.0-beta.9* 0.17.0");
    // A boolean stable member wins over the text: 0.19.0-beta.1 stays stable and 0.19.0 does not.
    // The + in 0.18.1+build.3 does not make it a pre-release.
    auto others = lib::Json::parse(R"([{"version":"1.0.0-rc.2"},{"version":"1.0.0-pre.1"},{"version":"1.0.0-alpha"},
        {"version":"0.18.1+build.3"},{"version":"0.19.0-beta.1","stable":true},{"version":"0.19.0","stable":false}])");
    EXPECT_EQ(listed(versions::meta_loader_versions(others, versions::MetaLoader::Quilt)),
              "1.0.0-rc.2* 1.0.0-pre.1* 1.0.0-alpha* 0.18.1+build.3 0.19.0-beta.1 0.19.0*");
}

// The version is what remains between the prefix, at the very start, and a lower-case .json; it
// may be empty. 1.20.1__json fails for want of the dot.
TEST(MetaLoaders, CachedProfileNames) {
    struct Case {
        std::string_view name;
        std::optional<std::string> version;
    } cases[] = {
        {"1.20.1__0.15.0.json", "0.15.0"}, {"1.20.10__0.15.0.json", std::nullopt},
        {"1.20.1__0.15.0.JSON", std::nullopt}, {"1.20.1__.json", ""},
        {"1.20.1__json", std::nullopt},    {"x1.20.1__0.1.json", std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions::filter_cached_profile_name(c.name, "1.20.1__"), c.version);
    }
}

TEST(NeoForge, GameVersionRule) {
    struct Case {
        std::string_view v;
        std::optional<std::string> game;
    } cases[] = {
        {"20.2.88", "1.20.2"},
        {"20.4.237", "1.20.4"},
        {"21.0.167", "1.21"},
        {"21.1.77", "1.21.1"},
        {"21.4.0-beta", "1.21.4"},
        {"21.10.5-beta", "1.21.10"},
        {"20.2.0-beta+build.5", "1.20.2"},
        {"20.2.3-beta", "1.20.2"},
        {"26.1", std::nullopt},  // two parts: neither numbering
        {"26.1.0.3", "26.1"},
        {"26.1.1.0", "26.1.1"},
        {"26.1.2.7-beta", "26.1.2"},
        {"26.1.07", std::nullopt},  // three parts above 25
        {"26.1.0.75-beta", "26.1"},
        {"26.1.0.0-alpha.1+snapshot-1", "26.1-snapshot-1"},
        {"26.1.0.0-alpha.5+pre-2", "26.1-pre-2"},
        {"26.1.0.0-beta+rc-1", std::nullopt},
        {"26.1.0.0+pre", std::nullopt},
        {"47.1.79", std::nullopt},
        {"47.1.82", std::nullopt},
        {"19.2.1", std::nullopt},
        {"21.1.1.0", std::nullopt},  // four parts below 26
        {"0.25w14craftmine.3-beta", std::nullopt},
        {"21", std::nullopt},
        {"x.1", std::nullopt},
        {"+20.1.5", std::nullopt},  // the "+" splits first: no pieces left
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(versions::neoforge_game_version(c.v), c.game);
    }
}

TEST(Forge, VersionsOfOneGameVersionNewestFirst) {
    auto index = lib::Json::parse(R"({"1.20.1":["1.20.1-47.0.1","1.20.1-47.1.0","1.20.1-47.2.0"],
        "1.7.10":["1.7.10-10.13.4.1614-1.7.10","plain",5,{"a":1},"1.7.10-"],"bad":"x"})");
    EXPECT_EQ(listed(versions::forge_versions_for(index, "1.20.1")), "47.2.0 47.1.0 47.0.1");
    // The result is the input reversed. 1.7.10- loses its prefix and becomes empty, which shows as
    // the leading space; the object and the 5 are dropped; plain has no prefix and stays whole;
    // the first entry loses its leading 1.7.10- but keeps the one at the end.
    EXPECT_EQ(listed(versions::forge_versions_for(index, "1.7.10")), " plain 10.13.4.1614-1.7.10");
    EXPECT_TRUE(versions::forge_versions_for(index, "1.21").empty());
    EXPECT_TRUE(versions::forge_versions_for(index, "bad").empty());
    EXPECT_TRUE(versions::forge_versions_for(lib::Json::array(), "1.20.1").empty());
}

TEST(NeoForge, VersionsOfOneGameVersion) {
    // Holds a version padded with line breaks, which gets trimmed, and one without a closing tag,
    // which yields nothing.
    std::string meta = "<metadata><versioning><versions><version>21.0.167</version>"
                       "<version>\n   21.1.1-beta  \n</version><version>21.1.77</version>"
                       "<version>21.3.4</version><version>21.1.90-alpha.2</version><version>broken"
                       "</versions></versioning></metadata>";
    // 21.0.167 and 21.3.4 belong to 1.21 and 1.21.3, so they are left out. The others come out
    // last first, those with a hyphen as unstable.
    EXPECT_EQ(listed(versions::neoforge_versions_for(meta, "1.21.1")), "21.1.90-alpha.2* 21.1.77 21.1.1-beta*");
    EXPECT_TRUE(versions::neoforge_versions_for("<html>404</html>", "1.21.1").empty());
}

// The prefix must start the id or follow a hyphen, which keeps neoforge-21.1.77 from matching
// forge-. Where it occurs twice the last one counts, so a-forge-1-forge-2 gives 2.
TEST(LoaderVersionIds, FromInstalledFolderNames) {
    struct Case {
        std::string_view id, prefix;
        std::optional<std::string> want;
    } cases[] = {
        {"1.20.1-forge-47.2.0", "forge-", "47.2.0"},
        {"neoforge-21.1.77", "forge-", std::nullopt},
        {"neoforge-21.1.77", "neoforge-", "21.1.77"},
        {"1.20.1", "forge-", std::nullopt},
        {"forge-", "forge-", ""},
        {"a-forge-1-forge-2", "forge-", "2"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(versions::loader_version_from_version_id(c.id, c.prefix), c.want);
    }
}

TEST(LoaderGameVersions, MetaList) {
    auto doc = lib::Json::parse(R"([{"version":"1.21","stable":true},{"version":"24w10a","stable":false},
        {"stable":true},{"version":3},{"version":"1.21"}])");
    // Unstable entries and duplicates stay in the list.
    EXPECT_EQ(joined(versions::game_version_list(doc)), "1.21 24w10a 1.21");
    EXPECT_TRUE(versions::game_version_list(lib::Json::object()).empty());
}

// Reading stops at the first part that is not purely digits: 10_pre4 ends the first case after 1
// and 7, and 1-pre-1 ends the second after 26.
TEST(LoaderGameVersions, DottedNumbers) {
    EXPECT_EQ(versions::dotted_numbers("1.7.10_pre4"), (std::vector<std::uint32_t>{1, 7}));
    EXPECT_EQ(versions::dotted_numbers("26.1-pre-1"), (std::vector<std::uint32_t>{26}));
    EXPECT_EQ(versions::dotted_numbers("1.20.1"), (std::vector<std::uint32_t>{1, 20, 1}));
}

TEST(LoaderGameVersions, ForgeFloorAndKeyOrder) {
    lib::Json index = lib::Json::object();
    for (auto k : {"1.20.1", "1.12.2", "1.1", "1.5.2", "1.7.10", "1.7.10_pre4", "1.8", "1.8.8", "1.8.9", "1.9", "26.1",
                   "1.10", "snapshot"})
        index[k] = lib::Json::array();
    // The floor lies between 1.8.8 and 1.8.9 and is compared by number, otherwise 1.10 would fall
    // below it. The output has the keys in text order, so 1.10 precedes 1.8.9.
    EXPECT_EQ(joined(versions::forge_game_versions(index)), "1.10 1.12.2 1.20.1 1.8.9 1.9 26.1");
    EXPECT_TRUE(versions::forge_game_versions(lib::Json::array({"1.20.1"})).empty());
}

TEST(LoaderGameVersions, NeoForgeDistinctHighestFirst) {
    auto meta = [](std::initializer_list<std::string_view> vs) {
        std::string s = "<versions>";
        for (auto v : vs) s += "<version>" + std::string(v) + "</version>";
        return s + "</versions>";
    };
    EXPECT_EQ(joined(versions::neoforge_game_versions(meta({"21.1.1-beta", "21.1.77", "21.1.80"}))), "1.21.1");
    EXPECT_EQ(joined(versions::neoforge_game_versions(meta({"21.0.167", "21.1.77", "21.10.3", "20.4.237"}))),
              "1.21.10 1.21.1 1.21 1.20.4");
    // The rc build names no game version. A release stands before its own pre-release, so 26.1
    // precedes 26.1-pre-2.
    auto mixed = versions::neoforge_game_versions(
        meta({"26.1.0.0-beta+rc-1", "26.1.0.0-alpha.5+pre-2", "26.1.1.0", "26.1.0.3", "21.9.1", "20.6.1"}));
    EXPECT_EQ(joined(mixed), "26.1.1 26.1 26.1-pre-2 1.21.9 1.20.6");
}

TEST(LoaderGameVersions, NeoForgePublishedMetadata) {
    auto meta = kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/versions/neoforge-maven-metadata.xml");
    // The first release 47.1.82 and the April-fools builds name no game version.
    EXPECT_EQ(joined(versions::neoforge_game_versions(meta)),
              "26.1 26.1-pre-3 26.1-snapshot-1 1.21.10 1.21.5 1.21.1 1.21 1.20.6 1.20.4 1.20.2");
    EXPECT_EQ(listed(versions::neoforge_versions_for(meta, "1.20.2")), "20.2.86 20.2.4-beta* 20.2.3-beta*");
    // Builds for 26.1-pre-3 and 26.1-snapshot-1 do not appear here, as the game version has to
    // match in full.
    EXPECT_EQ(listed(versions::neoforge_versions_for(meta, "26.1")), "26.1.0.12-beta*");
    EXPECT_TRUE(versions::neoforge_versions_for(meta, "47.1.82").empty());
    EXPECT_TRUE(versions::neoforge_versions_for(meta, "1.0.25w14craftmine").empty());
}

// Parts compare as numbers, so 14 is above 9; missing parts count as 0 and text after + is
// ignored. A pre-release is below its release. Between pre-releases, 3 comes before 10, and the
// longer one is higher when the rest is equal.
TEST(VersionOrder, ComparesLoaderVersionsAsVersions) {
    struct Case {
        const char* a;
        const char* b;
        int want;  // sign of compare_versions(a, b)
    } cases[] = {
        {"0.16.14", "0.16.9", 1},
        {"0.16.9", "0.16.10", -1},
        {"0.30.0", "0.30.0-beta.3", 1},
        {"0.30.0-beta.3", "0.30.0-beta.10", -1},
        {"0.30.0-beta.3", "0.30.0-beta.3.1", -1},
        {"0.30.0-alpha.9", "0.30.0-beta.1", -1},
        {"0.30.0-beta.1", "0.29.9", 1},
        {"0.7.2+build.175", "0.16.9", -1},
        {"0.7.2+build.175", "0.7.2+build.176", 0},
        {"0.7.2+build.175", "0.7.2", 0},
        {"1.0", "1.0.0", 0},
        {"0.16.07", "0.16.7", 0},
        {"1.0.0-rc.1", "1.0.0-1", 1},  // numbers below words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int got = versions::compare_versions(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so its size does not matter.
        EXPECT_EQ((got > 0) - (got < 0), c.want);
        // Swapped arguments must give the opposite sign, which sorting relies on.
        int back = versions::compare_versions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.want);
    }
    // A hyphen counts only in front of the +, so 0.17.0+build-1 is no pre-release.
    for (const auto& [v, pre] : {std::pair{"0.30.0-beta.3", true}, std::pair{"0.7.2+build.175", false},
                                 std::pair{"0.16.14", false}, std::pair{"0.17.0+build-1", false}}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(versions::is_prerelease(v), pre);
    }
}
