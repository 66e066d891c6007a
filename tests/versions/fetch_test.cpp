/*
 * Drives the version fetch functions against small fake servers and a dead address, and checks the
 * lists, the error text and the network:failed events. Service addresses come from environment
 * variables, so a test sets them before it fetches. When a service cannot be used, the list
 * functions send one event and read installed versions or stored profiles; if these give nothing,
 * the fetch error is returned. Game version lists are the exception, with neither event nor
 * fallback.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kit/kit.hpp"
#include "paths/paths.hpp"
#include "versions/versions.hpp"

namespace fs = std::filesystem;

namespace {

// One fake service: answers `body` with `status` at `path`, counting requests.
struct Fake {
    kit::FakeServer srv;
    std::atomic<int> hits{0};
    // The handler keeps a pointer to this object, so a Fake must stay where it was built. The
    // counter is atomic because the handler runs on a server thread while the test reads it.
    Fake(const std::string& path, std::string body, int status = 200, std::string type = "application/json") {
        srv.server.Get(path, [this, body, status, type](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = status;
            res.set_content(body, type);
        });
        srv.start();
    }
};

// An address where nothing answers.
std::string dead_url() { return "http://127.0.0.1:1"; }

// Both files carry the name of their folder. A version without a jar is no candidate for the
// vanilla fallback, while the Forge and NeoForge fallbacks accept it.
void install_version(const fs::path& data, const std::string& id, const std::string& json, bool jar = true) {
    kit::write_file(data / "versions" / id / (id + ".json"), json);
    if (jar) kit::write_file(data / "versions" / id / (id + ".jar"), "PK");
}

// An @ marks an entry with a URL, which manifest entries have and installed ones lack: 1.20.4@
// came from the service, 1.20.1 from disk.
std::string ids(const std::vector<versions::VanillaVersion>& v) {
    std::string out;
    for (auto& x : v) out += (out.empty() ? "" : " ") + x.id + (x.url.empty() ? "" : "@");
    return out;
}

// A * marks a version that is not stable. A list holding just one empty stable version prints like
// an empty list.
std::string listed(const std::vector<versions::LoaderVersion>& v) {
    std::string out;
    for (auto& x : v) out += (out.empty() ? "" : " ") + x.version + (x.stable ? "" : "*");
    return out;
}

const char* kManifest = R"({"versions":[
  {"id":"24w10a","type":"snapshot","url":"http://x/a.json","releaseTime":"2024-03-06T00:00:00+00:00"},
  {"id":"1.20.4","type":"release","url":"http://x/b.json","releaseTime":"2023-12-07T00:00:00+00:00"}]})";

}  // namespace

// A refusal is no manifest, whatever it carries: the list falls back (here: nothing installed).
TEST(VanillaVersions, OnlyAnAnswerThatIsNoRefusalIsUsedAsTheManifest) {
    for (int status : {200, 429, 500, 503}) {
        SCOPED_TRACE(status);
        // A fresh app in each round starts with no events and nothing installed.
        kit::TestApp t;
        Fake f("/mc/game/version_manifest_v2.json", kManifest, status);
        kit::ScopedEnv env("MORVEX_VERSION_MANIFEST_URL", f.srv.url());
        auto r = versions::fetch_vanilla_versions(t.app, false);
        if (status == 200) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(ids(*r), "1.20.4@");
            EXPECT_TRUE(t.events->named("network:failed").empty());
        } else {
            // The body is the same readable manifest as for 200, so the status alone leads to the
            // refusal.
            ASSERT_FALSE(r.has_value()) << ids(*r);
            EXPECT_NE(r.error().find(std::to_string(status)), std::string::npos) << r.error();
            EXPECT_NE(r.error().find(f.srv.url()), std::string::npos) << r.error();
            EXPECT_EQ(t.events->named("network:failed").size(), 1u);
        }
    }
}

TEST(VanillaVersions, OfflineFallsBackToInstalledVersions) {
    kit::TestApp t;
    fs::path data = paths::data_dir(t.app);
    // Listed under its folder name 1.20.1; the id x inside the file is ignored.
    install_version(data, "1.20.1", R"({"id":"x","type":"release","releaseTime":"2023-06-12T00:00:00+00:00"})");
    install_version(data, "1.21", R"({"type":"release","releaseTime":"2024-06-13T00:00:00+00:00"})");
    install_version(data, "1.20.1-forge-47.2.0", R"({"inheritsFrom":"1.20.1"})", false);  // no jar of its own
    // A type that is no string counts as release, and without a date the entry sorts last.
    install_version(data, "undated", R"({"type":5})");
    install_version(data, "24w10a", R"({"type":"snapshot","releaseTime":"2024-03-06T00:00:00+00:00"})");
    // Unreadable json, a missing json and a file directly under versions are each skipped without
    // spoiling the rest.
    install_version(data, "broken", "{not json");
    fs::create_directories(data / "versions" / "jar-only");
    kit::write_file(data / "versions" / "jar-only" / "jar-only.jar", "PK");
    kit::write_file(data / "versions" / "stray.json", "{}");

    // An empty url means that a Fake is started with body and status. The last case is valid JSON
    // with status 200, but its one entry without a url makes the manifest unusable.
    struct Case {
        std::string name, url, body;
        int status;
    } cases[] = {
        {"down", dead_url(), "", 200},
        {"404 page", "", "<html>Not Found</html>", 404},
        {"entry without url", "", R"({"versions":[{"id":"a","type":"release","releaseTime":"t"}]})", 200},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Fake> f;
        if (c.url.empty()) f.emplace("/mc/game/version_manifest_v2.json", c.body, c.status, "text/html");
        kit::ScopedEnv env("MORVEX_VERSION_MANIFEST_URL", f ? f->srv.url() : c.url);
        // The cases share one app and its events pile up, so the two fetches below are counted
        // from here.
        std::size_t before = t.events->named("network:failed").size();
        auto releases = versions::fetch_vanilla_versions(t.app, false);
        ASSERT_TRUE(releases.has_value()) << releases.error();
        EXPECT_EQ(ids(*releases), "1.21 1.20.1 undated");
        auto all = versions::fetch_vanilla_versions(t.app, true);
        ASSERT_TRUE(all.has_value());
        // Newest release date first, which puts the March 2024 snapshot between 1.21 (June 2024)
        // and 1.20.1 (June 2023).
        EXPECT_EQ(ids(*all), "1.21 24w10a 1.20.1 undated");
        EXPECT_EQ(t.events->named("network:failed").size(), before + 2);
        EXPECT_TRUE(t.events->named("network:failed").back().payload.is_null());
    }
}

TEST(VanillaVersions, OfflineWithNothingInstalledFailsWithTheFetchError) {
    kit::TestApp t;
    Fake f("/mc/game/version_manifest_v2.json", "oops", 404, "text/plain");
    kit::ScopedEnv env("MORVEX_VERSION_MANIFEST_URL", f.srv.url());
    auto r = versions::fetch_vanilla_versions(t.app, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "HTTP status client error (404 Not Found) for url (" + f.srv.url() + "/mc/game/version_manifest_v2.json)");
    EXPECT_EQ(t.events->named("network:failed").size(), 1u);

    kit::ScopedEnv down("MORVEX_VERSION_MANIFEST_URL", dead_url());
    r = versions::fetch_vanilla_versions(t.app, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("error sending request for url (http://127.0.0.1:1/mc/game/version_manifest_v2.json)"))
        << r.error();
}

TEST(MetaLoaderVersions, OnlineListIsTheSameForEveryGameVersion) {
    kit::TestApp t;
    Fake fabric("/v2/versions/loader", R"([{"version":"0.15.0","stable":true},{"version":"0.14.0"}])");
    Fake quilt("/v3/versions/loader", R"([{"version":"0.26.0"},{"version":"0.27.0-beta.1","stable":false}])");
    kit::ScopedEnv e1("MORVEX_FABRIC_META_URL", fabric.srv.url());
    kit::ScopedEnv e2("MORVEX_QUILT_META_URL", quilt.srv.url());
    for (auto mc : {"1.20.1", "1.8.9"}) {
        SCOPED_TRACE(mc);
        // Without a stable member, 0.14.0 is unstable for Fabric, whereas 0.26.0 is stable for
        // Quilt.
        EXPECT_EQ(listed(*versions::fetch_fabric_versions(t.app, mc)), "0.15.0 0.14.0*");
        EXPECT_EQ(listed(*versions::fetch_quilt_versions(t.app, mc)), "0.26.0 0.27.0-beta.1*");
    }
    // An object where an array is expected counts as an empty answer, not as a failure: no
    // fallback, no event.
    Fake object("/v2/versions/loader", "{}");
    kit::ScopedEnv e3("MORVEX_FABRIC_META_URL", object.srv.url());
    auto r = versions::fetch_fabric_versions(t.app, "1.20.1");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(t.events->named("network:failed").empty());
}

TEST(MetaLoaderVersions, OfflineFallsBackToStoredProfiles) {
    kit::TestApp t;
    fs::path lp = paths::data_dir(t.app) / "loader-profiles";
    // 1.20.10 must not pass for 1.20.1, which the two underscores in the prefix ensure. The .JSON
    // file is out because the suffix is compared with case.
    for (auto n : {"1.20.1__0.9.2.json", "1.20.1__0.16.0.json", "1.20.1__0.15.11.json", "1.20.10__0.15.0.json",
                   "1.20.1__0.14.0.JSON", "other.json"})
        kit::write_file(lp / "fabric" / n, "{}");
    kit::write_file(lp / "quilt" / "1.20.1__.json", "{}");
    kit::ScopedEnv e1("MORVEX_FABRIC_META_URL", dead_url());
    kit::ScopedEnv e2("MORVEX_QUILT_META_URL", dead_url());
    auto fabric = versions::fetch_fabric_versions(t.app, "1.20.1");
    ASSERT_TRUE(fabric.has_value());
    // Stored names are ordered as text, descending: 0.9.2 leads because 9 is greater than 1, and
    // 0.16.0 precedes 0.15.11.
    EXPECT_EQ(listed(*fabric), "0.9.2 0.16.0 0.15.11");
    auto quilt = versions::fetch_quilt_versions(t.app, "1.20.1");
    ASSERT_TRUE(quilt.has_value());
    // Checked by size, since listed would print this one empty version as nothing.
    ASSERT_EQ(quilt->size(), 1u);
    EXPECT_EQ((*quilt)[0].version, "");
    EXPECT_EQ(t.events->named("network:failed").size(), 2u);

    auto none = versions::fetch_quilt_versions(t.app, "1.19");
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().starts_with("error sending request for url")) << none.error();
    EXPECT_EQ(t.events->named("network:failed").size(), 3u);
}

TEST(ForgeVersions, OnlineAndInstalledFallback) {
    kit::TestApp t;
    fs::path data = paths::data_dir(t.app);
    install_version(data, "1.20.1-forge-47.2.0", R"({"inheritsFrom":"1.20.1"})", false);
    install_version(data, "1.20.1-forge-47.10.0", R"({"inheritsFrom":"1.20.1"})", false);
    install_version(data, "neoforge-21.1.77", R"({"inheritsFrom":"1.21.1"})", false);
    install_version(data, "neoforge-20.2.3", R"({"inheritsFrom":"1.20.1"})", false);
    // A folder belongs to a game version through a text inheritsFrom. With a number there, or no
    // such member, it is left out whatever its name says.
    install_version(data, "1.20.1-forge-1.0", R"({"inheritsFrom":7})", false);
    install_version(data, "1.21.1-forge-52.0.1", R"({})", false);

    Fake forge("/net/minecraftforge/forge/maven-metadata.json", R"({"1.20.1":["1.20.1-47.1.0","1.20.1-47.3.0"]})");
    Fake neo("/releases/net/neoforged/neoforge/maven-metadata.xml",
             "<metadata><versioning><versions><version>21.1.1-beta</version><version>21.1.77</version></versions></versioning></metadata>", 200, "application/xml");
    {
        kit::ScopedEnv e1("MORVEX_FORGE_MAVEN_URL", forge.srv.url());
        kit::ScopedEnv e2("MORVEX_NEOFORGE_MAVEN_URL", neo.srv.url());
        EXPECT_EQ(listed(*versions::fetch_forge_versions(t.app, "1.20.1")), "47.3.0 47.1.0");
        // A game version that the index lacks gives an empty list, not an error, and sends no
        // event.
        auto missing = versions::fetch_forge_versions(t.app, "1.12.2");
        ASSERT_TRUE(missing.has_value());
        EXPECT_TRUE(missing->empty());
        EXPECT_EQ(listed(*versions::fetch_neoforge_versions(t.app, "1.21.1")), "21.1.77 21.1.1-beta*");
        EXPECT_TRUE(t.events->named("network:failed").empty());
    }
    kit::ScopedEnv e1("MORVEX_FORGE_MAVEN_URL", dead_url());
    kit::ScopedEnv e2("MORVEX_NEOFORGE_MAVEN_URL", dead_url());
    // Text order again: 47.2.0 stands before 47.10.0, as 2 is greater than 1.
    EXPECT_EQ(listed(*versions::fetch_forge_versions(t.app, "1.20.1")), "47.2.0 47.10.0");
    EXPECT_EQ(listed(*versions::fetch_neoforge_versions(t.app, "1.21.1")), "21.1.77");
    // Fails although 1.21.1-forge-52.0.1 and neoforge-21.1.77 are installed: the first has no
    // inheritsFrom, the second is not a Forge version.
    auto none = versions::fetch_forge_versions(t.app, "1.21.1");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(t.events->named("network:failed").size(), 3u);
}

TEST(LoaderGameVersions, FetchesWithoutFallbackOrEvent) {
    kit::TestApp t;
    Fake fabric("/v2/versions/game", R"([{"version":"1.21","stable":true},{"version":"24w10a","stable":false}])");
    Fake forge("/net/minecraftforge/forge/maven-metadata.json", R"({"1.20.1":[],"1.12.2":[],"1.7.10":[]})");
    kit::ScopedEnv e1("MORVEX_FABRIC_META_URL", fabric.srv.url());
    kit::ScopedEnv e2("MORVEX_FORGE_MAVEN_URL", forge.srv.url());
    kit::ScopedEnv e3("MORVEX_QUILT_META_URL", dead_url());
    EXPECT_EQ(*versions::fetch_loader_game_versions("fabric"), (std::vector<std::string>{"1.21", "24w10a"}));
    // 1.7.10 is below the Forge floor. Empty build lists do not matter, since the keys make the
    // list.
    EXPECT_EQ(*versions::fetch_loader_game_versions("forge"), (std::vector<std::string>{"1.12.2", "1.20.1"}));
    // Loader names are matched with case. These give an empty list, and the hit counts below show
    // that they cause no request to the Fabric or Forge server.
    for (auto other : {"Fabric", "FORGE", "vanilla", ""}) {
        SCOPED_TRACE(other);
        auto r = versions::fetch_loader_game_versions(other);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->empty());
    }
    EXPECT_EQ(fabric.hits.load(), 1);
    EXPECT_EQ(forge.hits.load(), 1);
    auto down = versions::fetch_loader_game_versions("quilt");
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(down.error().starts_with("error sending request for url (http://127.0.0.1:1/v3/versions/game)"));
    EXPECT_TRUE(t.events->events().empty());
}
