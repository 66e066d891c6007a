/*
 * Moves the launcher's data folder between real temporary directories and checks refusals,
 * renames, copies across volumes, rollback, recording of the new folder and a retry after a kill.
 * Most tests seed the default folder, call storage::set_data_dir, and then compare the result with
 * the files in both folders, storage.json and what paths::data_dir reports. Failures are injected
 * by operation and path through lib::fsfault. Armed faults outlive the statement that arms them,
 * so a guard object clears them when a test ends; the killed-copy test arms its fault in a forked
 * child instead.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>

#include "fixture.hpp"
#include "lib/fsfault.hpp"
#include "paths/journal.hpp"
#include "paths/maintenance.hpp"
#include "storage/storage.hpp"

namespace fs = std::filesystem;
using fixture::Env;

namespace {

// The destructor clears the armed faults even when an ASSERT leaves the test early, so none can
// leak into the next test in the same process. Tests declare it after Env, which means it is
// destroyed first and Env is taken down with no faults armed.
struct Faults {
    ~Faults() { lib::fsfault::disarm_all(); }
    // Tests pass whole paths as well as fragments such as libraries/b/b.jar or morvex-journal-,
    // which helps where the full name isn't known beforehand. err is the errno value the operation
    // should fail with; 0 lets it go through.
    void arm(lib::fsfault::Op op, const fs::path& p, int err) { lib::fsfault::arm(op, p.native(), err); }
};

// instances (with one instance), versions and libraries; no natives, no temp.
void seed(const fs::path& data) {
    fixture::text(data / "instances" / "abc" / "minecraft" / "options.txt", "fov:90");
    fixture::text(data / "versions" / "1.20.1" / "1.20.1.json", "{}");
    // The jars have different sizes (300, 40 and 50 bytes), so expect_seeded can tell a swapped or
    // truncated one by its size alone.
    fixture::file(data / "versions" / "1.20.1" / "1.20.1.jar", 300);
    fixture::file(data / "libraries" / "a" / "a.jar", 40);
    fixture::file(data / "libraries" / "b" / "b.jar", 50);
}

// Called on whichever folder should hold the data: the target after a successful move, the old
// folder after a refusal or a rollback.
void expect_seeded(const fs::path& data) {
    EXPECT_EQ(kit::read_file(data / "instances" / "abc" / "minecraft" / "options.txt"), "fov:90");
    EXPECT_EQ(fs::file_size(data / "versions" / "1.20.1" / "1.20.1.jar"), 300u);
    EXPECT_EQ(fs::file_size(data / "libraries" / "a" / "a.jar"), 40u);
    EXPECT_EQ(fs::file_size(data / "libraries" / "b" / "b.jar"), 50u);
}

// Lists direct children only. Sorting is needed because directory_iterator yields entries in no
// fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Read from the application folder and not from e.data(): the record that says where the data
// lives stays put when the data moves.
std::string storage_json(const Env& e) { return kit::read_file(e.app_data() / "storage.json"); }

}  // namespace

TEST(SetDataDir, NullPathOnDefaultFolderChangesNothing) {
    Env e;
    seed(e.data());
    // A null path asks for the default folder. That is already the current one here, so the call
    // answers with it and writes no storage.json.
    auto r = storage::set_data_dir(e.app, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, e.app_data().string());
    EXPECT_FALSE(fs::exists(e.app_data() / "storage.json"));
    expect_seeded(e.app_data());
}

TEST(SetDataDir, RefusalsLeaveBothFoldersAlone) {
    struct Case {
        std::string name;
        // Runs on the seeded environment, sets up the state that must be refused and returns the
        // path to ask for.
        std::function<std::optional<std::string>(Env&)> prepare;
        std::string want;
    } cases[] = {
        {"game running",
         [](Env& e) {
             e.games->set_running("abc", 42);
             return std::optional<std::string>((e.root() / "new").string());
         },
         "Stop all running instances before moving the data folder."},
        {"game preparing",
         [](Env& e) {
             e.games->add_preparing("abc", std::make_shared<activity::LaunchHandle>());
             return std::optional<std::string>((e.root() / "new").string());
         },
         "Stop all running instances before moving the data folder."},
        {"relative path", [](Env&) { return std::optional<std::string>("Games/Data"); }, "Choose a full folder path."},
        {"inside instances",
         [](Env& e) { return std::optional<std::string>((e.data() / "instances" / "abc" / "deeper").string()); },
         "The new folder can't be inside the current data folder's contents."},
        {"new folders inside instances",
         [](Env& e) { return std::optional<std::string>((e.data() / "instances" / "x" / "deeper").string()); },
         "The new folder can't be inside the current data folder's contents."},
        {"new folder under a link into versions",
         [](Env& e) {
             // The link lies outside the data folder, so comparing path text would not notice the
             // nesting. v/new/deeper doesn't exist yet; it takes resolving the existing part, v,
             // to find that the new folder would end up inside versions.
             fs::create_directory_symlink(e.data() / "versions", e.root() / "v");
             return std::optional<std::string>((e.root() / "v" / "new" / "deeper").string());
         },
         "The new folder can't be inside the current data folder's contents."},
        {"target holds data",
         [](Env& e) {
             // One file below versions is enough for a refusal, and the message names that entry.
             // An empty versions folder is accepted, as the rename test shows.
             fixture::text(e.root() / "new" / "versions" / "1.19" / "1.19.json", "{}");
             return std::optional<std::string>((e.root() / "new").string());
         },
         "The chosen folder already contains Morvex data (versions). Pick an empty folder."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh environment, so a running game or a leftover link can't cause the
        // refusal expected of the next one.
        Env e;
        seed(e.data());
        auto path = c.prepare(e);
        auto r = storage::set_data_dir(e.app, path);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.want);
        expect_seeded(e.app_data());
        EXPECT_EQ(e.data(), e.app_data());
        EXPECT_FALSE(fs::exists(e.app_data() / "storage.json"));
        // A relative path would be created below the working directory of the test process, so
        // that is where this looks.
        EXPECT_FALSE(fs::exists("Games"));
        EXPECT_FALSE(fs::exists(e.root() / "new" / "instances"));
        // No folder the refused move made is left: the storage report would list it.
        EXPECT_EQ(names_in(e.data() / "instances"), std::vector<std::string>{"abc"});
        // With the link case, v/new/deeper would show up here as new. The case below abc would add
        // deeper beside minecraft in the next check.
        EXPECT_EQ(names_in(e.data() / "versions"), std::vector<std::string>{"1.20.1"});
        EXPECT_EQ(names_in(e.data() / "instances" / "abc"), std::vector<std::string>{"minecraft"});
    }
}

TEST(SetDataDir, MovesByRenameAndRecordsTheFolder) {
    Env e;
    seed(e.data());
    fs::path target = e.root() / "disk" / "Morvex";
    fs::create_directories(target / "versions");  // an empty entry folder does not stop the move
    fixture::text(target / "unrelated.txt", "keep");

    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, target.string());
    expect_seeded(target);
    EXPECT_EQ(kit::read_file(target / "unrelated.txt"), "keep");
    // Covers every entry name the storage code knows, not just the three that were seeded.
    for (auto entry : storage::kEntries) EXPECT_FALSE(fs::exists(e.app_data() / std::string(entry))) << entry;
    // Entries the old folder did not have are not created.
    EXPECT_FALSE(fs::exists(target / "natives"));
    EXPECT_FALSE(fs::exists(target / "temp"));
    // The probe file that tests whether the target is writable must be gone again after the move.
    EXPECT_FALSE(fs::exists(target / ".morvex-write-test"));
    // Compares the exact text, including the two-space indent and the absence of a final newline.
    EXPECT_EQ(storage_json(e), "{\n  \"dataDir\": \"" + target.string() + "\"\n}");
    EXPECT_EQ(paths::data_dir(e.app), target);
    // Progress is reported for copied files; a move made by renames alone sends no events.
    EXPECT_TRUE(e.t.events->named("storage:progress").empty());
}

TEST(SetDataDir, FolderBesideTheEntriesIsAccepted) {
    Env e;
    seed(e.data());
    // The target is inside the data folder but not inside any entry that moves. No entry would be
    // moved into itself, so this is allowed, unlike a target below instances or versions.
    fs::path target = e.data() / "elsewhere";
    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    expect_seeded(target);
}

TEST(SetDataDir, NullPathMovesBackToTheDefault) {
    Env e;
    seed(e.data());
    fs::path target = e.root() / "custom";
    ASSERT_TRUE(storage::set_data_dir(e.app, target.string()).has_value());
    auto r = storage::set_data_dir(e.app, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, e.app_data().string());
    expect_seeded(e.app_data());
    EXPECT_FALSE(fs::exists(target / "instances"));
    // Going back to the default keeps the file and stores null, and data_dir takes null to mean
    // the application folder.
    EXPECT_EQ(storage_json(e), "{\n  \"dataDir\": null\n}");
    EXPECT_EQ(paths::data_dir(e.app), e.app_data());
}

TEST(SetDataDir, SameFolderSpelledDifferentlyIsANoOp) {
    Env e;
    seed(e.data());
    fs::create_directory_symlink(e.app_data(), e.root() / "link");
    // Neither spelling equals the current folder as text, yet both lead to it: one has a trailing
    // slash, the other goes through a link. Treating them as a new target would move the entries
    // onto themselves.
    for (auto p : {e.app_data().string() + "/", (e.root() / "link").string()}) {
        SCOPED_TRACE(p);
        auto r = storage::set_data_dir(e.app, p);
        ASSERT_TRUE(r.has_value()) << r.error();
        // The answer repeats the path as it was given, not its resolved form.
        EXPECT_EQ(*r, p);
        EXPECT_FALSE(fs::exists(e.app_data() / "storage.json"));
        expect_seeded(e.app_data());
    }
}

TEST(SetDataDir, CopiesAcrossVolumesWithThrottledProgress) {
    Env e;
    // 450 files over a few folders, one link that must stay a link.
    for (int i = 0; i < 450; ++i)
        fixture::file(e.data() / "versions" / ("v" + std::to_string(i % 7)) / ("f" + std::to_string(i)), 3);
    // The link dangles, as versions/elsewhere/target.jar doesn't exist. A copy that followed links
    // would fail here, so the link has to be recreated with its text unchanged.
    fs::create_symlink("../elsewhere/target.jar", e.data() / "versions" / "v0" / "link.jar");
    fixture::text(e.data() / "instances" / "abc" / "notes.txt", "n");

    Faults f;
    // EXDEV is what rename returns between two file systems, and it makes the move fall back to
    // copying. Only versions is armed, so instances is still renamed and notes.txt doesn't count
    // towards the progress total.
    f.arm(lib::fsfault::Op::rename, e.data() / "versions", EXDEV);
    fs::path target = e.root() / "other";
    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_TRUE(r.has_value()) << r.error();

    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const auto& ev : e.t.events->named("storage:progress")) {
        // The first ten characters of the payload are checked as text, which pins the key name and
        // its place at the front.
        EXPECT_EQ(lib::compact(ev.payload).substr(0, 10), "{\"copied\":");
        seen.emplace_back(ev.payload["copied"].get<std::uint64_t>(), ev.payload["total"].get<std::uint64_t>());
    }
    // 451 items: the link counts as one.
    using P = std::pair<std::uint64_t, std::uint64_t>;
    // An event follows every 200 copied items and one more comes at the end: 200, 400, then 451
    // for the 450 files and the link.
    EXPECT_EQ(seen, (std::vector<P>{{200, 451}, {400, 451}, {451, 451}}));
    EXPECT_EQ(storage::count_files_recursive(target / "versions"), 451u);
    EXPECT_TRUE(fs::is_symlink(target / "versions" / "v0" / "link.jar"));
    EXPECT_EQ(fs::read_symlink(target / "versions" / "v0" / "link.jar"), "../elsewhere/target.jar");
    EXPECT_EQ(kit::read_file(target / "instances" / "abc" / "notes.txt"), "n");
    // The original goes only after the new folder is recorded.
    EXPECT_FALSE(fs::exists(e.app_data() / "versions"));
    EXPECT_EQ(paths::data_dir(e.app), target);
}

TEST(SetDataDir, TheRecordOfCheckedFilesMovesWithItsKeysRewrittenAndItsFilesToBeHashedAgain) {
    struct Case {
        // In the expected records only the trailing string of each value survives: {40, 1, 2, 3,
        // "aa"} becomes {"aa"}, and {"bb"} is unchanged. The key /elsewhere/x.jar is dropped
        // because it isn't below the old folder.
        const char* name;
        std::function<std::string(const std::string& old_dir)> record;
        std::optional<lib::Json> want;  // the files of the moved record, keyed below "NEW"; none: no record there
    } cases[] = {
        {"today's format",
         [](const std::string& d) {
             // Format 2 keeps the entries under "files" beside the format number. The older layout
             // in the next case has the paths directly at the top level.
             return lib::Json{{"format", 2},
                              {"files",
                               {{d + "/libraries/a/a.jar", {40, 1, 2, 3, "aa"}},
                                {d + "/versions/1.20.1/1.20.1.jar", {"bb"}},
                                {"/elsewhere/x.jar", {1, 2, 3, 4, "cc"}}}}}
                 .dump();
         },
         lib::Json{{"NEW/libraries/a/a.jar", {"aa"}}, {"NEW/versions/1.20.1/1.20.1.jar", {"bb"}}}},
        {"the older format without a format number",
         [](const std::string& d) { return lib::Json{{d + "/libraries/b/b.jar", {50, 1, 3, "dd"}}}.dump(); },
         lib::Json{{"NEW/libraries/b/b.jar", {"dd"}}}},
        {"a newer format", [](const std::string& d) { return lib::Json{{"format", 3}, {"files", {{d + "/x", {"ee"}}}}}.dump(); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        seed(e.data());
        kit::write_file(e.data() / "verified-files.json", c.record(e.data().string()));
        fs::path target = e.root() / "disk" / "Morvex";
        auto r = storage::set_data_dir(e.app, target.string());
        ASSERT_TRUE(r.has_value()) << r.error();
        if (!c.want) {
            // A record in a format the code doesn't know is not carried over, but it doesn't fail
            // the move either.
            EXPECT_FALSE(fs::exists(target / "verified-files.json"));
            continue;
        }
        auto moved = lib::Json::parse(kit::read_file(target / "verified-files.json"));
        // The moved record is written as format 2 even when it was read in the older layout.
        EXPECT_EQ(moved.at("format"), 2);
        lib::Json want = lib::Json::object();
        // Cutting three characters removes the "NEW" placeholder, so NEW/libraries/a/a.jar becomes
        // the target path followed by /libraries/a/a.jar. The real target is known only at run
        // time.
        for (const auto& [k, v] : c.want->items()) want[target.string() + k.substr(3)] = v;
        EXPECT_EQ(moved.at("files"), want);
    }
}

TEST(SetDataDir, FailedCopyRollsEverythingBack) {
    Env e;
    seed(e.data());
    fs::path target = e.root() / "other";
    Faults f;
    // instances moves by rename, versions is copied, libraries fails part-way through its copy.
    f.arm(lib::fsfault::Op::rename, e.data() / "versions", EXDEV);
    f.arm(lib::fsfault::Op::rename, e.data() / "libraries", EXDEV);
    // By the time this copy fails, one entry has been renamed and another copied in full, so the
    // rollback has to undo both kinds of move as well as a partial copy.
    f.arm(lib::fsfault::Op::copy, fs::path("libraries") / "b" / "b.jar", ENOSPC);

    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_FALSE(r.has_value());
    // The message names the entry being copied and then gives the system's text for the error.
    EXPECT_EQ(r.error(), "Copying libraries failed: " + paths::os_error_text(ENOSPC));
    expect_seeded(e.app_data());
    // The renamed instances must have gone back, while the copies of versions and libraries are
    // simply deleted, as their originals were never removed.
    EXPECT_FALSE(fs::exists(target / "instances"));
    EXPECT_FALSE(fs::exists(target / "versions"));
    EXPECT_FALSE(fs::exists(target / "libraries"));
    EXPECT_EQ(paths::data_dir(e.app), e.app_data());
    EXPECT_FALSE(fs::exists(e.app_data() / "storage.json"));
}

TEST(SetDataDir, FailureToRecordTheFolderKeepsTheOldOneWhole) {
    Env e;
    seed(e.data());
    fs::path target = e.root() / "other";
    Faults f;
    f.arm(lib::fsfault::Op::rename, e.data() / "libraries", EXDEV);  // one copied entry, the rest renamed
    // storage.json is first written under this partial name. Failing that open hits the move late,
    // when the entries are already in the new folder but nothing points to it yet.
    f.arm(lib::fsfault::Op::open, e.app_data() / ".morvex-partial-storage.json", EROFS);
    const std::string record = lib::Json{{"format", 2}, {"files", {{(e.data() / "libraries/a/a.jar").string(), {"aa"}}}}}.dump();
    kit::write_file(e.data() / "verified-files.json", record);

    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), paths::os_error_text(EROFS));
    expect_seeded(e.app_data());
    for (auto entry : {"instances", "versions", "libraries"}) EXPECT_FALSE(fs::exists(target / entry)) << entry;
    // The record goes with the undone move; the old folder's is as it was.
    EXPECT_FALSE(fs::exists(target / "verified-files.json"));
    // Compared as whole text: the rewritten keys belong in the new folder's record and must not
    // reach the old one.
    EXPECT_EQ(kit::read_file(e.data() / "verified-files.json"), record);
    EXPECT_EQ(paths::data_dir(e.app), e.app_data());
}

// Writing storage.json is the point of no return. A failure before it undoes the move, as in the
// test above. A failure after it is not returned as an error, because undoing the move then would
// leave the record naming an emptied folder.
TEST(SetDataDir, AJournalThatCannotBeClosedAfterTheFolderIsRecordedKeepsTheMove) {
    Env e;
    seed(e.data());
    fs::path target = e.root() / "other";
    Faults f;
    // A copied entry still has its original in the old folder when the journal fails. The loop at
    // the end requires that original to be removed all the same.
    f.arm(lib::fsfault::Op::rename, e.data() / "libraries", EXDEV);
    // The journal's first write goes through; the one that would mark it done fails.
    f.arm(lib::fsfault::Op::open, "morvex-journal-", 0);
    // Faults on the same fragment are used up in the order they were armed: the first open takes
    // the 0 and succeeds, the second takes ENOSPC.
    f.arm(lib::fsfault::Op::open, "morvex-journal-", ENOSPC);

    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    // storage.json names the new folder, so the files must be there and nowhere else.
    EXPECT_EQ(paths::data_dir(e.app), target);
    expect_seeded(target);
    for (auto entry : {"instances", "versions", "libraries"}) EXPECT_FALSE(fs::exists(e.app_data() / entry)) << entry;
}

TEST(SetDataDir, UnwritableTargetIsRefusedBeforeAnythingMoves) {
    Env e;
    seed(e.data());
    fs::path target = e.root() / "ro";
    Faults f;
    // The target is checked by opening a probe file in it, so failing that open stands for a
    // folder without write permission.
    f.arm(lib::fsfault::Op::open, target / ".morvex-write-test", EACCES);
    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Can't write to that folder: " + paths::os_error_text(EACCES));
    expect_seeded(e.app_data());

    fixture::text(e.root() / "plainfile", "x");
    r = storage::set_data_dir(e.app, (e.root() / "plainfile").string());
    ASSERT_FALSE(r.has_value());
    // Only the prefix is compared, because the system's reason for a plain file in place of a
    // folder is not fixed here.
    EXPECT_EQ(r.error().rfind("Can't write to that folder: ", 0), 0u) << r.error();
}

TEST(SetDataDir, RewritesJavaPathsBelowTheOldRuntimes) {
    Env e;
    fixture::file(e.data() / "runtimes" / "java-17" / "bin" / "java", 5);
    const std::string old_java = (e.data() / "runtimes" / "java-17" / "bin" / "java").string();
    e.add_profile("inside", "Inside");
    e.add_profile("outside", "Outside");
    e.add_profile("none", "None");
    {
        // The lock is limited to this block because set_data_dir changes the same document and
        // must be able to take it.
        auto doc = e.app.state<profiles::ProfilesState>().lock();
        doc->settings.java.javaPath = old_java;
        doc->profiles["inside"].morvex.javaSettings = records::JavaSettings{old_java, 512, 2048, {}};
        doc->profiles["outside"].morvex.javaSettings = records::JavaSettings{"/usr/bin/java", 512, 2048, {}};
        // This profile has a javaDir but no javaSettings. The checks below show that javaDir
        // follows javaSettings: it is filled in for inside and outside, which never set it, and
        // cleared here.
        doc->profiles["none"].javaDir = "/stale";
    }
    fs::path target = e.root() / "moved";
    ASSERT_TRUE(storage::set_data_dir(e.app, target.string()).has_value());

    const std::string new_java = (target / "runtimes" / "java-17" / "bin" / "java").string();
    auto doc = e.app.state<profiles::ProfilesState>().lock();
    EXPECT_EQ(doc->settings.java.javaPath, new_java);
    EXPECT_EQ(doc->profiles["inside"].morvex.javaSettings->javaPath, new_java);
    EXPECT_EQ(doc->profiles["inside"].javaDir, new_java);
    EXPECT_EQ(doc->profiles["outside"].morvex.javaSettings->javaPath, "/usr/bin/java");
    EXPECT_EQ(doc->profiles["outside"].javaDir, "/usr/bin/java");
    EXPECT_EQ(doc->profiles["none"].javaDir, std::nullopt);
    // And the saved document says the same.
    auto saved = kit::read_file(profiles::profiles_path(e.app));
    // The move must save the document too, or the old Java path, which no longer exists, would
    // return at the next load.
    EXPECT_NE(saved.find(new_java), std::string::npos);
}

TEST(RebaseRuntimePath, OnlyPathsBelowTheOldRuntimesMove) {
    struct Case {
        std::optional<std::string> in, want;
    } cases[] = {
        {"/old/runtimes/j17/bin/java", "/new/runtimes/j17/bin/java"},
        {"/old//runtimes/./j17/java", "/new/runtimes/j17/java"},
        {"/old/runtimes", "/new/runtimes"},
        {"/old/runtimes-extra/java", "/old/runtimes-extra/java"},
        {"/usr/bin/java", "/usr/bin/java"},
        {"runtimes/java", "runtimes/java"},
        {std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in.value_or("<none>"));
        auto v = c.in;
        // Changes the value in place. The third argument is the new data folder, and runtimes is
        // added to it. Paths are compared by component: /old//runtimes/./j17/java matches, while
        // /old/runtimes-extra/java merely shares leading text and stays as it is.
        storage::rebase_runtime_path(v, "/old/runtimes", "/new");
        EXPECT_EQ(v, c.want);
    }
}

// A move killed in the middle of a copy leaves nothing that blocks the next attempt.
TEST(SetDataDir, RetryAfterAKilledCopySucceeds) {
    Env e;
    seed(e.data());
    // 3000 files of 2000 bytes, 100 in each of 30 folders, make the copy last long enough to be
    // killed part-way.
    for (int i = 0; i < 3000; ++i) fixture::file(e.data() / "libraries" / ("d" + std::to_string(i % 30)) / std::to_string(i), 2000);
    fs::path target = e.root() / "other";
    fs::create_directories(target);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors. Returning normally would tear
    // down its copy of Env and carry on with the remaining tests in a second process.
    if (pid == 0) {
        // The fault names the whole data folder, so it applies to each entry below it. It exists
        // only in the child's memory, which leaves the retry in the parent free to rename.
        lib::fsfault::arm(lib::fsfault::Op::rename, e.data().native(), EXDEV, -1);  // copy everything
        (void)storage::move_data_dir_entries(e.app, e.data(), target);
        ::_exit(0);
    }
    // Kill once the copy has visibly started.
    auto copied = [&] { return storage::count_files_recursive(target); };
    // Waits until 200 files have arrived, or gives up after 20000 polls of 100 microseconds, about
    // two seconds of sleeping.
    for (int i = 0; i < 20000 && copied() < 200; ++i) ::usleep(100);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that exited by itself was not interrupted, and the retry below would then prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before the kill";

    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    expect_seeded(target);
    // The 3000 generated files plus the seeded a.jar and b.jar.
    EXPECT_EQ(storage::count_files_recursive(target / "libraries"), 3002u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // An exact list shows that the killed copy left no partial folder or other working file at the
    // top of the target.
    EXPECT_EQ(names, (std::vector<std::string>{"instances", "libraries", "versions"}));
}

// A target on a file system too small for the data is refused with the system's own words, before
// anything is copied, and both folders stay as they were.
TEST(SetDataDir, FullTargetDiskIsReportedAndChangesNothing) {
    Env e;
    seed(e.data());
    fixture::file(e.data() / "libraries" / "big.jar", 3 * 1024 * 1024);
    fs::path target = e.root() / "small";
    // A mounted disk is a volume of its own, so renames into it really fail with EXDEV and the
    // move has to copy without any armed fault.
    kit::SmallDisk disk(target);
    // Mounting may not be permitted where the tests run; the test is then skipped instead of
    // failing.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";

    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
    expect_seeded(e.app_data());
    EXPECT_EQ(fs::file_size(e.app_data() / "libraries" / "big.jar"), 3u * 1024 * 1024);
    EXPECT_EQ(paths::data_dir(e.app), e.app_data());
    EXPECT_FALSE(fs::exists(e.app_data() / "storage.json"));
    // Also covers the write probe, which must not stay behind after a refusal.
    EXPECT_TRUE(fs::is_empty(target));
}

// A disk that fills during the copy (many small files take more room than their bytes) is
// reported in the system's own words, not as an input/output error, and nothing changes.
TEST(SetDataDir, DiskFillingDuringTheCopyIsReportedAsFull) {
    Env e;
    seed(e.data());
    // Each one-byte file occupies at least a block on many file systems. With 4 KiB blocks, for
    // example, these 150 bytes take 600 KiB, which a check that adds up file sizes doesn't see.
    for (int i = 0; i < 150; ++i) fixture::file(e.data() / "instances" / "abc" / "minecraft" / "s" / std::to_string(i), 1);
    fixture::file(e.data() / "versions" / "big.jar", 600 * 1024);
    fs::path target = e.root() / "small";
    kit::SmallDisk disk(target);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";

    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_FALSE(r.has_value());
    // 28 is ENOSPC on Linux. Including the number makes sure the original error code survives the
    // copy.
    EXPECT_NE(r.error().find("No space left on device (os error 28)"), std::string::npos) << r.error();
    expect_seeded(e.app_data());
    EXPECT_EQ(paths::data_dir(e.app), e.app_data());
    EXPECT_TRUE(fs::is_empty(target));
}

// A move never runs beside an import, install or export of the same folder.
TEST(SetDataDir, RefusedWhileAnotherTaskUsesTheFolder) {
    Env e;
    seed(e.data());
    // Stands for a running import and is kept in a variable until the test ends. Even a shared
    // holder stops the move, because a move needs the folder to itself.
    auto import_running = paths::begin_maintenance(e.app, paths::Maintenance::shared);
    ASSERT_TRUE(import_running);
    auto r = storage::set_data_dir(e.app, (e.root() / "other").string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), paths::kMaintenanceBusy);
    expect_seeded(e.app_data());
    EXPECT_FALSE(fs::exists(e.root() / "other" / "instances"));
}

// A move whose journal a start refused may have left the only copy of some entries in either
// folder: the next move is refused, with nothing moved, until the user has looked.
TEST(SetDataDir, AMoveWhoseJournalWasRefusedHoldsTheNextOne) {
    Env e;
    seed(e.data());
    // The name is the refused prefix, then the normal journal prefix, then an arbitrary suffix.
    // The error must quote it in full so that the user can find the file.
    const std::string refused = std::string(paths::kRefusedJournalPrefix) + std::string(paths::kJournalPrefix) + "7-1";
    fixture::text(e.app_data() / refused, "{not json");
    const fs::path target = e.root() / "disk" / "Morvex";
    auto r = storage::set_data_dir(e.app, target.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("holds an interrupted change that could not be checked (" + refused + ")"), std::string::npos)
        << r.error();
    expect_seeded(e.data());
    // The refusal comes before any preparation, so not even the target folder has been created.
    EXPECT_FALSE(fs::exists(target));
}
