// launcher_profiles.json as text: defaults, failures, the written form and tokens at rest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/kit.hpp"
#include "kit/written_forms.hpp"
#include "lib/datetime.hpp"
#include "profiles/profiles.hpp"

using namespace profiles;

namespace {

// The initialiser runs before main, so the variable is set before a test here asks for a token
// guard. The final 1 overwrites a value inherited from the environment.
const bool kFileBackend = [] {
    ::setenv("MORVEX_SECRET_BACKEND", "file", 1);
    return true;
}();

// The path starts at the source folder, so the tests can run from any working directory.
std::string fixture(const char* name) { return kit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/profiles" / name); }

Result<LauncherProfiles> read(std::string_view text) { return read_document_text(text, nullptr); }

// Dereferences without a check, so use it for documents that are expected to be writable.
std::string text_of(const LauncherProfiles& d) { return *document_file_text(d, nullptr); }

// A small valid profile without a type or extension, pasted into larger documents to test what
// gets filled in.
constexpr const char* kProfile = R"({"name":"A","created":"2024-05-01T10:00:00Z","lastVersionId":"1.21.1"})";

}  // namespace

TEST(Document, DefaultsOfMissingKeys) {
    auto d = read("{}");
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(d->profiles.empty());
    // 36 characters is the length of a UUID with dashes: 32 digits and 4 dashes.
    EXPECT_EQ(d->clientToken.size(), 36u);
    EXPECT_EQ(d->launcherVersion, LauncherVersion{});
    EXPECT_EQ(d->settings, default_launcher_settings());
    EXPECT_FALSE(d->selectedUser);
    EXPECT_NE(read("{}")->clientToken, d->clientToken);  // a fresh token at every read without one

    // These inputs are odd but readable. Keys are case-sensitive, so "ClientToken" is just an
    // unknown key and a fresh token is made. An array is read by position and may stop early: the
    // settings array fills `java` and `enableSnapshots` and leaves the rest at their defaults. In
    // a map keyed by id the last duplicate wins, so "p" ends up named B. Unknown keys may even
    // repeat, and blanks after the document are allowed.
    struct Case {
        std::string text;
        std::function<bool(const LauncherProfiles&)> check;
    } cases[] = {
        {"[]", [](auto& x) { return x.settings == default_launcher_settings(); }},
        {R"({"selectedUser":null})", [](auto& x) { return !x.selectedUser; }},
        {R"({"ClientToken":"x","clientToken":"kept"})", [](auto& x) { return x.clientToken == "kept"; }},
        {R"({"ClientToken":"x"})", [](auto& x) { return x.clientToken != "x" && x.clientToken.size() == 36; }},
        {R"({"settings":{"language":"xx"}})",
         [](auto& x) { return x.settings.language == "xx" && x.settings.java == JavaSettings::defaults() && x.settings.keepLauncherOpen; }},
        {R"({"settings":[{"minMemoryMb":1,"maxMemoryMb":2,"extraJvmArgs":[]},true]})",
         [](auto& x) { return x.settings.java.minMemoryMb == 1 && x.settings.enableSnapshots && x.settings.discordRpc; }},
        {R"({"launcherVersion":{"name":"M","format":4294967295}})", [](auto& x) { return x.launcherVersion.format == 4294967295u; }},
        {std::string(R"({"profiles":{"p":)") + kProfile + R"(,"p":{"name":"B","created":"c","lastVersionId":"v"}}})",
         [](auto& x) { return x.profiles.size() == 1 && x.profiles.at("p").name == "B"; }},
        {R"({"authenticationDatabase":{"k":{"accessToken":"a","username":"u"}}})",
         [](auto& x) {
             // The access token and the username are the required fields of an account. The others
             // fall back to empty, false or zero.
             auto& e = x.authenticationDatabase.at("k");
             return e.refreshToken.empty() && e.skinUrl.empty() && !e.offline && e.mcTokenExpiresAt == 0 && e.profiles.empty();
         }},
        {R"({"authenticationDatabase":{"k":["a","u",{"x":"n","x":"m"}]}})",
         [](auto& x) { return x.authenticationDatabase.at("k").profiles.at("x") == "m"; }},
        {std::string(R"({"profiles":{"p":["A","custom","c",null,null,"1.21"]}})"),
         [](auto& x) { return x.profiles.at("p").lastVersionId == "1.21" && x.profiles.at("p").morvex.loader == ModLoader::Vanilla; }},
        {R"({"profiles":{"p":{"name":"A","lastVersionId":"v"}}})",
         [](auto& x) { return lib::DateTime::parse(x.profiles.at("p").created).has_value(); }},
        {std::string(R"({"other":{"a":1,"a":2},"profiles":{"p":)") + kProfile + "}}\n\t ",
         [](auto& x) { return x.profiles.at("p").type == "custom"; }},
    };
    // The read is asserted, so the first document that fails to load ends the test, with its text
    // in the trace.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read(c.text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(c.check(*r));
    }
}

TEST(Document, UnreadableDocuments) {
    std::string p = std::string(R"({"profiles":{"p":)");
    // A null is refused where a map, list or text is expected, although a missing key would be
    // fine. A declared field may not appear twice, even with equal values, unlike ids in a map.
    // Numbers are strict: 4294967296 is one above the largest 32-bit value, and 1.0 does not pass
    // as an integer. Loader names are case-sensitive. The array document fails on its eighth
    // element, as there are seven fields, and the five-element profile is one short of its
    // required version.
    const char* cases[] = {
        "",
        "  \n",
        "\xEF\xBB\xBF{}",
        "{} x",
        "{}{}",
        R"({"profiles":null})",
        R"({"instanceGroups":null})",
        R"({"clientToken":null})",
        R"({"clientToken":"a","clientToken":"a"})",
        R"({"selectedUser":{"account":"a"}})",
        R"({"launcherVersion":{"name":"M"}})",
        R"({"launcherVersion":{"format":1}})",
        R"({"launcherVersion":{"name":"M","format":4294967296}})",
        R"({"launcherVersion":{"name":"M","format":-1}})",
        R"({"launcherVersion":{"name":"M","format":1.0}})",
        R"({"launcherVersion":["M"]})",
        R"({"settings":{"java":{"minMemoryMb":1,"maxMemoryMb":2}}})",
        R"({"settings":{"showGameLog":null}})",
        R"({"settings":{"java":{"minMemoryMb":1,"maxMemoryMb":2,"maxMemoryMb":2,"extraJvmArgs":[]}}})",
        R"({"authenticationDatabase":{"k":{"username":"u"}}})",
        R"({"authenticationDatabase":{"k":{"accessToken":"a","username":"u","mcTokenExpiresAt":-1}}})",
        R"({"authenticationDatabase":{"k":{"accessToken":"a","accessToken":"a","username":"u"}}})",
        R"([{},"t",{},{"name":"M","format":1},{},null,[],8])",
        R"({"profiles":{"p":{"created":"c"}}})",
        R"({"profiles":{"p":{"name":"A","name":"A","created":"c","lastVersionId":"v"}}})",
        R"({"profiles":{"p":["A","custom","c",null,"1.21"]}})",
        R"({"profiles":{"p":{"name":"A","created":"c","lastVersionId":"v","morvex":null}}})",
        R"({"profiles":{"p":{"name":"A","created":"c","lastVersionId":"v","morvex":{"playTimeSeconds":-1}}}})",
        R"({"profiles":{"p":{"name":"A","created":"c","lastVersionId":"v","morvex":{"playTimeSeconds":5.0}}}})",
        R"({"profiles":{"p":{"name":"A","created":"c","lastVersionId":"v","morvex":{"loader":"Forge"}}}})",
        R"({"profiles":{"p":{"name":"A","created":"c","lastVersionId":"v","morvex":{"mods":[{"projectId":"x"}]}}}})",
        R"({"profiles":{"p":{"name":"A","created":"c","lastVersionId":"v","morvex":{"group":"a","group":"a"}}}})",
    };
    // One unreadable part fails the whole read. There is no partial document that a later save
    // could write over the original.
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(read(c));
    }
}

TEST(Document, FreshDocumentIsWrittenInFileForm) {
    auto d = default_launcher_profiles();
    // The token is random in a new document, so it is fixed here to make the text predictable.
    d.clientToken = "t";
    // The exact text covers the key order, the two-space indent, nulls that are written out and
    // the missing newline at the end.
    EXPECT_EQ(text_of(d),
              "{\n  \"profiles\": {},\n  \"clientToken\": \"t\",\n  \"authenticationDatabase\": {},\n  \"launcherVersion\": {\n"
              "    \"name\": \"Morvex\",\n    \"format\": 1\n  },\n  \"settings\": {\n    \"java\": {\n      \"javaPath\": null,\n"
              "      \"minMemoryMb\": 512,\n      \"maxMemoryMb\": 2048,\n      \"extraJvmArgs\": []\n    },\n"
              "    \"enableSnapshots\": false,\n    \"keepLauncherOpen\": true,\n    \"showGameLog\": false,\n"
              "    \"profileSorting\": \"manual\",\n    \"language\": \"en-us\",\n    \"discordRpc\": true,\n    \"showModSides\": true\n"
              "  },\n  \"selectedUser\": null,\n  \"instanceGroups\": []\n}");
}

TEST(Document, ExtensionLeavesOutAbsentRecordsAndLegacyMods) {
    auto d = read(std::string(R"({"profiles":{"p":{"name":"A","created":"c","lastVersionId":"v","junk":1,"morvex":{"window":null,"x":[1],)"
                              R"("mods":[{"projectId":"a","versionId":"b","name":"c","filename":"d.jar","modrinth":false}]}}}})"));
    ASSERT_TRUE(d) << d.error();
    // The old mods list is still read into memory. It is the writing that leaves it out.
    EXPECT_EQ(d->profiles.at("p").morvex.mods.size(), 1u);
    auto text = text_of(*d);
    // The six keys are written even when null. The closing brace right after `group` shows that no
    // seventh key follows.
    EXPECT_NE(text.find("\"morvex\": {\n        \"loader\": \"vanilla\",\n        \"loaderVersion\": null,\n        \"playTimeSeconds\": 0,\n"
                        "        \"notes\": null,\n        \"javaSettings\": null,\n        \"group\": null\n      }"),
              std::string::npos)
        << text;
    // "x" is searched for with its quotes, so the same letter inside another word does not count.
    for (const char* gone : {"mods", "window", "junk", "\"x\""}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST(Document, GoldenDocumentRoundTripsByteForByte) {
    kit::TempDir dir;
    // The key file has to be in place before the guard opens a token, as the golden tokens were
    // sealed with this key.
    kit::write_file(dir / "token.key", fixture("token.key"));
    TokenGuard& tokens = token_guard(dir.path());
    std::string golden = fixture("golden.json");
    auto d = read_document_text(golden, &tokens);
    ASSERT_TRUE(d) << d.error();
    // In memory the tokens are plain.
    const auto& acc = d->authenticationDatabase.at("069a79f444e94726a5befca90e38aaf5");
    EXPECT_EQ(acc.accessToken, "eyJhbGciOiJIUzI1NiJ9.golden-access");
    EXPECT_EQ(acc.refreshToken, "M.C507_golden-refresh");
    auto written = document_file_text(*d, &tokens);
    ASSERT_TRUE(written) << written.error();
    // Equality down to the byte includes the sealed tokens, so a token that has not changed must
    // be written back exactly as it was stored.
    EXPECT_EQ(*written, golden);
}

TEST(Document, AccountAndProfileArrayForms) {
    {
        SCOPED_TRACE("AccountEntry");
        // The texts are the object form, the array form and a short array, followed by the error
        // for a length of 1. That length is one less than the short array has, as the access token
        // and the username are both required.
        kit::expect_written_forms<AccountEntry>({R"({
  "accessToken": "eyJhbGciOiJIUzI1NiJ9.access",
  "username": "Notch",
  "profiles": {
    "069a79f4-44e9-4726-a5be-fca90e38aaf5": "Notch"
  },
  "refreshToken": "M.C507_refresh",
  "skinUrl": "",
  "offline": false,
  "mcTokenExpiresAt": 1767225600
})",
                                                 R"(["eyJhbGciOiJIUzI1NiJ9.access","Notch",{"069a79f4-44e9-4726-a5be-fca90e38aaf5":"Notch"},)"
                                                 R"("M.C507_refresh","",false,1767225600])",
                                                 R"(["t","u"])", "invalid length 1, expected struct AccountEntry with 7 elements"});
    }
    {
        SCOPED_TRACE("Profile");
        // The array form keeps a place for the mods list: the extension reads loader, version, an
        // empty list and then the play time, although the object form does not write that list.
        // Six profile elements are the minimum because the version id is the sixth, so a length of
        // five is refused.
        kit::expect_written_forms<Profile>({R"({
  "name": "Modded",
  "type": "custom",
  "created": "2024-05-01T10:20:30.120+00:00",
  "lastUsed": null,
  "icon": null,
  "lastVersionId": "fabric-loader-0.15.11-1.20.1",
  "gameDir": "/games/modded",
  "javaDir": null,
  "javaArgs": "-Xmx2G",
  "morvex": {
    "loader": "fabric",
    "loaderVersion": "0.15.11",
    "playTimeSeconds": 60,
    "notes": null,
    "javaSettings": null,
    "group": null
  }
})",
                                            R"(["Modded","custom","2024-05-01T10:20:30.120+00:00",null,null,"fabric-loader-0.15.11-1.20.1",)"
                                            R"("/games/modded",null,"-Xmx2G",["fabric","0.15.11",[],60]])",
                                            R"(["n","t","c",null,null,"1.21.1"])",
                                            "invalid length 5, expected struct Profile with 10 elements"});
    }
}

TEST(Document, InstallerProfilesWithoutCreatedLoadAndSaveWhole) {
    // The current time goes through text and back, just like the `created` values it is compared
    // with, so both sides have the same precision.
    auto before = *lib::DateTime::parse(lib::DateTime::now().offset_text());
    auto d = read(fixture("installer-profiles.json"));
    ASSERT_TRUE(d) << d.error();
    std::vector<std::string> keys;
    for (const auto& [k, p] : d->profiles) keys.push_back(k);
    // The expected order is that of the keys by character code: digits, then the capital O, then
    // lower-case names.
    EXPECT_EQ(keys, (std::vector<std::string>{"0624502f2ccf31e4b35121e1c8f3b418", "4c4a13f34d28758e428aa4261934fb43",
                                              "9bffae6afea2a55f1ae9ba1bb3fd46e5", "OptiFine", "fabric-loader-1.19", "forge"}));
    // Without `created` a profile dates from the moment it was read.
    for (const char* k : {"forge", "OptiFine"}) {
        auto created = lib::DateTime::parse(d->profiles.at(k).created);
        ASSERT_TRUE(created) << k;
        // Phrased as "not earlier", so a profile read at the very same instant also passes.
        EXPECT_FALSE(*created < before) << k;
    }
    EXPECT_EQ(d->profiles.at("forge").lastVersionId, "1.19-forge-41.1.0");
    EXPECT_EQ(d->profiles.at("OptiFine").javaArgs.value_or("").substr(0, 5), "-Xmx2");
    // A date that is present stays as the text it was, with its Z, and is not rewritten to the
    // +00:00 form.
    EXPECT_EQ(d->profiles.at("0624502f2ccf31e4b35121e1c8f3b418").created, "2023-04-28T13:18:37.253Z");

    auto again = read(text_of(*d));
    ASSERT_TRUE(again) << again.error();
    // The filled-in dates were written out by the first save, so the second read finds them and
    // does not choose new ones. The profiles would differ otherwise.
    EXPECT_EQ(again->profiles, d->profiles);
}

TEST(Document, ClearTokensAreProtectedAtTheNextWrite) {
    kit::TempDir dir;
    TokenGuard& tokens = token_guard(dir.path());
    // The "0" used by offline accounts is protected like a real token, while an empty refresh
    // token stays empty. The last row uses one value for both fields, and each has to come back
    // intact.
    struct Case {
        std::string access, refresh;
    } cases[] = {{"eyJ.clear-access", "M.clear-refresh"}, {"0", ""}, {"same", "same"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.access);
        // The JSON is assembled by hand, so values in the table must not contain characters that
        // need escaping.
        std::string text = R"({"authenticationDatabase":{"k":{"accessToken":")" + c.access + R"(","username":"u","refreshToken":")" +
                           c.refresh + R"("}}})";
        auto d = read_document_text(text, &tokens);
        ASSERT_TRUE(d) << d.error();
        // Clear text from an unprotected file passes through the guard unchanged.
        EXPECT_EQ(d->authenticationDatabase.at("k").accessToken, c.access);
        auto out = document_file_text(*d, &tokens);
        ASSERT_TRUE(out);
        // Parsed as plain JSON on purpose: read_document_text would open the tokens and hide what
        // is stored.
        auto raw = lib::parse_text(*out);
        ASSERT_TRUE(raw);
        const auto& stored = (*raw)["authenticationDatabase"]["k"];
        EXPECT_TRUE(is_protected_token(stored["accessToken"].get<std::string>())) << *out;
        if (!c.refresh.empty()) {
            EXPECT_TRUE(is_protected_token(stored["refreshToken"].get<std::string>())) << *out;
        } else {
            EXPECT_EQ(stored["refreshToken"], "");  // nothing to protect
        }
        auto again = read_document_text(*out, &tokens);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->authenticationDatabase.at("k").accessToken, c.access);
        EXPECT_EQ(again->authenticationDatabase.at("k").refreshToken, c.refresh);
    }
    // Comparing all permission bits means that group and others must have no access to the key.
    EXPECT_EQ(std::filesystem::status(dir / "token.key").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A value that cannot be opened is never shown as clear text and never lost: it stays sealed in
// memory, is written back unchanged, and gives no token to sign in with.
TEST(Document, UnopenableTokensStaySealed) {
    // Two folders give two different keys. The document is sealed under `other`, so the guard of
    // `mine` cannot open it.
    kit::TempDir mine, other;
    auto sealed = document_file_text(
        [] {
            auto d = default_launcher_profiles();
            d.authenticationDatabase["k"] = AccountEntry{"secret-access", "u"};
            return d;
        }(),
        &token_guard(other.path()));
    ASSERT_TRUE(sealed);
    const std::string stored = (*lib::parse_text(*sealed))["authenticationDatabase"]["k"]["accessToken"];
    // One flipped character fails the authentication.
    std::string tampered = stored;
    // The replacement differs from the old character in either case, and the length stays the
    // same.
    tampered[stored.size() - 5] = tampered[stored.size() - 5] == 'A' ? 'B' : 'A';
    // Starts from a new parse of the sealed document each time, so the access token is the one
    // thing that changes.
    auto with_token = [&](const std::string& tok) {
        auto raw = *lib::parse_text(*sealed);
        raw["authenticationDatabase"]["k"]["accessToken"] = tok;
        return lib::pretty(raw);
    };
    // `token` is the text expected both in memory and on disk. The guard is held by reference, so
    // a row reads and writes with the very object that token_guard returned.
    struct Case {
        const char* what;
        std::string text;
        TokenGuard& guard;
        std::string token;
    } cases[] = {
        {"sealed under another folder's key", *sealed, token_guard(mine.path()), stored},
        {"altered", with_token(tampered), token_guard(other.path()), tampered},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = read_document_text(c.text, &c.guard);
        // A token that cannot be opened does not make the whole document unreadable, so profiles
        // and settings remain available.
        ASSERT_TRUE(d);
        const auto& acc = d->authenticationDatabase.at("k");
        EXPECT_EQ(acc.accessToken, c.token);
        EXPECT_EQ(auth_result_of(acc).accessToken, "");
        auto again = document_file_text(*d, &c.guard);
        ASSERT_TRUE(again);
        // The guard has to recognise that the value is still sealed. Protecting it again would
        // wrap it a second time and change the stored text.
        EXPECT_EQ((*lib::parse_text(*again))["authenticationDatabase"]["k"]["accessToken"], c.token);
    }
}

TEST(Document, DamagedKeyFileIsReplaced) {
    kit::TempDir dir;
    kit::write_file(dir / "token.key", "not a key");
    auto d = default_launcher_profiles();
    d.authenticationDatabase["k"] = AccountEntry{"secret", "u"};
    // Writing succeeds despite the damaged key file, so a usable key must have taken its place.
    auto text = document_file_text(d, &token_guard(dir.path()));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(read_document_text(*text, &token_guard(dir.path()))->authenticationDatabase.at("k").accessToken, "secret");
    // The nine-byte text is gone and a complete key file stands in its place.
    EXPECT_EQ(kit::read_file(dir / "token.key").size(), 65u);
}

TEST(OfflineAccount, NameBasedUuid) {
    // The same name gives the same UUID on each run, so fixed values can be listed. The empty name
    // is valid input too.
    struct Case {
        std::string_view name, uuid;
    } cases[] = {{"Notch", "b50ad385-829d-3141-a216-7e7d7539ba7f"}, {"", "fc5bc365-aedf-30a8-8b89-04e462e29bde"}};
    for (auto c : cases) EXPECT_EQ(offline_uuid(c.name), c.uuid) << c.name;
    EXPECT_EQ(account_key("b50ad385-829d-3141-a216-7e7d7539ba7f"), "b50ad385829d3141a2167e7d7539ba7f");
    auto v4 = new_uuid_v4();
    // Index 14 is the version digit, after 8 digits, a dash, 4 digits and another dash. Index 19
    // starts the fourth group and holds the variant, which is 8, 9, a or b in a random UUID.
    EXPECT_EQ(v4[14], '4');
    EXPECT_NE(std::string("89ab").find(v4[19]), std::string::npos);
}
