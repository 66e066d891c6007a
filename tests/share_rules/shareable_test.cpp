/*
 * Pins down the rules that decide which config files may be shared and what a draft says about
 * each. The first three tests feed plain strings to the extension, path and secret checks. The
 * last writes real files into a temporary game folder and runs build_draft_file on them, where
 * size, type, content and the user's choices meet in one row. Most cases sit on either side of a
 * limit, so moving a limit means moving its pair of cases too.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "share/rules/rules.hpp"

using namespace share::rules;
using V = std::vector<std::string>;

TEST(FileExtension, LastPartLowerCase) {
    EXPECT_EQ(file_extension_lower("config/a.TOML"), "toml");
    // Just the part after the last dot counts, so "tar" is dropped.
    EXPECT_EQ(file_extension_lower("archive.tar.gz"), "gz");
    // A name that starts with its dot still has an extension here, unlike std::filesystem, which
    // would treat ".json" as a stem.
    EXPECT_EQ(file_extension_lower("config/.json"), "json");
    EXPECT_EQ(file_extension_lower("a."), "");
    // The dot belongs to the folder name, so the search must not run back past the last slash.
    EXPECT_EQ(file_extension_lower("dir.d/noext"), "");
}

// The extension is matched without regard to case but the folder is not: "config/a.JSON" passes
// and "Config/a.json" fails. Scripts pass under kubejs and not under config, and a hidden folder
// or a ".." anywhere in the path rejects it.
TEST(ShareableConfig, Table) {
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"config/a.JSON", true},        {"config/a.json.bak", false},  {"Config/a.json", false},
        {"kubejs/server_scripts/a.js", true}, {"kubejs/a.JS", true},   {"config/a.js", false},
        {"mods/a.toml", false},         {"config/.meta/a.json", false}, {"defaultconfigs/x.properties", true},
        {"config/../options.txt", false}, {"config", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(is_shareable_config(c.in), c.ok);
    }
}

// A finding is a label or the key as the file spells it, not the secret's value, and a repeated
// key is listed once. Commented lines, placeholders and plain numbers give nothing. Length matters
// as well: "abcdef" with six characters is reported, "abcde" with five is not.
TEST(SecretScan, FindingsPerLine) {
    // Three dot-separated parts of 24, 6 and 27 characters are reported; the shorter one below,
    // with 19, 6 and 25, is not.
    std::string token = std::string(24, 'M') + "." + std::string(6, 'G') + "." + std::string(27, 'h');
    std::string short_token = std::string(19, 'M') + "." + std::string(6, 'G') + "." + std::string(25, 'h');
    struct Case {
        std::string text;
        V want;
    } cases[] = {
        {"  # url = https://discord.com/api/webhooks/1/x\n; password=hunter22\n// token: abcdefgh", {}},
        {"hook = https://discord.com/api/webhooks/123/abc", {"Discord webhook"}},
        {"old=https://discordapp.com/api/webhooks/1/a", {"Discord webhook"}},
        {"bot: " + token, {"Discord token"}},
        {"bot: " + short_token, {}},
        {"password = changeme", {}},
        {"password = swordfish", {"password"}},
        {R"(  "apiKey": "abcdefghi",)", {"apiKey"}},
        {"auth_token = 123456789012", {}},
        {"clientSecret = abc", {}},
        {"secret = <your secret>", {}},
        {"secret = abcdef", {"secret"}},
        {"secret = abcde", {}},
        {"secret = your_secret_here", {}},
        {"secret = my-example-key", {}},
        {"secret = 1e10", {}},
        {"tokenizer = whitespace", {"tokenizer"}},
        {"TOKEN=abcdefgh\r\nTOKEN=abcdefgh\r\n", {"TOKEN"}},
        {"Api Key: qwertyuiop\nname: hello", {"Api Key"}},
        {"nothing here\n\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scan_config_secrets(c.text), c.want);
    }
}

TEST(BuildDraftFile, RowsFromDiskAndChoices) {
    kit::TempDir game;
    kit::write_file(game / "config/plain.toml", "a = 1\n");
    kit::write_file(game / "config/keys.json", "{\n  \"password\": \"swordfish\"\n}\n");
    // One byte over 2 MiB (2 * 1024 * 1024 = 2,097,152), while exact.txt lies right on the limit
    // and must not be blocked.
    kit::write_file(game / "config/big.txt", std::string(2'097'153, 'x'));
    kit::write_file(game / "config/exact.txt", std::string(2'097'152, 'x'));
    // The explicit length keeps the NUL byte; without it the string would end after "a" and the
    // file would be plain text.
    kit::write_file(game / "config/bin.cfg", std::string("a\0b", 3));
    // A lone 0xE9 at the end is not valid UTF-8, so this text file counts as binary too.
    kit::write_file(game / "config/latin1.txt", "caf\xe9");
    kit::write_file(game / "kubejs/startup.js", "x");
    ConfigChoices none;
    auto row = [&](std::string_view p, const ConfigChoices& c) { return build_draft_file(game.path(), p, c); };

    auto plain = row("config/plain.toml", none);
    EXPECT_EQ(plain, (DraftFile{"config/plain.toml", 6, false, std::nullopt, {}, true, false}));
    EXPECT_EQ(row("config/big.txt", none), (DraftFile{"config/big.txt", 2'097'153, false, "size", {}, false, false}));
    EXPECT_FALSE(row("config/exact.txt", none).blocked);
    EXPECT_EQ(row("config/bin.cfg", none).blocked, "binary");
    EXPECT_EQ(row("config/latin1.txt", none).blocked, "binary");
    // The file is not on disk, yet the answer is "type" with size 0: the extension alone settles
    // it.
    EXPECT_EQ(row("config/missing.bin", none), (DraftFile{"config/missing.bin", 0, false, "type", {}, false, false}));
    EXPECT_TRUE(row("kubejs/startup.js", none).script);

    auto keys = row("config/keys.json", none);
    EXPECT_EQ(keys.secrets, V{"password"});
    // A file with a finding is left out until the user allows it by path.
    EXPECT_FALSE(keys.included);
    ConfigChoices allowed;
    allowed.allowedSecrets = {"config/keys.json"};
    allowed.enforced = {"config/keys.json", "config/plain.toml"};
    EXPECT_TRUE(row("config/keys.json", allowed).included);
    EXPECT_TRUE(row("config/keys.json", allowed).enforced);
    // Exclusion wins over both other choices, so the row loses included and enforced, but its
    // findings are still listed.
    allowed.excluded = {"config/keys.json"};
    auto excluded = row("config/keys.json", allowed);
    EXPECT_FALSE(excluded.included);
    EXPECT_FALSE(excluded.enforced);
    EXPECT_EQ(excluded.secrets, V{"password"});
    // An unblocked row writes blocked as null instead of omitting it, and the order of the keys is
    // part of the comparison.
    EXPECT_EQ(draft_file_json(plain).dump(),
              R"({"path":"config/plain.toml","size":6,"script":false,"blocked":null,"secrets":[],"included":true,"enforced":false})");
}
