/*
 * Feeds JSON literals to the Modrinth mapping functions and checks the records that come out, with
 * no network or disk involved. Project answers always yield a record, with unusable fields falling
 * back to defaults, while search hits and versions lacking their required fields yield none.
 * Project records are checked in their written JSON form, the others through their struct members.
 * The last test takes a mapped version and edits its file list to follow the choice of the file to
 * install.
 */
#include <gtest/gtest.h>

#include "modrinth/modrinth.hpp"

using lib::Json;
using modrinth::map_modrinth_project;
using modrinth::map_modrinth_version;
using modrinth::map_search_hit;

namespace {
// Dereferences the parse result unchecked, so each literal passed in must be valid JSON.
Json parse(const char* text) { return *lib::parse_text(text); }
}  // namespace

TEST(Records, ProjectAnswerDefaultsAndEmptyStrings) {
    auto p = map_modrinth_project(parse(R"({"id":"AANobbMI","title":"Sodium","body":"","icon_url":"",
        "downloads":12.0,"followers":-3,"categories":["magic",1,null,"tech"],"project_type":"",
        "license":{"id":"MIT","url":null},"gallery":[{"url":"g1","featured":true},{"raw_url":"x"}],
        "donation_urls":[{"id":"patreon","url":"u"},{"platform":"p"}]})"));
    auto w = lib::write(p);
    EXPECT_EQ(w.size(), 27u);
    EXPECT_TRUE(w["body"].is_null());
    EXPECT_TRUE(w["iconUrl"].is_null());
    // Counts are taken only from non-negative integers: 12.0 is a floating-point value and -3 is
    // negative, so both end at 0 instead of being converted or wrapped.
    EXPECT_EQ(w["downloads"], 0);
    EXPECT_EQ(w["followers"], 0);
    EXPECT_EQ(w["categories"], Json::array({"magic", "tech"}));
    // An empty project type is kept as it is, unlike an empty body or icon, which becomes null.
    // Only a missing type turns into "mod", as the default case below shows.
    EXPECT_EQ(w["projectType"], "");
    EXPECT_EQ(w["license"], "MIT");
    EXPECT_TRUE(w["licenseUrl"].is_null());
    EXPECT_TRUE(w["latestVersion"].is_null());
    // The second gallery entry has only raw_url and is dropped, because an entry needs its url.
    ASSERT_EQ(w["gallery"].size(), 1u);
    EXPECT_EQ(w["gallery"][0]["url"], "g1");
    // The platform is read from the catalogue's "id" key, so the entry that has only "platform" is
    // dropped.
    ASSERT_EQ(w["donationUrls"].size(), 1u);
    EXPECT_EQ(w["donationUrls"][0]["platform"], "patreon");

    // A value that is not an object: every field at its default.
    auto empty = lib::write(map_modrinth_project(Json::array()));
    EXPECT_EQ(empty["projectType"], "mod");
    EXPECT_EQ(empty["title"], "");
    EXPECT_EQ(empty["gallery"], Json::array());
    EXPECT_TRUE(empty["organization"].is_null());
    // A plain-string licence gives neither field.
    auto lic = map_modrinth_project(parse(R"({"license":"MIT"})"));
    EXPECT_FALSE(lic.license);
    EXPECT_FALSE(lic.licenseUrl);
}

TEST(Records, SearchHitLayouts) {
    // An unset title means that no record is expected, and the other columns are then not
    // compared.
    struct Case {
        const char* hit;
        std::optional<std::string> title, type, client, server;
    };
    // The environment list yields sides only when its entries agree: client_only gives
    // required/unsupported, two server entries give the reverse, and an empty or mixed list leaves
    // both unset. A hit needs a project id, for which "id" can stand in, and a title or name.
    const Case cases[] = {
        {R"({"project_id":"a","name":"N","project_types":["shader"],"project_loader_fields":{"environment":["client_only"]}})",
         "N", "shader", "required", "unsupported"},
        {R"({"project_id":"a","name":"N","project_loader_fields":{"environment":["server_only","dedicated_server_only"]}})",
         "N", "mod", "unsupported", "required"},
        {R"({"project_id":"a","name":"N","project_loader_fields":{"environment":[]}})", "N", "mod", {}, {}},
        {R"({"project_id":"a","name":"N","project_loader_fields":{"environment":["client_only","server_only"]}})", "N",
         "mod", {}, {}},
        // Both keys: the v2 layout.
        {R"({"project_id":"a","name":"N","title":"T","client_side":"optional"})", "T", "mod", "optional", {}},
        {R"({"project_id":null,"id":"b","title":"T"})", "T", "mod", {}, {}},
        {R"({"title":"T"})", {}, {}, {}, {}},
        {R"({"project_id":"a","title":null})", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto p = map_search_hit(parse(c.hit));
        ASSERT_EQ(p.has_value(), c.title.has_value()) << c.hit;
        if (!p) continue;
        EXPECT_EQ(p->title, *c.title) << c.hit;
        EXPECT_EQ(p->projectType, *c.type) << c.hit;
        EXPECT_EQ(p->clientSide, c.client) << c.hit;
        EXPECT_EQ(p->serverSide, c.server) << c.hit;
    }
    // Without a title this hit takes the newer layout, where game versions come from
    // game_versions. The "versions" key must not leak into them.
    auto v3 = *map_search_hit(parse(R"({"project_id":"a","name":"N","summary":"S","game_versions":["1.20"],
        "version_id":"v9","follows":4,"versions":["ignored"]})"));
    EXPECT_EQ(v3.description, "S");
    EXPECT_EQ(v3.gameVersions, std::vector<std::string>{"1.20"});
    EXPECT_EQ(v3.latestVersion, "v9");
    EXPECT_EQ(v3.followers, 4u);
}

TEST(Records, VersionMapping) {
    auto v = map_modrinth_version(parse(R"({"id":"v","project_id":"p","changelog":"","version_type":"",
        "game_versions":["1.19.4","23w14a","1.20","1.20.1","1.21.9","1.21.10","1.20-pre1","1.0"],
        "files":[{"url":"u"},{"url":"u2","filename":"b.jar","hashes":{"sha1":"abc"}}],
        "dependencies":[5,{"project_id":"d","dependency_type":"required"}]})"));
    ASSERT_TRUE(v);
    // Releases come first, newest to oldest by number, so 1.21.10 precedes 1.21.9, which a plain
    // text sort would reverse. The pre-release and the snapshot follow after 1.0.
    EXPECT_EQ(v->gameVersions, (std::vector<std::string>{"1.21.10", "1.21.9", "1.20.1", "1.20", "1.19.4", "1.0",
                                                         "1.20-pre1", "23w14a"}));
    EXPECT_EQ(v->changelog, "");
    EXPECT_FALSE(v->versionType);
    // The first file has no filename and is dropped, so index 0 is b.jar.
    ASSERT_EQ(v->files.size(), 1u);
    EXPECT_EQ(v->files[0].sha1, "abc");
    EXPECT_FALSE(v->files[0].sha512);
    // The bare 5 is kept as a dependency with default fields, unlike an incomplete file, so the
    // positions still match the answer's list.
    ASSERT_EQ(v->dependencies.size(), 2u);
    EXPECT_FALSE(v->dependencies[0].projectId);
    EXPECT_EQ(v->dependencies[0].dependencyType, "");
    EXPECT_EQ(v->dependencies[1].projectId, "d");
    EXPECT_FALSE(map_modrinth_version(parse(R"({"id":"v"})")));
    EXPECT_FALSE(map_modrinth_version(parse(R"({"id":1,"project_id":"p"})")));
}

TEST(Records, ChosenFilePrefersPrimary) {
    auto v = *map_modrinth_version(parse(R"({"id":"v","project_id":"p","files":[
        {"url":"a","filename":"a.jar"},{"url":"b","filename":"b.jar","primary":true}]})"));
    EXPECT_EQ(modrinth::chosen_file(v)->filename, "b.jar");
    // With no primary left, the first file in list order is chosen.
    v.files[1].primary = false;
    EXPECT_EQ(modrinth::chosen_file(v)->filename, "a.jar");
    v.files.clear();
    EXPECT_EQ(modrinth::chosen_file(v), nullptr);
}
