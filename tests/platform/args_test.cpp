/*
 * Checks how command-line arguments turn into a launch id, a pack path or a share code, and what
 * then happens to them. Table tests feed argument lists to the finders; later tests follow the
 * same arguments through prepare_forward, through handle_second_instance as events, and through
 * the command that hands out the pending launch. The last two tests start the whole program in a
 * temporary home and look at the folders that its start-up makes.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "lib/dispatch.hpp"
#include "platform/platform.hpp"

namespace {

using platform::Args;

TEST(FindLaunchArgument, OnlyTheFirstLaunchCounts) {
    // The first --launch alone decides, even when its value is unusable. In "--launch --launch b"
    // the value would be the second "--launch", which begins with a dash, so the answer is nullopt
    // and b is not considered. An empty value is refused too, while spaces around a value are
    // kept.
    struct Case {
        Args args;
        std::optional<std::string> want;
    } cases[] = {
        {{"morvex", "--launch", "abc"}, "abc"},
        {{"morvex", "--launch"}, std::nullopt},
        {{"morvex", "--launch", "-x"}, std::nullopt},
        {{"morvex", "--launch", ""}, std::nullopt},
        {{"morvex", "--launch", "a", "--launch", "b"}, "a"},
        {{"morvex", "--launch", "--launch", "b"}, std::nullopt},
        {{"morvex", "--launch=abc"}, std::nullopt},
        {{"morvex", "--LAUNCH", "abc"}, std::nullopt},
        {{"morvex", "--launch", " spaced "}, " spaced "},
        {{"--launch", "first"}, "first"},  // the program path is walked too
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(platform::find_launch_argument(c.args), c.want);
    }
}

TEST(FindPackArgument, FirstLowerCasePackAfterTheProgram) {
    // Unlike the launch search, this one skips the program path, so a lone "p.mxpack" gives
    // nothing. The ending must be the last part of the argument and in lower case; a bare
    // ".mxpack" still qualifies.
    struct Case {
        Args args;
        std::optional<std::string> want;
    } cases[] = {
        {{"morvex", "a.mxpack"}, "a.mxpack"},
        {{"morvex", "A.MXPACK"}, std::nullopt},
        {{"morvex", "x", "one.mxpack", "two.mxpack"}, "one.mxpack"},
        {{"p.mxpack"}, std::nullopt},
        {{"morvex", ".mxpack"}, ".mxpack"},
        {{"morvex", "a.mxpack.zip"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(platform::find_pack_argument(c.args), c.want);
    }
}

TEST(ShareCode, NormalisesLinksAndCodes) {
    // A code is ten symbols once cleaned up. "  ABCDE-FGHJK//  " loses its outer spaces, both
    // slashes and the dash, which leaves ABCDEFGHJK; lower case is raised to upper case.
    struct Case {
        std::string_view in;
        std::optional<std::string> want;
    } cases[] = {
        {"abcde-fghjk", "ABCDEFGHJK"},
        {"abcde-fghjk/", "ABCDEFGHJK"},
        {"  ABCDE-FGHJK//  ", "ABCDEFGHJK"},
        {"https://morvex.dev/join/abcde-fghjk", "ABCDEFGHJK"},
        {"abcde-fghj", std::nullopt},      // 9 symbols
        {"abcde-fghjkl", std::nullopt},    // 11 symbols
        {"abcde-fghj1", std::nullopt},     // 1 is not in the alphabet
        {"abcde-fghjo", std::nullopt},     // nor O
        {"", std::nullopt},
    };
    for (auto [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(platform::normalize_share_code(in), want);
    }
}

TEST(ShareCodeFromArgs, FirstLinkDecidesEvenWhenInvalid) {
    // A bad first link yields nullopt although a good one follows it. The scheme is matched in
    // lower case only, and a link in the program's own position is not looked at.
    struct Case {
        Args args;
        std::optional<std::string> want;
    } cases[] = {
        {{"morvex", "morvex://join/abcde-fghjk"}, "ABCDEFGHJK"},
        {{"morvex", "morvex://join/abcde-fghjk/"}, "ABCDEFGHJK"},
        {{"morvex", "morvex://join/bad", "morvex://join/abcde-fghjk"}, std::nullopt},
        {{"morvex", "MORVEX://join/abcde-fghjk"}, std::nullopt},
        {{"morvex://join/abcde-fghjk"}, std::nullopt},
        {{"morvex", "morvex://join"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(platform::share_code_from_args(c.args), c.want);
    }
}

TEST(PrepareForward, RelativePackPathBecomesAbsoluteAgainstTheSecondStartsFolder) {
    auto f = platform::prepare_forward({"morvex", "--launch", "X", "./a.mxpack", "b.mxpack"}, "/home/u/dl");
    // Only the first pack argument is rewritten, the one find_pack_argument would pick:
    // "./a.mxpack" becomes "/home/u/dl/a.mxpack" without the "./", while "b.mxpack" stays
    // relative.
    EXPECT_EQ(f.args, (Args{"morvex", "--launch", "X", "/home/u/dl/a.mxpack", "b.mxpack"}));
    EXPECT_EQ(f.cwd, "/home/u/dl");
    auto g = platform::prepare_forward({"morvex", "/abs/p.mxpack"}, "/x");
    EXPECT_EQ(g.args[1], "/abs/p.mxpack");
}

TEST(HandleSecondInstance, EmitsTheThreeEventsInOrderThenShows) {
    kit::TestApp t;
    int shown = 0;
    platform::handle_second_instance(
        t.app, {"morvex", "--launch", "X", "morvex://join/abcde-fghjk", "/d/a.mxpack"}, [&] { ++shown; });
    auto ev = t.events->events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].name, "cli-launch");
    EXPECT_EQ(ev[0].payload, "X");
    EXPECT_EQ(ev[1].name, "open-share");
    EXPECT_EQ(ev[1].payload, "ABCDEFGHJK");
    EXPECT_EQ(ev[2].name, "open-mxpack");
    EXPECT_EQ(ev[2].payload, "/d/a.mxpack");
    EXPECT_EQ(shown, 1);

    platform::handle_second_instance(t.app, {"morvex"}, [&] { ++shown; });
    EXPECT_EQ(t.events->events().size(), 3u);  // no arguments: no event, still shown
    EXPECT_EQ(shown, 2);
}

TEST(TakePendingLaunch, AnswersOnceThenNull) {
    kit::TestApp t;
    // The state is put into the app before the command runs, as the command answers from it.
    t.app.manage(std::make_shared<platform::PendingLaunch>(std::optional<std::string>("abc")));
    lib::Registry reg;
    platform::register_commands(reg);
    std::vector<std::string> answers;
    // All three calls go to the same app, so the first one empties the shared state and the later
    // ones find null. kit::invoke would not show this if each call began with a new state.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(reg.invoke(t.app, "cmd_take_pending_launch", lib::Json::object(),
                               [&](bool ok, std::string text) { answers.push_back((ok ? "ok " : "err ") + text); }));
    EXPECT_EQ(answers, (std::vector<std::string>{"ok \"abc\"", "ok null", "ok null"}));
}

TEST(TakePendingLaunch, NullWithoutLaunchArgument) {
    kit::TempDir home;
    auto r = kit::invoke(home.path(), "cmd_take_pending_launch");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null");
}

}  // namespace

namespace {

TEST(StartUp, CreatesTheTopLevelFolders) {
    kit::TempDir home;
    // The command's own answer does not matter here; it is run because the start-up before it
    // makes the folders.
    auto r = kit::invoke(home.path(), "cmd_take_pending_launch");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto data = home.path() / ".local/share/dev.morvex.launcher";
    for (const char* name : {"instances", "assets", "libraries", "versions"})
        EXPECT_TRUE(std::filesystem::is_directory(data / name)) << name;
}

TEST(StartUp, AFolderThatCannotBeMadeEndsTheStartUp) {
    kit::TempDir home;
    auto data = home.path() / ".local/share/dev.morvex.launcher";
    // A regular file occupies the name of the first folder. Start-up has to stop there, which is
    // why assets and versions must not exist afterwards.
    kit::write_file(data / "instances", "a file where the folder belongs");
    auto r = kit::invoke(home.path(), "cmd_take_pending_launch");
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.err.find("error while running Morvex: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(data / "assets"));
    EXPECT_FALSE(std::filesystem::exists(data / "versions"));
}

}  // namespace
