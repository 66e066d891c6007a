/*
 * Calls the catalogue lookups in-process against a fake HTTP server and checks both the requests
 * they send and the values they build from the answers. A test registers answers on a
 * fixture::Catalogue, makes the call, and reads the logged requests back through seen(). The
 * lookups take no address, so the catalogue has to exist before the first call. URL building is
 * tested without a server, with the base address set through the environment. Much of the checking
 * concerns bad input: which answers are errors, which become an empty list, and which entries are
 * dropped.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

using lib::Json;

TEST(Lookups, ProjectStatusAndBodyErrors) {
    fixture::Catalogue cat;
    cat.json("/v2/project/ok", Json{{"id", "ok"}, {"title", "Fine"}});
    // The bodies of the two error answers are valid JSON, so the errors expected below can only
    // come from the status.
    cat.get("/v2/project/limited", "{}", 429);
    cat.get("/v2/project/down", "{}", 503);
    cat.get("/v2/project/text", "not json");
    cat.get("/v2/project/arr", "[]");
    cat.get("/v2/project/str", R"("a project")");
    // Parses as an object with a title, but the id is a number. It has to be refused like the
    // answer with no id at all.
    cat.get("/v2/project/numid", R"({"id":5,"title":"Odd"})");
    cat.get("/v2/project/noid", R"({"title":"No id"})");

    auto ok = modrinth::get_project("ok");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->title, "Fine");
    EXPECT_EQ(modrinth::get_project("missing").error(),
              "HTTP status client error (404 Not Found) for url (" + cat.url("/v2/project/missing") + ")");
    EXPECT_EQ(modrinth::get_project("limited").error(),
              "HTTP status client error (429 Too Many Requests) for url (" + cat.url("/v2/project/limited") + ")");
    // One logged request means a 429 is reported at once and not retried.
    EXPECT_EQ(cat.seen("/v2/project/limited").size(), 1u);
    EXPECT_EQ(modrinth::get_project("down").error(),
              "HTTP status server error (503 Service Unavailable) for url (" + cat.url("/v2/project/down") + ")");
    // A body that is not JSON gives an error naming the address. JSON of the wrong shape, tested
    // below, gives the same words without the address.
    EXPECT_EQ(modrinth::get_project("text").error(), "error decoding response body for url (" + cat.url("/v2/project/text") + ")");
    // An answer of the wrong shape is a broken answer, not a blank project.
    for (const char* wrong : {"arr", "str", "numid", "noid"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(modrinth::get_project(wrong).error(), "error decoding response body");
    }
}

TEST(Lookups, IdsCannotEscapeTheirPathSegment) {
    fixture::Catalogue cat;
    cat.json("/v2/project/x/version", Json::array());
    // Unescaped, this id would climb out of /v2/project and add a query of its own.
    auto r = modrinth::get_project("../x/version?y=1");
    ASSERT_FALSE(r);
    auto seen = cat.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The raw target is compared: each slash becomes %2F, the question mark %3F and the equals
    // sign %3D, while the dots stay. The id therefore remains one path segment.
    EXPECT_EQ(seen[0].target, "/v2/project/..%2Fx%2Fversion%3Fy%3D1");
}

TEST(Lookups, SearchQueryComposition) {
    // Nothing listens at this address. search_url only builds a string, so a fixed host keeps the
    // expected values short.
    kit::ScopedEnv env("MORVEX_MODRINTH_API_URL", "http://h");
    struct Case {
        modrinth::SearchArgs args;
        std::string url;
    };
    // The fields are set by position: query, project type, game version, loader, offset, limit,
    // categories, sort order and required project. Offset comes before limit here, though the URL
    // has them the other way round.
    modrinth::SearchArgs full{"sodium", "mod", "1.20.1", "fabric", {}, {}, std::vector<std::string>{"optimization"},
                              "downloads", {}};
    auto with_req = full;
    // Asking for a required project moves the search from v2 to v3, where two facets have other
    // names: project_type becomes project_types and versions becomes game_versions.
    with_req.requires_project = "P1";
    // Absent fields give limit 20, offset 0 and relevance. A limit of 500 is passed on as it is.
    // The sort order must match exactly, so both "Downloads" and "popular" fall back to relevance.
    // Each facet sits in an inner list of its own, and an empty project type still adds one, while
    // an absent type adds none.
    const Case cases[] = {
        {{"", {}, {}, {}, {}, {}, {}, {}, {}}, "http://h/v2/search?query=&limit=20&offset=0&index=relevance"},
        {{"a b", {}, {}, {}, 5, 500, {}, "Downloads", {}}, "http://h/v2/search?query=a+b&limit=500&offset=5&index=relevance"},
        {full,
         "http://h/v2/search?query=sodium&limit=20&offset=0&index=downloads&facets="
         "%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1%22%5D%2C%5B%22categories%3Afabric%22%5D%2C"
         "%5B%22categories%3Aoptimization%22%5D%5D"},
        {with_req,
         "http://h/v3/search?query=sodium&limit=20&offset=0&index=downloads&facets="
         "%5B%5B%22project_types%3Amod%22%5D%2C%5B%22game_versions%3A1.20.1%22%5D%2C%5B%22categories%3Afabric%22%5D%2C"
         "%5B%22categories%3Aoptimization%22%5D%2C%5B%22required_dependency_project_ids%3AP1%22%5D%5D"},
        {{"q", "", {}, {}, {}, {}, {}, "popular", {}},
         "http://h/v2/search?query=q&limit=20&offset=0&index=relevance&facets=%5B%5B%22project_type%3A%22%5D%5D"},
    };
    for (const auto& c : cases) EXPECT_EQ(modrinth::search_url(c.args), c.url);
}

TEST(Lookups, SearchMapsHitsAndEchoesPaging) {
    fixture::Catalogue cat;
    // The middle hit has no project_id and is dropped, so three hits become two. The total stays
    // at the server's 42.
    cat.json("/v2/search", *lib::parse_text(R"({"total_hits":42,"hits":[{"project_id":"a","title":"A"},
        {"slug":"none"},{"project_id":"c","title":"C"}]})"));
    modrinth::SearchArgs a{"x", {}, {}, {}, 40, 7, {}, {}, {}};
    auto r = modrinth::search(a);
    ASSERT_TRUE(r) << r.error();
    auto w = lib::write(*r);
    EXPECT_EQ(w["totalHits"], 42);
    // The answer above holds no offset or limit, so 40 and 7 can only come from the request.
    EXPECT_EQ(w["offset"], 40);
    EXPECT_EQ(w["limit"], 7);
    ASSERT_EQ(w["hits"].size(), 2u);
    EXPECT_EQ(w["hits"][1]["id"], "c");
    // The hit was sent with two fields but is written with 27, so the reader of the output finds a
    // key for absent values too.
    EXPECT_EQ(w["hits"][0].size(), 27u);
}

TEST(Lookups, ProjectsAndVersions) {
    fixture::Catalogue cat;
    // An empty id list is answered without a request, as the empty log on the next line shows.
    EXPECT_TRUE(modrinth::get_projects({})->empty());
    EXPECT_TRUE(cat.seen().empty());
    cat.json("/v2/projects", *lib::parse_text(R"([{"id":"b","body":"long","gallery":[{"url":"g"}]},{"id":"a"}])"));
    // The repeated "a" is sent as given, and the two projects come back in the server's order, b
    // before a, not in the order asked.
    auto ps = modrinth::get_projects({"a", "b", "a"});
    ASSERT_TRUE(ps) << ps.error();
    ASSERT_EQ(ps->size(), 2u);
    EXPECT_EQ((*ps)[0].id, "b");
    // The body and gallery were in the answer but are left out of the list result.
    EXPECT_FALSE((*ps)[0].body);
    EXPECT_TRUE((*ps)[0].gallery.empty());
    EXPECT_EQ(cat.seen("/v2/projects").back().params["ids"], R"(["a","b","a"])");
    // An object where a list belongs counts as no projects here. get_version_notes treats the same
    // answer as an error.
    cat.json("/v2/projects", Json::object());
    EXPECT_TRUE(modrinth::get_projects({"a"})->empty());

    // The second version has no project_id and is dropped.
    cat.json("/v2/project/p/version", *lib::parse_text(R"([{"id":"1","project_id":"p"},{"id":"2"}])"));
    // An empty string is still a filter and is sent as a list holding one empty string. Only
    // nullopt leaves the parameter out, as the calls below show.
    auto vs = modrinth::get_versions("p", std::string(""), std::nullopt);
    ASSERT_TRUE(vs) << vs.error();
    EXPECT_EQ(vs->size(), 1u);
    auto seen = cat.seen("/v2/project/p/version").back();
    EXPECT_EQ(seen.target, "/v2/project/p/version?game_versions=%5B%22%22%5D");
    (void)modrinth::get_versions("p", std::nullopt, std::string("fabric"));
    EXPECT_EQ(cat.seen("/v2/project/p/version").back().target, "/v2/project/p/version?loaders=%5B%22fabric%22%5D");
    (void)modrinth::get_versions("p", std::nullopt, std::nullopt);
    EXPECT_EQ(cat.seen("/v2/project/p/version").back().target, "/v2/project/p/version");
    // An error answer fails with its status, JSON or not; only a 2xx answer of another shape is an
    // empty list, and a 2xx that is not JSON fails.
    EXPECT_EQ(modrinth::get_versions("gone", std::nullopt, std::nullopt).error(),
              "HTTP status client error (404 Not Found) for url (" + cat.url("/v2/project/gone/version") + ")");
    cat.get("/v2/project/bad/version", "oops", 404);
    EXPECT_EQ(modrinth::get_versions("bad", std::nullopt, std::nullopt).error(),
              "HTTP status client error (404 Not Found) for url (" + cat.url("/v2/project/bad/version") + ")");
    cat.json("/v2/project/odd/version", Json::object());
    EXPECT_TRUE(modrinth::get_versions("odd", std::nullopt, std::nullopt)->empty());
    // Compare with the object above: that was JSON of another shape and gave an empty list, while
    // this is not JSON at all and fails.
    cat.get("/v2/project/text/version", "oops");
    EXPECT_EQ(modrinth::get_versions("text", std::nullopt, std::nullopt).error(),
              "error decoding response body for url (" + cat.url("/v2/project/text/version") + ")");
}

TEST(Lookups, VersionNotesInBatchesOf200) {
    fixture::Catalogue cat;
    EXPECT_TRUE(modrinth::get_version_notes({})->empty());
    EXPECT_TRUE(cat.seen().empty());
    // Both batches get this same answer. The entry without an id is dropped each time, so two
    // batches give two notes in total.
    cat.json("/v2/versions", *lib::parse_text(R"([{"id":"n","date_published":5},{"version_number":"x"}])"));
    std::vector<std::string> ids;
    // 201 ids is the smallest number that needs a second request: v0 to v199 go in the first, and
    // v200 goes alone in the second.
    for (int i = 0; i < 201; ++i) ids.push_back("v" + std::to_string(i));
    auto notes = modrinth::get_version_notes(ids);
    ASSERT_TRUE(notes) << notes.error();
    auto seen = cat.seen("/v2/versions");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(lib::parse_text(seen[0].params["ids"])->size(), 200u);
    EXPECT_EQ(seen[1].params["ids"], R"(["v200"])");
    ASSERT_EQ(notes->size(), 2u);
    auto w = lib::write((*notes)[0]);
    // The date was sent as the number 5 and is written as null. The changelog was absent and is
    // written as an empty string.
    EXPECT_TRUE(w["datePublished"].is_null());
    EXPECT_EQ(w["changelog"], "");
    // Exactly 200 ids must add one request, taking the log from 2 to 3. A fourth would mean an
    // empty batch was sent after a full one.
    ids.resize(200);
    (void)modrinth::get_version_notes(ids);
    EXPECT_EQ(cat.seen("/v2/versions").size(), 3u);
    cat.json("/v2/versions", Json::object());
    EXPECT_EQ(modrinth::get_version_notes({"a"}).error(), "error decoding response body");
}

TEST(Lookups, TeamNeverFailsAndSortsMembers) {
    fixture::Catalogue cat;
    // Seven entries give five members: the one with accepted false and the one without a username
    // are dropped. A missing accepted flag counts as accepted.
    cat.json("/v2/project/p/members", *lib::parse_text(R"([
        {"user":{"username":"two"},"ordering":2,"role":"Dev"},
        {"user":{"username":"gone"},"accepted":false},
        {"user":{"username":"zero","avatar_url":""},"ordering":0},
        {"user":{"username":"frac"},"ordering":1.5},
        {"user":{"username":"neg"},"ordering":-1},
        {"user":{}},
        {"user":{"username":"one"},"ordering":1,"accepted":true}])"));
    // This organization has no name, so its slug is shown in place of one.
    cat.json("/v3/organization/org", Json{{"slug", "cool-org"}, {"icon_url", "i"}});
    auto t = lib::write(modrinth::get_team("p", std::string("org")));
    std::vector<std::string> names;
    for (auto& m : t["members"]) names.push_back(m["name"]);
    // The 1.5 is not compared as a fraction, or frac would come after one. Taken as a whole number
    // it ties with a neighbour, and ties keep the order of the answer.
    EXPECT_EQ(names, (std::vector<std::string>{"neg", "zero", "frac", "one", "two"}));
    // An empty avatar address is written as null, but an absent role as an empty string.
    EXPECT_TRUE(t["members"][1]["avatarUrl"].is_null());
    EXPECT_EQ(t["members"][1]["role"], "");
    EXPECT_EQ(t["members"][1]["url"], "https://modrinth.com/user/zero");
    EXPECT_EQ(t["organization"],
              (Json{{"name", "cool-org"}, {"role", "Organization"}, {"avatarUrl", "i"}, {"url", "https://modrinth.com/organization/cool-org"}}));

    EXPECT_EQ(t["unloaded"], Json::array());
    // Members failing leaves them empty, says so naming the address, and the organization is
    // still filled; no org: one request.
    auto t2 = lib::write(modrinth::get_team("missing", std::string("org")));
    EXPECT_EQ(t2["members"], Json::array());
    ASSERT_EQ(t2["unloaded"].size(), 1u);
    EXPECT_NE(t2["unloaded"][0].get<std::string>().find("for url (" + cat.url("/v2/project/missing/members")), std::string::npos)
        << t2["unloaded"];
    EXPECT_FALSE(t2["organization"].is_null());
    // The log keeps growing over the whole test, so the single request of the next call is
    // measured against this count.
    auto before = cat.seen().size();
    auto t3 = lib::write(modrinth::get_team("p", std::nullopt));
    EXPECT_TRUE(t3["organization"].is_null());
    EXPECT_EQ(cat.seen().size(), before + 1);
    // The page address is built from the slug, and without one the organization is left out even
    // though it has a name.
    cat.json("/v3/organization/noslug", Json{{"name", "N"}});
    EXPECT_TRUE(lib::write(modrinth::get_team("p", std::string("noslug")))["organization"].is_null());
}

// A refused members list or organization is never an empty team: each failed part is named.
TEST(Lookups, ATeamThatCouldNotBeLoadedSaysSo) {
    struct Case {
        const char* what;
        int status;
        const char* body;
        const char* type;
        // The 500 carries a body that would read as a valid empty team, so the status has to be
        // looked at before the body. The HTML case is the reverse: a good status with a body that
        // cannot be decoded.
        const char* said;
    } cases[] = {
        {"503 with an error object", 503, R"({"error":"down"})", "application/json", "503 Service Unavailable"},
        {"500 with an empty list", 500, "[]", "application/json", "500 Internal Server Error"},
        {"HTML with 200", 200, "<html>", "text/html", "error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Created inside the loop, so each case starts with no routes and an empty log.
        fixture::Catalogue cat;
        auto refuse = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.type);
        };
        cat.custom("GET /v2/project/p/members", refuse);
        cat.custom("GET /v3/organization/org", refuse);
        auto t = lib::write(modrinth::get_team("p", std::string("org")));
        EXPECT_EQ(t["members"], Json::array());
        EXPECT_TRUE(t["organization"].is_null());
        ASSERT_EQ(t["unloaded"].size(), 2u) << t;
        // The order is fixed: the members' failure comes first, the organization's second.
        for (const auto& [i, path] : {std::pair{0, "/v2/project/p/members"}, std::pair{1, "/v3/organization/org"}}) {
            const std::string why = t["unloaded"][i];
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
            EXPECT_NE(why.find("for url (" + cat.url(path) + ")"), std::string::npos) << why;
        }
    }
}

TEST(Lookups, Categories) {
    fixture::Catalogue cat;
    // The third entry has no project_type and is dropped. A missing header becomes "categories",
    // while an empty one is kept empty.
    cat.json("/v2/tag/category", *lib::parse_text(R"([{"name":"a","project_type":"mod"},
        {"name":"b","project_type":"mod","header":""},{"name":"c"}])"));
    auto cs = modrinth::get_categories();
    ASSERT_TRUE(cs) << cs.error();
    ASSERT_EQ(cs->size(), 2u);
    EXPECT_EQ((*cs)[0].header, "categories");
    EXPECT_EQ((*cs)[1].header, "");
    // The body is a valid empty list, so only the status can make this call fail.
    cat.get("/v2/tag/category", "[]", 500);
    EXPECT_FALSE(modrinth::get_categories());
}
