// The game's command line for both fixture versions, quick play, window and Java choice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixture.hpp"
#include "launcher/launcher.hpp"
#include "lib/app.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::Json;
using V = std::vector<std::string>;

// A fixed rule environment, so the expected argument lists are the same whatever machine runs the
// tests.
launcher::RuleEnv linux_env() {
    launcher::RuleEnv env;
    env.os_name = "linux";
    env.os_arch = "x86_64";
    env.os_version = "6.1.0";
    return env;
}

// Only composes paths; nothing is created on disk. `game` names both the natives folder and the
// version folder with its jar, so "mod-1" gives natives/mod-1 and versions/mod-1/mod-1.jar. The
// goldens spell these paths out, so a change here has to be matched there.
launcher::GameFiles files_under(const fs::path& d, const std::string& game, bool legacy) {
    launcher::GameFiles f;
    f.data_dir = d;
    f.libraries_dir = d / "libraries";
    f.assets_root = d / "assets";
    f.natives_dir = d / "natives" / game;
    f.client_jar = d / "versions" / game / (game + ".jar");
    // Reads `client_jar`, so that must be assigned first. The order matters too: the goldens
    // expect the entries joined with ":" in this sequence, the client jar last.
    f.class_path = {d / "libraries/a.jar", d / "libraries/b.jar", f.client_jar};
    f.assets_index_name = legacy ? "legacy" : "mod-idx";
    f.game_assets = legacy ? d / "assets/virtual/legacy" : d / "assets";
    // A legacy layout leaves both log fields at their defaults, and the legacy golden accordingly
    // has no -Dlog4j argument.
    if (!legacy) {
        f.log_config = d / "assets/log_configs/client-1.12.xml";
        // `${path}` is filled from `log_config`: the modern golden expects the full
        // client-1.12.xml path in its place.
        f.log_argument = "-Dlog4j.configurationFile=${path}";
    }
    return f;
}

// The baseline of every build_command test. Each call returns a fresh value, so a test can change
// its copy freely; window and quick play stay unset unless the test sets them.
launcher::CommandInputs inputs() {
    launcher::CommandInputs in;
    in.java = "/jvm/bin/java";
    in.java_settings.minMemoryMb = 1024;
    in.java_settings.maxMemoryMb = 4096;
    // The first entry holds two arguments in one string: it must come out as `-Xss1M` and `-Dmsg=a
    // b`, split at the unquoted space and with the quotes gone.
    in.java_settings.extraJvmArgs = {"-Xss1M -Dmsg=\"a b\"", "-Dname=${auth_access_token}"};
    // The id is given with dashes, while both goldens expect it without them. The token "0" goes
    // with user type "legacy" in the modern golden; the legacy test swaps in another token and
    // expects "msa".
    in.auth = {"Steve", "8667ba71-b85a-4004-af54-457a9734eed7", "0", ""};
    in.game_dir = "/d/instances/i1/minecraft";
    return in;
}

// `m` has to stay the first member: members are initialised in declaration order, and both
// initialisers below register their version with it.
struct Fixtures {
    fx::Mojang m;
    Json modern = fx::add_modern(m, "C");
    Json legacy = fx::add_legacy(m, "C");
};

TEST(BuildCommand, ModernGoldenArgv) {
    Fixtures fxs;
    launcher::ResolvedVersion v{"mod-1", "mod-1", fxs.modern};
    auto in = inputs();
    // The third value adds the closing `--fullscreen`, and the size is still passed with it. The
    // legacy test sets it to false and expects the size alone.
    in.window = records::GameWindow{1280, 720, true};
    auto argv = launcher::build_command(v, files_under("/d", "mod-1", false), in, linux_env());
    ASSERT_TRUE(argv) << argv.error();
    V want{"/jvm/bin/java", "-Xms1024M", "-Xmx4096M", "-Xss1M", "-Dmsg=a b",
           // user arguments are taken as written: no placeholder reaches into them
           "-Dname=${auth_access_token}",
           "-Djava.library.path=/d/natives/mod-1", "-Dminecraft.launcher.brand=Morvex", "-cp",
           "/d/libraries/a.jar:/d/libraries/b.jar:/d/versions/mod-1/mod-1.jar",
           "-Dlog4j.configurationFile=/d/assets/log_configs/client-1.12.xml", "FakeGame",
           "--username", "Steve", "--version", "mod-1", "--gameDir", "/d/instances/i1/minecraft", "--assetsDir",
           "/d/assets", "--assetIndex", "mod-idx", "--uuid", "86759660cdedf4baec6511c94c86cc5c", "--accessToken", "0",
           "--userType", "legacy", "--versionType", "release", "--width", "1280", "--height", "720", "--fullscreen"};
    EXPECT_EQ(*argv, want);
}

TEST(BuildCommand, LegacyGoldenArgv) {
    Fixtures fxs;
    launcher::ResolvedVersion v{"leg-1", "leg-1", fxs.legacy};
    auto in = inputs();
    // With no extra arguments the list must go straight from -Xmx to the natives path, without an
    // empty entry between them.
    in.java_settings.extraJvmArgs = {};
    in.auth.accessToken = "msa-token-123456";
    in.window = records::GameWindow{800, 600, false};
    // The blanks around the target are deliberate: it must be trimmed, then split into `--server
    // play.example.org` and `--port 25566`.
    in.quick_play = records::QuickPlay{"multiplayer", " play.example.org:25566 "};
    auto argv = launcher::build_command(v, files_under("/d", "leg-1", true), in, linux_env());
    ASSERT_TRUE(argv) << argv.error();
    V want{"/jvm/bin/java", "-Xms1024M", "-Xmx4096M", "-Djava.library.path=/d/natives/leg-1", "-cp",
           "/d/libraries/a.jar:/d/libraries/b.jar:/d/versions/leg-1/leg-1.jar", "FakeGame",
           "--username", "Steve", "--version", "leg-1", "--gameDir", "/d/instances/i1/minecraft", "--assetsDir",
           "/d/assets/virtual/legacy", "--assetIndex", "legacy", "--uuid", "86759660cdedf4baec6511c94c86cc5c",
           "--accessToken", "msa-token-123456", "--userProperties", "{}", "--userType", "msa",
           "--width", "800", "--height", "600", "--server", "play.example.org", "--port", "25566"};
    EXPECT_EQ(*argv, want);
}

// The username is itself a placeholder for a value that is set. If substituted text were scanned a
// second time, the token would appear as the username.
TEST(BuildCommand, PlaceholderValuesAreNotExpandedAgain) {
    Fixtures fxs;
    launcher::ResolvedVersion v{"mod-1", "mod-1", fxs.modern};
    auto in = inputs();
    in.auth.username = "${auth_access_token}";
    in.auth.accessToken = "secret-token-xyz";
    auto argv = launcher::build_command(v, files_under("/d", "mod-1", false), in, linux_env());
    ASSERT_TRUE(argv);
    auto it = std::find(argv->begin(), argv->end(), "--username");
    ASSERT_NE(it, argv->end());
    EXPECT_EQ(*(it + 1), "${auth_access_token}");
}

TEST(QuickPlay, EdgeTable) {
    Fixtures fxs;
    // The rows also fix rules that are easy to miss. A port counts only if it is a number in
    // range: "myserver:70000" stays whole as the host and gets the default 25565. The modern form
    // passes the trimmed address unsplit. A world name is checked before version support, so ".."
    // on the legacy version reports the filename, not the version. Kinds are case-sensitive.
    struct Case {
        bool modern;
        const char* kind;
        const char* target;
        V tail;           // what the end of argv holds
        const char* error;  // or the failure
    } cases[] = {
        {false, "multiplayer", " myserver:25566 ", {"--server", "myserver", "--port", "25566"}, nullptr},
        {false, "multiplayer", "myserver:abc", {"--server", "myserver:abc", "--port", "25565"}, nullptr},
        {false, "multiplayer", "myserver:70000", {"--server", "myserver:70000", "--port", "25565"}, nullptr},
        {false, "multiplayer", "myserver", {"--server", "myserver", "--port", "25565"}, nullptr},
        {false, "multiplayer", "[::1]:25570", {"--server", "[::1]", "--port", "25570"}, nullptr},
        {true, "multiplayer", " myserver:25566 ", {"--quickPlayMultiplayer", "myserver:25566"}, nullptr},
        {true, "multiplayer", "myserver:abc", {"--quickPlayMultiplayer", "myserver:abc"}, nullptr},
        {true, "multiplayer", " \t ", {}, "No server address given."},
        {false, "multiplayer", "\u3000", {}, "No server address given."},
        {true, "singleplayer", " My World ", {"--quickPlaySingleplayer", "My World"}, nullptr},
        {true, "singleplayer", "../x", {}, "Invalid filename: ../x"},
        {true, "singleplayer", "a/b", {}, "Invalid filename: a/b"},
        {true, "singleplayer", "a\\b", {}, "Invalid filename: a\\b"},
        {true, "singleplayer", "  ", {}, "Invalid filename: "},
        {false, "singleplayer", "World", {}, "Launching straight into a world needs Minecraft 1.20 or newer."},
        {false, "singleplayer", "..", {}, "Invalid filename: .."},
        {true, "Singleplayer", "World", {}, "Unknown quick play kind: Singleplayer"},
        {true, "realms", "x", {}, "Unknown quick play kind: realms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " [" + c.target + "] modern=" + std::to_string(c.modern));
        // The second id and the file paths can be a plain "x" because only the end of the list is
        // compared.
        launcher::ResolvedVersion v{c.modern ? "mod-1" : "leg-1", "x", c.modern ? fxs.modern : fxs.legacy};
        auto in = inputs();
        in.quick_play = records::QuickPlay{c.kind, c.target};
        auto argv = launcher::build_command(v, files_under("/d", "x", !c.modern), in, linux_env());
        if (c.error) {
            ASSERT_FALSE(argv);
            EXPECT_EQ(argv.error(), c.error);
            // A failed result holds no argument list, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(argv) << argv.error();
        // Guards the subtraction below, which would otherwise step before the beginning of a list
        // shorter than the tail.
        ASSERT_GE(argv->size(), c.tail.size());
        EXPECT_EQ(V(argv->end() - static_cast<long>(c.tail.size()), argv->end()), c.tail);
        // Only the chosen quick-play entry is switched on.
        EXPECT_EQ(std::count(argv->begin(), argv->end(), "--quickPlaySingleplayer") +
                      std::count(argv->begin(), argv->end(), "--quickPlayMultiplayer") +
                      std::count(argv->begin(), argv->end(), "--server"),
                  1);
    }
    EXPECT_TRUE(launcher::supports_quick_play(fxs.modern));
    EXPECT_FALSE(launcher::supports_quick_play(fxs.legacy));
    // Plain strings do not count, only an object entry's value list.
    EXPECT_FALSE(launcher::supports_quick_play(Json::parse(R"({"arguments":{"game":["--quickPlaySingleplayer"]}})")));
}

// A stand-in java that answers the version probe.
fs::path fake_java(const fs::path& dir, const std::string& version) {
    // The same bin/java layout serves the configured paths and the managed runtime.
    fs::path p = dir / "bin/java";
    fs::create_directories(p.parent_path());
    // The version line goes to stderr, in the manner of a real `java -version`.
    kit::write_file(p, "#!/bin/sh\necho 'openjdk version \"" + version + "\" 2024-01-16' >&2\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST(ChooseJava, ConfiguredPathFitWarningAndFallback) {
    kit::TestApp t;
    // This path is never handed to choose_java; it has to be found by its place under runtimes.
    fs::path managed = fake_java(t.app.app_data_dir() / "runtimes/jdk-17", "17.0.9");
    fs::path j8 = fake_java(t.dir / "j8", "1.8.0_381");
    fs::path j21 = fake_java(t.dir / "j21", "21.0.2");
    // A working configured Java wins even when it is too old: "1.8.0_381" is read as Java 8 and
    // only earns a warning for 17, while 21 passes silently. A missing path is reported and
    // replaced by the managed runtime. An unset and an empty path both mean no choice, so they
    // fall back without a message.
    struct Case {
        std::optional<std::string> configured;
        std::uint32_t major;
        std::string want;
        std::vector<std::string> lines;
    } cases[] = {
        {j21.string(), 17, j21.string(), {}},
        {j8.string(), 17, j8.string(), {"[Morvex] ⚠ Java 8 detected, but this Minecraft version needs Java 17."}},
        {(t.dir / "missing/java").string(), 17, managed.string(),
         {"[Morvex] The configured Java " + (t.dir / "missing/java").string() +
          " could not be used; choosing one automatically."}},
        {std::nullopt, 17, managed.string(), {}},
        {std::string(), 17, managed.string(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured.value_or("<none>"));
        records::JavaSettings s;
        s.javaPath = c.configured;
        // Fresh for each case and compared whole, so an unexpected message fails the silent cases
        // too.
        std::vector<std::string> lines;
        auto r = launcher::choose_java(t.app, s, c.major, [&](const std::string& l) { lines.push_back(l); });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.want);
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
