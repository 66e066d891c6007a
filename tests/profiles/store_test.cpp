// Loading, saving, recovery, the first-start import and crash safety of launcher_profiles.json.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

using namespace profiles;
namespace fs = std::filesystem;

namespace {

const bool kFileBackend = [] {
    ::setenv("MORVEX_SECRET_BACKEND", "file", 1);
    return true;
}();

// Each test gets its own app folder and writes the live file and its backup by hand before
// loading, to set up the state a start would find.
struct Store : ::testing::Test {
    kit::TestApp t;
    fs::path dir;
    fs::path live, bak;
    void SetUp() override {
        // The block is shared by the whole process: a test that ends with saves blocked would
        // otherwise turn the saves of the next one into silent skips.
        reset_save_blocked_for_tests();
        dir = t.app.app_data_dir();
        // Tests write files here before the first load or save, so the folder must exist already.
        fs::create_directories(dir);
        live = dir / "launcher_profiles.json";
        bak = dir / "launcher_profiles.json.bak";
    }
    void TearDown() override { reset_save_blocked_for_tests(); }

    // The group name marks where a document came from: after a load, instanceGroups tells whether
    // the live file or the backup was used. No token guard is needed, as these documents hold no
    // accounts.
    std::string doc_with_group(const std::string& group) {
        auto d = default_launcher_profiles();
        d.instanceGroups = {group};
        return *document_file_text(d, nullptr);
    }
    // Captures stderr around the load so that tests can compare the exact message, or its absence.
    // GoogleTest allows one stderr capture at a time, so don't call this while another is open.
    LauncherProfiles load(std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        auto d = load_profiles(t.app);
        std::string e = ::testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return d;
    }
    // Temporary files left in the folder.
    int partials() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with(paths::kPartialPrefix);
        return n;
    }
    static unsigned mode(const fs::path& p) {
        struct stat st;
        // A missing file gives 0, which fails a comparison with 0600 instead of passing unnoticed.
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
};

constexpr const char* kRecovered = "[profiles] launcher_profiles.json was corrupt — recovered from backup\n";
constexpr const char* kBlocked =
    "[profiles] could not load launcher_profiles.json — preserving file and blocking saves this session\n";

}  // namespace

TEST_F(Store, CorruptLiveFileRecoversFromBackup) {
    // In order: broken JSON, an empty file, white space alone, a byte order mark before valid
    // JSON, and valid JSON followed by more text. Each one counts as corrupt, so an empty file is
    // not taken for a fresh start.
    const char* corrupt[] = {"{broken", "", " \n\t", "\xEF\xBB\xBF{}", "{} trailing"};
    for (const char* bad : corrupt) {
        SCOPED_TRACE(bad);
        kit::write_file(live, bad);
        kit::write_file(bak, doc_with_group("FromBackup"));
        std::string err;
        auto d = load(&err);
        EXPECT_EQ(err, kRecovered);
        EXPECT_EQ(d.instanceGroups, std::vector<std::string>{"FromBackup"});
        EXPECT_FALSE(save_blocked());
        // Saved at once: the live file holds the backup's document, the backup the corrupt text.
        EXPECT_EQ(kit::read_file(bak), bad);
        auto now = read_document_text(kit::read_file(live), nullptr);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->instanceGroups, d.instanceGroups);
    }
}

TEST_F(Store, BothCorruptBlocksSavesAndTouchesNothing) {
    kit::write_file(live, "{\"profiles\":");
    kit::write_file(bak, "also broken");
    std::string err;
    auto d = load(&err);
    EXPECT_EQ(err, kBlocked);
    EXPECT_TRUE(save_blocked());
    EXPECT_TRUE(d.profiles.empty());
    // Makes the document differ from both files, so a save that did go through would show up in
    // the comparisons below. The skipped save still returns success, and callers can't tell it
    // from a real one by the result.
    d.instanceGroups.push_back("x");
    EXPECT_TRUE(save_profiles(t.app, d));  // the silent skip
    EXPECT_EQ(kit::read_file(live), "{\"profiles\":");
    EXPECT_EQ(kit::read_file(bak), "also broken");
    EXPECT_EQ(partials(), 0);
}

TEST_F(Store, UnreadableTextIsRetriedFiveTimesAndSkipsTheBackup) {
    // The bytes ff fe are not valid UTF-8. Such text counts as unreadable rather than corrupt, so
    // the load retries and then blocks saves, leaving even a good backup unused.
    kit::write_file(live, "{\"clientToken\":\"\xff\xfe\"}");
    kit::write_file(bak, doc_with_group("FromBackup"));
    auto start = std::chrono::steady_clock::now();
    std::string err;
    auto d = load(&err);
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound proves that the load really waited between its tries; the upper one only
    // catches a hang.
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, kit::hang_bound());
    EXPECT_EQ(err, kBlocked);
    EXPECT_TRUE(d.instanceGroups.empty());
    EXPECT_TRUE(save_blocked());
}

TEST_F(Store, GoodFileLoadsWithoutWriting) {
    std::string text = doc_with_group("G");
    kit::write_file(live, text);
    std::string err;
    auto d = load(&err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(d.instanceGroups, std::vector<std::string>{"G"});
    // A save over an existing live file creates a backup, so its absence shows that loading alone
    // saved nothing.
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_EQ(kit::read_file(live), text);
}

TEST_F(Store, SaveWritesBackupAndPrivateFiles) {
    auto d = default_launcher_profiles();
    d.authenticationDatabase["k"] = AccountEntry{"clear-access", "u", {}, "clear-refresh"};
    ASSERT_TRUE(save_profiles(t.app, d));
    EXPECT_FALSE(fs::exists(bak));  // nothing to back up on the first save
    std::string first = kit::read_file(live);
    // Both tokens start with "clear-", so one search covers the access and the refresh token.
    EXPECT_EQ(first.find("clear-"), std::string::npos);
    d.instanceGroups.push_back("second");
    ASSERT_TRUE(save_profiles(t.app, d));
    // The backup is the previous live file byte for byte, which holds here because the second save
    // drops no secret.
    EXPECT_EQ(kit::read_file(bak), first);
    EXPECT_EQ(partials(), 0);
    for (const auto& p : {live, bak, dir / "token.key"}) EXPECT_EQ(mode(p), 0600u) << p;
}

// A change that drops a secret (sign-out, a refreshed token) must not leave it in the backup,
// where a damaged live file would bring it back at the next start.
TEST_F(Store, DroppedSecretsLeaveNoCopyInTheBackup) {
    struct Row {
        const char* name;
        bool remove;
    } rows[] = {{"remove account", true}, {"token refresh", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both files go, so the second row starts from a default document and not from what the
        // first row left behind.
        fs::remove(live);
        fs::remove(bak);
        t.app.manage(std::make_shared<ProfilesState>(load_profiles(t.app)));
        {
            auto doc = t.app.state<ProfilesState>().lock();
            doc->authenticationDatabase["gone"] = AccountEntry{"old-access", "Gone", {{"gone", "Gone"}}, "old-refresh"};
            doc->authenticationDatabase["kept"] = AccountEntry{"kept-access", "Kept", {{"kept-1", "Kept"}}, "kept-refresh"};
            doc->selectedUser = SelectedUser{"gone", "gone"};
            ASSERT_TRUE(doc.save(t.app));
            // The second save moves a document with the old secrets into the backup; after one
            // save there would be no backup to check.
            doc->instanceGroups = {"second save"};
            ASSERT_TRUE(doc.save(t.app));
        }
        // The sealed forms of the old secrets as the file holds them.
        auto stored = lib::parse_text(kit::read_file(live));
        ASSERT_TRUE(stored);
        const auto& gone = (*stored)["authenticationDatabase"]["gone"];
        // Secrets are stored sealed, so searching the backup for "old-access" would prove nothing.
        // The sealed strings are copied here, before the live file changes.
        const std::string sealed[] = {gone["accessToken"].get<std::string>(), gone["refreshToken"].get<std::string>()};
        // Checks the starting point: the backup does hold the old secret. It also relies on an
        // unchanged token keeping its sealed text from one save to the next, since the string
        // comes from the second save and the backup from the first.
        ASSERT_NE(kit::read_file(bak).find(sealed[0]), std::string::npos);

        if (row.remove) {
            ASSERT_TRUE(remove_account(t.app, "gone"));
        } else {
            auto doc = t.app.state<ProfilesState>().lock();
            doc->authenticationDatabase["gone"].accessToken = "new-access";
            doc->authenticationDatabase["gone"].refreshToken = "new-refresh";
            ASSERT_TRUE(doc.save(t.app));
        }
        // One save must be enough to clear the old secrets from the backup, not a second one that
        // would push them out.
        for (const auto& s : sealed) EXPECT_EQ(kit::read_file(bak).find(s), std::string::npos) << "backup keeps " << s;

        // Damaging the live file forces the load to use the backup, so the values checked below
        // are the backup's. It must be current, with the new tokens or without the removed
        // account, and not merely stripped of the old secrets.
        kit::write_file(live, "{damaged");
        auto d = load();
        EXPECT_EQ(d.instanceGroups, std::vector<std::string>{"second save"});
        ASSERT_EQ(d.authenticationDatabase.count("kept"), 1u);
        EXPECT_EQ(d.authenticationDatabase["kept"].accessToken, "kept-access");
        if (row.remove) {
            EXPECT_EQ(d.authenticationDatabase.count("gone"), 0u);
            // The removed account was the selected one, so the backup must also carry the
            // selection that replaced it.
            EXPECT_EQ(d.selectedUser ? d.selectedUser->account : "", "kept");
        } else {
            EXPECT_EQ(d.authenticationDatabase["gone"].accessToken, "new-access");
            EXPECT_EQ(d.authenticationDatabase["gone"].refreshToken, "new-refresh");
        }
    }
}

TEST_F(Store, FailedSaveIsReportedAndKeptForTheNextSave) {
    kit::write_file(live, doc_with_group("old"));
    std::string before = kit::read_file(live);
    // Held in an optional so that the fault can be lifted in the middle of the test with reset().
    // Until then writes for this file fail with ENOSPC, through both failing saves.
    std::optional<lib::fsfault::Scoped> full_disk;
    full_disk.emplace(lib::fsfault::Op::write, "launcher_profiles.json", ENOSPC, -1);
    auto d = default_launcher_profiles();
    d.instanceGroups = {"new"};
    ::testing::internal::CaptureStderr();
    auto s = save_profiles(t.app, d);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Could not save launcher_profiles.json: ")) << s.error();
    EXPECT_TRUE(err.starts_with("[profiles] save failed: ")) << err;
    EXPECT_NE(s.error().find("No space left on device"), std::string::npos) << s.error();
    // The failed write must not touch the old document: the live file still has its former bytes.
    EXPECT_EQ(kit::read_file(live), before);

    // Through the state: the change stays in memory and reaches the file with the next save.
    t.app.manage(std::make_shared<ProfilesState>(load_profiles(t.app)));
    ::testing::internal::CaptureStderr();
    auto c = create_instance_group(t.app, "Kept");
    ::testing::internal::GetCapturedStderr();
    // The call reports the failed save, but the group stays in memory. The caller sees an error
    // and the list still shows "Kept".
    EXPECT_FALSE(c);
    EXPECT_EQ(list_instance_groups(t.app), (std::vector<std::string>{"old", "Kept"}));
    full_disk.reset();
    ASSERT_TRUE(create_instance_group(t.app, "Then"));
    auto on_disk = read_document_text(kit::read_file(live), nullptr);
    // "Kept" reaches the disk along with "Then", because a save writes the whole document in
    // memory and not just the latest change.
    EXPECT_EQ(on_disk->instanceGroups, (std::vector<std::string>{"old", "Kept", "Then"}));
}

// There is no live file here, which is what makes this a first start. The stale backup must
// neither be loaded in its place nor stop the import.
TEST_F(Store, FirstStartImportsLegacyFiles) {
    kit::write_file(dir / "auth.json",
                    R"({"uuid":"069a79f4-44e9-4726-a5be-fca90e38aaf5","username":"Notch","access_token":"legacy-access",)"
                    R"("refresh_token":"legacy-refresh","skin_url":"http://skin","other":1})");
    kit::write_file(dir / "java_settings.json", R"({"javaPath":"/j","minMemoryMb":1,"maxMemoryMb":2,"extraJvmArgs":["-X"]})");
    kit::write_file(bak, "stale backup");
    fs::path instances = paths::data_dir(t.app) / "instances";
    // The creation time has an offset of two hours, and the import converts it to UTC:
    // 10:00:00+02:00 becomes 08:00:00+00:00.
    kit::write_file(instances / "good" / "instance.json",
                    R"({"id":"good","name":"G","minecraftVersion":"1.20.1","loader":"forge","createdAt":"2024-05-01T10:00:00+02:00",)"
                    R"("playTimeSeconds":7,"mods":[],"group":"Old"})");
    // This id would lead out of the instances folder if used as a path, so the instance is
    // skipped. The message names the folder, "evil", and not the id.
    kit::write_file(instances / "evil" / "instance.json",
                    R"({"id":"../../escape","name":"E","minecraftVersion":"1","loader":"vanilla","createdAt":"2024-05-01T10:00:00Z","playTimeSeconds":0,"mods":[]})");
    // Valid JSON without the other fields: it yields no profile, but its file is still moved aside
    // like the rest.
    kit::write_file(instances / "broken" / "instance.json", R"({"id":"broken"})");

    std::string err;
    auto d = load(&err);
    EXPECT_NE(err.find("[profiles] skipped legacy instance evil"), std::string::npos) << err;
    ASSERT_EQ(d.profiles.size(), 1u);
    const auto& p = d.profiles.at("good");
    EXPECT_EQ(p.created, "2024-05-01T08:00:00+00:00");
    EXPECT_EQ(p.morvex.loader, ModLoader::Forge);
    EXPECT_EQ(p.morvex.group, "Old");
    EXPECT_EQ(d.settings.java.javaPath, "/j");

    // The account key is the uuid without its dashes, while the profile inside keeps them, and so
    // does the selection.
    const auto& acc = d.authenticationDatabase.at("069a79f444e94726a5befca90e38aaf5");
    EXPECT_EQ(acc.accessToken, "legacy-access");
    EXPECT_EQ(acc.profiles.at("069a79f4-44e9-4726-a5be-fca90e38aaf5"), "Notch");
    ASSERT_TRUE(d.selectedUser);
    EXPECT_EQ(d.selectedUser->profile, "069a79f4-44e9-4726-a5be-fca90e38aaf5");

    // Imported files are renamed to .bak, including those that were skipped, so they no longer
    // stand under the names the import reads.
    for (const char* gone : {"auth.json", "java_settings.json"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    for (const char* sub : {"good", "evil", "broken"}) {
        EXPECT_FALSE(fs::exists(instances / sub / "instance.json"));
        EXPECT_TRUE(fs::exists(instances / sub / "instance.json.bak"));
    }
    // The tokens now live protected in the document only.
    std::string auth_bak = kit::read_file(dir / "auth.json.bak");
    // The renamed auth file is not a plain copy: the tokens are taken out while other fields such
    // as the username stay.
    EXPECT_EQ(auth_bak.find("legacy-"), std::string::npos) << auth_bak;
    EXPECT_NE(auth_bak.find("Notch"), std::string::npos);
    EXPECT_EQ(mode(dir / "auth.json.bak"), 0600u);
    EXPECT_EQ(kit::read_file(live).find("legacy-"), std::string::npos);
    EXPECT_EQ(kit::read_file(bak), "stale backup");  // the first save found no live file
}

TEST_F(Store, LegacyAuthWithoutUuidAddsNoAccount) {
    // No uuid, an empty one, one of the wrong type, and text that is not JSON. None gives a usable
    // account key, so no account or selection is made, yet the file is still moved aside.
    for (const char* auth : {R"({"username":"x"})", R"({"uuid":""})", R"({"uuid":5})", "not json"}) {
        SCOPED_TRACE(auth);
        // A live file left by the previous row would make this an ordinary load instead of a first
        // start.
        fs::remove(live);
        kit::write_file(dir / "auth.json", auth);
        auto d = load();
        EXPECT_TRUE(d.authenticationDatabase.empty());
        EXPECT_FALSE(d.selectedUser);
        EXPECT_TRUE(fs::exists(dir / "auth.json.bak"));
    }
}

TEST_F(Store, LegacyModListsBecomeSidecars) {
    fs::path mods = paths::instance_game_dir(t.app, "inst") / "mods";
    kit::write_file(mods / "here.jar", "x");
    // The file really exists, so its entry can only be refused for its path and not because the
    // jar is missing.
    kit::write_file(mods.parent_path() / "outside.jar", "x");
    std::string text = R"({"profiles":{"inst":{"name":"I","created":"c","lastVersionId":"v","morvex":{"mods":[
        {"projectId":"p","versionId":"v","name":"Here","filename":"here.jar","modrinth":true},
        {"projectId":"p","versionId":"v","name":"Gone","filename":"gone.jar","modrinth":true},
        {"projectId":"p","versionId":"v","name":"Out","filename":"../outside.jar","modrinth":true}]}}}})";
    kit::write_file(live, text);
    std::string err;
    auto d = load(&err);
    // Only a listed mod whose jar is in the mods folder gets a sidecar; "gone.jar" has no file and
    // is dropped.
    EXPECT_TRUE(fs::exists(mods / ".meta" / "here.jar.json"));
    EXPECT_FALSE(fs::exists(mods / ".meta" / "gone.jar.json"));
    EXPECT_FALSE(fs::exists(mods.parent_path() / "outside.jar.json"));
    // Joining "../outside.jar" to the .meta folder unchecked would put the sidecar here, in the
    // mods folder itself. The check above covers the folder one level further up.
    EXPECT_FALSE(fs::exists(mods / ".meta" / ".." / "outside.jar.json"));
    EXPECT_NE(err.find("../outside.jar"), std::string::npos);
    EXPECT_EQ(kit::read_file(live), text);  // the document itself is unchanged until the next save
    ASSERT_TRUE(save_profiles(t.app, d));
    // Once the sidecars exist, the next save leaves the old list out of the document.
    EXPECT_EQ(kit::read_file(live).find("\"mods\""), std::string::npos);
}

// A save killed at any moment leaves a live file and a backup that load; anything else it leaves
// is a partial file that the next start recognises as a leftover.
TEST_F(Store, KillDuringSaveNeverLeavesAnUnloadableDocument) {
    auto d = default_launcher_profiles();
    // Few profiles with long notes: most of a save is spent writing, where a kill hurts most.
    for (int i = 0; i < 60; ++i) {
        Instance inst;
        inst.id = "instance-" + std::to_string(i);
        inst.name = std::string(40, 'n');
        // Sixty profiles with 30,000 characters each make about 1.8 MB per save.
        inst.notes = std::string(30000, 'x');
        inst.minecraftVersion = "1.20.1";
        d.profiles[inst.id] = profile_from_instance(inst);
    }
    d.authenticationDatabase["k"] = AccountEntry{"tok", "u"};
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(save_profiles(t.app, d));
    // Kill moments spread over about three saves.
    auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() + 1;
    // The fixed seed repeats the same draws in each run, but the kill moments still differ,
    // because they are scaled by the measured save time.
    std::mt19937 rng(1234);
    int cut_short = 0;  // rounds killed between writing the temporary file and the rename
    ASSERT_TRUE(save_profiles(t.app, d));  // a backup exists from here on
    for (int round = 0; round < 60; ++round) {
        // The child works on its own copy of the document and saves in an endless loop, so it
        // never returns into the test framework and ends only by SIGKILL.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (std::uint64_t n = 0;; ++n) {
                // A new number in each pass makes each saved document differ from the one before.
                d.profiles.begin()->second.morvex.playTimeSeconds = n;
                (void)save_profiles(t.app, d);
            }
        }
        // If one save took 20,000 microseconds, the delay falls between 0 and 59,999, so the kill
        // can hit the first save or a later one, at any stage.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (3 * one_save)));
        ::kill(pid, SIGKILL);
        // The parent waits for the child to be gone before it reads, so nothing changes the files
        // during the checks. It also keeps dead children from piling up over the rounds.
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto text = kit::read_file(live);
        auto doc = read_document_text(text, &token_guard(dir));
        ASSERT_TRUE(doc) << "round " << round << ": " << doc.error();
        // Parsing is not enough: the full count and the opened token show that the document is
        // whole and still matches its key.
        EXPECT_EQ(doc->profiles.size(), 60u);
        EXPECT_EQ(doc->authenticationDatabase.at("k").accessToken, "tok");
        // The backup must load as well, since a kill can also fall while it is being replaced.
        auto backup = read_document_text(kit::read_file(bak), &token_guard(dir));
        ASSERT_TRUE(backup) << "round " << round << ": backup " << backup.error();
        EXPECT_EQ(backup->profiles.size(), 60u);
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (name.starts_with(paths::kPartialPrefix)) {
                ++cut_short;
                // Removed at once so that a leftover is counted in its own round only.
                fs::remove(e.path());
            } else {
                // The complete list of names a killed save may leave besides partial files; a new
                // helper file written by the save has to be added here.
                EXPECT_TRUE(name == "launcher_profiles.json" || name == "launcher_profiles.json.bak" ||
                            name == "launcher_profiles.json.lock" || name == "token.key")
                    << name;
            }
        }
    }
    // Printed and not asserted, because how many kills land in that window depends on the
    // machine's speed.
    std::printf("killed with a partial file left behind in %d of 60 rounds\n", cut_short);
}

TEST_F(Store, UnreadableLegacyJavaSettingsKeepTheDefaults) {
    // An object that lacks fields, an array in place of an object, and cut-off JSON.
    for (const char* java : {R"({"minMemoryMb":1,"maxMemoryMb":2})", "[null,1]", "{"}) {
        SCOPED_TRACE(java);
        fs::remove(live);
        kit::write_file(dir / "java_settings.json", java);
        auto d = load();
        // It is all or nothing: the 1 and 2 from the first row are not merged into the defaults.
        EXPECT_EQ(d.settings.java, JavaSettings::defaults());
        EXPECT_FALSE(fs::exists(dir / "java_settings.json"));
        // The rejected text is kept unchanged under the .bak name, so the user's old settings are
        // not lost.
        EXPECT_EQ(kit::read_file(dir / "java_settings.json.bak"), java);
    }
}

TEST_F(Store, GameLauncherDocumentWithInstallerProfilesLoadsAndSaves) {
    // The fixture is copied into the app folder, so the save below rewrites the copy and leaves
    // the source tree alone.
    kit::write_file(live, kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/profiles/installer-profiles.json"));
    std::string err;
    auto d = load(&err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(d.profiles.size(), 6u);
    ASSERT_TRUE(save_profiles(t.app, d));
    auto saved = read_document_text(kit::read_file(live), &token_guard(dir));
    ASSERT_TRUE(saved) << saved.error();
    // Compares whole profiles and not just their number, so a field changed on the way through
    // save and load fails here.
    EXPECT_EQ(saved->profiles, d.profiles);
}
