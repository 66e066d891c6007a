// The catalogue commands through the real morvex-invoke tool, against a temporary home.
#include <gtest/gtest.h>

#include "fixture.hpp"

using lib::Json;
namespace fs = std::filesystem;

namespace {
// Each run is a separate call of the tool, so what one command leaves for the next lives in the
// files under dir. The environment override sends the tool's catalogue requests to cat, whose log
// then shows what was asked.
struct Home {
    kit::TempDir dir;
    fixture::Catalogue cat;
    kit::InvokeResult run(const std::string& cmd, const Json& args) {
        return kit::invoke(dir.path(), cmd, lib::compact(args), {}, {{"MORVEX_MODRINTH_API_URL", cat.url()}});
    }
    // Spells out the folder layout under the home by hand, so a change of the tool's data path
    // makes the file check fail.
    fs::path game(const std::string& id) const {
        return dir / ".local" / "share" / "dev.morvex.launcher" / "instances" / id / "minecraft";
    }
};
}  // namespace

TEST(InvokeModrinth, InstallModEndToEnd) {
    Home h;
    auto created = h.run("cmd_create_instance", {{"req", {{"name", "A"}, {"minecraftVersion", "1.20.1"}, {"loader", "fabric"}}}});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    // The id exists only in the tool's answer, and the install command below needs it.
    std::string id = (*lib::parse_text(created.out))["id"];
    auto url = h.cat.file("/cdn/m.jar", std::string(5000, 'm'));
    // The version requires a second project, dep, next to its own 5000 byte file.
    h.cat.json("/v2/version/v1", fixture::version_json("v1", "p", {{"m.jar", url, std::string(5000, 'm')}},
                                                       Json::array({Json{{"project_id", "dep"}, {"dependency_type", "required"}}})));
    // With an empty version list there is nothing of dep to install. The command still succeeds
    // and answers with the dependency's title, which is why the project itself is served too.
    h.cat.json("/v2/project/dep/version", Json::array());
    h.cat.json("/v2/project/dep", Json{{"title", "Dep Title"}});

    auto r = h.run("cmd_install_mod", {{"instanceId", id}, {"projectId", "p"}, {"versionId", "v1"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, R"(["Dep Title"])");
    EXPECT_TRUE(fs::exists(h.game(id) / "mods" / "m.jar"));
    bool progress = false;
    for (auto& e : r.events())
        if (e["event"] == "download:progress") progress = true;
    EXPECT_TRUE(progress);
}

TEST(InvokeModrinth, ArgumentsAreCheckedBeforeAnyRequest) {
    Home h;
    struct Case {
        std::string cmd;
        Json args;
        std::string prefix;
    };
    // One case per kind of mistake: a missing argument, a negative offset, a string where a list
    // belongs, and a missing folder. Only the prefix is compared, so the wording after the colon
    // may change.
    const Case cases[] = {
        {"cmd_search_modrinth", Json::object(), "invalid args `query` for command `cmd_search_modrinth`: "},
        {"cmd_search_modrinth", {{"query", "x"}, {"offset", -1}}, "invalid args `offset` for command `cmd_search_modrinth`: "},
        {"cmd_get_modrinth_projects", {{"ids", "a"}}, "invalid args `ids` for command `cmd_get_modrinth_projects`: "},
        {"cmd_install_content", {{"instanceId", "i"}, {"versionId", "v"}}, "invalid args `folder` for command `cmd_install_content`: "},
    };
    for (const auto& c : cases) {
        auto r = h.run(c.cmd, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.cmd;
        EXPECT_TRUE(r.out.starts_with(c.prefix)) << r.out;
    }
    // The log covers all the cases above, so a single request from one of them would show here.
    EXPECT_TRUE(h.cat.seen().empty());
}

TEST(InvokeModrinth, TeamAndSearchAnswers) {
    Home h;
    h.cat.json("/v2/search", Json{{"hits", Json::array({Json{{"project_id", "a"}, {"title", "A"}}})}, {"total_hits", 1}});
    auto s = h.run("cmd_search_modrinth", {{"query", "a"}});
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    auto j = *lib::parse_text(s.out);
    EXPECT_EQ(j["totalHits"], 1);
    EXPECT_EQ(j["hits"][0]["id"], "a");
    // No route exists for this project, so its members request gets a 404, yet the exit code stays
    // 0.
    auto t = h.run("cmd_get_modrinth_team", {{"projectId", "nobody"}});
    ASSERT_EQ(t.exit_code, 0) << t.out;
    // Never a failure, but the members that could not be loaded are said, with the address.
    auto team = *lib::parse_text(t.out);
    EXPECT_EQ(team["members"], Json::array());
    EXPECT_TRUE(team["organization"].is_null());
    ASSERT_EQ(team["unloaded"].size(), 1u) << t.out;
    EXPECT_NE(team["unloaded"][0].get<std::string>().find("(404 Not Found) for url (" + h.cat.url("/v2/project/nobody/members") + ")"),
              std::string::npos)
        << t.out;
}
