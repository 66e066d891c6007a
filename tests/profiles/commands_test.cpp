// The settings, account and group commands through the real dispatcher (morvex-invoke).
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "profiles/profiles.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary home, and what one command leaves for the next lives in files
// below it. ok() and err() wrap run() and check the exit code, while on_disk() bypasses the
// commands and reads the saved document directly.
struct Commands : ::testing::Test {
    kit::TempDir home;
    fs::path app_data() const { return home / ".local/share/dev.morvex.launcher"; }
    fs::path live() const { return app_data() / "launcher_profiles.json"; }

    struct Out {
        int code;
        std::string out;
    };
    // Tokens go to the file backend here, so these tests do not depend on a secret service running
    // on the machine.
    Out run(const std::string& cmd, const std::string& args = "{}") {
        auto r = kit::invoke(home.path(), cmd, args, {}, {{"MORVEX_SECRET_BACKEND", "file"}});
        return {r.exit_code, r.out};
    }
    // The exit code check does not stop the test, and the output is returned either way, so the
    // caller's own comparison still runs and shows what came back.
    std::string ok(const std::string& cmd, const std::string& args = "{}") {
        auto r = run(cmd, args);
        EXPECT_EQ(r.code, 0) << cmd << " " << args << " -> " << r.out;
        return r.out;
    }
    // Error texts arrive in the same output as answers, so a failing command's message can be
    // compared like a normal result.
    std::string err(const std::string& cmd, const std::string& args = "{}") {
        auto r = run(cmd, args);
        EXPECT_NE(r.code, 0) << cmd << " " << args << " -> " << r.out;
        return r.out;
    }
    // Reading with the guard of this folder opens the protected tokens, so tests see them in plain
    // form. A document that cannot be read records a failure and yields an empty one, which keeps
    // the dereference valid.
    profiles::LauncherProfiles on_disk() {
        auto d = profiles::read_document_text(kit::read_file(live()), &profiles::token_guard(app_data()));
        EXPECT_TRUE(d) << d.error();
        return d ? *d : profiles::LauncherProfiles{};
    }
};

// Answers are compared as whole strings, so the key order and the absence of spaces are part of
// the expectation.
constexpr const char* kDefaults =
    R"({"java":{"javaPath":null,"minMemoryMb":512,"maxMemoryMb":2048,"extraJvmArgs":[]},"enableSnapshots":false,)"
    R"("keepLauncherOpen":true,"showGameLog":false,"profileSorting":"manual","language":"en-us","discordRpc":true,"showModSides":true})";

}  // namespace

TEST_F(Commands, SettingsAreReplacedWhole) {
    EXPECT_EQ(ok("cmd_get_settings"), kDefaults);
    // This sets two values that the next call leaves out. Since the final answer equals the
    // defaults apart from the language, a set starts from the defaults and does not merge with the
    // stored settings. The unfamiliar sorting value is accepted as plain text.
    ok("cmd_set_settings", R"({"settings":{"showGameLog":true,"profileSorting":"sort_weird"}})");
    EXPECT_EQ(ok("cmd_set_settings", R"({"settings":{"language":"de","colour":"red"}})"), "null");
    std::string want = kDefaults;
    // The 7 counts the quotes: five characters of en-us plus two.
    want.replace(want.find("\"en-us\""), 7, "\"de\"");
    EXPECT_EQ(ok("cmd_get_settings"), want);
    EXPECT_EQ(kit::read_file(live()).find("colour"), std::string::npos);

    // An explicit null is not treated like a missing key: a missing showGameLog takes its default,
    // a null one is refused.
    EXPECT_EQ(err("cmd_set_settings", R"({"settings":{"showGameLog":null}})"),
              "invalid args `settings` for command `cmd_set_settings`: invalid type: null, expected a boolean");
    EXPECT_EQ(err("cmd_set_settings", R"({"settings":"de"})"),
              "invalid args `settings` for command `cmd_set_settings`: invalid type: string \"de\", expected struct LauncherSettings");
    // Neither refused call may have changed the stored settings.
    EXPECT_EQ(ok("cmd_get_settings"), want);
}

TEST_F(Commands, OfflineAccountsSwitchAndRemove) {
    // With no document yet, both queries succeed with empty answers instead of failing.
    EXPECT_EQ(ok("cmd_get_all_accounts"), "[]");
    EXPECT_EQ(ok("cmd_load_saved_auth"), "null");
    EXPECT_EQ(ok("cmd_add_offline_account", R"({"username":"Notch"})"),
              R"({"username":"Notch","uuid":"b50ad385-829d-3141-a216-7e7d7539ba7f","accessToken":"0","skinUrl":""})");
    ok("cmd_add_offline_account", R"({"username":"Steve"})");
    // An offline UUID is derived from the name, so the test can compute the expected one. Steve
    // was added last and is now the loaded account, which shows that adding an account also
    // selects it.
    std::string steve = profiles::offline_uuid("Steve");
    EXPECT_EQ(ok("cmd_load_saved_auth"), R"({"username":"Steve","uuid":")" + steve + R"(","accessToken":"0","skinUrl":""})");

    EXPECT_EQ(ok("cmd_switch_account", R"({"uuid":"b50ad385-829d-3141-a216-7e7d7539ba7f"})"),
              R"({"username":"Notch","uuid":"b50ad385-829d-3141-a216-7e7d7539ba7f","accessToken":"0","skinUrl":""})");
    auto d = on_disk();
    ASSERT_TRUE(d.selectedUser);
    // The two ids differ in form: the account is the database key, the UUID without dashes, while
    // the profile keeps the dashes.
    EXPECT_EQ(d.selectedUser->account, "b5ada1cd280c868481ccb0364429d34a");
    EXPECT_EQ(d.selectedUser->profile, "b50ad385-829d-3141-a216-7e7d7539ba7f");
    EXPECT_EQ(kit::read_file(live()).find("\"accessToken\": \"0\""), std::string::npos);  // protected at rest

    EXPECT_EQ(err("cmd_switch_account", R"({"uuid":"dead-beef"})"), "Account dead-beef not found");
    // `d` was read before the failed switch, so this proves that an unknown UUID leaves the
    // selection as it was.
    EXPECT_EQ(on_disk().selectedUser, d.selectedUser);

    auto rows = lib::parse_text(ok("cmd_get_all_accounts"));
    ASSERT_TRUE(rows && rows->size() == 2);
    int selected = 0;
    // Each true adds one, so a sum of 1 means exactly one row is marked as selected.
    for (auto& r : *rows) selected += r["isSelected"].get<bool>();
    EXPECT_EQ(selected, 1);

    // Removing the selected account selects the one left; removing the last leaves no selection.
    ok("cmd_remove_account", R"({"uuid":"b50ad385-829d-3141-a216-7e7d7539ba7f"})");
    EXPECT_EQ(on_disk().selectedUser->profile, steve);
    // Removing an unknown account succeeds and changes nothing, so a repeated removal does no
    // harm.
    ok("cmd_remove_account", R"({"uuid":"unknown"})");
    EXPECT_EQ(on_disk().selectedUser->profile, steve);
    ok("cmd_clear_auth");
    EXPECT_TRUE(on_disk().authenticationDatabase.empty());
    EXPECT_FALSE(on_disk().selectedUser);
    // The empty selection is written out as null and not left out of the file.
    EXPECT_NE(kit::read_file(live()).find("\"selectedUser\": null"), std::string::npos);
    EXPECT_EQ(err("cmd_add_offline_account", "{}"),
              "invalid args `username` for command `cmd_add_offline_account`: command cmd_add_offline_account missing required key username");
}

TEST_F(Commands, Groups) {
    // An instance to put into groups, as instance management would have stored it.
    auto doc = profiles::default_launcher_profiles();
    records::Instance inst;
    inst.id = "i1";
    inst.name = "One";
    inst.minecraftVersion = "1.21.1";
    doc.profiles["i1"] = profiles::profile_from_instance(inst);
    // The same instance serves for both entries. A profile is addressed by its key in the map, so
    // "i2" is a separate instance to the commands although `inst.id` is "i1".
    doc.profiles["i2"] = profiles::profile_from_instance(inst);
    fs::create_directories(app_data());
    // The document holds no accounts, so it can be written without a token guard.
    kit::write_file(live(), *profiles::document_file_text(doc, nullptr));

    // The steps share one document and depend on their order: `answer` is what the command returns
    // and `groups` is the full list after it. Creating trims the name and ignores case when
    // looking for a clash, so "modded" collides with "Modded". Assigning matches exact case and
    // adds a group that is not there, so "vanilla" ends up beside "Vanilla". Deleting also needs
    // the exact case, and deleting an absent group still succeeds.
    struct Step {
        std::string cmd, args, answer, groups;
    } steps[] = {
        {"cmd_create_instance_group", R"({"name":"  Modded  "})", "null", R"(["Modded"])"},
        {"cmd_create_instance_group", R"({"name":"modded"})", "A folder with this name already exists", R"(["Modded"])"},
        {"cmd_create_instance_group", R"({"name":" \t "})", "Folder name cannot be empty", R"(["Modded"])"},
        {"cmd_create_instance_group", R"({"name":"Vanilla"})", "null", R"(["Modded","Vanilla"])"},
        {"cmd_set_instance_group", R"({"instanceId":"i1","group":"Modded"})", "null", R"(["Modded","Vanilla"])"},
        {"cmd_set_instance_group", R"({"instanceId":"i2","group":"Modded"})", "null", R"(["Modded","Vanilla"])"},
        {"cmd_rename_instance_group", R"({"oldName":"Modded","newName":"MODDED"})", "null", R"(["MODDED","Vanilla"])"},
        {"cmd_rename_instance_group", R"({"oldName":"MODDED","newName":"vanilla"})", "A folder with this name already exists",
         R"(["MODDED","Vanilla"])"},
        {"cmd_rename_instance_group", R"({"oldName":"Nope","newName":"vanilla"})", "A folder with this name already exists",
         R"(["MODDED","Vanilla"])"},
        {"cmd_rename_instance_group", R"({"oldName":"Nope","newName":"Other"})", "Folder not found", R"(["MODDED","Vanilla"])"},
        {"cmd_rename_instance_group", R"({"oldName":"MODDED","newName":"  "})", "Folder name cannot be empty", R"(["MODDED","Vanilla"])"},
        {"cmd_set_instance_group", R"({"instanceId":"missing","group":"Fresh"})", "Instance missing not found", R"(["MODDED","Vanilla"])"},
        {"cmd_set_instance_group", R"({"instanceId":"i1","group":"vanilla"})", "null", R"(["MODDED","Vanilla","vanilla"])"},
        {"cmd_set_instance_group", R"({"instanceId":"i1","group":null})", "null", R"(["MODDED","Vanilla","vanilla"])"},
        {"cmd_delete_instance_group", R"({"name":"modded"})", "null", R"(["MODDED","Vanilla","vanilla"])"},
        {"cmd_delete_instance_group", R"({"name":"MODDED"})", "null", R"(["Vanilla","vanilla"])"},
        {"cmd_delete_instance_group", R"({"name":"MODDED"})", "null", R"(["Vanilla","vanilla"])"},
    };
    // run() is used because some steps are meant to fail. The list is read after each one, so a
    // refused step that changed the groups anyway would show. Renaming "Nope" to "vanilla" reports
    // the clash and not the missing folder, so the new name is checked first. An assignment to a
    // missing instance must not leave the group "Fresh" behind.
    for (auto& s : steps) {
        SCOPED_TRACE(s.cmd + " " + s.args);
        EXPECT_EQ(run(s.cmd, s.args).out, s.answer);
        EXPECT_EQ(ok("cmd_list_instance_groups"), s.groups);
    }
    auto d = on_disk();
    // i1 lost its group through the explicit null. i2 was put into "Modded" and freed by deleting
    // "MODDED", so the rename must have updated its membership as well.
    EXPECT_FALSE(d.profiles.at("i1").morvex.group);
    EXPECT_FALSE(d.profiles.at("i2").morvex.group);  // ungrouped by the delete, still there
    EXPECT_EQ(d.profiles.size(), 2u);
}

TEST_F(Commands, UnknownKeysAreDroppedAtTheNextSave) {
    fs::create_directories(app_data());
    // One unknown key sits at the top level and one inside the settings, next to a known key that
    // has to survive.
    kit::write_file(live(), R"({"futureKey":{"a":[1,2]},"settings":{"language":"fr","later":true},"instanceGroups":["A"]})");
    EXPECT_EQ(ok("cmd_list_instance_groups"), R"(["A"])");
    // Creating a group saves the document, and that save rewrites the file without the unknown
    // keys.
    ok("cmd_create_instance_group", R"({"name":"B"})");
    std::string text = kit::read_file(live());
    EXPECT_EQ(text.find("futureKey"), std::string::npos);
    EXPECT_EQ(text.find("later"), std::string::npos);
    EXPECT_NE(text.find("\"language\": \"fr\""), std::string::npos);
}

TEST_F(Commands, BlockedSavesLeaveBothFilesAlone) {
    fs::create_directories(app_data());
    kit::write_file(live(), "{corrupt");
    // The backup has to be unreadable too, so that neither file offers a document to load.
    kit::write_file(app_data() / "launcher_profiles.json.bak", "[also corrupt");
    EXPECT_EQ(ok("cmd_profiles_save_blocked"), "true");
    // While saving is blocked, commands still answer as if they had worked, and the file checks
    // below show that nothing was written.
    EXPECT_EQ(ok("cmd_create_instance_group", R"({"name":"Lost"})"), "null");
    // Position 1 is right behind the opening brace, so this checks that an account came back and
    // not an error text.
    EXPECT_EQ(ok("cmd_add_offline_account", R"({"username":"Alex"})").find("\"username\":\"Alex\""), 1u);
    EXPECT_EQ(kit::read_file(live()), "{corrupt");
    EXPECT_EQ(kit::read_file(app_data() / "launcher_profiles.json.bak"), "[also corrupt");
    EXPECT_FALSE(fs::exists(app_data() / "launcher_profiles.json.tmp"));

    kit::write_file(live(), "{}");
    // A readable main file is enough to lift the block, although the backup is still corrupt.
    EXPECT_EQ(ok("cmd_profiles_save_blocked"), "false");
}

TEST_F(Commands, TokensUseTheKeyFileWhenNoSecretServiceAnswers) {
    // A session bus address that leads nowhere: the key file takes over without a wait.
    auto start = std::chrono::steady_clock::now();
    // This calls the kit directly because run() would force the file backend. The empty value
    // leaves the choice of backend to the program.
    auto r = kit::invoke(home.path(), "cmd_add_offline_account", R"({"username":"Notch"})", {},
                         {{"MORVEX_SECRET_BACKEND", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The bound turns a wait on the dead bus address into a failure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kit::hang_bound());
    EXPECT_TRUE(fs::exists(app_data() / "token.key"));
    EXPECT_EQ(on_disk().authenticationDatabase.at("b5ada1cd280c868481ccb0364429d34a").accessToken, "0");
}
