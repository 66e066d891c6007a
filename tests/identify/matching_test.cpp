// Search words, version choice, title test, slugs and the rate-limit wait: pure computations.
#include <gtest/gtest.h>

#include "identify/identify.hpp"

using identify::core_version_token;
using lib::Json;

// Bracketed parts, loader names, version-like words and repeated extensions are dropped, with case
// ignored for words such as CLIENT. In the long case V2, mc, mc1 and 123 go, while v, mcx and 12b
// stay. If no word survives, the name without its extension is used, so 1.20.1.jar gives 1.20.1.
TEST(SearchQueryFromFilename, KeepsOnlyNameWords) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"Examplemod-Fabric-1.4.2+mc1.20.1.jar", "Examplemod"},
        {"[1.20] My Mod (forge).jar", "My"},
        {"1.20.1.jar", "1.20.1"},
        {"cool.jar.jar", "cool"},
        {"Cool-Thing.JAR", "Cool"},
        {"a-V2-v-mc-mc1-mcx-123-12b.zip", "a v mcx 12b"},
        {"sodium_CLIENT_universal.jar.zip", "sodium"},
        {"", ""},
    };
    for (auto [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(identify::search_query_from_filename(in), want);
    }
}

TEST(PickMatchingVersion, FileNameFirstThenNumberTiers) {
    // The default file name matches none of the searches below, so an entry can win by file name
    // only when the test passes one explicitly.
    auto v = [](std::string id, std::string number, Json loaders, Json games, std::string file = "other.jar") {
        return Json{{"id", id},
                    {"version_number", number},
                    {"loaders", loaders},
                    {"game_versions", games},
                    {"files", Json::array({Json{{"filename", file}}})}};
    };
    std::optional<std::string> fabric = "fabric", game = "1.20.1";
    // A fits the number, loader and game version, while B fits nothing but the file name; B must
    // still win.
    std::vector<Json> list{v("A", "1.2.3", {"fabric"}, {"1.20.1"}), v("B", "9", {"forge"}, {"1.19"}, "mod.jar")};
    EXPECT_EQ(identify::pick_matching_version(list, "mod.jar", "1.2.3", fabric, game), "B");

    // With fabric and 1.20.1, the last entry wins over the earlier ones because it fits both, and
    // its leading v doesn't count. With game 1.18 nothing fits both, so the first fabric entry is
    // taken. With quilt not even the loader fits, so the first entry with the right number is
    // taken.
    std::vector<Json> tiers{v("forge-old", "1.2.3", {"forge"}, {"1.19"}), v("fabric-old", "1.2.3", {"fabric"}, {"1.19"}),
                            v("fabric-new", "v1.2.3", {"fabric"}, {"1.20.1"})};
    EXPECT_EQ(identify::pick_matching_version(tiers, "x.jar", "1.2.3", fabric, game), "fabric-new");
    EXPECT_EQ(identify::pick_matching_version(tiers, "x.jar", "1.2.3", fabric, "1.18"), "fabric-old");
    EXPECT_EQ(identify::pick_matching_version(tiers, "x.jar", "1.2.3", std::string("quilt"), game), "forge-old");
    // With no number and no matching file name there is nothing left to match on, even though the
    // loader and game version fit.
    EXPECT_EQ(identify::pick_matching_version(tiers, "x.jar", std::nullopt, fabric, game), std::nullopt);

    // Neither entry lists a loader or game version, so the number alone has to decide. 1.20.1-2.0
    // and 2.0+1.20.1 differ as text but share 2.0 once the game version is set aside.
    std::vector<Json> cores{v("C", "1.20.1-2.0", Json(nullptr), Json(nullptr)), v("U", "V1.2.3", {}, {})};
    EXPECT_EQ(identify::pick_matching_version(cores, "x.jar", "2.0+1.20.1", fabric, game), "C");
    EXPECT_EQ(identify::pick_matching_version(cores, "x.jar", "1.2.3", fabric, game), "U");
    // The number is an exact match, but without an id there is nothing to return, so the result is
    // empty.
    std::vector<Json> no_id{Json{{"version_number", "1"}}};
    EXPECT_EQ(identify::pick_matching_version(no_id, "x.jar", "1", fabric, game), std::nullopt);
}

// The game version is skipped only when it is passed in: the same text gives 3.4 with it and
// 1.20.1, the first version found, without it. Letters alone, as in beta-vv, give no token.
TEST(CoreVersionToken, SkipsTheGameVersion) {
    EXPECT_EQ(core_version_token("mod-1.20.1-v3.4", std::string("1.20.1")), "3.4");
    EXPECT_EQ(core_version_token("mod-1.20.1-v3.4", std::nullopt), "1.20.1");
    EXPECT_EQ(core_version_token("beta-vv", std::nullopt), std::nullopt);
}

// After punctuation, spaces and case are removed, one text may be a longer form of the other, in
// either direction: Iris matches Iris Shaders. Initials don't match the full name. A name such as
// !!! leaves nothing to compare and must not match, and case is also ignored for letters like É.
TEST(TitleMatches, ComparesLettersAndDigits) {
    struct Case {
        std::string_view title;
        std::optional<std::string> name;
        bool want;
    } cases[] = {
        {"Sodium Extra", "sodium-extra", true},      {"Just Enough Items (JEI)", "Just Enough Items", true},
        {"JEI", "Just Enough Items", false},         {"Iris", "Iris Shaders", true},
        {"Anything", "!!!", false},                  {"Anything", std::nullopt, false},
        {"Ünïcode Mod", "ünïcode mod", true},        {"Éclair", "ÉCLAIR", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title));
        EXPECT_EQ(identify::title_matches(c.title, c.name), c.want);
    }
}

TEST(BuildRecords, MatchAndSuggestionFromProjectsAndHits) {
    auto hit = Json::parse(R"({"project_id":"P","title":"T","slug":"s"})");
    auto m = identify::build_identify_match(hit, "V", "version");
    ASSERT_TRUE(m);
    // Comparing the compact text also fixes the key order and requires a missing icon to appear as
    // an explicit null. In the suggestion below, a missing description becomes an empty string
    // instead.
    EXPECT_EQ(lib::compact(identify::to_json(*m)),
              R"({"projectId":"P","versionId":"V","title":"T","iconUrl":null,"method":"version"})");
    auto s = identify::build_identify_suggestion(hit, "name", std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(lib::compact(identify::to_json(*s)),
              R"({"id":"P","slug":"s","title":"T","description":"","iconUrl":null,"reason":"name","versionId":null})");
    // A project without a title gives no match, and one without an id gives no suggestion, rather
    // than a half-filled record.
    EXPECT_FALSE(identify::build_identify_match(Json::parse(R"({"id":"P"})"), "V", "hash"));
    EXPECT_FALSE(identify::build_identify_suggestion(Json::parse(R"({"title":"T"})"), "url", std::nullopt));
}

// The slug ends at the next slash, # or ?, and both http and the www host are accepted. The first
// path part must be a project type, so user pages give nothing, as does an empty or absent slug.
TEST(ModrinthSlugFromUrl, ProjectPagesOnly) {
    struct Case {
        std::string_view in;
        std::optional<std::string> want;
    } cases[] = {
        {"https://modrinth.com/mod/sodium/versions", "sodium"},
        {"https://modrinth.com/plugin/foo#about", "foo"},
        {"http://www.modrinth.com/resourcepack/pack?x=1", "pack"},
        {"https://modrinth.com/user/bob", std::nullopt},
        {"https://modrinth.com/mod/", std::nullopt},
        {"https://modrinth.com/mod", std::nullopt},
        {"https://example.com/mod/x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(identify::modrinth_slug_from_url(c.in), c.want);
    }
}

// Whole numbers are held between 1 and 60, so 0 gives 1 and 75 gives 60. Missing or malformed
// values give 5, including a leading space or a trailing control character, though +7 is read as
// 7. The 17-digit value still fits in 64 bits and is capped at 60; the 21-digit one overflows and
// gives 5.
TEST(RateLimitWaitSeconds, ReadsTheResetHeader) {
    struct Case {
        std::optional<std::string> header;
        int want;
    } cases[] = {
        {"0", 1},      {"75", 60},    {"12", 12},   {std::nullopt, 5},          {"abc", 5},
        {"1.5", 5},    {"-3", 5},     {" 3", 5},    {"+", 5},                   {"+7", 7},
        {"", 5},       {"123456789012345678901", 5}, {"12345678901234567", 60}, {"3\x01", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>"));
        net::Response r;
        // Adding the header only when a value is set keeps an absent header distinct from the
        // empty one, which is a separate case.
        if (c.header) r.headers.emplace_back("x-ratelimit-reset", *c.header);
        EXPECT_EQ(identify::rate_limit_wait_seconds(r), c.want);
    }
}
