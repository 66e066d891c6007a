/*
 * Runs the four install and adopt calls against the fake catalogue and checks what they leave
 * behind: files in the instance, sidecars, error texts and the requests sent. Each test builds its
 * own application and catalogue, sets up routes for the answers it needs, makes the call and then
 * reads the results back from disk. The request log matters as much as the files, since it is what
 * shows that something was not asked for or not downloaded. Error texts are mostly compared whole,
 * so a change of wording or of the address in them fails here.
 */
#include <gtest/gtest.h>

#include <map>

#include "fixture.hpp"

using fixture::FileSpec;
using fixture::touch;
using fixture::version_json;
using lib::Json;
namespace fs = std::filesystem;

namespace {
std::vector<records::InstalledMod> metas(const fs::path& dir) { return instance::read_content_meta_dir(dir); }
// Points into `ms`, so the caller has to keep that vector in a variable and not pass a temporary.
// Gives null when no sidecar has the project, which is why callers assert before they read a
// field.
const records::InstalledMod* meta_of(const std::vector<records::InstalledMod>& ms, const std::string& project) {
    for (auto& m : ms)
        if (m.projectId == project) return &m;
    return nullptr;
}
// An absent id is written as an explicit null, not left out: dep("lib2", {}) has the key
// "version_id" with the value null.
Json dep(std::optional<std::string> project, std::optional<std::string> version, std::string type = "required") {
    return {{"project_id", project ? Json(*project) : Json(nullptr)},
            {"version_id", version ? Json(*version) : Json(nullptr)},
            {"dependency_type", type}};
}
}  // namespace

// The dependencies of `main` cover one case each: a named version, an optional one, a type in the
// wrong letter case, one without a project, one whose version has to be looked up, and two with no
// version on offer. lib1 points back at main, so the walk would not end if it did not remember
// what it has visited, and `shared` is needed by both lib1 and lib2.
TEST(InstallMod, DependenciesDepthFirstOnceEach) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    // Registers the download and returns its address. The bytes have to match those given in the
    // version object, or the hash check would fail the install.
    auto u = [&](std::string n) { return cat.file("/cdn/" + n, "bytes of " + n); };
    cat.json("/v2/version/vmain",
             version_json("vmain", "main", {{"a.jar", u("a.jar"), "bytes of a.jar", false}, {"b.jar", u("b.jar"), "bytes of b.jar", true}},
                          Json::array({dep("lib1", "vlib1"), dep("opt", "vopt", "optional"), dep("up", "vup", "Required"),
                                       dep({}, "vonly"), dep("lib2", {}), dep("none", {}), dep("gone", {})})));
    cat.json("/v2/version/vlib1", version_json("vlib1", "lib1", {{"l1.jar", u("l1.jar"), "bytes of l1.jar"}},
                                               Json::array({dep("main", "vmain"), dep("shared", "vs")})));
    cat.json("/v2/version/vs", version_json("vs", "shared", {{"s.jar", u("s.jar"), "bytes of s.jar"}}));
    // The first list entry is the one to install, not "later". It lists no files here, so l2.jar
    // can only come from asking for /v2/version/vlib2 itself.
    cat.json("/v2/project/lib2/version", Json::array({version_json("vlib2", "lib2", {}), Json{{"id", "later"}}}));
    cat.json("/v2/version/vlib2", version_json("vlib2", "lib2", {{"l2.jar", u("l2.jar"), "bytes of l2.jar"}},
                                               Json::array({dep("shared", "vs")})));
    cat.json("/v2/project/none/version", Json::array());
    cat.json("/v2/project/none", Json{{"title", "Nothing Here"}});
    cat.json("/v2/project/gone/version", Json::array());
    // No route is set for /v2/projects, so the batch request gets a 404 and the details come from
    // the single project routes. The answer gives no server side.
    cat.json("/v2/project/main", Json{{"title", "Main"}, {"icon_url", ""}, {"client_side", "required"}});

    auto r = modrinth::install_mod(env.app, id, "main", "vmain");
    ASSERT_TRUE(r) << r.error();
    // Projects with no version on offer are reported, not treated as a failure. "none" appears
    // under its title; "gone" has no project route, so its id stands in.
    EXPECT_EQ(*r, (std::vector<std::string>{"Nothing Here", "gone"}));
    for (auto f : {"b.jar", "l1.jar", "s.jar", "l2.jar"}) EXPECT_TRUE(fs::exists(mods / f)) << f;
    // a.jar is listed first, but b.jar is marked primary and wins.
    EXPECT_FALSE(fs::exists(mods / "a.jar"));
    // Reached through lib1 and through lib2, yet asked for once.
    EXPECT_EQ(cat.seen("/v2/version/vs").size(), 1u);
    EXPECT_TRUE(cat.seen("/v2/version/vopt").empty());
    // "Required" with a capital is not "required": the type is compared exactly.
    EXPECT_TRUE(cat.seen("/v2/version/vup").empty());
    EXPECT_TRUE(cat.seen("/v2/version/vonly").empty());
    // The filters are JSON arrays, percent-encoded: ["1.20.1"] and ["fabric"], taken from the
    // instance that `add()` made with its defaults. The raw target is compared so that the
    // encoding is checked too.
    EXPECT_EQ(cat.seen("/v2/project/lib2/version")[0].target,
              "/v2/project/lib2/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D");

    auto ms = metas(mods);
    auto* main = meta_of(ms, "main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->name, "Main");
    // An empty icon address is kept as an empty string, while the side that the answer did not
    // give becomes "unknown".
    EXPECT_EQ(main->iconUrl, "");
    EXPECT_EQ(main->clientSide, "required");
    EXPECT_EQ(main->serverSide, "unknown");
    EXPECT_TRUE(main->modrinth);
    // A project answer that is an error object: defaults.
    auto* shared = meta_of(ms, "shared");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->name, "shared");
    EXPECT_FALSE(shared->description);
}

// A chain five deep, each level's dependency naming no version, the last one not available: the
// version lists stand for the versions they name, and the projects of a level come in one request.
// When that request fails, each project is asked alone, with the same outcome.
TEST(InstallMod, ChainAsksEachVersionOnceAndALevelsProjectsTogether) {
    // A is installed by version id, and B to E are each found through the project's version list.
    // E needs F, whose list is empty, so F ends up in the returned names.
    const std::vector<std::string> chain = {"A", "B", "C", "D", "E"};
    for (bool batch_works : {true, false}) {
        SCOPED_TRACE(batch_works ? "projects asked together" : "the batch request fails");
        fixture::Env env;
        fixture::Catalogue cat;
        auto id = env.add();
        std::map<std::string, Json> projects;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const auto& p = chain[i];
            std::string file = p + ".jar";
            // For i = 4 there is no next entry, so E gets the dependency on F.
            Json deps = Json::array({dep(i + 1 < chain.size() ? chain[i + 1] : std::string("F"), {})});
            auto v = version_json("V" + p, p, {{file, cat.file("/cdn/" + file, "jar " + p), "jar " + p}}, deps);
            if (i == 0)
                cat.json("/v2/version/VA", v);
            else
                cat.json("/v2/project/" + p + "/version", Json::array({v}));
            // The batch route and the single route serve the same object, so the sidecars have to
            // come out equal in both passes.
            projects[p] = Json{{"id", p}, {"title", "Project " + p}, {"client_side", "required"}};
            cat.json("/v2/project/" + p, projects[p]);
        }
        cat.json("/v2/project/F/version", Json::array());
        projects["F"] = Json{{"id", "F"}, {"title", "Project F"}};
        cat.json("/v2/project/F", projects["F"]);
        // The handler reads `projects` by reference while the install runs, so the map has to be
        // complete before install_mod is called.
        cat.custom("GET /v2/projects", [&](const httplib::Request& req, httplib::Response& res) {
            if (!batch_works) {
                res.status = 502;
                res.set_content("<html>bad gateway</html>", "text/html");
                return;
            }
            Json out = Json::array();
            // Ids the catalogue does not know are left out of the answer, not reported as an
            // error.
            for (const auto& want : Json::parse(req.get_param_value("ids")))
                if (auto it = projects.find(want.get<std::string>()); it != projects.end()) out.push_back(it->second);
            res.set_content(lib::compact(out), "application/json");
        });

        auto r = modrinth::install_mod(env.app, id, "A", "VA");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, std::vector<std::string>{"Project F"});
        auto ms = metas(env.game(id) / "mods");
        for (const auto& p : chain) {
            auto* m = meta_of(ms, p);
            ASSERT_TRUE(m) << p;
            EXPECT_EQ(m->name, "Project " + p);
            EXPECT_EQ(m->versionId, "V" + p);
            EXPECT_EQ(m->clientSide, "required");
            EXPECT_EQ(kit::read_file(env.game(id) / "mods" / (p + ".jar")), "jar " + p);
        }

        // The path alone would not show which projects were asked for together, so the batch
        // request's `ids` are added to its line.
        std::vector<std::string> transcript;
        for (const auto& seen : cat.seen())
            transcript.push_back(seen.path + (seen.params.contains("ids") ? " " + seen.params.at("ids") : ""));
        std::vector<std::string> expected;
        if (batch_works) {
            // The first batch holds A itself and its dependency B; each later one holds just the
            // next project, as the one before is already known. There is no /v2/version/VB,
            // because the list entry for B already has its files and dependencies.
            expected = {"/v2/version/VA",         "/v2/projects [\"A\",\"B\"]", "/cdn/A.jar",
                        "/v2/project/B/version",  "/v2/projects [\"C\"]",       "/cdn/B.jar",
                        "/v2/project/C/version",  "/v2/projects [\"D\"]",       "/cdn/C.jar",
                        "/v2/project/D/version",  "/v2/projects [\"E\"]",       "/cdn/D.jar",
                        "/v2/project/E/version",  "/v2/projects [\"F\"]",       "/cdn/E.jar",
                        "/v2/project/F/version"};
        } else {
            // One failed batch, then the requests of one project at a time.
            expected = {"/v2/version/VA",        "/v2/projects [\"A\",\"B\"]", "/cdn/A.jar", "/v2/project/A",
                        "/v2/project/B/version", "/cdn/B.jar",                 "/v2/project/B",
                        "/v2/project/C/version", "/cdn/C.jar",                 "/v2/project/C",
                        "/v2/project/D/version", "/cdn/D.jar",                 "/v2/project/D",
                        "/v2/project/E/version", "/cdn/E.jar",                 "/v2/project/E",
                        "/v2/project/F/version", "/v2/project/F"};
        }
        // Compares the whole sequence, so one request too many, or the same requests in another
        // order, fails the test.
        EXPECT_EQ(transcript, expected);
    }
}

// The user's choices belong to the project and not to one file, so they have to survive when an
// update brings a jar with another name.
TEST(InstallMod, ReplacesOlderFileKeepingDisabledAndLocked) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "a.jar.disabled", "old");
    // The sidecar names the file a.jar although the jar on disk is a.jar.disabled: the suffix is
    // no part of the recorded name, nor of the sidecar's own path.
    auto old = fixture::sidecar("p", "v1", "a.jar");
    old.locked = true;
    ASSERT_TRUE(records::write_content_meta(mods, old));
    cat.json("/v2/version/v2", version_json("v2", "p", {{"b.jar", cat.file("/cdn/b.jar", "new"), "new"}}));

    auto r = modrinth::install_mod(env.app, id, "p", "v2");
    ASSERT_TRUE(r) << r.error();
    // The old jar was disabled, so the new one is written under its disabled name straight from
    // the update.
    EXPECT_EQ(kit::read_file(mods / "b.jar.disabled"), "new");
    EXPECT_FALSE(fs::exists(mods / "a.jar.disabled"));
    // The old sidecar has to go along with the old jar, or the project would be recorded twice.
    EXPECT_FALSE(fs::exists(records::content_meta_path(mods, "a.jar")));
    auto text = kit::read_file(records::content_meta_path(mods, "b.jar"));
    auto j = *lib::parse_text(text);
    EXPECT_EQ(j["enabled"], false);
    EXPECT_EQ(j["locked"], true);
    EXPECT_EQ(j["filename"], "b.jar");

    // Reinstalling the same version overwrites the same file and deletes nothing else.
    touch(mods / "other.jar");
    ASSERT_TRUE(modrinth::install_mod(env.app, id, "p", "v2"));
    EXPECT_TRUE(fs::exists(mods / "b.jar.disabled"));
    EXPECT_TRUE(fs::exists(mods / "other.jar"));
}

TEST(InstallMod, Failures) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    cat.json("/v2/version/nofiles", version_json("nofiles", "p", {}));
    // Without an id the answer is no usable version, even though the request itself succeeds.
    cat.json("/v2/version/noid", Json{{"project_id", "p"}});
    // The name would lead out of the mods folder, so it is refused as it stands and not cut down
    // to evil.jar.
    cat.json("/v2/version/evil", version_json("evil", "p", {{"../evil.jar", cat.file("/cdn/e", "e"), "e"}}));
    // The route serves "tampered" while the hashes are those of "original". Both are 8 bytes long,
    // so the size agrees and only a hash can tell them apart.
    auto url = cat.file("/cdn/t.jar", "tampered");
    auto bad = version_json("bad", "p", {{"t.jar", url, "original"}});
    cat.json("/v2/version/bad", bad);
    // d1 can be installed and d2 names a version with no route, so the failure comes after top.jar
    // and d1.jar are in place.
    cat.json("/v2/version/top", version_json("top", "p", {{"top.jar", cat.file("/cdn/top.jar", "t"), "t"}},
                                             Json::array({dep("d1", "vd1"), dep("d2", "missing")})));
    cat.json("/v2/version/vd1", version_json("vd1", "d1", {{"d1.jar", cat.file("/cdn/d1.jar", "d"), "d"}}));

    struct Case {
        std::string instance, version, error;
    };
    // The cases share one instance and run in order. An instance id with path parts in it gets the
    // same answer as an unknown one, and a failed dependency is reported with its own address, not
    // that of the mod asked for.
    const Case cases[] = {
        {"nope", "nofiles", "Instance nope not found"},
        {"../x", "nofiles", "Instance ../x not found"},
        {id, "nofiles", "No file for version nofiles"},
        {id, "noid", "Could not parse version data for p"},
        {id, "evil", "Invalid filename: ../evil.jar"},
        {id, "bad", "Downloaded file is damaged: t.jar (sha512 mismatch)"},
        {id, "absent", "HTTP status client error (404 Not Found) for url (" + cat.url("/v2/version/absent") + ")"},
        {id, "top", "HTTP status client error (404 Not Found) for url (" + cat.url("/v2/version/missing") + ")"},
    };
    for (const auto& c : cases) {
        auto r = modrinth::install_mod(env.app, c.instance, "p", c.version);
        ASSERT_FALSE(r) << c.version;
        EXPECT_EQ(r.error(), c.error);
    }
    // A download that fails its hash check leaves nothing under its final name.
    EXPECT_FALSE(fs::exists(mods / "t.jar"));
    // What was installed before the failing dependency stays.
    EXPECT_TRUE(fs::exists(mods / "top.jar"));
    EXPECT_TRUE(fs::exists(mods / "d1.jar"));
    EXPECT_FALSE(fs::exists(env.t.home() / "evil.jar"));
}

TEST(InstallContent, ChosenVersionIntoFolder) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto id = env.add();
    auto packs = env.game(id) / "resourcepacks";
    auto a = cat.file("/cdn/a.zip", "A");
    auto b = cat.file("/cdn/b.zip", "B");
    Json two = version_json("v1", "p", {{"a.zip", a, "A", false}, {"b.zip", b, "B", false}});
    // The text "true" is not the boolean true, so neither file counts as primary and the first
    // one, a.zip, is taken.
    two["files"][1]["primary"] = "true";
    cat.json("/v2/version/v1", two);
    cat.json("/v2/project/p", Json{{"title", "Pack"}, {"description", "d"}});

    ASSERT_TRUE(modrinth::install_content(env.app, id, "v1", "resourcepacks"));
    EXPECT_EQ(kit::read_file(packs / "a.zip"), "A");
    auto ms = metas(packs);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].name, "Pack");
    // The project answer gives no sides. Here the field stays unset, where install_mod records
    // "unknown".
    EXPECT_FALSE(ms[0].clientSide);

    // A new version of the same project replaces the older file.
    cat.json("/v2/version/v2", version_json("v2", "p", {{"b.zip", b, "B"}}));
    // The older file is found through the project id in its sidecar, since the file names a.zip
    // and b.zip have nothing in common.
    ASSERT_TRUE(modrinth::install_content(env.app, id, "v2", "resourcepacks"));
    EXPECT_FALSE(fs::exists(packs / "a.zip"));
    EXPECT_TRUE(fs::exists(packs / "b.zip"));

    // No project id: file name as the name, no project request, nothing replaced.
    Json loose = version_json("v3", "x", {{"c.zip", cat.file("/cdn/c.zip", "C"), "C"}});
    // With no project id there is nothing to look up and no earlier file to match, so b.zip from
    // project p has to stay.
    loose.erase("project_id");
    cat.json("/v2/version/v3", loose);
    auto before = cat.seen().size();
    ASSERT_TRUE(modrinth::install_content(env.app, id, "v3", "resourcepacks"));
    EXPECT_EQ(cat.seen().size(), before + 2);  // version and file only
    EXPECT_TRUE(fs::exists(packs / "b.zip"));
    auto c = metas(packs);
    EXPECT_TRUE(std::any_of(c.begin(), c.end(), [](auto& m) { return m.name == "c.zip" && m.projectId.empty(); }));
}

// Covers the folder check and each piece of a version answer that an install cannot do without.
// Folder names are compared exactly, so "Mods" is refused where "mods" is accepted.
TEST(InstallContent, Refusals) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto id = env.add();
    cat.json("/v2/version/empty", Json{{"files", Json::array()}});
    // The first file has a number as its address and the second a proper string. The expected
    // error shows that the first file is the chosen one and that the install does not move on to
    // the second.
    cat.json("/v2/version/numurl", Json{{"files", Json::array({Json{{"url", 5}, {"filename", "f"}}, Json{{"url", "u"}, {"filename", "g"}}})}});
    cat.json("/v2/version/noname", Json{{"files", Json::array({Json{{"url", "u"}}})}});
    struct Case {
        std::string version, folder, error;
    };
    const Case cases[] = {
        {"empty", "Mods", "Invalid content folder: Mods"},
        {"empty", "config", "Invalid content folder: config"},
        {"absent", "mods", "HTTP status client error (404 Not Found) for url (" + cat.url("/v2/version/absent") + ")"},
        {"empty", "mods", "No downloadable file found"},
        {"numurl", "mods", "Missing file URL"},
        {"noname", "mods", "Missing filename"},
    };
    for (const auto& c : cases) {
        auto r = modrinth::install_content(env.app, id, c.version, c.folder);
        ASSERT_FALSE(r) << c.version;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(cat.seen("/v2/version/empty").size() == 1u);  // the two folder refusals sent nothing
}

// Data packs go into a world's own folder under saves, so both the world name and the file name
// become path parts and both are checked.
TEST(InstallDatapack, IntoWorldFolder) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto id = env.add();
    auto url = cat.file("/cdn/dp.zip", "DP");
    // The only file is not marked primary and is still installed.
    cat.json("/v2/version/v", version_json("v", "p", {{"dp.zip", url, "DP", false}}));
    // One backslash in the real name. It is refused on every platform, not just where it separates
    // folders.
    cat.json("/v2/version/slash", version_json("slash", "p", {{"a\\b.zip", url, "DP"}}));
    auto dir = env.game(id) / "saves" / "New World" / "datapacks";
    // An older pack with the same name is already there, and the install has to overwrite it.
    touch(dir / "dp.zip", "old");
    ASSERT_TRUE(modrinth::install_datapack(env.app, id, "New World", "v"));
    EXPECT_EQ(kit::read_file(dir / "dp.zip"), "DP");
    // The world "Fresh" has no folder yet; the install creates the whole path.
    ASSERT_TRUE(modrinth::install_datapack(env.app, id, "Fresh", "v"));
    EXPECT_TRUE(fs::exists(env.game(id) / "saves" / "Fresh" / "datapacks" / "dp.zip"));

    // Counted here because the two installs above have downloaded the pack already; the three
    // refusals below must not add to the number.
    auto downloads = cat.seen("/cdn/dp.zip").size();
    EXPECT_EQ(modrinth::install_datapack(env.app, id, "..", "v").error(), "Invalid filename: ..");
    EXPECT_EQ(modrinth::install_datapack(env.app, id, "a\\b", "v").error(), "Invalid filename: a\\b");
    EXPECT_EQ(modrinth::install_datapack(env.app, id, "W", "slash").error(), "Invalid filename: a\\b.zip");
    EXPECT_EQ(cat.seen("/cdn/dp.zip").size(), downloads);
    // "W" is a valid world name, but the file name was refused before any folder was made.
    EXPECT_FALSE(fs::exists(env.game(id) / "saves" / "W"));
}

// Adopting ties a file already in the instance to a project. The sidecar is built anew from the
// project answer, so nothing set in the old one carries over.
TEST(AdoptContent, WritesFreshSidecarFromProject) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "local.jar.disabled");
    auto old = fixture::sidecar("x", "y", "local.jar");
    old.locked = true;
    old.ignored = true;
    old.clientSide = "required";
    ASSERT_TRUE(records::write_content_meta(mods, old));
    // An empty title is still a title and is stored as it is; only when there is no title does the
    // file name stand in, as with ghost.zip below.
    cat.json("/v2/project/p", Json{{"title", ""}, {"description", "D"}});

    // No route exists for version v9 and the call still succeeds: the version id is recorded as
    // given, without asking the catalogue.
    ASSERT_TRUE(modrinth::adopt_content_file(env.app, id, "mods", "local.jar", "p", "v9"));
    auto j = *lib::parse_text(kit::read_file(records::content_meta_path(mods, "local.jar")));
    // Compares the whole object, so an added or dropped key fails as well. `locked`, `ignored` and
    // the client side are back at their defaults, and the icon address is written as null, not
    // left out.
    EXPECT_EQ(j, (Json{{"projectId", "p"}, {"versionId", "v9"}, {"name", ""}, {"filename", "local.jar"}, {"modrinth", true},
                       {"iconUrl", nullptr}, {"description", "D"}, {"ignored", false}, {"clientSide", "unknown"},
                       {"serverSide", "unknown"}, {"enabled", true}, {"locked", false}}));

    // A JSON error answer is a refusal, not a project; a missing file still gets its sidecar.
    EXPECT_EQ(modrinth::adopt_content_file(env.app, id, "shaderpacks", "ghost.zip", "unknown", "v").error(),
              "HTTP status client error (404 Not Found) for url (" + cat.url("/v2/project/unknown") + ")");
    // A refused lookup must not leave a sidecar for a project that was never confirmed.
    EXPECT_FALSE(fs::exists(records::content_meta_path(env.game(id) / "shaderpacks", "ghost.zip")));
    cat.json("/v2/project/known", Json{{"id", "known"}});
    ASSERT_TRUE(modrinth::adopt_content_file(env.app, id, "shaderpacks", "ghost.zip", "known", "v"));
    auto g = *lib::parse_text(kit::read_file(records::content_meta_path(env.game(id) / "shaderpacks", "ghost.zip")));
    EXPECT_EQ(g["name"], "ghost.zip");

    // Folder and file name are checked before the catalogue is asked, so the log must not grow.
    // "datapacks" is refused because adopting does not take that folder.
    auto before = cat.seen().size();
    EXPECT_EQ(modrinth::adopt_content_file(env.app, id, "datapacks", "a", "p", "v").error(), "Invalid content folder: datapacks");
    EXPECT_EQ(modrinth::adopt_content_file(env.app, id, "mods", "../a", "p", "v").error(), "Invalid filename: ../a");
    EXPECT_EQ(cat.seen().size(), before);
    // Sent with status 200 and a JSON content type, so it is the body alone that fails to decode.
    cat.get("/v2/project/text", "<html>");
    EXPECT_EQ(modrinth::adopt_content_file(env.app, id, "mods", "a.jar", "text", "v").error(),
              "error decoding response body for url (" + cat.url("/v2/project/text") + ")");
}

// An install creates the folders it needs, so without a check on the instance it would bring back
// part of a deleted one.
TEST(InstallIntoDeletedInstance, FailsAndCreatesNothing) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto url = cat.file("/cdn/f.zip", "F");
    cat.json("/v2/version/v", version_json("v", "p", {{"f.zip", url, "F"}}));
    // Version, file and project all have working routes, which leaves the deleted instance as the
    // one reason for these calls to fail.
    cat.json("/v2/project/p", Json{{"title", "P"}});
    auto id = env.add();
    ASSERT_TRUE(instance::delete_instance(env.app, id));
    auto folder = paths::instance_dir(env.app, id);
    // The check after each call means something only if the folder is gone at the start.
    ASSERT_FALSE(fs::exists(folder));
    struct Case {
        const char* what;
        std::function<lib::Status()> run;
    } cases[] = {
        {"chosen version", [&] { return modrinth::install_content(env.app, id, "v", "resourcepacks"); }},
        {"data pack", [&] { return modrinth::install_datapack(env.app, id, "World", "v"); }},
        {"adopted file", [&] { return modrinth::adopt_content_file(env.app, id, "mods", "a.jar", "p", "v"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto st = c.run();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "Instance " + id + " not found");
        EXPECT_FALSE(fs::exists(folder));
    }
}

// Iris needs Sodium; the user's own Sodium jar (no sidecar) is there already, so no second copy
// is fetched: two copies of one mod stop the game. A disabled jar meets nothing.
TEST(InstallMod, ARequiredDependencyMetByAPresentJarIsNotFetchedAgain) {
    // The metadata goes into the local jar built below, so that the installer can read from it
    // which mod the jar provides.
    const std::string fabric_mod_json =
        kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/mods/sodium-0.4.10.fabric.mod.json");
    // `dep_version` decides how the dependency is resolved, through the version itself or through
    // the project's version list; `fetched` says whether a second jar is expected.
    struct Case {
        const char* what;
        std::optional<std::string> dep_version;
        std::string local_name;
        bool fetched;
    } cases[] = {
        {"the dependency names its version", "vsod", "sodium-fabric-mc1.19.2-0.4.4.jar", false},
        {"the dependency names no version", std::nullopt, "sodium-fabric-mc1.19.2-0.4.4.jar", false},
        {"the local jar is disabled", "vsod", "sodium-fabric-mc1.19.2-0.4.4.jar.disabled", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Env env;
        fixture::Catalogue cat;
        auto id = env.add();
        auto mods = env.game(id) / "mods";
        fs::create_directories(mods);
        {
            // The block ends the writer's life before the installer opens the jar.
            auto w = archive::ZipWriter::create(mods / c.local_name);
            ASSERT_TRUE(w);
            ASSERT_TRUE(w->add_bytes("fabric.mod.json", fabric_mod_json));
            ASSERT_TRUE(w->finish());
        }
        auto iris = cat.file("/cdn/iris.jar", "iris bytes");
        auto sodium = cat.file("/cdn/sodium.jar", "sodium bytes");
        cat.json("/v2/version/viris", version_json("viris", "YL57xq9U", {{"iris-mc1.19.2-1.4.5.jar", iris, "iris bytes"}},
                                                   Json::array({dep("AANobbMI", c.dep_version)})));
        // Both ways to find Sodium have working routes, so when it is not fetched the reason is
        // the local jar and not a failed lookup.
        cat.json("/v2/version/vsod", version_json("vsod", "AANobbMI", {{"sodium-fabric-0.4.10.jar", sodium, "sodium bytes"}}));
        cat.json("/v2/project/AANobbMI/version", Json::array({version_json("vsod", "AANobbMI", {{"sodium-fabric-0.4.10.jar", sodium, "sodium bytes"}})}));
        // The slug is what links the project id of the dependency to the mod named inside the
        // local jar.
        cat.json("/v2/projects", Json::array({Json{{"id", "YL57xq9U"}, {"slug", "iris"}, {"title", "Iris Shaders"}},
                                              Json{{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}}}));

        auto r = modrinth::install_mod(env.app, id, "YL57xq9U", "viris");
        ASSERT_TRUE(r) << r.error();
        // A dependency met by a local jar is not reported as unavailable, and neither is one that
        // was fetched.
        EXPECT_TRUE(r->empty());
        EXPECT_TRUE(fs::exists(mods / "iris-mc1.19.2-1.4.5.jar"));
        // The user's jar stays in every case, also when it is disabled and a fetched copy is put
        // next to it.
        EXPECT_TRUE(fs::exists(mods / c.local_name));
        EXPECT_EQ(fs::exists(mods / "sodium-fabric-0.4.10.jar"), c.fetched);
        EXPECT_EQ(cat.seen("/cdn/sodium.jar").size(), c.fetched ? 1u : 0u);
        // When the jar meets the dependency, not even the version is looked up.
        if (!c.fetched) {
            EXPECT_TRUE(cat.seen("/v2/version/vsod").empty());
            EXPECT_TRUE(cat.seen("/v2/project/AANobbMI/version").empty());
        }
    }
}

// The same, with the catalogue refusing the project details that name Sodium's slug: what the
// user's jar provides cannot be matched, so the install fails naming the address and never
// fetches a second Sodium.
TEST(InstallMod, ARefusedDetailsLookupNeverFetchesASecondCopy) {
    const std::string fabric_mod_json =
        kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/mods/sodium-0.4.10.fabric.mod.json");
    // An error status and a 200 answer that is not JSON both count as a failed lookup. `said` is
    // the part of the message that differs between them.
    struct Case {
        const char* what;
        int status;
        const char* body;
        const char* type;
        const char* said;
    } cases[] = {
        {"503 with an error object", 503, R"({"error":"unavailable"})", "application/json", "503 Service Unavailable"},
        {"429 with an error object", 429, R"({"error":"ratelimited"})", "application/json", "429 Too Many Requests"},
        {"HTML with 200", 200, "<html>maintenance</html>", "text/html", "error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Env env;
        fixture::Catalogue cat;
        auto id = env.add();
        auto mods = env.game(id) / "mods";
        fs::create_directories(mods);
        {
            auto w = archive::ZipWriter::create(mods / "sodium-local.jar");
            ASSERT_TRUE(w);
            ASSERT_TRUE(w->add_bytes("fabric.mod.json", fabric_mod_json));
            ASSERT_TRUE(w->finish());
        }
        auto iris = cat.file("/cdn/iris.jar", "iris bytes");
        // The jar and its version list are served normally, so a wrongly fetched second copy would
        // succeed and show up in the checks below.
        auto sodium = cat.file("/cdn/sodium.jar", "sodium bytes");
        cat.json("/v2/version/viris", version_json("viris", "YL57xq9U", {{"iris-mc1.19.2-1.4.5.jar", iris, "iris bytes"}},
                                                   Json::array({dep("AANobbMI", std::nullopt)})));
        cat.json("/v2/project/AANobbMI/version", Json::array({version_json("vsod", "AANobbMI", {{"sodium-fabric-0.4.10.jar", sodium, "sodium bytes"}})}));
        auto refuse = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.type);
        };
        // The batch request and both single requests are refused, so asking for each project alone
        // does not get round the failure.
        cat.custom("GET /v2/projects", refuse);
        cat.custom("GET /v2/project/AANobbMI", refuse);
        cat.custom("GET /v2/project/YL57xq9U", refuse);

        auto r = modrinth::install_mod(env.app, id, "YL57xq9U", "viris");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.said), std::string::npos) << r.error();
        // The address is matched without its closing bracket, so a longer path below the project
        // passes too. It has to be Sodium's project, although the lookup for Iris is refused as
        // well.
        EXPECT_NE(r.error().find("for url (" + cat.url("/v2/project/AANobbMI")), std::string::npos) << r.error();
        EXPECT_TRUE(cat.seen("/cdn/sodium.jar").empty());
        EXPECT_FALSE(fs::exists(mods / "sodium-fabric-0.4.10.jar"));
        // The failed install must leave the user's own jar where it was.
        EXPECT_TRUE(fs::exists(mods / "sodium-local.jar"));
    }
}
