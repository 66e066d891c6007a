/*
 * Checks the embedded locale tables, their installation into a folder, the merge that carries user
 * edits over to a newer table, the commands on that folder and its watcher. The install tests hand
 * small tables and a temporary directory straight to install_locales, while the command tests
 * build an app, usually run install_builtin_locale first, and then go through call(). An install
 * leaves two copies of a table: the file the user may edit and a reference under .bundled, and a
 * later install compares the two to tell an edit from an old text. Many expectations are whole
 * byte strings, so a change in spacing, line ends or key order shows up here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kit/kit.hpp"
#include "lib/dispatch.hpp"
#include "locale/locale.hpp"
#include "paths/paths.hpp"
#include "watch/watch.hpp"

namespace {

using namespace locale;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs one command by name on a fresh registry and turns its callback into an Answer. The callback
// writes to a local by reference and the result is read straight after invoke, so this suits only
// commands that answer before invoke returns. If no callback arrives, the result stays the failure
// "no answer".
lib::Answer call(const lib::AppHandle& app, const std::string& cmd, lib::Json args = lib::Json::object()) {
    lib::Registry reg;
    register_commands(reg);
    lib::Answer out = lib::fail("no answer");
    EXPECT_TRUE(reg.invoke(app, cmd, std::move(args), [&](bool ok, std::string text) {
        auto v = lib::parse_text(text);
        // A failure arrives as JSON too, as a quoted string, and is unwrapped here so that tests
        // can compare error() with plain text.
        out = ok ? lib::Answer(*v) : lib::Answer(lib::fail(v->get<std::string>()));
    }));
    return out;
}

// Works out the path without creating the folder; LocaleDir below depends on that when it checks
// that the folder is absent.
fs::path locales(const kit::TestApp& t) { return *locales_dir(t.app); }

// ---- the built-in files -------------------------------------------------------------------------

TEST(BuiltinLocales, EnglishIsTheFrontEndTableWithCrLfLineEnds) {
    auto rows = builtin_locales();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].code, "en-us");
    EXPECT_EQ(rows[1].code, "keys");
    std::string_view en = rows[0].text;
    EXPECT_TRUE(en.starts_with("{\r\n  \"_label\": \"English (US)\",\r\n")) << en.substr(0, 60);
    EXPECT_TRUE(en.ends_with("}\r\n"));
    for (std::size_t i = 0; i < en.size(); ++i) {
        if (en[i] == '\n') {
            // Testing i > 0 first keeps en[i - 1] inside the text, and the assertion stops at the
            // first bare line feed instead of reporting each one.
            ASSERT_TRUE(i > 0 && en[i - 1] == '\r') << "bare line feed at byte " << i;
        }
    }
    // The same texts as the front end's own table, in the same order.
    auto table = lib::parse_text(kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "ui/i18n/en-us.json"));
    auto embedded = lib::parse_text(en);
    ASSERT_TRUE(table && embedded);
    EXPECT_EQ(*embedded, *table);
    EXPECT_EQ(embedded->begin().key(), "_label");
    EXPECT_EQ(rows[1].text, "{\n  \"_label\": \"Translation Keys\"\n}\n");
    // This table has plain line feeds, unlike the English one: 2 bytes for the opening line, 31
    // for the label line and 2 for the closing line make 35.
    EXPECT_EQ(rows[1].text.size(), 35u);
}

TEST(InstallLocales, FirstStartWritesFilesAndReferencesByteForByte) {
    kit::TestApp t;
    install_builtin_locale(t.app);
    for (const auto& row : builtin_locales()) {
        std::string name = std::string(row.code) + ".json";
        EXPECT_EQ(kit::read_file(locales(t) / name), row.text) << name;
        // The copy under .bundled is the reference that later installs compare the user's file
        // with, so it has to start out equal to the program's table.
        EXPECT_EQ(kit::read_file(locales(t) / ".bundled" / name), row.text) << name;
    }
}

// Two versions of a small program table: v2 changes one text and adds a section.
const BuiltinLocale kV1[] = {{"xx", "{\r\n  \"_label\": \"X\",\r\n  \"a\": {\r\n    \"one\": \"One\",\r\n    \"two\": \"Two\"\r\n  }\r\n}\r\n"}};
// Both tables use the code "xx", so installing this one after kV1 in the same folder acts as a
// program update of xx.json.
const BuiltinLocale kV2[] = {
    {"xx",
     "{\r\n  \"_label\": \"X\",\r\n  \"a\": {\r\n    \"one\": \"One\",\r\n    \"two\": \"Two!\"\r\n  },\r\n"
     "  \"b\": {\r\n    \"new\": \"New \u00e9\"\r\n  }\r\n}\r\n"}};

TEST(InstallLocales, UserEditSurvivesWhileUntouchedTextsFollowTheProgram) {
    kit::TempDir d;
    install_locales(d.path(), kV1);
    // Against the kV1 reference, "one" differs and counts as an edit, "two" is equal and counts as
    // untouched, and "zz" is known to neither table.
    kit::write_file(d / "xx.json", "{\"_label\":\"X\",\"a\":{\"one\":\"Mine\",\"two\":\"Two\"},\"zz\":1}");
    install_locales(d.path(), kV2);
    // So "Mine" stays, "Two" becomes "Two!", section "b" is added and "zz" is kept. The merged
    // file is written afresh with sorted keys, line feeds and no final line end, whatever layout
    // the user had.
    EXPECT_EQ(kit::read_file(d / "xx.json"),
              "{\n  \"_label\": \"X\",\n  \"a\": {\n    \"one\": \"Mine\",\n    \"two\": \"Two!\"\n  },\n"
              "  \"b\": {\n    \"new\": \"New \u00e9\"\n  },\n  \"zz\": 1\n}");
    // The reference moves on to the new table byte for byte, CR LF included, so the next install
    // compares with kV2 and not with kV1.
    EXPECT_EQ(kit::read_file(d / ".bundled" / "xx.json"), kV2[0].text);
}

TEST(InstallLocales, WithoutReferenceEveryBuiltinValueWins) {
    kit::TempDir d;
    install_locales(d.path(), kV1);
    // With the reference gone, an edit can't be told from an outdated text. The built-in value
    // then replaces whatever stands under a key it knows, so "Mine" turns back into "One", while
    // the unknown "zz" is still kept.
    fs::remove_all(d / ".bundled");
    kit::write_file(d / "xx.json", "{\"_label\":\"X\",\"a\":{\"one\":\"Mine\",\"two\":\"Two\"},\"zz\":1}");
    install_locales(d.path(), kV2);
    auto merged = lib::parse_text(kit::read_file(d / "xx.json"));
    ASSERT_TRUE(merged);
    EXPECT_EQ((*merged)["a"]["one"], "One");
    EXPECT_EQ((*merged)["a"]["two"], "Two!");
    EXPECT_EQ((*merged)["zz"], 1);
}

// The user's file is left as it is in all three cases; what differs is whether the reference moves
// on. Text that doesn't parse or isn't UTF-8 keeps the kV1 reference, so a file repaired later is
// still compared with the texts it came from. An array parses but has no keys to merge, and there
// the reference advances to kV2.
TEST(InstallLocales, UnreadableOrNonObjectUserFiles) {
    struct Case {
        const char* user;
        bool reference_rewritten;
    } cases[] = {
        {"{ not json", false},
        {"[1, 2]", true},
        {"\xff\xfe{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        kit::TempDir d;
        install_locales(d.path(), kV1);
        kit::write_file(d / "xx.json", c.user);
        testing::internal::CaptureStderr();
        install_locales(d.path(), kV2);
        // Skipping such a file is silent; nothing goes to stderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(kit::read_file(d / "xx.json"), c.user);
        EXPECT_EQ(kit::read_file(d / ".bundled" / "xx.json"), c.reference_rewritten ? kV2[0].text : kV1[0].text);
    }
}

TEST(InstallLocales, UnchangedProgramAndFilesRewriteNothing) {
    kit::TempDir d;
    install_locales(d.path(), kV1);
    // Holds the same values as kV1 with other spacing and key order. The merge changes no value,
    // so the user's own layout has to survive.
    std::string own_format = "{ \"_label\": \"X\", \"a\": { \"two\": \"Two\", \"one\": \"One\" } }";
    kit::write_file(d / "xx.json", own_format);
    struct stat before {};
    ::stat((d / "xx.json").c_str(), &before);
    install_locales(d.path(), kV1);
    install_locales(d.path(), kV1);
    struct stat after {};
    ::stat((d / "xx.json").c_str(), &after);
    EXPECT_EQ(kit::read_file(d / "xx.json"), own_format);
    // Replacing a file by renaming a new one over it gives it a new inode even when the bytes are
    // equal, so the inode reveals a rewrite that comparing the text would miss.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(InstallLocales, LeftoverPartialWritesAreRemoved) {
    kit::TempDir d;
    install_locales(d.path(), kV1);
    kit::write_file(d / ".morvex-partial-xx.json", "{");
    kit::write_file(d / ".bundled" / ".morvex-partial-xx.json", "{");
    // No table names this file; it shows that the cleanup takes the partial writes in both folders
    // and leaves other languages alone.
    kit::write_file(d / "pt-BR.json", "{}");
    install_locales(d.path(), kV1);
    EXPECT_FALSE(fs::exists(d / ".morvex-partial-xx.json"));
    EXPECT_FALSE(fs::exists(d / ".bundled" / ".morvex-partial-xx.json"));
    EXPECT_TRUE(fs::exists(d / "pt-BR.json"));
}

TEST(InstallLocales, UncreatableFolderIsReported) {
    kit::TempDir d;
    // A regular file in the place of a parent folder makes creating the directory fail with
    // ENOTDIR, which is number 20 on Linux. The failure shows only as one line on stderr.
    kit::write_file(d / "file", "x");
    testing::internal::CaptureStderr();
    install_locales(d / "file" / "locales", kV1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[locale] could not create locales dir: Not a directory (os error 20)\n");
}

// A built-in value replaces the user's value when there is no reference or when the user's value
// equals the reference. It gives way when the user's value differs from the reference or the
// reference lacks the key. Objects are merged key by key, arrays are compared and replaced as a
// whole.
TEST(MergeLocaleTree, Rules) {
    using T = Tree;
    struct Case {
        const char* name;
        T user, builtin;
        // No reference and an empty one are different inputs. With nullopt the user's "2" gives
        // way to "3", but with {} the user's "mine" stays. A whole section missing from the
        // reference is merged as with nullopt, so there "mine" becomes "new".
        std::optional<T> reference;
        T want;
    } cases[] = {
        {"missing key added", T::parse(R"({"a":"1"})"), T::parse(R"({"a":"1","b":"2"})"), std::nullopt,
         T::parse(R"({"a":"1","b":"2"})")},
        {"untouched value follows", T::parse(R"({"a":"old"})"), T::parse(R"({"a":"new"})"), T::parse(R"({"a":"old"})"),
         T::parse(R"({"a":"new"})")},
        {"changed value stays", T::parse(R"({"a":"mine"})"), T::parse(R"({"a":"new"})"), T::parse(R"({"a":"old"})"),
         T::parse(R"({"a":"mine"})")},
        {"value the reference lacks stays", T::parse(R"({"a":"mine"})"), T::parse(R"({"a":"new"})"), T::parse("{}"),
         T::parse(R"({"a":"mine"})")},
        {"section the reference lacks merges without one", T::parse(R"({"s":{"a":"mine"}})"),
         T::parse(R"({"s":{"a":"new"}})"), T::parse(R"({})"), T::parse(R"({"s":{"a":"new"}})")},
        {"arrays compare whole", T::parse(R"({"a":[1,2]})"), T::parse(R"({"a":[1,3]})"), std::nullopt,
         T::parse(R"({"a":[1,3]})")},
        {"object replaces text", T::parse(R"({"a":"x"})"), T::parse(R"({"a":{"b":"c"}})"), std::nullopt,
         T::parse(R"({"a":{"b":"c"}})")},
        {"non-object user untouched", T::parse("[1]"), T::parse(R"({"a":"1"})"), std::nullopt, T::parse("[1]")},
        {"user-only keys kept", T::parse(R"({"x":"1","a":"2"})"), T::parse(R"({"a":"3"})"), std::nullopt,
         T::parse(R"({"x":"1","a":"3"})")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge changes the user tree in place, which is why the loop variable isn't const;
        // nullopt is passed on as a null pointer.
        merge_locale_tree(c.user, c.builtin, c.reference ? &*c.reference : nullptr);
        EXPECT_EQ(c.user, c.want);
    }
}

TEST(LocaleFileText, SortedKeysLfNoFinalLineEnd) {
    // Keys sort by byte value: "B" is 0x42, "_" is 0x5F and "b" is 0x62. The escaped character is
    // written out as its UTF-8 bytes, not as an escape.
    auto t = Tree::parse(R"({"b":{"z":"\u00fc","a":"1"},"_label":"L","B":2})");
    EXPECT_EQ(locale_file_text(t), "{\n  \"B\": 2,\n  \"_label\": \"L\",\n  \"b\": {\n    \"a\": \"1\",\n    \"z\": \"\u00fc\"\n  }\n}");
}

// ---- commands -----------------------------------------------------------------------------------------

TEST(ReadLocale, RejectsCodesThatLeaveTheFolder) {
    kit::TestApp t;
    install_builtin_locale(t.app);
    // Gives the code with an embedded NUL something to hit: a C path ends at the NUL, so
    // "a\0b.json" would open this file "a".
    kit::write_file(locales(t) / "a", "secret");
    // The explicit length 3 keeps the NUL inside the string. "a..b" is refused although it names
    // no parent folder, so two dots in a row are enough.
    for (std::string code : std::vector<std::string>{"", "../x", "a/b", "a\\b", "a..b", "..", std::string("a\0b", 3)}) {
        SCOPED_TRACE(code);
        auto r = call(t.app, "cmd_read_locale", {{"code", code}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid locale code: " + code);
    }
}

TEST(ReadLocale, ReturnsTheFileUnchanged) {
    kit::TestApp t;
    install_builtin_locale(t.app);
    auto r = call(t.app, "cmd_read_locale", {{"code", "en-us"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get<std::string>(), builtin_locales()[0].text);

    auto missing = call(t.app, "cmd_read_locale", {{"code", "de"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // A lone 0xFF byte never occurs in UTF-8. The command answers with an error here instead of
    // replacing the byte, unlike the log reader.
    kit::write_file(locales(t) / "bad.json", "\"\xff\"");
    auto bad = call(t.app, "cmd_read_locale", {{"code", "bad"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
    EXPECT_FALSE(call(t.app, "cmd_read_locale"));  // no code at all
}

TEST(ListLocaleFiles, ListsJsonFilesInByteOrder) {
    kit::TestApp t;
    // Before installation the folder doesn't exist, and that is an error, not an empty list.
    auto missing = call(t.app, "cmd_list_locale_files");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    install_builtin_locale(t.app);
    // The extension is matched by exact case, which drops "Fr.JSON", and a file named just ".json"
    // has no extension in std::filesystem's terms.
    for (const char* name : {"pt-BR.json", "README.txt", "Fr.JSON", ".json", "Zz.json"})
        kit::write_file(locales(t) / name, "{}");
    fs::create_directory(locales(t) / "dir.json");
    auto r = call(t.app, "cmd_list_locale_files");
    ASSERT_TRUE(r) << r.error();
    // Entries are chosen by name alone, so the directory dir.json is listed as "dir". Upper-case
    // "Z" is 0x5A and sorts before all lower-case letters.
    EXPECT_EQ(*r, lib::Json::parse(R"(["Zz","dir","en-us","keys","pt-BR"])"));
}

TEST(LocaleDir, PathAndOpening) {
    kit::TestApp t;
    auto r = call(t.app, "cmd_get_locale_dir");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get<std::string>(), (paths::app_data_dir(t.app) / "locales").string());
    EXPECT_FALSE(fs::exists(locales(t)));  // telling the path creates nothing

    // A stand-in for the desktop's opener records what it was asked to open.
    kit::TempDir bin;
    kit::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The temporary folder comes first so that its xdg-open is found before a real one; the system
    // folders stay because the script itself calls dirname.
    kit::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    auto o = call(t.app, "cmd_open_locale_dir");
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(fs::is_directory(locales(t)));
    // The script runs on its own, so its output file is polled for up to 200 times 10 ms, about
    // two seconds.
    for (int i = 0; i < 200 && !fs::exists(bin / "opened"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(kit::read_file(bin / "opened"), locales(t).string() + "\n");
}

// ---- the locale watcher ----------------------------------------------------------------------------

TEST(LocaleWatcher, ReportsChangedLanguageFiles) {
    kit::TestApp t;
    install_builtin_locale(t.app);
    EXPECT_TRUE(t.events->events().empty());  // installing raises nothing
    start_locale_watcher(t.app);
    // Leaves time for the watch to be in place, since writes made before that would go unseen.
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 5; ++i) kit::write_file(locales(t) / "de.json", "{\"_label\":\"Deutsch\"}");
    // The scan event is raised after the change events, so waiting for it means that
    // "locale:changed" has already been recorded.
    ASSERT_TRUE(t.events->wait_for("locale:scan", kit::hang_bound()));
    // Waits on after the first scan, so that a second, late change event would still be counted
    // below.
    std::this_thread::sleep_for(600ms);
    auto changed = t.events->named("locale:changed");
    ASSERT_EQ(changed.size(), 1u);  // several writes inside the quiet interval are one change
    EXPECT_EQ(changed[0].payload, "de");
    auto all = t.events->events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, "locale:scan");
}

TEST(LocaleWatcher, UnwatchableFolderEndsWithOneLine) {
    kit::TestApp t;
    fs::path missing = t.dir / "no-such-folder";
    testing::internal::CaptureStderr();
    // Runs on this thread, so the message is already written when the capture is read.
    watch::watch_locale_folder(t.app, missing);  // returns at once
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[locale watcher] failed to watch " + missing.string() + ": No such file or directory (os error 2)\n");
}

}  // namespace

namespace {

TEST(LocaleStart, FirstStartInstallsWithoutEvents) {
    kit::TempDir t;
    auto r = kit::invoke(t / "home", "cmd_list_locale_files");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // On an untouched home folder the files are already listed by the first command, so starting
    // up installs them before commands are answered.
    EXPECT_EQ(r.out, R"(["en-us","keys"])");
    for (const auto& e : r.events()) EXPECT_NE(e["event"], "locale:changed");
    auto read = kit::invoke(t / "home", "cmd_read_locale", R"({"code":"keys"})");
    // The raw string holds the JSON form of the file, in which each line feed appears as a
    // backslash and an "n".
    EXPECT_EQ(read.out, R"("{\n  \"_label\": \"Translation Keys\"\n}\n")");
}

}  // namespace
