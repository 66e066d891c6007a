/*
 * Checks which version modrinth::check_modpack_update offers for an instance installed from a
 * modpack. Each test records an installed version in a profile, has the fake catalogue answer with
 * a version list, and compares the reported current and latest versions. One test runs a table of
 * lists; the other pins the serialised answer and the error texts.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

using lib::Json;

namespace {
// Without a date the date_published key is left out altogether, rather than sent as null or an
// empty string.
Json v(const std::string& id, std::optional<std::string> date, const std::string& type = "release") {
    Json o{{"id", id}, {"version_type", type}, {"version_number", id + "-n"}};
    if (date) o["date_published"] = *date;
    return o;
}

struct PackInstance {
    fixture::Env env;
    fixture::Catalogue cat;
    std::string id;
    explicit PackInstance(const std::string& installed) {
        id = env.add();
        // The profile must exist before `at` looks it up, so env.add() comes first. The lock ends
        // with the constructor, before any check runs.
        auto doc = env.app.state<profiles::ProfilesState>().lock();
        // The project id has to match the path that check() serves, or the lookup would not find
        // the list.
        records::ModpackSource s;
        s.projectId = "PACK";
        s.versionId = installed;
        doc->profiles.at(id).morvex.modpack = s;
    }
    // Serves `list` and returns the offered version's id, or nullopt when there is no offer;
    // `current` receives the installed version's id if the list holds it.
    std::optional<std::string> check(const Json& list, std::optional<std::string>* current = nullptr) {
        cat.json("/v2/project/PACK/version", list);
        auto r = modrinth::check_modpack_update(env.app, id);
        EXPECT_TRUE(r) << r.error();
        if (current) *current = r->current ? std::optional(r->current->versionId) : std::nullopt;
        return r->latest ? std::optional(r->latest->versionId) : std::nullopt;
    }
};
}  // namespace

TEST(ModpackUpdate, ChoosesTheOffer) {
    struct Case {
        const char* what;
        std::string installed;
        Json list;
        std::optional<std::string> current, latest;
    };
    // With r1 (2023-01) installed, beta b1 (2024-01) is newest but passed over, so r2 (2023-06) is
    // offered. An offer needs a strictly later date than the installed version, unless that one
    // has none.
    const Case cases[] = {
        {"empty list", "a", Json::array(), {}, {}},
        {"not listed: newest release", "gone", Json::array({v("r1", "2023-01"), v("b1", "2024-01", "beta"), v("r2", "2023-06")}), {}, "r2"},
        {"release installed: betas ignored", "r1",
         Json::array({v("r1", "2023-01"), v("b1", "2024-01", "beta"), v("r2", "2023-06")}), "r1", "r2"},
        {"beta installed: alphas count", "b1", Json::array({v("b1", "2023-01", "beta"), v("a1", "2023-02", "alpha")}), "b1", "a1"},
        {"installed is newest", "a9", Json::array({v("r1", "2023-01"), v("a9", "2025-01", "alpha")}), "a9", {}},
        {"equal dates: the later one", "r0", Json::array({v("r0", "2023-01"), v("x", "2024-01"), v("y", "2024-01")}), "r0", "y"},
        {"same date as installed", "r0", Json::array({v("r0", "2024-01"), v("x", "2024-01")}), "r0", {}},
        {"installed without date", "r0", Json::array({v("r0", {}), v("x", "2020-01")}), "r0", "x"},
        {"dateless newest is never offered", "gone", Json::array({v("x", {}), v("y", {})}), {}, {}},
    };
    for (const auto& c : cases) {
        PackInstance p(c.installed);
        std::optional<std::string> current;
        EXPECT_EQ(p.check(c.list, &current), c.latest) << c.what;
        EXPECT_EQ(current, c.current) << c.what;
    }
}

TEST(ModpackUpdate, RecordsAndRefusals) {
    PackInstance p("r1");
    // The number 3 among the game versions is dropped, an absent name or version number becomes an
    // empty string, and an absent changelog becomes null.
    p.cat.json("/v2/project/PACK/version", Json::array({v("r1", "2023"), Json{{"id", "r2"}, {"version_type", "release"},
        {"date_published", "2024"}, {"game_versions", Json::array({"1.20", 3, "1.21"})}, {"changelog", "new"}}}));
    auto r = modrinth::check_modpack_update(p.env.app, p.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lib::compact(lib::write(*r)),
              R"({"current":{"versionId":"r1","versionNumber":"r1-n","name":"","gameVersions":[],"datePublished":"2023","changelog":null},)"
              R"("latest":{"versionId":"r2","versionNumber":"","name":"","gameVersions":["1.20","1.21"],"datePublished":"2024","changelog":"new"}})");

    EXPECT_EQ(modrinth::check_modpack_update(p.env.app, "nope").error(), "Instance nope not found");
    auto plain = p.env.add();
    EXPECT_EQ(modrinth::check_modpack_update(p.env.app, plain).error(), "This instance was not installed from a Modrinth modpack.");
    // Valid JSON that is not an array is reported as a decoding error, not as an empty list.
    p.cat.json("/v2/project/PACK/version", Json::object());
    EXPECT_EQ(modrinth::check_modpack_update(p.env.app, p.id).error(), "error decoding response body");
}
