// The dependency report: metadata links, the catalogue merge and the command end to end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "deps/deps.hpp"
#include "fixture.hpp"
#include "lib/dispatch.hpp"

using deps::JarDependencies;
using deps::ModDependencyEntry;
using deps::ScannedJar;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Builds a scan result in memory, so the report can be tested without jar files. The argument
// order is provides, required, optional.
ScannedJar jar(std::string name, bool enabled, std::set<std::string> provides, std::set<std::string> required = {},
               std::set<std::string> optional = {}) {
    auto d = std::make_shared<JarDependencies>();
    d->provides = std::move(provides);
    d->required = std::move(required);
    d->optional = std::move(optional);
    return {std::move(name), enabled, d};
}

// Returns a reference into es, so the vector has to outlive it. An absent name throws, which fails
// the test with that name in place of a read past the end.
const ModDependencyEntry& entry(const std::vector<ModDependencyEntry>& es, const std::string& name) {
    for (const auto& e : es)
        if (e.filename == name) return e;
    throw std::runtime_error("no entry " + name);
}

}  // namespace

TEST(BuildDependencyReport, LinksThroughProvidedIds) {
    // The jars overlap on purpose: "lib" has two enabled providers, "opt" has a disabled one
    // before an enabled one, "dis" has a disabled one alone, and e.jar requires an id that it
    // provides itself.
    auto r = deps::build_dependency_report({
        jar("a.jar", true, {"lib"}),
        jar("b.jar", true, {"lib"}),
        jar("c.jar", true, {"c"}, {"lib", "minecraft", "fabricloader", "java", "nope"}, {"opt", "absent"}),
        jar("d.jar", false, {"opt", "dis"}, {"lib", "unknown"}),
        jar("e.jar", true, {"e", "inner"}, {"inner", "dis"}),
        jar("f.jar", true, {"opt"}),
    });
    ASSERT_EQ(r.size(), 6u);
    // The first provider in order wins; ignored ids are never reported.
    EXPECT_EQ(entry(r, "c.jar").requires_, V{"a.jar"});
    // "absent" has no provider either, but c.jar merely lists it as optional, so it stays out of
    // missing.
    EXPECT_EQ(entry(r, "c.jar").missing, V{"nope"});
    // d.jar also resolves "lib" to a.jar, yet does not show up here because it is disabled.
    EXPECT_EQ(entry(r, "a.jar").requiredBy, V{"c.jar"});
    EXPECT_TRUE(entry(r, "b.jar").requiredBy.empty());
    // A disabled file keeps its own view but provides nothing and is nobody's dependant.
    EXPECT_EQ(entry(r, "d.jar").requires_, V{"a.jar"});
    EXPECT_EQ(entry(r, "d.jar").missing, V{"unknown"});
    // d.jar is the one jar with "dis", and it is disabled, so the id counts as missing though the
    // file is there.
    EXPECT_EQ(entry(r, "e.jar").missing, V{"dis"});
    // e.jar meets its need for "inner" itself, which gives neither a link to itself nor a missing
    // id.
    EXPECT_TRUE(entry(r, "e.jar").requires_.empty());
    // Optional ids: only a provider's usedBy, never missing, never requires.
    EXPECT_EQ(entry(r, "f.jar").usedBy, V{"c.jar"});
    // c.jar provides just "c", and no jar asks for that id.
    EXPECT_EQ(entry(r, "c.jar").usedBy, V{});
    // Metadata alone marks no jar as a library; that flag comes from the catalogue's categories.
    for (const auto& e : r) EXPECT_FALSE(e.library);
}

TEST(MergeModrinthDependencies, AddsOnceInOrderAndSkipsSelf) {
    // m.jar already requires z.jar through its metadata, so the first link merged below is a
    // duplicate.
    auto r = deps::build_dependency_report({jar("a.jar", true, {"a"}), jar("m.jar", true, {"m"}, {"z"}),
                                            jar("z.jar", true, {"z"})});
    // Each link is dependant, dependency and whether it is required. A required link fills
    // requires_ and requiredBy, an optional one the dependency's usedBy.
    deps::merge_modrinth_dependencies(r, {{"m.jar", "z.jar", true},
                                          {"m.jar", "a.jar", true},
                                          {"m.jar", "m.jar", true},
                                          {"a.jar", "z.jar", false},
                                          {"m.jar", "gone.jar", true},
                                          {"gone.jar", "a.jar", true}});
    // z.jar appears once although metadata and catalogue both name it, and the merged list is in
    // name order. gone.jar is kept as a name even though the report has no entry for it.
    EXPECT_EQ(entry(r, "m.jar").requires_, (V{"a.jar", "gone.jar", "z.jar"}));
    EXPECT_EQ(entry(r, "z.jar").requiredBy, V{"m.jar"});
    EXPECT_EQ(entry(r, "z.jar").usedBy, V{"a.jar"});
    // The link from gone.jar to a.jar is dropped, since a dependant without an entry is not added.
    EXPECT_EQ(entry(r, "a.jar").requiredBy, V{"m.jar"});
    // The link from m.jar to itself leaves no trace on either side.
    EXPECT_TRUE(entry(r, "m.jar").requiredBy.empty());
}

namespace {

// Members are initialised in the order they are declared: the base class builds the app, cat
// redirects the catalogue address, id creates the instance, and mods is computed from id. Moving
// mods above id would read an unset string.
struct ReportEnv : depsfix::Env {
    depsfix::Catalogue cat;
    std::string id;
    fs::path mods;
    explicit ReportEnv(records::ModLoader l) : id(add(l)), mods(game(id) / "mods") {}
    // Installs a file together with the content record that ties it to a catalogue project and
    // version. The default bytes are no zip archive, so such a file has no metadata links and
    // whatever the report shows for it comes from the catalogue. A failed ASSERT_TRUE leaves this
    // helper but not the test that called it.
    void linked(const std::string& file, const std::string& project, const std::string& version,
                std::string bytes = "x") {
        fs::create_directories(mods);
        kit::write_file(mods / file, bytes);
        records::InstalledMod m = records::default_content_meta(file);
        m.projectId = project;
        m.versionId = version;
        m.modrinth = true;
        ASSERT_TRUE(records::write_content_meta(mods, m));
    }
};

}  // namespace

TEST(ModDependencies, UnknownInstanceAndMissingFolder) {
    ReportEnv env(records::ModLoader::Fabric);
    auto r = deps::mod_dependencies(env.app, "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Instance nope not found");
    auto empty = deps::mod_dependencies(env.app, env.id);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Neither the unknown instance nor the one without mods may cause a request.
    EXPECT_EQ(env.cat.count(), 0u);
}

TEST(ModDependencies, CatalogueLinksAndLibrariesForVanilla) {
    ReportEnv env(records::ModLoader::Vanilla);
    env.linked("api.jar", "P_API", "V_API");
    env.linked("mod.jar", "P_MOD", "V_MOD");
    env.linked("both.jar", "P_BOTH", "V_BOTH");
    // P_API is in the library category alone and counts as a library. P_BOTH has "utility" as an
    // additional category, which is enough to clear the flag. P_MOD leaves out
    // additional_categories, so the reader has to cope with the key being absent.
    env.cat.json("GET /v2/projects", lib::Json::parse(R"([
        {"id":"P_API","categories":["library"],"additional_categories":[]},
        {"id":"P_BOTH","categories":["library"],"additional_categories":["utility"]},
        {"id":"P_MOD","categories":[]}])"));
    // One version answers for all links. V_API and V_BOTH are not in the answer, which has to be
    // tolerated. Of V_MOD's five dependencies two should survive: P_API as required and P_BOTH as
    // optional. P_MOD points at itself, P_GONE has no installed file, and the incompatible one is
    // no dependency.
    env.cat.json("GET /v2/versions", lib::Json::parse(R"([
        {"id":"V_MOD","dependencies":[{"project_id":"P_API","dependency_type":"required"},
                                      {"project_id":"P_BOTH","dependency_type":"optional"},
                                      {"project_id":"P_MOD","dependency_type":"required"},
                                      {"project_id":"P_GONE","dependency_type":"required"},
                                      {"project_id":"P_BOTH","dependency_type":"incompatible"}]}])"));
    auto r = deps::mod_dependencies(env.app, env.id);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].filename, "api.jar");
    EXPECT_TRUE(entry(*r, "api.jar").library);
    EXPECT_FALSE(entry(*r, "both.jar").library);
    EXPECT_FALSE(entry(*r, "mod.jar").library);
    // Three dependencies were marked required, but just the one with another installed file behind
    // it becomes a link.
    EXPECT_EQ(entry(*r, "mod.jar").requires_, V{"api.jar"});
    EXPECT_EQ(entry(*r, "api.jar").requiredBy, V{"mod.jar"});
    EXPECT_EQ(entry(*r, "both.jar").usedBy, V{"mod.jar"});
    // Fixes the key names and their order, and shows that "unchecked" is left out when the
    // catalogue answered.
    EXPECT_EQ(lib::compact(deps::serialize_mod_dependency_entry(entry(*r, "api.jar"))),
              R"({"filename":"api.jar","requires":[],"requiredBy":["mod.jar"],"usedBy":[],"missing":[],"library":true})");
}

// A refused or unreadable catalogue answer keeps the metadata links and marks the catalogue files
// as not checked, naming the address: "needed by nobody" would be a guess.
TEST(ModDependencies, FailedCatalogueLeavesTheMetadataReport) {
    // said lists fragments the reason has to contain. In the first case both requests fail and the
    // reason has to carry the versions failure; in the second the versions answer is good, so the
    // reason has to come from the projects request.
    struct Case {
        const char* what;
        int projects_status;
        bool versions_html;
        std::vector<std::string> said;
    } cases[] = {
        {"projects refused, versions answer HTML", 500, true, {"error decoding response body", "/v2/versions?ids="}},
        {"only the projects refused", 503, false, {"503", "/v2/projects?ids="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportEnv env(records::ModLoader::Fabric);
        // a.jar gets no content record and so counts as the user's own. b.jar below has real
        // metadata as well as a record, so its metadata link must survive while its catalogue part
        // fails.
        depsfix::write_jar(env.mods / "a.jar", {{"fabric.mod.json", R"({"id":"a","depends":{"b":"*","c":"*"}})"}});
        env.linked("b.jar", "PB", "VB", depsfix::zip_bytes({{"fabric.mod.json", R"({"id":"b"})"}}));
        env.cat.json("GET /v2/projects", lib::Json{{"error", "down"}}, c.projects_status);
        if (c.versions_html)
            env.cat.on("GET /v2/versions", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
        else
            env.cat.json("GET /v2/versions", lib::Json::array());
        auto r = deps::mod_dependencies(env.app, env.id);
        // A failing catalogue does not fail the command: the call still returns a report, and the
        // failure is told per entry.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(entry(*r, "a.jar").requires_, V{"b.jar"});
        EXPECT_EQ(entry(*r, "a.jar").missing, V{"c"});
        EXPECT_EQ(entry(*r, "b.jar").requiredBy, V{"a.jar"});
        EXPECT_FALSE(entry(*r, "b.jar").library);
        // The user's own jar has no catalogue links to miss.
        EXPECT_FALSE(entry(*r, "a.jar").unchecked);
        const auto& why = entry(*r, "b.jar").unchecked;
        ASSERT_TRUE(why);
        for (const auto& part : c.said) EXPECT_NE(why->find(part), std::string::npos) << *why;
        EXPECT_NE(why->find("127.0.0.1"), std::string::npos) << *why;
        // The serialized entry carries the reason unchanged.
        EXPECT_EQ(deps::serialize_mod_dependency_entry(entry(*r, "b.jar"))["unchecked"], *why);
    }
}

TEST(ModDependencies, PublishedMetadataTheLoadersAccept) {
    ReportEnv env(records::ModLoader::Fabric);
    // Reads a metadata file stored in the source tree, located through the MORVEX_SOURCE_DIR
    // macro.
    auto fixture = [](const char* name) {
        return kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/mods" / name);
    };
    // Capes carries bytes that are not UTF-8, Item Model Fix a raw line feed inside a string.
    depsfix::write_jar(env.mods / "capes.jar", {{"fabric.mod.json", fixture("capes-1.1.2.fabric.mod.json")}});
    depsfix::write_jar(env.mods / "imf.jar", {{"fabric.mod.json", fixture("itemmodelfix-1.0.2.fabric.mod.json")}});
    depsfix::write_jar(env.mods / "user.jar", {{"fabric.mod.json", R"({"id":"user","depends":{"itemmodelfix":"*"}})"}});
    env.cat.json("GET /v2/projects", lib::Json::array());
    env.cat.json("GET /v2/versions", lib::Json::array());
    auto r = deps::mod_dependencies(env.app, env.id);
    ASSERT_TRUE(r) << r.error();
    // These ids come from capes.jar's own metadata. A reader that gave up on the invalid bytes
    // would leave missing empty.
    EXPECT_EQ(entry(*r, "capes.jar").missing, (V{"autoconfig1u", "fabric", "fabric-language-kotlin"}));
    // This link exists only if the id "itemmodelfix" was read out of imf.jar despite the raw line
    // feed.
    EXPECT_EQ(entry(*r, "user.jar").requires_, V{"imf.jar"});
    EXPECT_TRUE(entry(*r, "user.jar").missing.empty());
    EXPECT_EQ(entry(*r, "imf.jar").requiredBy, V{"user.jar"});
}

TEST(ModDependencies, AskesInBatchesOf200) {
    ReportEnv env(records::ModLoader::Vanilla);
    // 450 files with distinct project and version ids need 200 + 200 + 50 ids per endpoint.
    for (int i = 0; i < 450; ++i) env.linked(fmt::format("m{:03}.jar", i), fmt::format("P{}", i), fmt::format("V{}", i));
    env.cat.json("GET /v2/projects", lib::Json::array());
    env.cat.json("GET /v2/versions", lib::Json::array());
    auto r = deps::mod_dependencies(env.app, env.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 450u);
    // The ids parameter is a JSON array in text form, so its parsed length is the batch size. at()
    // throws if a request came without it.
    auto sizes = [](const std::vector<depsfix::Seen>& seen) {
        std::vector<std::size_t> out;
        for (const auto& s : seen) out.push_back(lib::Json::parse(s.params.at("ids")).size());
        return out;
    };
    // seen keeps the order of arrival, so the short batch has to come last.
    EXPECT_EQ(sizes(env.cat.seen("/v2/projects")), (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(sizes(env.cat.seen("/v2/versions")), (std::vector<std::size_t>{200, 200, 50}));
}

TEST(ModDependenciesCommand, AnswersTheArrayThroughTheTool) {
    kit::TempDir home;
    // Runs the command through the tool with an empty home folder. The unknown instance has to
    // give a non-zero exit code and its message in out.
    auto r = kit::invoke(home.path(), "cmd_mod_dependencies", R"({"instanceId":"missing"})");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.out.find("Instance missing not found"), std::string::npos) << r.out << r.err;
}

// The user's Sodium jar provides "sodium", but in a version the requiring mod refuses: the
// report names it among the missing, as the loader would refuse to start the game.
TEST(ModDependencies, AProviderInAVersionTheModRefusesIsNamedMissing) {
    auto sodium = kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/mods/sodium-0.4.10.fabric.mod.json");
    // The installed version is 0.4.10, so ">=0.5.0" refuses it, while ">=0.4.10" accepts it at the
    // boundary and "*" takes any version.
    struct Case {
        const char* range;
        bool fits;
    } cases[] = {{">=0.5.0", false}, {">=0.4.10", true}, {"*", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        ReportEnv env(records::ModLoader::Fabric);
        depsfix::write_jar(env.mods / "sodium.jar", {{"fabric.mod.json", sodium}});
        // The range is spliced into the raw text, giving for example
        // "depends":{"sodium":">=0.5.0"}.
        depsfix::write_jar(env.mods / "iris.jar",
                           {{"fabric.mod.json", std::string(R"({"id":"iris","version":"1.6.4","depends":{"sodium":")") + c.range + "\"}}"}});
        env.cat.json("GET /v2/projects", lib::Json::array());
        env.cat.json("GET /v2/versions", lib::Json::array());
        auto r = deps::mod_dependencies(env.app, env.id);
        ASSERT_TRUE(r) << r.error();
        // The id moves from one list to the other: a refused provider makes it missing and gives
        // no link, a fitting one gives the link and nothing missing.
        EXPECT_EQ(entry(*r, "iris.jar").missing, c.fits ? V{} : V{"sodium"});
        EXPECT_EQ(entry(*r, "iris.jar").requires_, c.fits ? V{"sodium.jar"} : V{});
    }
}
