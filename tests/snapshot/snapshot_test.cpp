/*
 * Exercises the life of a setup snapshot: marking the present setup as working fills last-good, a
 * restore puts it back and moves the replaced setup to before-restore, and an undo reverses that
 * and uses before-restore up. The tests work on real folders and on the profiles document, since a
 * setup is mods, config and the stored game and loader versions together. Later tests cover two
 * markings at once, leftovers of interrupted work, a second process starting during a restore, and
 * a refused journal that blocks further changes. Inode numbers are compared where it matters
 * whether a file was linked or moved, not copied.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "kit/kit.hpp"
#include "kit/written_forms.hpp"
#include "lib/fsfault.hpp"
#include "activity/activity.hpp"
#include "instance/unfinished.hpp"
#include "launcher/launcher.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "snapshot/snapshot.hpp"

namespace fs = std::filesystem;
using records::ModLoader;

namespace {

// One app with a single instance, starting at Fabric 0.15.0 on 1.20.1. The member order matters:
// `app` refers into `t`, so `t` has to be built first.
struct Env {
    kit::TestApp t;
    std::shared_ptr<activity::ProcessRegistry> running = std::make_shared<activity::ProcessRegistry>();
    const lib::AppHandle& app = t.app;
    std::string id = "inst";

    Env() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        app.manage(running);
        set_versions("1.20.1", ModLoader::Fabric, "0.15.0");
    }
    // Creates the profile on the first call; later calls change just the game version, loader and
    // loader version. Other fields, such as a gameDir set by a test, therefore survive.
    void set_versions(const std::string& mc, ModLoader l, std::optional<std::string> lv) {
        auto doc = app.state<profiles::ProfilesState>().lock();
        if (!doc->profiles.contains(id)) {
            records::Instance inst;
            inst.id = id;
            inst.name = "Test";
            doc->profiles[id] = profiles::profile_from_instance(inst);
        }
        auto& p = doc->profiles[id];
        p.lastVersionId = mc;
        p.morvex.loader = l;
        p.morvex.loaderVersion = lv;
    }
    // Reads the instance back through the stored profile, so a test sees what a restore wrote to
    // the document and not a copy made earlier.
    records::Instance stored() {
        auto doc = app.state<profiles::ProfilesState>().lock();
        return profiles::instance_from_profile(id, doc->profiles.at(id));
    }
    fs::path inst() const { return paths::instance_dir(app, id); }
    fs::path game() const { return paths::instance_game_dir(app, id); }
};

void put(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

// Lists regular files relative to `root`, sorted so that lists can be compared directly.
// is_regular_file follows links, hence the extra test that leaves links out. A missing root sets
// `ec` and gives an empty list, not an exception.
std::vector<std::string> files(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink()) out.push_back(fs::relative(it->path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SnapshotNames, ModArchivesAreLinkedOthersCopied) {
    struct Case {
        std::string_view name;
        bool linked;
    } cases[] = {
        {"a.jar", true}, {"a.zip", true}, {"a.jar.disabled", true}, {".jar", true}, {"a.JAR", false},
        {"a.txt", false}, {"jar.disabled", false}, {"a.jar.DISABLED", false}, {"x.json", false},
    };
    // The match is on the end of the name and minds case. ".jar" alone counts, but "jar.disabled"
    // does not, because nothing ending in ".jar" is left once ".disabled" is taken off.
    for (auto [name, linked] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(snapshot::is_mod_archive_name(name), linked);
    }
}

TEST(Snapshot, SetupFileFormAndReading) {
    snapshot::Setup s{*lib::DateTime::parse("2025-01-31T18:22:05.123Z"), "1.20.1", ModLoader::Fabric, std::nullopt};
    // The text is compared exactly: two-space indent, milliseconds kept, no final newline, and a
    // missing loader version written as null.
    EXPECT_EQ(snapshot::setup_file_text(s),
              "{\n  \"takenAt\": \"2025-01-31T18:22:05.123Z\",\n  \"minecraftVersion\": \"1.20.1\",\n"
              "  \"loader\": \"fabric\",\n  \"loaderVersion\": null\n}");
    kit::TempDir dir;
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"takenAt":"2025-01-31T20:22:05+02:00","minecraftVersion":"1.20.1","loader":"fabric","extra":1})", true},
        {R"({"takenAt":"2025-01-31T18:22:05Z","minecraftVersion":"1.20.1","loader":"fabric","loaderVersion":"0.1"})", true},
        {R"({"takenAt":"2025-01-31T18:22:05Z","minecraftVersion":"1.20.1"})", false},
        {R"({"takenAt":"2025-01-31T18:22:05Z","minecraftVersion":"1.20.1","loader":"rift"})", false},
        {"{broken", false},
    };
    // An unknown key is ignored and loaderVersion may be missing, but a missing loader, an unknown
    // one or broken JSON makes the whole read fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kit::write_file(dir / "setup.json", c.text);
        auto r = snapshot::read_snapshot_setup(dir.path());
        EXPECT_EQ(r.has_value(), c.ok);
        if (r) {
            // The first case is given with an offset: 20:22:05 at +02:00 is 18:22:05 in UTC, the
            // same moment as in the other cases.
            EXPECT_EQ(r->takenAt.z_text(), "2025-01-31T18:22:05Z");
        }
    }
    fs::remove(dir / "setup.json");
    EXPECT_FALSE(snapshot::read_snapshot_setup(dir.path()));
}

TEST(Snapshot, SetupFileAndArrayForms) {
    // Besides the object form, a setup is also read from an array with its fields in order. The
    // loader version may be null there but must be present: three elements are refused with the
    // last text.
    kit::expect_written_forms<snapshot::Setup>({R"({
  "takenAt": "2025-01-31T18:22:05.123Z",
  "minecraftVersion": "1.21.1",
  "loader": "neoforge",
  "loaderVersion": "21.1.77"
})",
                                                R"(["2025-01-31T18:22:05.123Z","1.21.1","neoforge","21.1.77"])",
                                                R"(["2025-01-31T18:22:05Z","1.20.1","vanilla",null])",
                                                "invalid length 3, expected struct Setup with 4 elements"});
}

TEST(Snapshot, MarkWorkingTakesModsConfigAndVersions) {
    Env env;
    put(env.game() / "mods" / "a.jar", "A");
    put(env.game() / "mods" / "b.jar.disabled", "B");
    put(env.game() / "mods" / ".meta" / "a.jar.json", "{}");
    put(env.game() / "config" / "x.toml", "x");
    // One byte over the limit keeps a config file out of the snapshot, while a file of exactly the
    // limit goes in, so the limit is inclusive. The link made below is left out as well.
    put(env.game() / "config" / "big.bin", std::string(snapshot::kMaxConfigBytes + 1, 'b'));
    put(env.game() / "config" / "exact.bin", std::string(snapshot::kMaxConfigBytes, 'e'));
    fs::create_symlink(env.game() / "config" / "x.toml", env.game() / "config" / "link.toml");
    // An undo left from an earlier restore; a new marking has to remove it.
    put(env.inst() / "before-restore" / "setup.json", "{}");

    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    fs::path lg = env.inst() / "last-good";
    EXPECT_EQ(files(lg), (std::vector<std::string>{"config/exact.bin", "config/x.toml", "mods/.meta/a.jar.json",
                                                   "mods/a.jar", "mods/b.jar.disabled", "setup.json"}));
    EXPECT_FALSE(fs::exists(env.inst() / "before-restore"));
    EXPECT_EQ(std::distance(fs::directory_iterator(env.inst()), {}), 2) << "only the game folder and last-good";
    // Mod archives share the instance's file.
    struct stat a{}, b{};
    // Equal inode numbers mean that both names are hard links to one file, so the archive takes no
    // second copy on disk.
    stat((lg / "mods" / "a.jar").c_str(), &a);
    stat((env.game() / "mods" / "a.jar").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    auto setup = snapshot::read_snapshot_setup(lg);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->minecraftVersion, "1.20.1");
    EXPECT_EQ(setup->loader, ModLoader::Fabric);
    EXPECT_EQ(setup->loaderVersion, "0.15.0");
}

// The empty folder has a meaning: it records that the setup had no mods. A restore must then
// remove later.jar and not skip the mods for want of a folder.
TEST(Snapshot, WithoutModsFolderTheSnapshotHasAnEmptyOne) {
    Env env;
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    EXPECT_TRUE(fs::is_directory(env.inst() / "last-good" / "mods"));
    put(env.game() / "mods" / "later.jar");
    ASSERT_TRUE(snapshot::restore_last_good_setup(env.app, env.id));
    EXPECT_TRUE(fs::is_directory(env.game() / "mods"));
    EXPECT_TRUE(fs::is_empty(env.game() / "mods"));
}

TEST(Snapshot, RestoreThenUndoRoundTrips) {
    Env env;
    put(env.game() / "mods" / "kept.jar", "K");
    put(env.game() / "mods" / "removed.jar", "R");
    put(env.game() / "mods" / ".meta" / "removed.jar.json", "{}");
    put(env.game() / "config" / "edited.toml", "old");
    put(env.game() / "config" / "big.bin", std::string(snapshot::kMaxConfigBytes + 1, 'b'));
    // The snapshot is taken here; the edits below each give the restore something different to
    // reverse: a removed mod, an added one, a changed config file, a new one, and other versions.
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));

    fs::remove(env.game() / "mods" / "removed.jar");
    fs::remove(env.game() / "mods" / ".meta" / "removed.jar.json");
    put(env.game() / "mods" / "added.jar", "A");
    put(env.game() / "mods" / ".meta" / "added.jar.json", "{}");
    put(env.game() / "config" / "edited.toml", "new");
    put(env.game() / "config" / "created" / "n.toml", "n");
    env.set_versions("1.21", ModLoader::Quilt, std::nullopt);

    fs::create_symlink(env.game() / "config" / "edited.toml", env.game() / "config" / "link.toml");
    ASSERT_TRUE(snapshot::restore_last_good_setup(env.app, env.id));
    // Mods are replaced as a whole, together with their .meta files: removed.jar returns with its
    // metadata, and added.jar goes along with its own.
    EXPECT_EQ(files(env.game() / "mods"),
              (std::vector<std::string>{".meta/removed.jar.json", "kept.jar", "removed.jar"}));
    EXPECT_TRUE(fs::is_symlink(env.game() / "config" / "link.toml"));  // links are not the snapshot's business
    EXPECT_EQ(kit::read_file(env.game() / "config" / "edited.toml"), "old");
    // The file was not there when the snapshot was taken, so a restore removes it, though its
    // folder stays.
    EXPECT_FALSE(fs::exists(env.game() / "config" / "created" / "n.toml"));
    EXPECT_TRUE(fs::is_directory(env.game() / "config" / "created"));  // empty folders stay
    EXPECT_TRUE(fs::exists(env.game() / "config" / "big.bin"));        // too big to be in the snapshot
    EXPECT_EQ(env.stored().minecraftVersion, "1.20.1");
    EXPECT_EQ(env.stored().loader, ModLoader::Fabric);
    EXPECT_EQ(env.stored().loaderVersion, "0.15.0");

    ASSERT_TRUE(snapshot::undo_setup_restore(env.app, env.id));
    // The undo brings back the state just before the restore, not the one at the marking, so
    // added.jar returns and removed.jar is gone again.
    EXPECT_EQ(files(env.game() / "mods"), (std::vector<std::string>{".meta/added.jar.json", "added.jar", "kept.jar"}));
    EXPECT_EQ(kit::read_file(env.game() / "config" / "edited.toml"), "new");
    EXPECT_TRUE(fs::exists(env.game() / "config" / "created" / "n.toml"));
    EXPECT_EQ(env.stored().minecraftVersion, "1.21");
    EXPECT_EQ(env.stored().loader, ModLoader::Quilt);
    EXPECT_FALSE(env.stored().loaderVersion);
    EXPECT_FALSE(fs::exists(env.inst() / "before-restore"));
    // A successful undo uses up before-restore, so it can't be run twice.
    EXPECT_EQ(snapshot::undo_setup_restore(env.app, env.id).error(), "There is no restore to undo.");
}

// Where nothing in the config stays, the setup a restore replaces goes to before-restore as it
// is (the very files, not copies of them) and the undo brings those files back; last-good is
// left as it was, and nothing else is left in the instance folder.
TEST(Snapshot, TheReplacedSetupGoesAsideAndComesBackAsItIs) {
    Env env;
    put(env.game() / "mods" / "a.jar", "A");
    put(env.game() / "config" / "deep" / "a.toml", "a=1");
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    put(env.game() / "config" / "deep" / "a.toml", "a=2");
    put(env.game() / "mods" / "b.jar", "B");
    env.set_versions("1.21", ModLoader::Quilt, std::nullopt);
    // Uses lstat, so a link would give its own number and not its target's. Zero means that the
    // path could not be read.
    auto inode = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    // These numbers have to be taken before the restore. A rename keeps a file's inode number
    // while a copy gets a new one, so comparing them later tells the two apart.
    const ino_t config_file = inode(env.game() / "config" / "deep" / "a.toml"), mod = inode(env.game() / "mods" / "b.jar");
    const ino_t good_file = inode(env.inst() / "last-good" / "config" / "deep" / "a.toml");

    ASSERT_TRUE(snapshot::restore_last_good_setup(env.app, env.id));
    EXPECT_EQ(kit::read_file(env.game() / "config" / "deep" / "a.toml"), "a=1");
    EXPECT_EQ(files(env.game() / "mods"), std::vector<std::string>{"a.jar"});
    EXPECT_EQ(inode(env.inst() / "before-restore" / "config" / "deep" / "a.toml"), config_file);
    EXPECT_EQ(inode(env.inst() / "before-restore" / "mods" / "b.jar"), mod);
    // The restore has to copy this config file out of last-good: moving or relinking it would
    // leave the snapshot incomplete or open to later edits in the game folder.
    EXPECT_EQ(inode(env.inst() / "last-good" / "config" / "deep" / "a.toml"), good_file);
    // before-restore carries its own setup.json with the replaced versions, from which the undo
    // sets the profile back to 1.21.
    EXPECT_EQ(snapshot::read_snapshot_setup(env.inst() / "before-restore")->minecraftVersion, "1.21");

    ASSERT_TRUE(snapshot::undo_setup_restore(env.app, env.id));
    EXPECT_EQ(inode(env.game() / "config" / "deep" / "a.toml"), config_file);
    EXPECT_EQ(inode(env.game() / "mods" / "b.jar"), mod);
    EXPECT_EQ(kit::read_file(env.game() / "config" / "deep" / "a.toml"), "a=2");
    EXPECT_EQ(env.stored().minecraftVersion, "1.21");
    EXPECT_EQ(inode(env.inst() / "last-good" / "config" / "deep" / "a.toml"), good_file);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(env.inst())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"last-good", "minecraft"}));
}

// A mods folder the user keeps elsewhere behind a link: a restore puts a folder of last-good's
// mods in its place and keeps the link with the setup it replaced; the undo brings the link back,
// and nothing behind it is touched.
TEST(Snapshot, ALinkedModsFolderComesBackAsTheLink) {
    Env env;
    put(env.game() / "mods" / "a.jar", "A");
    put(env.game() / "config" / "a.toml", "a=1");
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    const fs::path shared = env.t.dir / "shared-mods";
    put(shared / "b.jar", "B");
    fs::remove_all(env.game() / "mods");
    // The snapshot was saved while mods was still a real folder; the link takes its place only
    // afterwards, so the restore meets a link where last-good has a folder.
    fs::create_directory_symlink(shared, env.game() / "mods");

    ASSERT_TRUE(snapshot::restore_last_good_setup(env.app, env.id));
    EXPECT_FALSE(fs::is_symlink(env.game() / "mods"));
    EXPECT_EQ(files(env.game() / "mods"), std::vector<std::string>{"a.jar"});
    ASSERT_TRUE(snapshot::undo_setup_restore(env.app, env.id));
    EXPECT_TRUE(fs::is_symlink(env.game() / "mods"));
    EXPECT_EQ(fs::read_symlink(env.game() / "mods"), shared);
    // Had the restore written through the link, a.jar would be in the shared folder or b.jar gone
    // from it.
    EXPECT_EQ(files(shared), std::vector<std::string>{"b.jar"});
}

TEST(Snapshot, RefusalsLeaveEverythingAsItWas) {
    Env env;
    put(env.game() / "mods" / "m.jar");
    EXPECT_EQ(snapshot::restore_last_good_setup(env.app, env.id).error(), "There is no working setup to restore.");
    // A snapshot whose setup.json is damaged is treated like a missing one. Both are refused
    // before anything in the game folder is touched, so m.jar stays and no before-restore appears.
    put(env.inst() / "last-good" / "setup.json", "{damaged");
    EXPECT_EQ(snapshot::restore_last_good_setup(env.app, env.id).error(), "There is no working setup to restore.");
    EXPECT_TRUE(fs::exists(env.game() / "mods" / "m.jar"));
    EXPECT_FALSE(fs::exists(env.inst() / "before-restore"));

    EXPECT_EQ(snapshot::save_last_good_snapshot(env.app, "other").error(), "Instance other not found");
    // An id that would lead out of the instances folder must fail.
    EXPECT_FALSE(snapshot::save_last_good_snapshot(env.app, "../x"));

    // Marking the setup as working ends the chance to undo.
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    ASSERT_TRUE(snapshot::restore_last_good_setup(env.app, env.id));
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    EXPECT_EQ(snapshot::undo_setup_restore(env.app, env.id).error(), "There is no restore to undo.");
}

TEST(Snapshot, RestoreOfNullLoaderVersionClearsIt) {
    Env env;
    {
        // The braces release the document lock before set_versions takes it again.
        auto doc = env.app.state<profiles::ProfilesState>().lock();
        // A field that is not part of a setup; it is checked at the end to show that the restore
        // left the rest of the profile alone.
        doc->profiles[env.id].gameDir = "/custom/game";
    }
    env.set_versions("1.20.1", ModLoader::Vanilla, std::nullopt);
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    env.set_versions("1.20.1", ModLoader::Forge, "47.1.0");
    ASSERT_TRUE(snapshot::restore_last_good_setup(env.app, env.id));
    // The snapshot's null has to overwrite "47.1.0". Skipping an absent version would leave
    // Vanilla with a Forge version number.
    EXPECT_EQ(env.stored().loader, ModLoader::Vanilla);
    EXPECT_FALSE(env.stored().loaderVersion);
    // Nothing else of the stored profile changes, and the document is saved.
    auto doc = env.app.state<profiles::ProfilesState>().lock();
    EXPECT_EQ(doc->profiles[env.id].gameDir, "/custom/game");
    // Parses the file on disk and not the document in memory, so this fails if the restore changed
    // the profile without saving it.
    auto saved = profiles::read_document_text(kit::read_file(profiles::profiles_path(env.app)), nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->profiles.at(env.id).morvex.loader, ModLoader::Vanilla);
}

// The diff reads every file the walk lists; a named pipe among them would block it for ever.
TEST(SnapshotWalk, ListsRegularFilesOnly) {
    kit::TempDir d;
    kit::write_file(d / "config" / "a.toml", "a = 1");
    ASSERT_EQ(::mkfifo((d / "config" / "pipe").c_str(), 0600), 0);
    auto files = snapshot::walk_snapshot_files(d / "config");
    ASSERT_EQ(files.size(), 1u);
    // The first member of an entry is the path relative to the walked folder, without "config/".
    EXPECT_EQ(files[0].first, "a.toml");
}

// Two markings at once (a click beside the automatic one after a game) never share a staging
// folder: each either takes effect or fails, and last-good is always one whole snapshot.
TEST(SnapshotMarking, TwoAtOnceLeaveOneWholeSnapshot) {
    Env env;
    for (int i = 0; i < 30; ++i) put(env.game() / "mods" / ("m" + std::to_string(i) + ".jar"), "M");
    put(env.game() / "config" / "c.toml", "c");
    // A snapshot has the same relative layout as the game folder, config/ and mods/, so this list
    // can be compared with last-good once setup.json is set aside.
    const auto want = files(env.game());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> done{0};
        auto mark = [&] {
            if (snapshot::save_last_good_snapshot(env.app, env.id)) ++done;
        };
        std::thread a(mark), b(mark);
        a.join();
        b.join();
        // One of the two may fail when they collide, but not both.
        EXPECT_GE(done.load(), 1);
        auto got = files(env.inst() / "last-good");
        ASSERT_FALSE(got.empty());
        // "setup.json" sorts after "config/..." and "mods/...", so it is the last entry, and
        // dropping it leaves the list to compare with `want`.
        EXPECT_EQ(got.back(), "setup.json");
        got.pop_back();
        EXPECT_EQ(got, want);
        // Staging left behind by either thread would raise this count above the game folder and
        // last-good.
        EXPECT_EQ(std::distance(fs::directory_iterator(env.inst()), {}), 2);
    }
}

// Start-up: what interrupted markings left is put right, what a running marking uses stays.
TEST(SnapshotMarking, StartUpClearsInterruptedMarkings) {
    Env env;
    put(env.game() / "mods" / "a.jar", "A");
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    const fs::path inst = env.inst();
    const std::string prefix(snapshot::kMarkingPrefix);
    // Older staging under a fixed name, and a work folder of a process that has ended.
    put(inst / "last-good.part" / "mods" / "a.jar");
    put(inst / "before-restore.part" / "setup.json", "{}");
    // The name carries the owner's process id before the dash. This one is above the highest id
    // Linux gives out, so no running process can own the folder.
    put(inst / (prefix + "last-good.999999999-0") / "snapshot" / "mods" / "half.jar");
    // One still running in this process: its mark is held; one just made, not yet marked.
    const fs::path held = inst / (prefix + "last-good." + std::to_string(::getpid()) + "-77");
    fs::create_directories(held);
    // The mark is held for as long as this variable lives, so it has to outlive the recovery call
    // below.
    auto mark = instance::WorkMark::place(held / std::string(instance::kUpdateMark));
    ASSERT_TRUE(mark);
    // No mark is placed here. The folder is kept because the process id in its name belongs to
    // this very process, which is alive.
    const fs::path fresh = inst / (prefix + "last-good." + std::to_string(::getpid()) + "-78");
    fs::create_directories(fresh);

    snapshot::recover_interrupted_markings(paths::data_dir(env.app) / "instances");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(inst)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{held.filename(), fresh.filename(), "last-good", "minecraft"}));
    // The complete last-good wins over the leftovers: nothing from either .part folder or from
    // half.jar was merged into it.
    EXPECT_EQ(files(inst / "last-good"), (std::vector<std::string>{"mods/a.jar", "setup.json"}));
}

// Another process's start while a restore has made its staging folder but not yet placed the
// mark in it leaves that staging alone, and the restore finishes whole.
TEST(Snapshot, AnotherStartBeforeTheStagingsMarkLeavesTheRestoreWhole) {
    Env env;
    put(env.game() / "mods" / "kept.jar", "K");
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    put(env.game() / "mods" / "added.jar", "A");

    // The mark's own sync, inside the staging folder (the restore places another mark before).
    lib::fsfault::Hold hold(lib::fsfault::Op::fsync, std::string(instance::kSetupStaging));
    // The restore runs on its own thread because it stops at the held fsync; this thread then
    // plays the part of the other process in the meantime.
    auto restore = std::async(std::launch::async, [&] { return snapshot::restore_last_good_setup(env.app, env.id); });
    ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
    // Starts the program on the same home folder, so its start-up work sees the staging folder
    // while that has no mark yet.
    auto other = kit::invoke(env.t.home(), "cmd_list_instances");
    // The release must come before get(), which would otherwise wait for a restore that can't go
    // on.
    hold.release();
    auto restored = restore.get();
    EXPECT_EQ(other.exit_code, 0) << other.out << other.err;
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(files(env.game() / "mods"), (std::vector<std::string>{"kept.jar"}));
    EXPECT_FALSE(fs::exists(env.inst() / std::string(instance::kSetupStaging)));
}

namespace {

// Every file below `root` with its bytes.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& f : files(root)) out[f] = kit::read_file(root / f);
    return out;
}

}  // namespace

// A setup restore whose journal a start refused: its staging may hold the only copy of the files
// it had moved out. Nothing that writes the setup or plays it goes ahead beside it, each answers
// why, and neither snapshot changes; deleting the instance stays possible.
TEST(Snapshot, ARefusedChangeHoldsEveryOperationOnItsInstance) {
    Env env;
    put(env.game() / "mods" / "a.jar", "A");
    put(env.game() / "config" / "a.toml", "a=1");
    ASSERT_TRUE(snapshot::save_last_good_snapshot(env.app, env.id));
    kit::write_file(env.game() / "config" / "a.toml", "a=2");
    // A real restore comes first, so that before-restore exists and can be compared after each
    // refused operation.
    ASSERT_TRUE(snapshot::restore_last_good_setup(env.app, env.id));
    // Torn: the restore's files half in, the user's a.toml parked in the staging.
    fs::remove(env.game() / "config" / "a.toml");
    const fs::path staging = env.inst() / std::string(instance::kSetupStaging);
    put(staging / "old" / "config" / "a.toml", "a=2, the only copy");
    // The name a refused journal has on disk. The errors below must quote it, so that the file can
    // be found.
    const std::string refused = std::string(paths::kRefusedJournalPrefix) + std::string(paths::kJournalPrefix) + "7-1";
    put(staging / refused, "{not json");
    const auto last_good = contents(env.inst() / "last-good"), before = contents(env.inst() / "before-restore");
    // Two empty maps would compare equal and prove nothing, so both snapshots must hold files
    // before the loop starts.
    ASSERT_FALSE(last_good.empty());
    ASSERT_FALSE(before.empty());

    snapshot::setup(env.app);
    auto* hooks = env.app.try_state<launcher::SessionHooks>();
    ASSERT_TRUE(hooks && hooks->save_last_good_snapshot);
    // The operations are stored as functions, so they run one by one inside the loop and the same
    // checks follow each of them.
    const struct {
        const char* what;
        std::function<lib::Status()> run;
    } ops[] = {
        {"restore", [&] { return snapshot::restore_last_good_setup(env.app, env.id); }},
        {"undo", [&] { return snapshot::undo_setup_restore(env.app, env.id); }},
        {"mark", [&] { return snapshot::save_last_good_snapshot(env.app, env.id); }},
        {"mark after a good game", [&] { return hooks->save_last_good_snapshot(env.app, env.id); }},
        {"launch", [&] {
             records::LaunchOptions opts;
             // The instance is read from the profile when the operation runs, so the launch gets a
             // known instance and is refused for the journal, not for a bad id.
             opts.instance = env.stored();
             return launcher::launch_instance(env.app, opts);
         }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.what);
        auto s = op.run();
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().find("holds an interrupted change that could not be checked (" + refused + ")"), std::string::npos)
            << s.error();
        EXPECT_EQ(contents(env.inst() / "last-good"), last_good);
        EXPECT_EQ(contents(env.inst() / "before-restore"), before);
        EXPECT_EQ(kit::read_file(staging / "old" / "config" / "a.toml"), "a=2, the only copy");
        // The launch has to be refused before the game is registered as running.
        EXPECT_FALSE(env.running->is_running(env.id));
    }
}
