// The send loop, the identification run and linking against a fake catalogue on 127.0.0.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cancel/cancel.hpp"
#include "deps/fixture.hpp"
#include "identify/identify.hpp"
#include "lib/digest.hpp"

using lib::Json;
namespace fs = std::filesystem;

namespace {

// Records the waits instead of sleeping; restores the real sleep afterwards.
struct Waits {
    // One entry per wait, in order, so a test can check both how often and how long the send loop
    // would have slept.
    std::vector<int> seconds;
    // This default initialiser runs before the constructor body, so it copies the real sleep
    // function before the hook is replaced.
    std::function<void(std::chrono::seconds)> old = identify::rate_limit_sleep();
    Waits() {
        // The hook holds a pointer to this object, so a Waits must stay where it was built for as
        // long as it is installed; a copy or move would leave the hook writing to the old address.
        identify::rate_limit_sleep() = [this](std::chrono::seconds s) { seconds.push_back(int(s.count())); };
    }
    // Without this the hook would outlive the object, and the next rate-limited request in the
    // same process would write into a dead vector.
    ~Waits() { identify::rate_limit_sleep() = old; }
};

// Members are built in the order declared, after the Env base: the catalogue and the recorded
// sleep are in place before the instance is added, whatever its loader. They are torn down in
// reverse, so the real sleep is back before the catalogue goes.
struct RunEnv : depsfix::Env {
    depsfix::Catalogue cat;
    Waits waits;
    std::string id;
    explicit RunEnv(records::ModLoader l = records::ModLoader::Fabric) : id(add(l)) {}
    fs::path folder(const std::string& f) { return game(id) / f; }
    // The name is the one on disk, so a disabled file is put with its ".disabled" ending although
    // results list it without.
    fs::path put(const std::string& f, const std::string& name, const std::string& bytes) {
        fs::create_directories(folder(f));
        kit::write_file(folder(f) / name, bytes);
        return folder(f) / name;
    }
    // An error becomes an exception, which fails the test with the error's own text. Tests that
    // expect an error call identify_instance_content themselves.
    std::vector<identify::IdentifyResult> run(std::optional<std::string> f = std::nullopt,
                                              std::optional<std::string> file = std::nullopt, bool quick = false) {
        auto r = identify::identify_instance_content(app, id, f, file, quick);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }
};

// The type matters to the lookup by mod id: a project found under the right slug but with another
// type than "mod" is passed over, as the under_score case further down relies on.
Json project(std::string id, std::string slug, std::string title, std::string type = "mod") {
    return {{"id", id}, {"slug", slug}, {"title", title}, {"project_type", type}, {"icon_url", nullptr}};
}

}  // namespace

TEST(SendWithRateLimitWait, WaitsOn429AndGivesUpOnOtherFailures) {
    depsfix::Catalogue cat;
    Waits waits;
    // Counts requests so that the first is answered with 429 and the second with a body. The reset
    // header says 0 seconds, but the recorded wait is 1: the loop keeps a minimum and does not
    // retry at once.
    int calls = 0;
    cat.on("GET /v2/flaky", [&](const httplib::Request&, httplib::Response& res) {
        if (++calls == 1) {
            res.status = 429;
            res.set_header("x-ratelimit-reset", "0");
        } else {
            res.set_content("[1]", "application/json");
        }
    });
    auto ok = identify::send_with_rate_limit_wait({"GET", identify::api_url("/flaky"), std::nullopt});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "[1]");
    EXPECT_EQ(waits.seconds, std::vector<int>{1});

    cat.on("GET /v2/limited", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_header("x-ratelimit-reset", "12");
    });
    // The list still holds the 1 from the first part. The slug in the next line has no route, so
    // it fails without a wait, and the five waits counted below belong to the request for
    // /limited.
    waits.seconds.clear();
    EXPECT_FALSE(identify::fetch_project_for_identify("limited-slug"));
    EXPECT_FALSE(identify::send_with_rate_limit_wait({"GET", identify::api_url("/limited"), std::nullopt}));
    // The loop gives up after five sends, and the fifth 429 is waited on like the others: five
    // requests, five waits of 12 seconds. In real use a caller can therefore be held for a full
    // minute before it gets the failure.
    EXPECT_EQ(waits.seconds, std::vector<int>(5, 12));
    EXPECT_EQ(cat.seen("/v2/limited").size(), 5u);

    // A 503 and an unknown route end the loop at once: one request, no wait. Of the statuses tried
    // here, 429 alone leads to a retry.
    cat.json("GET /v2/down", Json::object(), 503);
    waits.seconds.clear();
    EXPECT_FALSE(identify::send_with_rate_limit_wait({"GET", identify::api_url("/down"), std::nullopt}));
    EXPECT_FALSE(identify::send_with_rate_limit_wait({"GET", identify::api_url("/missing"), std::nullopt}));
    EXPECT_EQ(cat.seen("/v2/down").size(), 1u);
    EXPECT_TRUE(waits.seconds.empty());

    // Nothing is expected to listen on this port, so the send fails without an HTTP status at all.
    // That counts as final too and must not end up in the waiting branch.
    kit::ScopedEnv closed("MORVEX_MODRINTH_API_URL", "http://127.0.0.1:1");
    EXPECT_FALSE(identify::send_with_rate_limit_wait({"GET", identify::api_url("/x"), std::nullopt}));
    EXPECT_TRUE(waits.seconds.empty());
}

// The project lookup hands on whatever JSON arrives, here the array [1], so its callers must check
// the kind themselves. The version lookup is stricter: an object or a body that is not JSON
// becomes an empty list, the same answer as for a project without versions.
TEST(CatalogueLookups, BodiesOfTheWrongKind) {
    depsfix::Catalogue cat;
    cat.json("GET /v2/project/arr", Json::array({1}));
    cat.json("GET /v2/project/obj/version", Json::object());
    cat.on("GET /v2/project/html/version", [](const httplib::Request&, httplib::Response& res) { res.set_content("<x>", "text/html"); });
    EXPECT_EQ(identify::fetch_project_for_identify("arr"), Json::array({1}));
    EXPECT_TRUE(identify::fetch_project_versions_for_identify("obj").empty());
    EXPECT_TRUE(identify::fetch_project_versions_for_identify("html").empty());
    // An id from a jar cannot step out of its path segment.
    EXPECT_FALSE(identify::fetch_project_for_identify(".."));
    // A false result could also come from a missing route, so the next line checks the server's
    // record as well: no request may have arrived at /v3/x.
    EXPECT_FALSE(identify::fetch_project_for_identify("a/../../v3/x"));
    EXPECT_EQ(cat.seen("/v3/x").size(), 0u);
}

// Four files take different ways through the run. "aaa" is known by hash and its project comes
// back. "ppp" is known by hash but its project does not come back. "bbb" and "sss" are unknown.
// Results are grouped by folder as mods, shaderpacks, resourcepacks, which is not alphabetical,
// and sorted by name within mods.
TEST(IdentifyContent, HashMatchProgressAndOrder) {
    RunEnv env;
    env.put("mods", "b.jar", "bbb");
    env.put("mods", "a.jar.disabled", "aaa");
    env.put("resourcepacks", "pack.zip", "ppp");
    env.put("shaderpacks", "shade.zip", "sss");
    env.cat.on("POST /v2/version_files", [](const httplib::Request& req, httplib::Response& res) {
        auto body = Json::parse(req.body);
        EXPECT_EQ(body["algorithm"], "sha1");
        // The answer is an object keyed by hash. A hash left out of it means the file is unknown,
        // which is not an error.
        Json out = Json::object();
        out[lib::sha1_hex("aaa")] = {{"id", "VA"}, {"project_id", "PA"}};
        out[lib::sha1_hex("ppp")] = {{"id", "VP"}, {"project_id", "PMISSING"}};
        res.set_content(lib::compact(out), "application/json");
    });
    env.cat.json("GET /v2/projects", Json::array({project("PA", "a", "Alpha")}));
    env.cat.json("GET /v2/search", Json{{"hits", Json::array()}});
    auto r = env.run();
    ASSERT_EQ(r.size(), 4u);
    std::vector<std::string> order;
    for (const auto& x : r) order.push_back(x.folder + "/" + x.filename);
    EXPECT_EQ(order, (std::vector<std::string>{"mods/a.jar", "mods/b.jar", "shaderpacks/shade.zip", "resourcepacks/pack.zip"}));
    ASSERT_TRUE(r[0].matched);
    EXPECT_EQ(r[0].matched->method, "hash");
    EXPECT_EQ(r[0].matched->versionId, "VA");
    EXPECT_FALSE(r[3].matched);  // its project did not come back, so it went on to search
    // The bytes "bbb" are no jar and give no name, so the search text is the file name without its
    // extension.
    EXPECT_EQ(r[1].query, "b");

    auto progress = env.t.events->named("identify:progress");
    // An event goes out as a file's turn comes, carrying the number already done: 0, 1, 2, 3 of 4.
    // There is no closing event with 4 of 4, so a listener must not wait for one to learn that the
    // run is over.
    ASSERT_EQ(progress.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lib::compact(progress[i].payload), fmt::format(R"({{"instanceId":"{}","done":{},"total":4}})", env.id, i));

    auto searches = env.cat.seen("/v2/search");
    // Four files but three searches, because the one matched by hash skips that stage. The
    // requests follow the result order, and the loader category is added for mods alone: a shader
    // or resource pack is searched by project type only.
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(searches[0].params["facets"], R"([["project_type:mod"],["categories:fabric"]])");
    EXPECT_EQ(searches[0].params["limit"], "5");
    EXPECT_EQ(searches[1].params["facets"], R"([["project_type:shader"]])");
    EXPECT_EQ(searches[2].params["facets"], R"([["project_type:resourcepack"]])");
}

TEST(IdentifyContent, ChoosingCandidates) {
    RunEnv env;
    env.put("mods", "linked.jar", "1");
    env.put("mods", "ignored.jar", "2");
    env.put("mods", "plain.jar", "3");
    // Writes a sidecar beside the files put above. The assertion needs a lambda without a return
    // value, and when it fails it leaves the lambda, not the test.
    auto meta = [&](std::string file, bool linked, bool ignored) {
        auto m = records::default_content_meta(file);
        m.modrinth = linked;
        m.ignored = ignored;
        ASSERT_TRUE(records::write_content_meta(env.folder("mods"), m));
    };
    meta("linked.jar", true, false);
    meta("ignored.jar", false, true);
    env.cat.json("GET /v2/search", Json{{"hits", Json::array()}});
    auto names = [](const std::vector<identify::IdentifyResult>& r) {
        std::vector<std::string> out;
        for (const auto& x : r) out.push_back(x.filename);
        return out;
    };
    // A run over everything leaves out linked and ignored files. Naming a file lifts the ignored
    // mark for that run, but a linked file stays out even when named.
    EXPECT_EQ(names(env.run()), std::vector<std::string>{"plain.jar"});
    EXPECT_EQ(names(env.run(std::nullopt, "ignored.jar")), std::vector<std::string>{"ignored.jar"});
    EXPECT_TRUE(env.run(std::nullopt, "linked.jar").empty());

    // The earlier runs have already posted hashes, so the count is compared with this starting
    // value instead of zero. An unsupported folder or a name that fits no file is a success with
    // an empty list and costs no request.
    auto before = env.cat.seen("/v2/version_files").size();
    EXPECT_TRUE(env.run(std::string("saves")).empty());
    EXPECT_TRUE(env.run(std::nullopt, "nothing.jar").empty());
    EXPECT_EQ(env.cat.seen("/v2/version_files").size(), before);

    // An unknown instance is an error, unlike the empty results above.
    auto missing = identify::identify_instance_content(env.app, "ghost", std::nullopt, std::nullopt, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Instance not found");
}

TEST(IdentifyContent, QuickRunOnlyHashesAndCannotBeCancelled) {
    RunEnv env;
    // The jar carries the name "Named" so that the query can show whether it was opened: a full
    // run would search for that name, a quick one uses "x".
    env.put("mods", "x.jar", depsfix::zip_bytes({{"fabric.mod.json", R"({"id":"x","name":"Named"})"}}));
    int hash_calls = 0;
    env.cat.on("POST /v2/version_files", [&](const httplib::Request&, httplib::Response& res) {
        ++hash_calls;
        res.status = 429;
        res.set_header("x-ratelimit-reset", "2");
    });
    // The mark is set under the same key a full run listens to, before the run begins. A result
    // still comes back, which shows that the quick run pays no heed to it.
    cancel::request_cancel("identify:" + env.id);
    auto r = env.run(std::nullopt, std::nullopt, true);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].matched);
    EXPECT_EQ(r[0].query, "x");  // from the file name: a quick run opens no jar
    EXPECT_TRUE(r[0].suggestions.empty());
    // Five is the send loop's limit. After that the quick run goes on as if nothing had matched,
    // with no error, no search and no progress events.
    EXPECT_EQ(hash_calls, 5);
    EXPECT_TRUE(env.t.events->named("identify:progress").empty());
    EXPECT_EQ(env.cat.seen("/v2/search").size(), 0u);
}

// A full run the user asked for fails with the client's text when the hash lookup got no usable
// answer; the quiet quick run still answers without it.
TEST(IdentifyContent, FullRunFailsWhenTheHashLookupFails) {
    // The four cases cover the ways to get no usable answer: a status that is not retried, a 429
    // that outlasts the retries, a body that is not JSON, and valid JSON of the wrong kind, since
    // the lookup needs an object keyed by hash.
    struct Case {
        int status;
        std::string body;
        std::string error_start;
    };
    for (const auto& c : std::vector<Case>{{503, "{}", "HTTP status server error (503 Service Unavailable) for url ("},
                                           {429, "{}", "HTTP status client error (429 Too Many Requests) for url ("},
                                           {200, "<html>busy</html>", "error decoding response body"},
                                           {200, "[]", "error decoding response body"}}) {
        // A new environment for each case keeps the request counts separate. It also brings the
        // recorded sleep, so the 429 case does not really wait.
        RunEnv env;
        env.put("mods", "x.jar", "xxx");
        env.cat.on("POST /v2/version_files", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        // The search route would work, so the count of zero below proves that the run stopped at
        // the hash stage and did not merely fail later.
        env.cat.json("GET /v2/search", Json{{"hits", Json::array()}});
        auto full = identify::identify_instance_content(env.app, env.id, std::nullopt, std::nullopt, false);
        ASSERT_FALSE(full) << c.status << " " << c.body;
        // Only the start is compared, because the status errors go on with the address of the fake
        // server.
        EXPECT_TRUE(full.error().starts_with(c.error_start)) << full.error();
        EXPECT_EQ(env.cat.seen("/v2/search").size(), 0u);
        auto quick = env.run(std::nullopt, std::nullopt, true);
        ASSERT_EQ(quick.size(), 1u);
        EXPECT_FALSE(quick[0].matched);
    }
}

TEST(IdentifyContent, MetadataStageLinksModIdAndSuggestions) {
    RunEnv env;
    // A missing version is left out of the JSON altogether, which is not the same as an empty
    // string. The third jar uses this.
    auto jar = [](std::string id, std::string name, std::optional<std::string> version, Json contact) {
        Json j{{"id", id}, {"name", name}, {"contact", contact}};
        if (version) j["version"] = *version;
        return depsfix::zip_bytes({{"fabric.mod.json", lib::compact(j)}});
    };
    // Found through its link; its version list names the file.
    env.put("mods", "a-linked.jar", jar("linked", "Linked", "1.0", {{"homepage", "https://modrinth.com/mod/linked-slug"}}));
    // Found through its id with dashes; version number matches.
    env.put("mods", "b-under.jar", jar("under_score", "Under Score", "2.0", Json::object()));
    // Id finds a project whose title does not fit: no versions asked, offered as a suggestion.
    env.put("mods", "c-other.jar", jar("other", "Completely Different", std::nullopt, Json::object()));

    // First file: the slug in the homepage link leads to project PL, and the version list is then
    // asked for by that id, not by the slug. VL is chosen because one of its files is called
    // a-linked.jar.
    env.cat.json("GET /v2/project/linked-slug", project("PL", "linked-slug", "Linked"));
    env.cat.json("GET /v2/project/PL/version", Json::array({{{"id", "VL"}, {"files", {{{"filename", "a-linked.jar"}}}}}}));
    // Second file: the id as written finds a project, but a resource pack, so the lookup goes on
    // with dashes in place of underscores and finds PU. Its version "v2.0" fits the jar's "2.0",
    // so the leading "v" does not count.
    env.cat.json("GET /v2/project/under_score", project("PX", "under_score", "Under Score", "resourcepack"));
    env.cat.json("GET /v2/project/under-score", project("PU", "under-score", "Under Score"));
    env.cat.json("GET /v2/project/PU/version", Json::array({{{"id", "VU"}, {"version_number", "v2.0"}}}));
    // Third file: the id leads to "Other Thing", too far from "Completely Different" to count as a
    // match. The search below returns the same project again together with a new one.
    env.cat.json("GET /v2/project/other", project("PO", "other", "Other Thing"));
    env.cat.json("GET /v2/search", Json{{"hits", Json::array({{{"project_id", "PO"}, {"title", "Other Thing"}},
                                                              {{"project_id", "PH"}, {"title", "Hit"}}})}});
    auto r = env.run();
    ASSERT_EQ(r.size(), 3u);
    ASSERT_TRUE(r[0].matched);
    EXPECT_EQ(r[0].matched->projectId, "PL");
    EXPECT_EQ(r[0].matched->method, "version");
    ASSERT_TRUE(r[1].matched);
    EXPECT_EQ(r[1].matched->projectId, "PU");
    EXPECT_EQ(r[1].matched->versionId, "VU");
    EXPECT_FALSE(r[2].matched);
    EXPECT_EQ(r[2].query, "Completely Different");
    // One project by id and two search hits make two suggestions, since PO is listed once. The
    // entry found by id comes first and keeps its reason "modId"; the hit for the same project
    // does not replace it.
    ASSERT_EQ(r[2].suggestions.size(), 2u);
    EXPECT_EQ(r[2].suggestions[0].id, "PO");
    EXPECT_EQ(r[2].suggestions[0].reason, "modId");
    EXPECT_EQ(r[2].suggestions[1].id, "PH");
    EXPECT_EQ(r[2].suggestions[1].reason, "name");
    EXPECT_EQ(env.cat.seen("/v2/project/PO/version").size(), 0u);
    EXPECT_EQ(env.cat.seen("/v2/search").size(), 1u);  // only the unmatched file searched
}

// Four hits share the jar's title, and the one version that fits 3.1 belongs to H3, the fourth.
// Versions are asked for the first three hits at most, so H3 stays a mere suggestion and the file
// is unmatched. This bounds the requests spent on one file.
TEST(IdentifyContent, SearchHitVersionCheckLooksAtThreeHits) {
    RunEnv env;
    env.put("mods", "thing.jar", depsfix::zip_bytes({{"fabric.mod.json", R"({"id":"thing","name":"Thing","version":"3.1"})"}}));
    Json hits = Json::array();
    for (int i = 0; i < 4; ++i) hits.push_back(Json{{"project_id", fmt::format("H{}", i)}, {"title", "Thing"}});
    env.cat.json("GET /v2/search", Json{{"hits", hits}});
    env.cat.json("GET /v2/project/H3/version", Json::array({{{"id", "V3"}, {"version_number", "3.1"}}}));
    auto r = env.run();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].matched);
    EXPECT_EQ(r[0].suggestions.size(), 4u);
    // H2 is the last hit checked and H3 the first left out, so these two counts pin the limit from
    // both sides.
    EXPECT_EQ(env.cat.seen("/v2/project/H2/version").size(), 1u);
    EXPECT_EQ(env.cat.seen("/v2/project/H3/version").size(), 0u);

    // With a fitting version on H1, inside the first three, the same file now matches. A matched
    // result drops its suggestions, although the search returned four hits.
    env.cat.json("GET /v2/project/H1/version", Json::array({{{"id", "V1"}, {"version_number", "3.1"}}}));
    r = env.run();
    ASSERT_TRUE(r[0].matched);
    EXPECT_EQ(r[0].matched->projectId, "H1");
    EXPECT_TRUE(r[0].suggestions.empty());
}

// The cancel arrives while b.jar is being searched. That file is still finished and kept, c.jar is
// not begun, and the run returns its two results as a success, not as an error.
TEST(IdentifyContent, CancelStopsBeforeTheNextFile) {
    RunEnv env;
    // Each file holds its own name as content, so the three hashes differ.
    for (auto n : {"a.jar", "b.jar", "c.jar"}) env.put("mods", n, n);
    std::string key = "identify:" + env.id;
    int searches = 0;
    env.cat.on("GET /v2/search", [&](const httplib::Request&, httplib::Response& res) {
        if (++searches == 2) cancel::request_cancel(key);
        res.set_content(R"({"hits":[]})", "application/json");
    });
    auto r = env.run();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].filename, "b.jar");
    // The mark is released with the run, so the next run goes through.
    EXPECT_EQ(env.run().size(), 3u);
}

// 250 matched files need 250 projects, asked for in groups of 100, 100 and 50. The run is quick,
// so the hash and project lookups are all that is tested, and every file must match, including
// those in the short last group.
TEST(IdentifyContent, ProjectLookupsInBatchesOf100) {
    RunEnv env(records::ModLoader::Vanilla);
    Json by_hash = Json::object();
    for (int i = 0; i < 250; ++i) {
        // Distinct contents give distinct hashes, and file i gets version Vi and project Pi. Were
        // two files to share a project, the batch sizes below could change.
        auto bytes = fmt::format("file{}", i);
        env.put("resourcepacks", fmt::format("p{:03}.zip", i), bytes);
        by_hash[lib::sha1_hex(bytes)] = {{"id", fmt::format("V{}", i)}, {"project_id", fmt::format("P{}", i)}};
    }
    env.cat.json("POST /v2/version_files", by_hash);
    // Echoes a project for each id asked, so a file whose id was left out of the batches would end
    // up unmatched.
    env.cat.on("GET /v2/projects", [](const httplib::Request& req, httplib::Response& res) {
        Json out = Json::array();
        for (const auto& id : Json::parse(req.get_param_value("ids"))) out.push_back(project(id, "s", "T"));
        res.set_content(lib::compact(out), "application/json");
    });
    auto r = env.run(std::nullopt, std::nullopt, true);
    ASSERT_EQ(r.size(), 250u);
    for (const auto& x : r) EXPECT_TRUE(x.matched) << x.filename;
    std::vector<std::size_t> sizes;
    // The ids travel as a JSON array in one query parameter, so the length of that array is the
    // size of the batch.
    for (const auto& s : env.cat.seen("/v2/projects")) sizes.push_back(Json::parse(s.params.at("ids")).size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
}

TEST(LinkContent, WritesSidecarsFromProjects) {
    RunEnv env;
    auto mods = env.folder("mods");
    // The sidecar exists and is locked before linking. The link must fill in the project data
    // without clearing the user's lock.
    auto locked = records::default_content_meta("locked.jar");
    locked.locked = true;
    ASSERT_TRUE(records::write_content_meta(mods, locked));
    env.cat.on("GET /v2/projects", [](const httplib::Request& req, httplib::Response& res) {
        auto ids = Json::parse(req.get_param_value("ids"));
        // Two mod links and 248 packs, r2 to r249, make 250 links and batches of 100, 100 and 50.
        // P0 is asked for twice: without the repeat there would be 249 ids, the last batch would
        // hold 49 and this branch would not be reached.
        if (ids.size() == 50) {  // the last batch fails
            res.status = 500;
            return;
        }
        Json out = Json::array();
        // P0 alone gets full data. The others come back as a bare id, which tests the fallback for
        // a missing title.
        for (const auto& id : ids)
            if (id == "P0") out.push_back({{"id", "P0"}, {"title", "Zero"}, {"icon_url", nullptr}, {"description", "d"},
                                           {"client_side", "required"}, {"server_side", "optional"}});
            else out.push_back({{"id", id}});
        res.set_content(lib::compact(out), "application/json");
    });
    std::vector<records::LinkRequest> links;
    links.push_back({"mods", "locked.jar", "P0", "V0"});
    links.push_back({"mods", "again.jar", "P0", "V1"});
    for (int i = 2; i < 250; ++i) links.push_back({"resourcepacks", fmt::format("r{}.zip", i), fmt::format("P{}", i), "V"});
    auto n = identify::link_content(env.app, env.id, links);
    ASSERT_TRUE(n) << n.error();
    // The failed batch costs its own 50 links and no more: the call succeeds and returns the
    // number of sidecars written, not the number asked for. Callers must compare the two to notice
    // a partial result.
    EXPECT_EQ(*n, 200u);
    auto meta = instance::read_content_meta_dir(mods);
    // Throws if the file has no record, so a missing sidecar ends the test with its name instead
    // of comparing a default record.
    auto find = [&](const std::string& f) {
        for (const auto& m : meta)
            if (m.filename == f) return m;
        throw std::runtime_error("no sidecar " + f);
    };
    auto l = find("locked.jar");
    EXPECT_TRUE(l.modrinth);
    EXPECT_TRUE(l.locked);
    EXPECT_EQ(l.name, "Zero");
    EXPECT_EQ(l.iconUrl, std::nullopt);
    EXPECT_EQ(l.clientSide, "required");
    EXPECT_EQ(find("again.jar").versionId, "V1");
    // r249 was in the failed batch, so no sidecar may exist for it.
    EXPECT_FALSE(instance::resolve_content_file(env.folder("resourcepacks"), "r249.zip"));
    auto rp = instance::read_content_meta_dir(env.folder("resourcepacks"));
    // The 200 links of the first two batches are the two mods and r2 to r199, which makes 198
    // packs.
    EXPECT_EQ(rp.size(), 198u);
    EXPECT_EQ(rp.empty() ? "" : rp.front().name, rp.front().filename);  // no title: the file name
}

// A valid link comes before the bad one in each request. Since neither a request nor a sidecar for
// ok.jar may appear, the whole list has to be checked before the first one is handled. Folder
// names are compared by exact case, so "Mods" is refused.
TEST(LinkContent, RefusesBadRequestsBeforeAnything) {
    RunEnv env;
    struct Case {
        records::LinkRequest bad;
        std::string want;
    } cases[] = {
        {{"saves", "x.jar", "P", "V"}, "Invalid content folder: saves"},
        {{"Mods", "x.jar", "P", "V"}, "Invalid content folder: Mods"},
        {{"mods", "../x.jar", "P", "V"}, "Invalid filename: ../x.jar"},
    };
    for (const auto& c : cases) {
        auto r = identify::link_content(env.app, env.id, {{"mods", "ok.jar", "P", "V"}, c.bad});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    EXPECT_EQ(env.cat.count(), 0u);
    EXPECT_FALSE(fs::exists(env.folder("mods") / ".meta" / "ok.jar.json"));
    // An empty list is a success with a count of zero and no request.
    EXPECT_EQ(identify::link_content(env.app, env.id, {}).value(), 0u);
    EXPECT_EQ(env.cat.count(), 0u);
}

// Unlinking rewrites the sidecar instead of deleting it. The record loses its project data, with
// the file name standing in for both ids, and gets the ignored mark, which keeps the next full run
// from picking the file up again. The lock is the user's setting and survives.
TEST(UnlinkContent, PlainIgnoredRecordKeepsLock) {
    RunEnv env;
    auto mods = env.folder("mods");
    records::InstalledMod m = records::default_content_meta("example-mod.jar");
    m.projectId = "P";
    m.modrinth = true;
    m.locked = true;
    m.iconUrl = "https://icon";
    ASSERT_TRUE(records::write_content_meta(mods, m));
    ASSERT_TRUE(identify::unlink_content(env.app, env.id, "mods", "example-mod.jar"));
    auto back = instance::read_content_meta_dir(mods);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].projectId, "example-mod.jar");
    EXPECT_EQ(back[0].versionId, "example-mod.jar");
    EXPECT_EQ(back[0].name, "example-mod");
    EXPECT_FALSE(back[0].modrinth);
    EXPECT_TRUE(back[0].ignored);
    EXPECT_TRUE(back[0].locked);
    EXPECT_EQ(back[0].iconUrl, std::nullopt);
    EXPECT_EQ(identify::unlink_content(env.app, env.id, "config", "x.jar").error(), "Invalid content folder: config");
    // A file with neither content nor sidecar is accepted, whereas a folder outside the known ones
    // is an error.
    EXPECT_TRUE(identify::unlink_content(env.app, env.id, "shaderpacks", "not-there.zip"));
}

// Equal files are not merged before the lookup: the one request carries the same hash twice. The
// answer has a single entry for that hash, and both files must find it.
TEST(IdentifyContent, SameContentTwiceSendsBothHashesAndMatchesBoth) {
    RunEnv env;
    env.put("mods", "one.jar", "same");
    env.put("mods", "two.jar", "same");
    Json by_hash = Json::object();
    by_hash[lib::sha1_hex("same")] = {{"id", "V"}, {"project_id", "P"}};
    env.cat.json("POST /v2/version_files", by_hash);
    env.cat.json("GET /v2/projects", Json::array({project("P", "p", "Pee")}));
    auto r = env.run();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].matched && r[1].matched);
    auto posts = env.cat.seen("/v2/version_files");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Json::parse(posts[0].body)["hashes"].size(), 2u);
}

// Linking and unlinking reach only the folder of an instance that exists: an id that leaves the
// instances folder, or names no instance, fails and writes nothing.
TEST(LinkContent, OnlyExistingInstancesInTheirOwnFolder) {
    RunEnv env;
    env.cat.json("GET /v2/projects", Json::array({{{"id", "P"}, {"title", "T"}}}));
    auto outside = env.t.dir.path() / "outside";
    std::vector<records::LinkRequest> links{{"mods", "a.jar", "P", "V"}};
    // Three ways to name a wrong place: climbing out with "..", an absolute path, and a plain
    // unknown id. The absolute one matters because joining it to a std::filesystem path replaces
    // the left side entirely, so the instances folder would drop out.
    for (const std::string& id : std::vector<std::string>{"../../outside", (outside / "x").string(), "ghost"}) {
        SCOPED_TRACE(id);
        auto linked = identify::link_content(env.app, id, links);
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error(), "Instance " + id + " not found");
        auto unlinked = identify::unlink_content(env.app, id, "mods", "a.jar");
        ASSERT_FALSE(unlinked);
        EXPECT_EQ(unlinked.error(), "Instance " + id + " not found");
    }
    // The error text alone would not show a folder made before the check, so the disk is looked at
    // too, also for the plain unknown id.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(paths::instance_game_dir(env.app, "ghost")));
}

// A disabled mod imported with its sidecar named after the disabled file: linking it writes the
// sidecar under the listed name and the stale one goes, so the file is counted once.
TEST(LinkContent, ReplacesASidecarNamedAfterTheDisabledFile) {
    RunEnv env;
    auto mods = env.folder("mods");
    env.put("mods", "sodium.jar.disabled", "S");
    ASSERT_TRUE(records::write_content_meta(mods, records::default_content_meta("sodium.jar.disabled")));
    ASSERT_EQ(instance::load_installed_content(mods).size(), 1u);
    env.cat.json("GET /v2/projects", Json::array({project("AANobbMI", "sodium", "Sodium")}));

    // The request uses the listed name, although the file on disk ends in ".disabled".
    auto n = identify::link_content(env.app, env.id, {{"mods", "sodium.jar", "AANobbMI", "V"}});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    auto mods_listed = instance::load_installed_content(mods);
    ASSERT_EQ(mods_listed.size(), 1u);
    EXPECT_EQ(mods_listed[0].filename, "sodium.jar");
    EXPECT_EQ(mods_listed[0].projectId, "AANobbMI");
    // Linking changes the sidecar and not the file, so the mod stays disabled.
    EXPECT_FALSE(mods_listed[0].enabled);
    EXPECT_FALSE(fs::exists(records::content_meta_path(mods, "sodium.jar.disabled")));
}
