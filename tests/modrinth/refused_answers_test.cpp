// A catalogue that refuses (500, 503, 429, with its own JSON error object or a plain page) or drops
// the body midway: every lookup whose answer decides what is installed, updated or reported fails
// with the host in its text, never with an empty list or a success.
#include <gtest/gtest.h>

#include "fixture.hpp"

using fixture::version_json;
using lib::Json;
namespace fs = std::filesystem;

namespace {

// One way of refusing a request, used for every lookup below. The name only labels the trace of a
// failed check.
struct Refusal {
    std::string name;
    int status = 0;  // 0: a 200 whose body stops before its declared length
    std::string body;
    std::string type;
};

const std::vector<Refusal>& refusals() {
    static const std::vector<Refusal> all = {
        {"500 json", 500, R"({"error":"internal_error","description":"Something went wrong"})", "application/json"},
        {"503 json", 503, R"({"error":"unavailable","description":"Down for maintenance"})", "application/json"},
        {"429 json", 429, R"({"error":"ratelimited","description":"You are being rate-limited."})", "application/json"},
        {"500 plain", 500, "Internal Server Error", "text/plain"},
        {"503 plain", 503, "<html><body>503 Service Temporarily Unavailable</body></html>", "text/html"},
        {"429 plain", 429, "Too Many Requests", "text/plain"},
        {"dropped body", 0, "[{\"id\":\"v1\",", "application/json"},
    };
    return all;
}

// Makes one route of the fake answer with the given refusal. The path carries its method, as in
// "GET /v2/projects", so other methods on the same path are untouched. The handler keeps its own
// copy of the refusal because it runs later, when the request arrives.
void refuse(fixture::Catalogue& cat, const std::string& method_path, const Refusal& r) {
    cat.custom(method_path, [r](const httplib::Request&, httplib::Response& res) {
        if (r.status) {
            res.status = r.status;
            res.set_content(r.body, r.type);
            return;
        }
        // Declares more than it sends, then closes the connection.
        res.set_content_provider(r.body.size() + 4096, r.type, [body = r.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The dropped body is 12 bytes long but 4108 are declared. It is sent once at offset
            // 0, and returning false then ends the transfer early, so the client sees a broken
            // answer and not a short but complete one.
            if (offset == 0) sink.write(body.data(), body.size());
            return false;
        });
    });
}

// 127.0.0.1:<port> of the fake, which every failure must name.
std::string host_of(const fixture::Catalogue& cat) {
    std::string u = cat.url();
    return u.substr(u.find("//") + 2);
}

// One instance with its own catalogue. The declaration order matters: id is made by env, and mods
// is built from both, so neither may move above what it reads.
struct Mods {
    fixture::Env env;
    fixture::Catalogue cat;
    std::string id = env.add();
    fs::path mods = env.game(id) / "mods";
    // Writes a mod file and the sidecar linking it to the project at version "<project>-v1". Both
    // must use the same filename, since a sidecar without its file is not checked for updates.
    void put(const std::string& project, const std::string& file) {
        fixture::touch(mods / file, "bytes of " + file);
        ASSERT_TRUE(records::write_content_meta(mods, fixture::sidecar(project, project + "-v1", file)));
    }
};

}  // namespace

TEST(RefusedAnswers, DecidingLookupsFailWithTheHostNeverAnEmptyAnswer) {
    struct Case {
        std::string what;
        // Runs one lookup against one refusal and always returns a failure. A lookup that wrongly
        // succeeds is turned into a text such as "answered 0 versions", which names no host and so
        // fails the host check in the loop below.
        std::function<lib::Status(Mods&, const Refusal&)> run;
    };
    const Case cases[] = {
        {"version list",
         [](Mods& m, const Refusal& r) -> lib::Status {
             refuse(m.cat, "GET /v2/project/p/version", r);
             auto got = modrinth::get_versions("p", std::string("1.20.1"), std::string("fabric"));
             if (got) return lib::fail(fmt::format("answered {} versions", got->size()));
             return lib::fail(got.error());
         }},
        {"update check, every request refused",
         [](Mods& m, const Refusal& r) -> lib::Status {
             m.put("pa", "a.jar");
             // Both the batch and the per-project request are refused, so the fallback has nothing
             // left that could answer.
             refuse(m.cat, "POST /v2/version_files/update", r);
             refuse(m.cat, "GET /v2/project/pa/version", r);
             auto got = modrinth::check_updates(m.env.app, m.id);
             if (got) return lib::fail(fmt::format("answered {} updates", got->size()));
             return lib::fail(got.error());
         }},
        {"update check, 1 of 40 refused",
         [](Mods& m, const Refusal& r) -> lib::Status {
             // The batch knows none of the files, so each project is asked on its own.
             m.cat.post("/v2/version_files/update", Json::object());
             for (int i = 0; i < 40; ++i) {
                 std::string p = "p" + std::to_string(i);
                 m.put(p, p + ".jar");
                 // Only p17 is refused, while the other 39 projects answer with an empty list. The
                 // single failure must not be lost among answers that mean "no update".
                 if (i == 17)
                     refuse(m.cat, "GET /v2/project/" + p + "/version", r);
                 else
                     m.cat.json("/v2/project/" + p + "/version", Json::array());
             }
             auto got = modrinth::check_updates(m.env.app, m.id);
             if (got) return lib::fail(fmt::format("answered {} updates", got->size()));
             if (got.error().find("p17") == std::string::npos) return lib::fail("no project named: " + got.error());
             return lib::fail(got.error());
         }},
        {"dependency walk",
         [](Mods& m, const Refusal& r) -> lib::Status {
             auto url = m.cat.file("/cdn/main.jar", "MAIN");
             // The main version and its file are served normally. Its dependency names a project
             // but no version, so the walk has to list the versions of dep, and that is the
             // request refused.
             m.cat.json("/v2/version/vmain",
                        version_json("vmain", "main", {{"main.jar", url, "MAIN"}},
                                     Json::array({Json{{"project_id", "dep"}, {"version_id", nullptr}, {"dependency_type", "required"}}})));
             refuse(m.cat, "GET /v2/project/dep/version", r);
             auto got = modrinth::install_mod(m.env.app, m.id, "main", "vmain");
             if (got) return lib::fail(fmt::format("answered {} unresolved", got->size()));
             return lib::fail(got.error());
         }},
        {"pack install",
         [](Mods& m, const Refusal& r) -> lib::Status {
             refuse(m.cat, "GET /v2/version/V1", r);
             auto got = modrinth::install_modpack(m.env.app, "PACK", "V1", std::nullopt, std::nullopt);
             if (got) return lib::fail("answered an instance");
             // The one instance expected is the one Mods created, so a second would be left over
             // from the failed install.
             if (instance::list_instances(m.env.app).size() != 1u) return lib::fail("left an instance behind");
             return lib::fail(got.error());
         }},
    };
    // Five lookups against seven refusals make 35 rounds. Each gets a new Mods, so that routes and
    // installed files from one round can't influence the next.
    for (const auto& c : cases)
        for (const auto& r : refusals()) {
            SCOPED_TRACE(c.what + ", " + r.name);
            Mods m;
            auto st = c.run(m, r);
            ASSERT_FALSE(st);
            EXPECT_NE(st.error().find(host_of(m.cat)), std::string::npos) << st.error();
            // A dropped body has status 0 here and was sent as a 200, so there is no refusal
            // status to look for in the text.
            if (r.status) { EXPECT_NE(st.error().find(std::to_string(r.status)), std::string::npos) << st.error(); }
        }
}

// A refused details lookup only costs the details: the mod is installed under its defaults.
TEST(RefusedAnswers, ARefusedDetailsLookupStillInstallsWithDefaults) {
    for (const auto& r : refusals()) {
        SCOPED_TRACE(r.name);
        Mods m;
        auto url = m.cat.file("/cdn/main.jar", "MAIN");
        m.cat.json("/v2/version/vmain", version_json("vmain", "main", {{"main.jar", url, "MAIN"}}));
        // Both the bulk and the single project lookup are refused, so the details can't be
        // obtained by either route. The version and its file still answer.
        refuse(m.cat, "GET /v2/projects", r);
        refuse(m.cat, "GET /v2/project/main", r);
        auto got = modrinth::install_mod(m.env.app, m.id, "main", "vmain");
        ASSERT_TRUE(got) << got.error();
        auto recs = instance::read_content_meta_dir(m.mods);
        ASSERT_EQ(recs.size(), 1u);
        // With no title known, the mod is named after its project id, and its side is stored as
        // "unknown" instead of being left unset.
        EXPECT_EQ(recs[0].name, "main");
        EXPECT_EQ(recs[0].clientSide, "unknown");
        EXPECT_FALSE(recs[0].description);
        EXPECT_EQ(kit::read_file(m.mods / "main.jar"), "MAIN");

        // One chosen version into a folder: named after its file.
        m.cat.json("/v2/version/vr", version_json("vr", "main", {{"r.zip", m.cat.file("/cdn/r.zip", "RRR"), "RRR"}}));
        ASSERT_TRUE(modrinth::install_content(m.env.app, m.id, "vr", "resourcepacks"));
        auto packs = instance::read_content_meta_dir(m.env.game(m.id) / "resourcepacks");
        ASSERT_EQ(packs.size(), 1u);
        EXPECT_EQ(packs[0].name, "r.zip");
    }
}

// A project taken down from the catalogue (404 with its error object) has no update to offer; it
// does not fail the check of the others. Any other refusal of the same request still does.
TEST(RefusedAnswers, ATakenDownProjectDoesNotFailTheUpdateCheck) {
    Mods m;
    // An empty batch answer matches no digest, which sends both projects to their own version
    // requests, where the 404 is met.
    m.cat.post("/v2/version_files/update", Json::object());
    m.put("gone", "gone.jar");
    m.put("live", "live.jar");
    m.cat.get("/v2/project/gone/version", R"({"error":"not_found","description":"the requested route does not exist"})", 404);
    m.cat.json("/v2/project/live/version",
               Json::array({version_json("live-v2", "live", {{"live2.jar", "https://cdn/live2.jar", "L2"}})}));
    auto got = modrinth::check_updates(m.env.app, m.id);
    ASSERT_TRUE(got) << got.error();
    // Only live is reported: gone is left out without an error and without an entry of its own.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].projectId, "live");
    EXPECT_EQ((*got)[0].latestVersionId, "live-v2");

    // The same route now answers 403. Only the status differs in kind from before, so this shows
    // that the exception covers 404 and not every client error.
    m.cat.get("/v2/project/gone/version", R"({"error":"forbidden"})", 403);
    auto refused = modrinth::check_updates(m.env.app, m.id);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("403"), std::string::npos) << refused.error();
}
