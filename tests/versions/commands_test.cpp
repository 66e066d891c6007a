/*
 * Runs the version commands through kit::invoke and compares their output, exit code and events.
 * One loopback server plays the version services, and a prepared home folder holds older local
 * versions. The main test asks once while the server is up and again after its scope has ended,
 * with the same address, so the second round must answer from the home folder. Online and offline
 * answers differ in each table row, which shows where a result came from.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"

namespace fs = std::filesystem;

namespace {

// Every version service faked on one loopback server.
struct Services {
    kit::FakeServer srv;
    // Routes are registered before start. One server is enough because the paths do not overlap:
    // Fabric sits under /v2, Quilt under /v3.
    Services() {
        auto json = [this](const std::string& path, std::string body) {
            // The handler runs long after this helper has returned, so it holds its own copy of
            // the body.
            srv.server.Get(path, [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/json");
            });
        };
        json("/mc/game/version_manifest_v2.json",
             R"({"versions":[{"id":"1.21","type":"release","url":"https://m/1.21.json","releaseTime":"2024-06-13T00:00:00+00:00"},)"
             R"({"id":"24w10a","type":"snapshot","url":"https://m/s.json","releaseTime":"2024-03-06T00:00:00+00:00"}]})");
        json("/v2/versions/loader", R"([{"version":"0.16.0","stable":true}])");
        json("/v3/versions/loader", R"([{"version":"0.27.0"}])");
        json("/v2/versions/game", R"([{"version":"1.21"}])");
        json("/v3/versions/game", R"([{"version":"1.20.1"}])");
        // 1.8 is missing from the forge game versions expected below because it lies under the
        // oldest version that list accepts, not because its array is empty.
        json("/net/minecraftforge/forge/maven-metadata.json", R"({"1.20.1":["1.20.1-47.3.0"],"1.8":[]})");
        srv.server.Get("/releases/net/neoforged/neoforge/maven-metadata.xml",
                       [](const httplib::Request&, httplib::Response& res) {
                           res.set_content("<metadata><versioning><versions><version>21.1.77</version><version>21.3.4</version>"
                                           "</versions></versioning></metadata>",
                                           "application/xml");
                       });
        srv.start();
    }
};

std::vector<std::pair<std::string, std::string>> pointing_at(const std::string& base) {
    std::vector<std::pair<std::string, std::string>> env;
    // The short name is wrapped into the variable name: QUILT_META becomes MORVEX_QUILT_META_URL.
    for (auto n : {"VERSION_MANIFEST", "FABRIC_META", "QUILT_META", "FORGE_MAVEN", "NEOFORGE_MAVEN"})
        env.emplace_back(std::string("MORVEX_") + n + "_URL", base);
    return env;
}

// A version list fetch that cannot use its service reports once, whether or not local data then
// answers; hence the counts of 0 and 1 in the tests.
int failed_events(const kit::InvokeResult& r) {
    int n = 0;
    for (auto& e : r.events())
        if (e["event"] == "network:failed") ++n;
    return n;
}

// The last two members are the exact text the command prints, so member order and spacing count as
// well.
struct Case {
    std::string cmd, args, online, offline;
};

const Case kCases[] = {
    {"cmd_fetch_vanilla_versions", R"({"includeSnapshots":false})",
     R"([{"id":"1.21","type":"release","releaseTime":"2024-06-13T00:00:00+00:00","url":"https://m/1.21.json"}])",
     R"([{"id":"1.20.1","type":"release","releaseTime":"2023-06-12T00:00:00+00:00","url":""}])"},
    {"cmd_fetch_fabric_versions", R"({"minecraftVersion":"1.20.1"})", R"([{"version":"0.16.0","stable":true}])",
     R"([{"version":"0.15.11","stable":true}])"},
    {"cmd_fetch_quilt_versions", R"({"minecraftVersion":"1.20.1"})", R"([{"version":"0.27.0","stable":true}])",
     R"([{"version":"0.26.1","stable":true}])"},
    {"cmd_fetch_forge_versions", R"({"minecraftVersion":"1.20.1"})", R"([{"version":"47.3.0","stable":true}])",
     R"([{"version":"47.2.0","stable":true}])"},
    {"cmd_fetch_neoforge_versions", R"({"minecraftVersion":"1.21.1"})", R"([{"version":"21.1.77","stable":true}])",
     R"([{"version":"21.1.50","stable":true}])"},
};

// Lays out what the fallback reads. The vanilla version has a json and a jar. Forge and NeoForge
// versions come from the folder name plus inheritsFrom, Fabric and Quilt versions from the file
// name: 1.20.1__0.15.11.json gives 0.15.11.
void populate(const fs::path& home) {
    fs::path data = home / ".local/share/dev.morvex.launcher";
    kit::write_file(data / "versions/1.20.1/1.20.1.json", R"({"type":"release","releaseTime":"2023-06-12T00:00:00+00:00"})");
    kit::write_file(data / "versions/1.20.1/1.20.1.jar", "PK");
    kit::write_file(data / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json", R"({"inheritsFrom":"1.20.1"})");
    kit::write_file(data / "versions/neoforge-21.1.50/neoforge-21.1.50.json", R"({"inheritsFrom":"1.21.1"})");
    kit::write_file(data / "loader-profiles/fabric/1.20.1__0.15.11.json", "{}");
    kit::write_file(data / "loader-profiles/quilt/1.20.1__0.26.1.json", "{}");
}

}  // namespace

TEST(VersionCommands, AnswerFromTheServicesThenFromLocalDataWhenTheyAreDown) {
    kit::TempDir home;
    populate(home.path());
    // Declared outside the block because the second round needs the address after the server is
    // gone.
    std::string base;
    {
        Services s;
        base = s.srv.url();
        for (auto& c : kCases) {
            SCOPED_TRACE(c.cmd);
            auto r = kit::invoke(home.path(), c.cmd, c.args, {}, pointing_at(base));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, c.online);
            EXPECT_EQ(failed_events(r), 0);
        }
        auto g = kit::invoke(home.path(), "cmd_fetch_loader_game_versions", R"({"loader":"forge"})", {}, pointing_at(base));
        EXPECT_EQ(g.out, R"(["1.20.1"])");
        // 21.1.77 belongs to 1.21.1 and 21.3.4 to 1.21.3; the higher game version comes first.
        g = kit::invoke(home.path(), "cmd_fetch_loader_game_versions", R"({"loader":"neoforge"})", {}, pointing_at(base));
        EXPECT_EQ(g.out, R"(["1.21.3","1.21.1"])");
        g = kit::invoke(home.path(), "cmd_fetch_loader_game_versions", R"({"loader":"quilt"})", {}, pointing_at(base));
        EXPECT_EQ(g.out, R"(["1.20.1"])");
    }
    // The services are gone now.
    for (auto& c : kCases) {
        SCOPED_TRACE(c.cmd);
        auto r = kit::invoke(home.path(), c.cmd, c.args, {}, pointing_at(base));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.offline);
        EXPECT_EQ(failed_events(r), 1);
    }
    // Game version lists have no local fallback: this fails although a Fabric profile is stored,
    // puts the error in the output and sends no event.
    auto g = kit::invoke(home.path(), "cmd_fetch_loader_game_versions", R"({"loader":"fabric"})", {}, pointing_at(base));
    EXPECT_NE(g.exit_code, 0);
    EXPECT_TRUE(g.out.starts_with("error sending request for url")) << g.out;
    EXPECT_EQ(failed_events(g), 0);
}

TEST(VersionCommands, OfflineWithNoLocalDataFails) {
    kit::TempDir home;
    auto r = kit::invoke(home.path(), "cmd_fetch_forge_versions", R"({"minecraftVersion":"1.20.1"})", {},
                         pointing_at("http://127.0.0.1:1"));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with("error sending request for url (http://127.0.0.1:1/")) << r.out;
    EXPECT_EQ(failed_events(r), 1);
    // A string in place of the boolean makes the command fail.
    auto bad = kit::invoke(home.path(), "cmd_fetch_vanilla_versions", R"({"includeSnapshots":"yes"})");
    EXPECT_NE(bad.exit_code, 0);
}
