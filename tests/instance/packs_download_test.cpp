/*
 * Tests download_import, which fetches the mods that have a catalogue sidecar but no file on disk.
 * A local server plays the catalogue: it answers a version id with a list of files and then serves
 * their bytes, whose sha512 must match the one listed. Each test writes sidecars, runs the import
 * and checks the files, the number of requests and the import events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "cancel/cancel.hpp"
#include "fixture.hpp"
#include "instance/packs.hpp"
#include "lib/digest.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {

// The display name and the file name are separate because failures are reported by display name.
std::string sidecar(const std::string& name, const std::string& filename, const std::string& version,
                    bool modrinth = true) {
    lib::Json o = lib::Json::object();
    o["projectId"] = "p-" + name;
    o["versionId"] = version;
    o["name"] = name;
    o["filename"] = filename;
    o["modrinth"] = modrinth;
    return lib::pretty(o);
}

// A fake catalogue: version answers by id, file bodies by path, and a count of version requests.
struct Catalogue {
    kit::FakeServer fake;
    std::mutex m;
    std::map<std::string, lib::Json> versions;
    std::map<std::string, int> asked;
    std::vector<std::string> paths;
    // Optional hook, run for each version that is found. It has to be set before the import
    // starts, because server threads read it.
    std::function<void(const std::string&)> on_version;

    void start() {
        fake.server.Get(R"(/v2/version/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string id = req.matches[1];
            lib::Json body;
            {
                std::lock_guard lock(m);
                // Counted before the lookup, so requests for unknown ids show up as well and the
                // tests can count retries.
                ++asked[id];
                paths.push_back(req.path);
                auto it = versions.find(id);
                if (it == versions.end()) {
                    res.status = 404;
                    return;
                }
                body = it->second;
            }
            // Called after the lock is released, so the hook does not hold up other requests.
            if (on_version) on_version(id);
            res.set_content(lib::compact(body), "application/json");
        });
        fake.server.Get(R"(/files/(.+))", [](const httplib::Request& req, httplib::Response& res) {
            // The body is made from the requested name, so digest() can work out the matching hash
            // without any stored files.
            res.set_content("bytes of " + std::string(req.matches[1]), "application/octet-stream");
        });
        fake.start();
    }
    // The address is taken from the running server, so the tests call start() first. Without a
    // sha512 the "hashes" key is left out altogether.
    lib::Json file(const std::string& name, bool primary, std::optional<std::string> sha512) {
        lib::Json f = lib::Json::object();
        f["url"] = fake.url("/files/" + name);
        f["filename"] = name;
        f["primary"] = primary;
        if (sha512) f["hashes"] = lib::Json{{"sha512", *sha512}};
        return f;
    }
    static std::string digest(const std::string& name) { return lib::sha512_hex("bytes of " + name); }
};

std::string upper(std::string s) {
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Two reasons for not fetching: here.jar is present in its disabled form, and own.jar is missing
// but does not come from the catalogue.
TEST(DownloadImport, NothingMissingMeansNoEvents) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "here.jar.disabled");
    touch(mods / ".meta/here.jar.json", sidecar("Here", "here.jar", "v1"));
    touch(mods / ".meta/own.jar.json", sidecar("Own", "own.jar", "v2", false));
    ASSERT_TRUE(instance::download_import(env.app, id).has_value());
    EXPECT_TRUE(env.t.events->events().empty());
}

TEST(DownloadImport, FetchesVerifiedFilesAndReportsTheRest) {
    fixture::Env env;
    Catalogue cat;
    cat.start();
    kit::ScopedEnv api("MORVEX_MODRINTH_API_URL", cat.fake.url());
    // Second file primary, hash in upper case.
    cat.versions["v1"] = {{"files", lib::Json::array({cat.file("other.jar", false, "00"),
                                                      cat.file("good.jar", true, upper(Catalogue::digest("good.jar")))})}};
    cat.versions["v2"] = {{"files", lib::Json::array({cat.file("nohash.jar", false, std::nullopt)})}};
    // The hash fits the body served under this name, so it is the name leading out of the mods
    // folder that has to stop the file.
    cat.versions["v3"] = {{"files", lib::Json::array({cat.file("../escape.jar", true, Catalogue::digest("../escape.jar"))})}};
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / ".meta/good.jar.json", sidecar("Good", "good.jar", "v1"));
    touch(mods / ".meta/nohash.jar.json", sidecar("No Hash", "nohash.jar", "v2"));
    touch(mods / ".meta/escape.jar.json", sidecar("Escape", "escape.jar", "v3"));

    // What could not be fetched fails the retry; its sidecars stay for the next one.
    auto r = instance::download_import(env.app, id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("2 of 3 files could not be downloaded: ")) << r.error();
    EXPECT_TRUE(fs::exists(mods / ".meta/nohash.jar.json"));
    EXPECT_EQ(kit::read_file(mods / "good.jar"), "bytes of good.jar");
    EXPECT_FALSE(fs::exists(mods / "nohash.jar"));
    EXPECT_FALSE(fs::exists(env.game(id) / "escape.jar"));
    // A file that works needs one version request. A failing one is tried three times, each time
    // starting again from the version lookup.
    EXPECT_EQ(cat.asked["v1"], 1);
    EXPECT_EQ(cat.asked["v2"], 3);
    EXPECT_EQ(cat.asked["v3"], 3);

    auto started = env.t.events->named("import:started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].payload, (lib::Json{{"cancellable", true}, {"instanceId", id}}));
    auto progress = env.t.events->named("import:progress");
    ASSERT_EQ(progress.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Progress is sent before each item, so the three events carry 0, 1 and 2 and the count
        // never reaches the total.
        EXPECT_EQ(progress[i].payload["current"], i);
        EXPECT_EQ(progress[i].payload["total"], 3);
    }
    auto done = env.t.events->named("import:done");
    ASSERT_EQ(done.size(), 1u);
    // Failed names follow the order the sidecars were read in.
    std::vector<std::string> failed = done[0].payload["failed"];
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"Escape", "No Hash"}));
}

TEST(DownloadImport, VersionIdsCannotSteerTheRequestPath) {
    fixture::Env env;
    Catalogue cat;
    cat.start();
    kit::ScopedEnv api("MORVEX_MODRINTH_API_URL", cat.fake.url());
    auto id = env.add();
    // Joined to the address unescaped, this id would climb out of /v2/version/ and ask for
    // /files/x with a query.
    touch(env.game(id) / "mods/.meta/x.jar.json", sidecar("X", "x.jar", "../../files/x?y=1"));
    EXPECT_FALSE(instance::download_import(env.app, id).has_value());
    ASSERT_EQ(cat.paths.size(), 3u);
    EXPECT_TRUE(cat.paths[0].starts_with("/v2/version/")) << cat.paths[0];
    // The server decodes the path and gets the whole id back, which shows that slashes and
    // question mark were escaped.
    EXPECT_EQ(cat.asked.begin()->first, "../../files/x?y=1");
}

TEST(DownloadImport, CancelLetsTheCurrentItemFinishAndFailsTheRest) {
    fixture::Env env;
    Catalogue cat;
    cat.start();
    kit::ScopedEnv api("MORVEX_MODRINTH_API_URL", cat.fake.url());
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        std::string f = "m" + std::to_string(i) + ".jar";
        std::string v = "v" + std::to_string(i);
        cat.versions[v] = {{"files", lib::Json::array({cat.file(f, true, Catalogue::digest(f))})}};
        touch(mods / ".meta" / (f + ".json"), sidecar("M" + std::to_string(i), f, v));
    }
    // The cancel arrives while the second item is being fetched.
    int seen = 0;
    cat.on_version = [&](const std::string&) {
        // The cancel is sent while the version request is still being answered, so the second item
        // is already under way. Which mod that is depends on the order of the directory, so the
        // checks below only count.
        if (++seen == 2) cancel::request_cancel("import:" + id);
    };
    EXPECT_EQ(instance::download_import(env.app, id).error(), "cancelled");
    auto done = env.t.events->named("import:done");
    ASSERT_EQ(done.size(), 1u);
    // Of five items two complete, so the three never started are reported as failed. The error is
    // still "cancelled" and not the "3 of 5 files" kind of message.
    EXPECT_EQ(done[0].payload["failed"].size(), 3u);
    std::size_t present = 0;
    // Each true adds 1, which gives the number of files present.
    for (int i = 1; i <= 5; ++i) present += fs::exists(mods / ("m" + std::to_string(i) + ".jar"));
    EXPECT_EQ(present, 2u);
    EXPECT_EQ(env.t.events->named("import:progress").size(), 2u);
}
