// Names, rules, merge, addresses and placeholders.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kit/kit.hpp"
#include "launcher/launcher.hpp"
#include "records/names.hpp"

using launcher::Json;

// Two checks over the same inputs: a simple name is a single path component, while a relative path
// may have several. Where only `relative` is true the text has a slash, two dots inside a name, or
// characters such as a semicolon that the stricter check does not take.
TEST(LauncherNames, SimpleNamesAndRelativePaths) {
    struct Case {
        // A view and not a C string, because one input holds a zero byte: with its length of 3 the
        // view keeps all of it, while the bare literal would end after the `a`.
        std::string_view in;
        bool simple;
        bool relative;
    } cases[] = {
        {"1.20.1", true, true},          {"1.20.1-forge-47.2.0", true, true}, {"3D Shareware v1.34", true, true},
        {"..", false, false},            {"a..b", false, true},               {"a/b", false, true},
        {"/abs", false, false},          {"a\\b", false, false},              {"", false, false},
        {"a//b", false, false},          {"a/./b", false, false},             {"a/../b", false, false},
        {"x;rm -rf", false, true},       {std::string_view("a\0b", 3), false, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(records::is_valid_simple_name(c.in), c.simple);
        EXPECT_EQ(launcher::is_safe_relative(c.in), c.relative);
    }
    // Length is limited as well: 65 letters are refused although each of them is allowed.
    EXPECT_FALSE(records::is_valid_simple_name(std::string(65, 'a')));
}

// Dots in the group become folders, while those in the artifact and version stay:
// org.lwjgl:lwjgl:3.3.1 gives org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar. A classifier follows the
// version in the file name, and @zip replaces the usual jar ending. A part that could climb out of
// the folder, or one part too many, refuses the whole name.
TEST(LauncherNames, MavenPaths) {
    struct Case {
        std::string_view name;
        std::string_view path;  // empty: refused
    } cases[] = {
        {"org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
        {"de.oceanlabs.mcp:mcp_config:1.20.1@zip", "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip"},
        {"a:b", ""},
        {"..:b:1", ""},
        {"a:..:1", ""},
        {"a:b:../../x", ""},
        {"a/b:c:1", ""},
        {"a..b:c:1", ""},
        {"a:b:1:c:d", ""},
        {"a:b:1@../x", ""},
        {"a:.:1", ""},
        {"a:b:.", ""},
        {"a:b:1:.", ""},
        {"a:b:1@.", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto r = launcher::maven_path(c.name);
        if (c.path.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Invalid library name: " + std::string(c.name));
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.path);
        }
    }
    // The key that matches a child's library with its parent's: group, artifact and classifier,
    // without the version. Two versions of one library share a key, while a natives jar has its
    // own and is not replaced by the plain jar.
    EXPECT_EQ(launcher::library_key("org.lwjgl:lwjgl:3.3.1:natives-linux"), "org.lwjgl:lwjgl:natives-linux");
    EXPECT_EQ(launcher::library_key("org.lwjgl:lwjgl:3.2.2"), "org.lwjgl:lwjgl");
}

// A fuzzer's input: a Forge child over its parent, one of whose libraries has the version ".".
TEST(LauncherNames, MergedLibraryNamesGiveSafePathsOrNone) {
    auto text = kit::read_file(std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures/launcher/fuzz-dot-maven-version.txt");
    // The fixture holds two JSON documents parted by a line of three dashes. With its line breaks
    // the separator is five characters long, so the child begins at cut + 5.
    auto cut = text.find("\n---\n");
    ASSERT_NE(cut, std::string::npos);
    auto parent = lib::parse_lenient(std::string_view(text).substr(0, cut));
    auto child = lib::parse_lenient(std::string_view(text).substr(cut + 5));
    ASSERT_TRUE(parent && child);
    auto merged = launcher::merge_version_json(*parent, *child);
    // Counted so that the loop cannot pass by finding nothing: three names must have been looked
    // at.
    std::size_t names = 0;
    for (const auto& l : merged.at("libraries")) {
        auto name = l.at("name").get<std::string>();
        SCOPED_TRACE(name);
        ++names;
        // A refusal and a path are both fine here, but a path that is given must stay below the
        // libraries folder.
        if (auto path = launcher::maven_path(name)) { EXPECT_TRUE(launcher::is_safe_relative(*path)) << *path; }
    }
    EXPECT_EQ(names, 3u);
}

// The rules are read in order and the last one whose conditions hold decides. With no rules at
// all, null or an empty list, the answer is yes; with a list in which none matches, such as the
// lone osx rule on linux, it is no.
TEST(LauncherRules, LastMatchingRuleWins) {
    launcher::RuleEnv env;
    env.os_name = "linux";
    env.os_arch = "x86_64";
    // The version condition is a regular expression: the one for a leading 6 finds this text and
    // the one for a leading 5 does not.
    env.os_version = "6.1.0-18-amd64";
    // The only feature set. One that is absent here, such as is_demo_user, does not count as true,
    // so a rule that asks for it fails to match.
    env.features["has_custom_resolution"] = true;
    struct Case {
        const char* rules;
        bool allowed;
    } cases[] = {
        {"null", true},
        {"[]", true},
        {R"([{"action":"allow"}])", true},
        {R"([{"action":"disallow"}])", false},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false},
        {R"([{"action":"allow","os":{"name":"linux"}}])", true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", false},
        {R"([{"action":"allow","os":{"name":"linux","version":"^6\\."}}])", true},
        {R"([{"action":"allow","os":{"name":"linux","version":"^5\\."}}])", false},
        {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
        {R"([{"action":"allow","features":{"is_quick_play_singleplayer":true}}])", false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.rules);
        EXPECT_EQ(launcher::rules_allow(Json::parse(c.rules), env), c.allowed);
    }
}

// What the child has wins and what it lacks, such as type and assetIndex, comes from the parent.
// The child names no jar, so `jar` is set to the parent's id; inheritsFrom goes, because the
// result stands on its own.
TEST(LauncherMerge, ChildOverParent) {
    Json parent = Json::parse(R"({
        "id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main",
        "assetIndex":{"id":"5"},"assets":"5","javaVersion":{"majorVersion":17},
        "downloads":{"client":{"url":"u"}},"logging":{"client":{}},
        "arguments":{"game":["--a"],"jvm":["-Dp"]},
        "libraries":[{"name":"org.ow2.asm:asm:9.3"},{"name":"com.google:guava:31"},{"name":"org.lwjgl:lwjgl:3.3.1:natives-linux"}]
    })");
    Json child = Json::parse(R"({
        "id":"fabric-loader-0.15.0-1.20.1","inheritsFrom":"1.20.1","mainClass":"net.fabricmc.loader.Main",
        "arguments":{"game":["--c"],"jvm":["-Dq"]},
        "libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"org.lwjgl:lwjgl:3.3.2"}]
    })");
    Json m = launcher::merge_version_json(parent, child);
    EXPECT_EQ(m["id"], "fabric-loader-0.15.0-1.20.1");
    EXPECT_EQ(m["mainClass"], "net.fabricmc.loader.Main");
    EXPECT_EQ(m["type"], "release");
    EXPECT_EQ(m["jar"], "1.20.1");
    EXPECT_FALSE(m.contains("inheritsFrom"));
    EXPECT_EQ(m["assetIndex"]["id"], "5");
    EXPECT_EQ(m["javaVersion"]["majorVersion"], 17);
    // The argument lists are joined and not replaced, the parent's part first.
    EXPECT_EQ(m["arguments"]["game"], Json::parse(R"(["--a","--c"])"));
    EXPECT_EQ(m["arguments"]["jvm"], Json::parse(R"(["-Dp","-Dq"])"));
    // The child's libraries come before what is left of the parent's. Order counts because Java
    // takes a class from the first class-path entry that has it.
    std::vector<std::string> names;
    for (const auto& l : m["libraries"]) names.push_back(l["name"]);
    // The parent's asm goes (same key); the natives classifier is another key and stays.
    EXPECT_EQ(names, (std::vector<std::string>{"org.ow2.asm:asm:9.6", "org.lwjgl:lwjgl:3.3.2", "com.google:guava:31",
                                               "org.lwjgl:lwjgl:3.3.1:natives-linux"}));

    // The older single-string form is not joined: the child's text replaces the parent's whole, so
    // --username a is gone, and no `arguments` member may appear beside it.
    Json legacy_child = Json::parse(R"({"id":"1.12.2-forge","minecraftArguments":"--tweakClass x","jar":"1.12.2"})");
    Json legacy_parent = Json::parse(R"({"id":"1.12.2","minecraftArguments":"--username a"})");
    Json lm = launcher::merge_version_json(legacy_parent, legacy_child);
    EXPECT_EQ(lm["minecraftArguments"], "--tweakClass x");
    EXPECT_FALSE(lm.contains("arguments"));
}

// A public host with a configured endpoint is rewritten onto it and the path is kept:
// /org/a/1/a-1.jar under a base ending in /libs/ becomes /libs/org/a/1/a-1.jar. Any other address
// needs https, so plain http is accepted only below a configured endpoint.
TEST(LauncherAddresses, PublicHostsMapOntoEndpointsAndOnlyHttpsOtherwise) {
    kit::ScopedEnv lib_env("MORVEX_LIBRARIES_URL", "http://127.0.0.1:9/libs/");
    auto mapped = launcher::checked_download_url("https://libraries.minecraft.net/org/a/1/a-1.jar");
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_EQ(*mapped, "http://127.0.0.1:9/libs/org/a/1/a-1.jar");
    EXPECT_TRUE(launcher::checked_download_url("https://maven.fabricmc.net/x.jar"));
    auto plain = launcher::checked_download_url("http://evil.example/x.jar");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Refusing download address: http://evil.example/x.jar");
    // A look-alike host is not the configured one.
    EXPECT_FALSE(launcher::checked_download_url("http://127.0.0.1:9/libsx/a.jar"));
    EXPECT_FALSE(launcher::checked_download_url("file:///etc/passwd"));
}

// Values that were put in are not searched again. The player name here is itself the text of a
// placeholder; expanding it would let an account name pull the access token into another argument.
TEST(Placeholders, ReplacedOnceUnknownKept) {
    std::map<std::string, std::string, std::less<>> v{{"auth_player_name", "${auth_access_token}"},
                                                      {"auth_access_token", "SECRET"}};
    EXPECT_EQ(launcher::substitute("--name=${auth_player_name}", v), "--name=${auth_access_token}");
    EXPECT_EQ(launcher::substitute("${unknown} ${auth_access_token}", v), "${unknown} SECRET");
    // Without a closing brace the text is passed on unchanged.
    EXPECT_EQ(launcher::substitute("${unterminated", v), "${unterminated");
}

// The token is hidden wherever its text occurs, also inside a longer argument such as the
// --session value or the last one with `pre` in front.
TEST(TokenMasking, CommandLineAndOutput) {
    std::string token = "eyJhbGciOiJIUzI1NiJ9.secret";
    std::vector<std::string> argv{"java", "--accessToken", token, "--session", "token:" + token + ":abc", "--x",
                                  "pre" + token};
    std::string text = launcher::masked_command_text(argv, token);
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    // The tail is searched for on its own, so a mask that covered only the first part of the token
    // would show.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("--accessToken ********"), std::string::npos);
    EXPECT_EQ(launcher::mask_token("got " + token + " here", token), "got ******** here");
    // An offline account's "0" is no secret, and masking it would garble every number.
    EXPECT_EQ(launcher::mask_token("build 0.1.0", "0"), "build 0.1.0");
    // Here the value is hidden because of its place after --accessToken, although mask_token
    // leaves the same text alone.
    EXPECT_EQ(launcher::masked_command_text({"java", "--accessToken", "0"}, "0"), "java --accessToken ********");
}

// A version without javaVersion counts as needing 8. Being newer is not enough for a fit: 17 does
// not serve a need of 8 or 16, while 21 serves a need of 17. A `have` of 0 does not fit either.
TEST(JavaFit, RequiredMajorAndFit) {
    EXPECT_EQ(launcher::required_java_major(Json::parse(R"({"javaVersion":{"majorVersion":21}})")), 21u);
    EXPECT_EQ(launcher::required_java_major(Json::parse(R"({"id":"1.12.2"})")), 8u);
    struct Case {
        std::uint32_t have, need;
        bool fits;
    } cases[] = {{8, 8, true}, {17, 8, false}, {17, 16, false}, {21, 17, true}, {17, 21, false}, {0, 8, false}};
    for (auto c : cases) {
        SCOPED_TRACE(fmt::format("{} for {}", c.have, c.need));
        EXPECT_EQ(launcher::java_fits(c.have, c.need), c.fits);
    }
}

TEST(LauncherMerge, DocumentsThatAreNotObjectsDoNotThrow) {
    // Found by the version_json fuzz target: two version files that were plain numbers.
    for (const char* pair : {"3333|33", "{\"id\":\"a\"}|[1,2]", "null|\"x\""}) {
        SCOPED_TRACE(pair);
        std::string_view p(pair);
        // The first bar parts parent from child; none of the documents holds one itself.
        auto bar = p.find('|');
        auto parent = lib::Json::parse(p.substr(0, bar)), child = lib::Json::parse(p.substr(bar + 1));
        lib::Json merged;
        EXPECT_NO_THROW(merged = launcher::merge_version_json(parent, child));
        EXPECT_TRUE(merged.is_object());
    }
}

// The entries are taken in order. The first has a number as its name and must be passed over
// without a throw; of the two that then match, the earlier one wins. A document without
// versionInfo gives an empty result.
TEST(LauncherForge, TheLibraryOfAnOlderInstallerIsItsFirstForgeEntry) {
    auto lib1 = launcher::find_forge_library(Json::parse(
        R"({"versionInfo":{"libraries":[{"name":1},{"name":"net.minecraftforge:minecraftforge:1"},{"name":"net.minecraftforge:forge:2"}]}})"));
    ASSERT_TRUE(lib1);
    EXPECT_EQ((*lib1)["name"], "net.minecraftforge:minecraftforge:1");
    EXPECT_FALSE(launcher::find_forge_library(Json::parse(R"({"install":{}})")));
}
