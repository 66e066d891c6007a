#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "share/mod/mod.hpp"

using share::mod::normalize_share_code;

TEST(NormalizeShareCode, AcceptsEveryFormPlayersPassAround) {
    struct Case {
        std::string in;
        std::optional<std::string> want;
    } cases[] = {
        {"ABCDE-FGHJK", "ABCDEFGHJK"},
        {"abcde-fghjk", "ABCDEFGHJK"},
        {" \t ABCDE-FGHJK\n", "ABCDEFGHJK"},
        {"\u00a0ABCDEFGHJK\u3000", "ABCDEFGHJK"},  // Unicode white space around a pasted code
        {"https://morvex.dev/p/ABCDE-FGHJK", "ABCDEFGHJK"},
        {"https://morvex.dev/p/ABCDE-FGHJK///", "ABCDEFGHJK"},
        {"morvex://join/abcde-fghjk", "ABCDEFGHJK"},
        {"A-B-C-D-E-F-G-H-J-K", "ABCDEFGHJK"},
        {"ABCDE--FGHJK", "ABCDEFGHJK"},
        {"\u017fBCDEFGHJK", "SBCDEFGHJK"},  // long s upper-cases to S
        {"\u00dfBCDEFGHJ", "SSBCDEFGHJ"},   // sharp s becomes two symbols
        {"https://morvex.dev/p/ABCDE-FGHJK?x=1", std::nullopt},
        {"https://morvex.dev/p/ABCDE-FGHJK#top", std::nullopt},
        {"ABCDEFGHJ", std::nullopt},
        {"ABCDEFGHJKM", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"////", std::nullopt},
        {"ABCDEFGHJI", std::nullopt},
        {"ABCDEFGHJL", std::nullopt},
        {"ABCDEFGHJO", std::nullopt},
        {"ABCDEFGHJ0", std::nullopt},
        {"ABCDEFGHJ1", std::nullopt},
        {"ABCDE FGHJK", std::nullopt},
        {"ABCDE_FGHJK", std::nullopt},
        {"\u00e9BCDEFGHJK", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_share_code(c.in), c.want);
    }
}

TEST(DisplayShareCode, HyphenatesTenSymbolsOnly) {
    EXPECT_EQ(share::mod::display_share_code("ABCDEFGHJK"), "ABCDE-FGHJK");
    EXPECT_EQ(share::mod::display_share_code("ABC"), "ABC");
}

TEST(ShareLink, UsesTheShareSiteAndDisplayForm) {
    kit::ScopedEnv env("MORVEX_SHARE_SERVICE_URL", "https://share.example/");
    EXPECT_EQ(share::mod::share_link("ABCDEFGHJK"), "https://share.example/p/ABCDE-FGHJK");
    EXPECT_EQ(normalize_share_code(share::mod::share_link("ABCDEFGHJK")), "ABCDEFGHJK");
    EXPECT_EQ(share::mod::share_api_url("/shares/X"), "https://share.example/api/share/v1/shares/X");
}

TEST(ShareCodeFromArgs, FirstJoinArgumentDecides) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        std::optional<std::string> want;
    } cases[] = {
        {{"/usr/bin/morvex", "morvex://join/ABCDE-FGHJK"}, "ABCDEFGHJK"},
        {{"/usr/bin/morvex", "morvex://join/BAD", "morvex://join/ABCDE-FGHJK"}, std::nullopt},
        {{"/usr/bin/morvex", "MORVEX://join/ABCDE-FGHJK"}, std::nullopt},
        {{"morvex://join/ABCDE-FGHJK"}, std::nullopt},  // the program path is skipped
        {{"/usr/bin/morvex", "--launch", "x", "morvex://join/ABCDEFGHJK/"}, "ABCDEFGHJK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(share::mod::share_code_from_args(c.args), c.want);
    }
}
