/*
 * Runs the file-system rules for names, folders and file replacement against real temporary
 * folders. The cases go from pure text checks on names, through the lookup and saving of the data
 * folder, to the replacement of a file by a finished copy. Test apps get their own default folder,
 * and the cached data folder and the asset scope are state kept per app, so the order of writes
 * and lookups within a test matters. Failures are provoked by arming faults that match an
 * operation and a piece of a path. The last two tests put the replacement under threads and killed
 * processes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace {

// Sorted because a directory iterator returns entries in no fixed order, and the callers compare
// the whole list with an expected one to prove that nothing else was left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The rows pin the order of the steps. Control characters turn into underscores before blanks are
// trimmed, so a leading tab gives "_x" rather than "x". Blanks go next, at both ends, then
// trailing dots: "  Test...  " becomes "Test..." and then "Test". There is no second trim, which
// is why "x ." ends as "x " with its blank. Leading dots stay, as ". ." shows, and a name with
// nothing left becomes "Instance".
TEST(SanitizeFileName, Table) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"My World", "My World"},
        {"a<b>:c", "a_b__c"},
        {"a/b\\c|d?e*f\"g", "a_b_c_d_e_f_g"},
        {"  Test...  ", "Test"},
        {"...", "Instance"},
        {"   ", "Instance"},
        {"", "Instance"},
        {"\tx", "_x"},
        {"x\n", "x_"},
        {"x .", "x "},
        {"CON", "CON"},
        {"a\x7f" "b", "a_b"},
        {"a\xc2\x85" "b", "a_b"},                  // U+0085 is a control character
        {"\xe3\x80\x80Welt\xe3\x80\x80", "Welt"},  // U+3000 ideographic space is trimmed
        {"\xc2\xa0x.", "x"},                        // no-break space trimmed, then the dot
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {". .", ". "},
    };
    for (auto [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(paths::sanitize_file_name(in), want);
    }
}

// Refusal covers the empty id, the exact names "." and "..", and ids holding a slash, backslash or
// NUL. "..a" passes because it is an ordinary single folder name. The error is the text handed in
// by the caller, unchanged, so an unsafe id reads the same as an unknown one.
TEST(InstanceId, UnsafeIdsAreRefusedWithTheCallersText) {
    kit::TestApp t;
    struct Case {
        // An owning string with an explicit length of 3 is needed for the id with a NUL inside;
        // built from the bare literal it would stop at "a" and count as safe.
        std::string id;
        bool safe;
    } cases[] = {
        {"abc", true},        {"my pack (1)", true}, {"..a", true},  {"", false},
        {".", false},         {"..", false},         {"a/b", false}, {"../x", false},
        {"a\\b", false},      {std::string("a\0b", 3), false},      {"/etc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(paths::is_safe_instance_id(c.id), c.safe);
        auto r = paths::checked_instance_dir(t.app, c.id, "Instance x not found");
        if (c.safe) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, paths::data_dir(t.app) / "instances" / c.id);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "Instance x not found");
        }
    }
}

TEST(InstanceDir, JoinsInstancesAndCreatesNothing) {
    kit::TestApp t;
    auto game = paths::instance_game_dir(t.app, "abc");
    EXPECT_EQ(game, t.app.app_data_dir() / "instances" / "abc" / "minecraft");
    // Checks the parent "instances" folder, so creating even part of the path while computing it
    // would fail here.
    EXPECT_FALSE(fs::exists(t.app.app_data_dir() / "instances"));
}

// A leftover name that can lie where content from outside lands is one every import refuses, so
// a start never removes a user's world, pack or file for the launcher's own.
TEST(LeftoverNames, ThoseInTheGameFolderAreReserved) {
    for (const auto& l : paths::kLeftoverNames) {
        SCOPED_TRACE(l.name);
        std::string example(l.name);
        // Turns the declared pattern into a full name that matches it: a prefix gets a tail, a
        // suffix gets an "x" in front, and an exact name is used as it stands. A bare suffix would
        // not do, since something has to precede it.
        if (l.match == paths::LeftoverName::prefix) example += "x.1-1";
        if (l.match == paths::LeftoverName::suffix) example = "x" + example;
        EXPECT_TRUE(paths::is_leftover_name(example));
        // The implication runs one way: names outside the game folder are not required to be
        // reserved.
        if (l.in_game_folder) { EXPECT_TRUE(paths::has_reserved_name(example)); }
    }
    // Near misses: a longer name that starts like an exact one, a suffix with one more character,
    // and ordinary names.
    for (auto name : {".restore-mine", "update-staging-notes", "saves", "x.part2", "W"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(paths::is_leftover_name(name));
    }
}

// The sweeps see a folder only through this walk: what it hands on is all they can remove or
// rename, so a user's ".restore-x" world or "update-staging-notes" folder never reaches one.
TEST(LeftoverNames, TheWalkHandsOnDeclaredNamesOnly) {
    using L = paths::Leftover;
    // Expected result of the walk for one name. A name can have several kinds at once, in a fixed
    // order: "before-restore.part" is a reservation by its suffix and also an exact older staging
    // name. The stem belongs to the first kind, so here it is "before-restore".
    struct Case {
        const char* name;
        std::vector<L> kinds;  // empty: never handed on
        const char* stem = "";  // after the first kind's prefix, before its suffix
    };
    const Case cases[] = {
        {".morvex-partial-w.12-3", {L::partial}, "w.12-3"},
        {".morvex-partial-replaced-World", {L::partial, L::replaced_world}, "replaced-World"},
        {".morvex-parked-World.12-3", {L::parked_world}, "World.12-3"},
        {".morvex-journal-12-3", {L::journal}, "12-3"},
        {".morvex-journals", {L::journal_folder}},
        {".import-unfinished", {L::import_mark}},
        {"update-staging", {L::update_staging}},
        {"deleted-instances", {L::deleted_instances}},
        {"b.zip.part", {L::reservation}, "b.zip"},
        {"old.morvex-tmp", {L::older_export}, "old"},
        {".morvex-setup-last-good.12-3", {L::setup_marking}, "last-good.12-3"},
        {"before-restore.part", {L::reservation, L::older_setup_staging}, "before-restore"},
        {"last-good.part", {L::reservation, L::older_setup_staging}, "last-good"},
        {"last-good.part.old", {}},
        {".restore-x", {}},
        {".restore", {}},
        {"update-staging-notes", {}},
        {".part", {}},
        {"c.PART", {}},
        {"World", {}},
        {".morvex-partia", {}},
    };
    kit::TempDir d;
    // All are plain files, even those whose names suggest folders, so the kinds expected below
    // come from the name alone.
    for (const auto& c : cases) kit::write_file(d / c.name, "x");
    std::map<std::string, std::vector<L>> seen;
    paths::for_each_leftover(d.path(), [&](const paths::LeftoverEntry& e) {
        const std::string name = e.entry.path().filename().string();
        EXPECT_EQ(e.entry.path(), d / name);
        seen[name] = e.kinds;
        for (const auto& c : cases)
            if (c.name == name && !c.kinds.empty()) { EXPECT_EQ(e.stem(c.kinds.front()), c.stem) << name; }
    });
    // A second pass over the table is needed because the callback cannot notice a name that was
    // never handed to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = seen.find(c.name);
        if (c.kinds.empty()) {
            EXPECT_FALSE(seen.contains(c.name)) << "an undeclared name was handed to a sweep";
        } else {
            ASSERT_NE(it, seen.end());
            EXPECT_EQ(it->second, c.kinds);
        }
    }
    // A folder that does not exist yields an empty list, so callers need not check for it first.
    EXPECT_TRUE(paths::list_leftovers(d / "missing").empty());
}

TEST(ResolveDataDir, StorageJsonVariants) {
    kit::TempDir elsewhere;
    // None of the three levels exists yet, so the "creatable" case passes only if missing parents
    // are made too.
    fs::path custom = elsewhere / "deep" / "er" / "data";
    // A plain file serves two rows: named directly it is not a folder, and a path below it can't
    // be created because its parent is a file.
    fs::path a_file = elsewhere / "plain-file";
    kit::write_file(a_file, "x");
    struct Case {
        std::string name;
        std::optional<std::string> storage;  // nullopt: no storage.json
        bool custom;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"not json", "{dataDir:", false},
        {"empty object", "{}", false},
        {"null", R"({"dataDir": null})", false},
        {"relative", R"({"dataDir": "rel/dir"})", false},
        {"empty text", R"({"dataDir": ""})", false},
        {"wrong type", R"({"dataDir": 5})", false},
        {"names a file", R"({"dataDir": ")" + a_file.string() + R"("})", false},
        {"uncreatable", R"({"dataDir": ")" + (a_file / "sub").string() + R"("})", false},
        {"creatable", R"({"dataDir": ")" + custom.string() + R"(", "other": 1})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TestApp t;
        fs::path storage = t.app.app_data_dir() / "storage.json";
        // Must be written before the folder is resolved, which is when the setting is read.
        if (c.storage) kit::write_file(storage, *c.storage);
        paths::resolve_data_dir(t.app);
        paths::settle_missing_data_dir(t.app, false);  // a first folder: no instances listed yet
        EXPECT_EQ(paths::data_dir(t.app), c.custom ? custom : t.app.app_data_dir());
        EXPECT_EQ(paths::data_dir_is_custom(t.app), c.custom);
        if (c.custom) {
            EXPECT_TRUE(fs::is_directory(custom));
        }
        if (c.storage) {
            // An unusable setting falls back to the default folder but stays in the file byte for
            // byte, so resolving does not destroy what the user had entered.
            EXPECT_EQ(kit::read_file(storage), *c.storage);
        } else {
            EXPECT_FALSE(fs::exists(storage));
        }
    }
}

// Without an explicit resolve, the first lookup has to read the setting itself instead of
// answering with the default.
TEST(ResolveDataDir, LazyFirstUseMatchesExplicitResolve) {
    kit::TempDir elsewhere;
    kit::TestApp t;
    kit::write_file(t.app.app_data_dir() / "storage.json", R"({"dataDir": ")" + elsewhere.path().string() + R"("})");
    EXPECT_EQ(paths::data_dir(t.app), elsewhere.path());
}

// The default folder is stored as null however it is spelled, here with a trailing slash or a
// doubled separator, so the comparison can't be on raw text. The lookup still returns the folder
// as it was passed in: paths compare element by element, and a trailing slash counts as an extra
// empty element.
TEST(SaveDataDirSetting, WritesNullForTheDefaultAndTheFolderOtherwise) {
    kit::TempDir elsewhere;
    kit::TestApp t;
    fs::path def = t.app.app_data_dir();
    struct Case {
        fs::path folder;
        std::string want_file;
        bool custom;
    } cases[] = {
        {elsewhere.path(), "{\n  \"dataDir\": \"" + elsewhere.path().string() + "\"\n}", true},
        {def, "{\n  \"dataDir\": null\n}", false},
        {fs::path(def.string() + "/"), "{\n  \"dataDir\": null\n}", false},
        {fs::path(def.parent_path().string() + "//" + def.filename().string()), "{\n  \"dataDir\": null\n}", false},
    };
    // The rows share one app and run in order. The custom folder comes first, which lets the
    // checks after the loop see whether switching back to the default withdrew its permission.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        ASSERT_TRUE(paths::save_data_dir_setting(t.app, c.folder).has_value());
        EXPECT_EQ(kit::read_file(def / "storage.json"), c.want_file);
        EXPECT_EQ(paths::data_dir(t.app), c.folder);
        EXPECT_EQ(paths::data_dir_is_custom(t.app), c.custom);
        auto& scope = t.app.state<paths::AssetScope>();
        EXPECT_TRUE(scope.allows(c.folder / "instances" / "abc" / "icon.png"));
    }
    // The earlier folder stays allowed; an outside file never is.
    auto& scope = t.app.state<paths::AssetScope>();
    EXPECT_TRUE(scope.allows(elsewhere / "instances" / "x"));
    // Permission covers the "instances" folder below a data folder, not the data folder itself.
    // The next check climbs out of it with "..", so a comparison of leading path text would not be
    // enough.
    EXPECT_FALSE(scope.allows(elsewhere / "other"));
    EXPECT_FALSE(scope.allows(elsewhere / "instances" / ".." / "secret"));
    EXPECT_EQ(names_in(def), std::vector<std::string>{"storage.json"});
}

TEST(SaveDataDirSetting, FailedWriteKeepsCacheAndFile) {
    kit::TempDir elsewhere;
    kit::TestApp t;
    fs::path def = t.app.app_data_dir();
    kit::write_file(def / "storage.json", "{\n  \"dataDir\": null\n}");
    // Caches the default folder before the failing save, so the later lookup shows that a failed
    // write did not switch the cached value.
    paths::resolve_data_dir(t.app);
    lib::fsfault::Scoped fault(lib::fsfault::Op::write, "storage.json", ENOSPC);
    auto r = paths::save_data_dir_setting(t.app, elsewhere.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No space left on device (os error 28)");
    EXPECT_EQ(paths::data_dir(t.app), def);
    EXPECT_EQ(kit::read_file(def / "storage.json"), "{\n  \"dataDir\": null\n}");
}

TEST(AssetScope, LinksOutOfAnAllowedFolderAreRefused) {
    kit::TempDir d;
    fs::create_directories(d / "root");
    kit::write_file(d / "outside.txt", "secret");
    kit::write_file(d / "root" / "inside.txt", "ok");
    // The link lies inside the allowed folder and its target outside; the refusal below shows that
    // the target decides, not the place of the link.
    fs::create_symlink(d / "outside.txt", d / "root" / "link.txt");
    paths::AssetScope scope;
    scope.allow(d / "root");
    EXPECT_TRUE(scope.allows(d / "root" / "inside.txt"));
    EXPECT_FALSE(scope.allows(d / "root" / "link.txt"));
    EXPECT_FALSE(scope.allows(d / "outside.txt"));
    // Shares its leading letters with "root" but is a sibling, so matching has to go by whole path
    // components.
    EXPECT_FALSE(scope.allows(d / "rootish"));
}

// ---- write_atomic ----

TEST(WriteAtomic, ReplacesAndLeavesOnlyTheTarget) {
    kit::TempDir d;
    kit::write_file(d / "a.json", "old");
    ASSERT_TRUE(paths::write_atomic(d / "a.json", "new content").has_value());
    EXPECT_EQ(kit::read_file(d / "a.json"), "new content");
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"a.json"});
    // A fresh target and an empty body work as well.
    ASSERT_TRUE(paths::write_atomic(d / "b", "").has_value());
    EXPECT_EQ(kit::read_file(d / "b"), "");
}

// The parent folder is a precondition: the write reports its absence and does not create it.
TEST(WriteAtomic, MissingFolderFailsAndCreatesNothing) {
    kit::TempDir d;
    auto r = paths::write_atomic(d / "nope" / "a.json", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_empty(d.path()));
}

// The content arrives in a new file that takes the old one's place, so the mode has to be carried
// over; otherwise a key readable by its owner alone could become readable by others.
TEST(WriteAtomic, KeepsTheModeOfTheReplacedFile) {
    kit::TempDir d;
    kit::write_file(d / "key.pem", "old");
    fs::permissions(d / "key.pem", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(paths::write_atomic(d / "key.pem", "new").has_value());
    EXPECT_EQ(fs::status(d / "key.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteAtomic, LongNamesStillGetAPartialFile) {
    kit::TempDir d;
    // Common Linux file systems allow 255 bytes in a name. The 16-character partial prefix plus
    // these 250 would make 266, so the partial file's name can't simply be prefix plus target
    // name.
    std::string name(250, 'n');
    ASSERT_TRUE(paths::write_atomic(d / name, "x").has_value());
    EXPECT_EQ(kit::read_file(d / name), "x");
    EXPECT_EQ(names_in(d.path()).size(), 1u);
}

TEST(WriteAtomic, InjectedFailuresReportTheErrorAndKeepTheOldFile) {
    using lib::fsfault::Op;
    // One row for each step that can fail. Opening, writing and flushing act on the partial file,
    // so they are matched by its prefix, while the rename is matched by the target's name.
    struct Case {
        Op op;
        std::string needle;
        int err;
        std::string want;
    } cases[] = {
        {Op::open, ".morvex-partial-", EACCES, "Permission denied (os error 13)"},
        {Op::write, ".morvex-partial-", ENOSPC, "No space left on device (os error 28)"},
        {Op::fsync, ".morvex-partial-", EIO, "Input/output error (os error 5)"},
        {Op::rename, "a.json", EXDEV, "Invalid cross-device link (os error 18)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        kit::TempDir d;
        kit::write_file(d / "a.json", "old");
        lib::fsfault::Scoped fault(c.op, c.needle, c.err);
        auto r = paths::write_atomic(d / "a.json", "new");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.want);
        EXPECT_EQ(kit::read_file(d / "a.json"), "old");
        // The partial file must be gone after a failure at any of the four steps.
        EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"a.json"});
    }
}

TEST(WriteAtomic, FailedFolderFlushIsReported) {
    kit::TempDir d;
    // Let the partial file's flush through, fail the folder's.
    lib::fsfault::Scoped pass(lib::fsfault::Op::fsync, ".morvex-partial-", 0);
    // The partial file's path contains this folder's path, so this needle alone would also hit the
    // partial's own flush; the zero error armed above lets that one through.
    lib::fsfault::arm(lib::fsfault::Op::fsync, d.path().string(), EIO);
    auto r = paths::write_atomic(d / "a.json", "new");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Input/output error (os error 5)");
    // The folder started empty, so the rename had already happened when the flush failed. An error
    // from this step therefore does not mean that the target is unchanged.
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"a.json"});
}

TEST(WriteAtomic, ConcurrentWritersNeverMixTheirBytes) {
    kit::TempDir d;
    fs::path target = d / "shared.json";
    constexpr int kWriters = 8, kRounds = 60;
    // Each writer has its own letter and its own length, so mixed bytes and a wrong size both
    // show: writer 3 writes 68,536 times "d".
    auto body = [](int w) { return std::string(64 * 1024 + w * 1000, static_cast<char>('a' + w)); };
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i)
                if (!paths::write_atomic(target, body(w))) ++failures;
        });
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            std::string s;
            try {
                s = kit::read_file(target);
            } catch (...) {
                // Until the first rename the target does not exist, and a failed read is not a
                // torn one.
                continue;
            }
            if (s.empty()) continue;
            // The first byte tells which writer's body to expect, which is why empty reads are
            // passed over above. The range check comes first, so the body is built only for a real
            // writer number.
            int w = s[0] - 'a';
            if (w < 0 || w >= kWriters || s != body(w)) ++torn;
        }
    });
    // Writers are joined before the flag is set, so the reader watches during all their rounds; it
    // would loop forever if it were joined before the flag.
    for (auto& t : threads) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"shared.json"});
}

// A writer killed at any moment leaves the old or the new file, never a torn or empty one.
TEST(WriteAtomic, KillAtAnyMomentLeavesOldOrNew) {
    kit::TempDir d;
    fs::path target = d / "state.json";
    // The two bodies differ in letter and length, so the size printed on a failure helps tell a
    // cut-off file from a mixed one.
    const std::string a(200 * 1024, 'A'), b(300 * 1024, 'B');
    kit::write_file(target, a);
    // A fixed seed repeats the same series of delays in each run, though the moment the kill lands
    // still depends on scheduling.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    for (int round = 0; round < 150; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes until it is killed. It starts with b, so the first round already
            // replaces the a written above.
            for (int i = 0;; ++i) (void)paths::write_atomic(target, i % 2 ? a : b);
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        // Waiting makes sure the child has ended before the file is read, and reaps it so that 150
        // rounds leave no zombies.
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string now = kit::read_file(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // Killed writers leave partial files; they carry the prefix the start-up clean-up looks for.
    for (const auto& name : names_in(d.path()))
        if (name != "state.json") {
            EXPECT_TRUE(name.starts_with(paths::kPartialPrefix)) << name;
        }
}
