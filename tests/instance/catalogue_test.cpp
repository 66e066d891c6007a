/*
 * Runs the instance catalogue on temporary data folders: creating, listing, updating and deleting
 * instances, and the clean-up at start that removes what an ended process left behind. The
 * clean-up judges staging by its name, which may carry the process id of its owner. The tests
 * therefore make a dead id by forking a child that exits at once, and use their own id for a live
 * owner. The spawned clean-up works in the background, so a test has to call
 * wait_for_startup_cleanup before it looks at the disk.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "fixture.hpp"
#include "instance/unfinished.hpp"
#include "lib/fsfault.hpp"
#include "paths/maintenance.hpp"

using fixture::touch;
namespace fs = std::filesystem;

TEST(Catalogue, CreateListGetUpdate) {
    fixture::Env env;
    EXPECT_TRUE(instance::list_instances(env.app).empty());
    auto first = env.add("First");
    // The list is sorted by creation time, so the two instances must not share a timestamp;
    // without the pause the order checked below could be a tie.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    records::CreateInstanceRequest req;
    // An empty name is accepted and stored as it is.
    req.name = "";
    req.minecraftVersion = "1.21";
    req.loader = records::ModLoader::Fabric;
    auto second = instance::create_instance(env.app, req);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id.size(), 36u);
    EXPECT_EQ(second->name, "");
    EXPECT_TRUE(fs::is_directory(env.game(second->id)));
    EXPECT_TRUE(fs::is_empty(env.game(second->id)));

    auto view = lib::write(*second);
    // Unset fields are written as null and not left out, so the number of keys is the same for a
    // new instance as for a used one. A new field in the record has to be counted here.
    EXPECT_EQ(view.size(), 18u);
    for (auto key : {"lastPlayed", "group", "window", "modpack", "share", "published", "lastSession"})
        EXPECT_TRUE(view[key].is_null()) << key;
    EXPECT_EQ(view["playTimeSeconds"], 0);
    EXPECT_EQ(view["mods"], lib::Json::array());

    auto all = instance::list_instances(env.app);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, second->id);  // newest first
    EXPECT_EQ(all[1].id, first);

    EXPECT_EQ(instance::get_instance(env.app, "missing").error(), "Instance missing not found");

    // A disabled file with a sidecar shows in `mods` as disabled; a sidecar without a file does not.
    touch(env.game(first) / "mods" / "a.jar.disabled");
    // The sidecar carries the listed name a.jar and pairs with a.jar.disabled on disk. The second
    // sidecar, b.jar, has no file, so the list must hold one entry: files decide what is shown,
    // not sidecars.
    touch(env.game(first) / "mods" / ".meta" / "a.jar.json",
          records::content_meta_file_text(records::default_content_meta("a.jar")));
    touch(env.game(first) / "mods" / ".meta" / "b.jar.json",
          records::content_meta_file_text(records::default_content_meta("b.jar")));
    auto got = instance::get_instance(env.app, first);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->mods.size(), 1u);
    EXPECT_FALSE(got->mods[0].enabled);
}

TEST(Catalogue, UpdateMergesOnlyEditableFields) {
    fixture::Env env;
    auto id = env.add("Old");
    auto stored = instance::get_instance(env.app, id);
    ASSERT_TRUE(stored);
    // A full copy is sent back, as a client would do, with both editable and protected fields
    // changed. Name, notes and window are taken over; creation time, play time, group and last
    // session must keep their stored values.
    auto received = *stored;
    received.name = "New";
    received.notes = "n";
    received.createdAt = lib::DateTime::from_unix(1);
    received.playTimeSeconds = 99;
    received.group = "Other";
    received.lastSession = records::LastSession{5, lib::DateTime::from_unix(2), true};
    received.window = records::GameWindow{std::nullopt, std::nullopt, false};
    auto r = instance::update_instance(env.app, received);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "New");
    EXPECT_EQ(r->notes, "n");
    EXPECT_EQ(r->createdAt, stored->createdAt);
    EXPECT_EQ(r->playTimeSeconds, 0u);
    EXPECT_EQ(r->group, stored->group);
    EXPECT_FALSE(r->lastSession);
    EXPECT_FALSE(r->window);  // an empty window is stored as none

    // Fullscreen alone is enough to make the window setting worth storing, even with no size
    // given.
    received.window = records::GameWindow{std::nullopt, std::nullopt, true};
    r = instance::update_instance(env.app, received);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->window);
    EXPECT_TRUE(r->window->fullscreen);
    // Reads the instance again, because the returned value could be right without having been
    // stored.
    EXPECT_EQ(instance::get_instance(env.app, id)->window, r->window);

    received.id = "missing";
    EXPECT_EQ(instance::update_instance(env.app, received).error(), "Instance missing not found");
}

TEST(DeleteInstance, RefusesActiveAndUnknownInstances) {
    fixture::Env env;
    auto id = env.add();
    // The number is merely noted as the running process; no such process has to exist. An instance
    // that is still being prepared blocks deletion in the same way and with the same text.
    env.running->set_running(id, 4242);
    EXPECT_EQ(instance::delete_instance(env.app, id).error(), "Stop the instance before deleting it.");
    env.running->remove_running(id);
    env.running->add_preparing(id, std::make_shared<activity::LaunchHandle>());
    EXPECT_EQ(instance::delete_instance(env.app, id).error(), "Stop the instance before deleting it.");
    EXPECT_TRUE(fs::exists(env.game(id)));
    EXPECT_TRUE(instance::get_instance(env.app, id));
    env.running->remove_preparing(id);

    // Neither a record nor a folder: nothing to remove.
    EXPECT_EQ(instance::delete_instance(env.app, "orphan").error(), "Instance orphan not found");
    // Joined to the instances folder, ".." would name the data folder itself. It has to fail like
    // an unknown id, and the folder check below shows that nothing was removed.
    EXPECT_EQ(instance::delete_instance(env.app, "..").error(), "Instance .. not found");
    EXPECT_TRUE(fs::exists(env.data() / "instances"));
}

TEST(DeleteInstance, RemovesAFolderThatHasNoRecord) {
    fixture::Env env;
    auto kept = env.add();
    touch(env.data() / "instances" / "orphan" / "minecraft" / "mods" / "a.jar");
    // A folder without a record can be deleted, unlike the unknown ids in the test before. The
    // other instance must come through with both its record and its folder.
    ASSERT_TRUE(instance::delete_instance(env.app, "orphan"));
    EXPECT_FALSE(fs::exists(env.data() / "instances" / "orphan"));
    EXPECT_TRUE(instance::get_instance(env.app, kept));
    EXPECT_TRUE(fs::exists(env.game(kept)));
}

TEST(DeleteInstance, MovesTheFolderAwayAndDropsTheRecord) {
    fixture::Env env;
    auto id = env.add();
    touch(env.game(id) / "saves" / "w" / "level.dat");
    auto other = env.add();
    // The opposite case: a record whose folder is missing. Deleting it has to succeed, or the
    // entry could not be removed from the list.
    fs::remove_all(paths::instance_dir(env.app, other));  // folder already gone
    ASSERT_TRUE(instance::delete_instance(env.app, id));
    EXPECT_FALSE(fs::exists(paths::instance_dir(env.app, id)));
    EXPECT_FALSE(instance::get_instance(env.app, id));
    ASSERT_TRUE(instance::delete_instance(env.app, other));
    EXPECT_TRUE(instance::list_instances(env.app).empty());
    // The launcher document on disk no longer holds them.
    auto text = kit::read_file(profiles::profiles_path(env.app));
    EXPECT_EQ(text.find(id), std::string::npos);
}

// The holding folder goes as a whole. Elsewhere the name, the kind and the place must all fit: a
// partial folder goes but a file with such a name stays directly under the instances folder,
// ".part" counts in lower case and only inside a world's backup folder, and similar names such as
// ".restore" are left alone.
TEST(StartupCleanup, RemovesOnlyTheKnownLeftovers) {
    kit::TempDir d;
    auto holding = d / "temp" / "deleted-instances";
    auto root = d / "instances";
    touch(holding / "old" / "minecraft" / "x");
    touch(root / ".morvex-partial-copy" / "a");
    touch(root / ".morvex-partial-file");  // a file, not a folder: stays
    auto saves = root / "i1" / "minecraft" / "saves";
    touch(saves / ".restore-1" / "level.dat");
    // This name carries no process id, so there is no owner to ask about and the folder is removed
    // straight away.
    touch(saves / ".morvex-partial-w" / "level.dat");
    touch(saves / "World" / "level.dat");
    touch(saves / ".restore" / "level.dat");
    auto backups = root / "i1" / "backups" / "worlds";
    touch(backups / "World" / "b.zip.part");
    touch(backups / "World" / "b.zip");
    touch(backups / "World" / "c.PART");
    touch(backups / "top.zip.part");
    instance::clean_partial_leftovers(holding, root);
    EXPECT_FALSE(fs::exists(holding));
    EXPECT_FALSE(fs::exists(root / ".morvex-partial-copy"));
    EXPECT_TRUE(fs::exists(root / ".morvex-partial-file"));
    EXPECT_TRUE(fs::exists(saves / ".restore-1")) << "a world named like an older build's staging is the user's";
    EXPECT_FALSE(fs::exists(saves / ".morvex-partial-w"));
    EXPECT_TRUE(fs::exists(saves / "World"));
    EXPECT_TRUE(fs::exists(saves / ".restore"));
    EXPECT_FALSE(fs::exists(backups / "World" / "b.zip.part"));
    EXPECT_TRUE(fs::exists(backups / "World" / "b.zip"));
    EXPECT_TRUE(fs::exists(backups / "World" / "c.PART"));
    EXPECT_TRUE(fs::exists(backups / "top.zip.part"));

    // On a first start neither folder exists; the call has to return without throwing.
    kit::TempDir empty;
    instance::clean_partial_leftovers(empty / "temp" / "deleted-instances", empty / "instances");
}

// Staging that names its owner is removed only once that owner has ended; a backup's reservation
// only once nobody holds it.
TEST(StartupCleanup, LeavesWhatLiveOwnersHold) {
    kit::TempDir d;
    auto root = d / "instances";
    auto saves = root / "i1" / "minecraft" / "saves";
    auto backups = root / "i1" / "backups" / "worlds" / "W";
    // The child ends at once and is then waited for. Until it is reaped, an ended child still
    // occupies its process id and could pass for a live owner.
    pid_t gone = ::fork();
    // Uses _exit so that the child does not flush the parent's copied output buffers or run its
    // exit handlers.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // Builds an owned name: the prefix, the name, a dot, the process id and a counter, so "copy"
    // with id 4321 ends in "copy.4321-1".
    auto owned = [](const fs::path& dir, const std::string& name, pid_t pid) {
        return dir / (std::string(paths::kPartialPrefix) + name + "." + std::to_string(pid) + "-1");
    };
    const fs::path live[] = {owned(root, "copy", ::getpid()), owned(saves, "W", ::getpid())};
    const fs::path dead[] = {owned(root, "copy", gone), owned(saves, "W", gone)};
    for (const auto& p : live) touch(p / "level.dat");
    for (const auto& p : dead) touch(p / "level.dat");
    touch(owned(backups, "W_1.zip", ::getpid()));
    touch(owned(backups, "W_2.zip", gone));
    // The reservation must stay in scope until the checks are done, since its lock is what
    // protects W_1.zip.part. The result has two levels, and both must be set for the lock to be
    // held.
    auto held = paths::reserve_locked_file(backups / "W_1.zip.part");
    ASSERT_TRUE(held && *held);
    // The same kind of file with no holder, so the lock makes the only difference between W_1 and
    // W_3.
    touch(backups / "W_3.zip.part");

    instance::clean_partial_leftovers(d / "temp" / "deleted-instances", root);
    for (const auto& p : live) EXPECT_TRUE(fs::exists(p / "level.dat")) << p;
    for (const auto& p : dead) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(owned(backups, "W_1.zip", ::getpid())));
    EXPECT_FALSE(fs::exists(owned(backups, "W_2.zip", gone)));
    EXPECT_TRUE(fs::exists(backups / "W_1.zip.part"));
    EXPECT_FALSE(fs::exists(backups / "W_3.zip.part"));
}

// The start-up sweep goes through the folders the launcher writes in, and no further: the
// game's own folders (a world's region files) are not walked.
TEST(StartupCleanup, TheSweepCoversTheLaunchersFoldersOnly) {
    kit::TempDir d;
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // All files in this test belong to the ended process, so whether one is removed depends on its
    // folder alone.
    auto dead = [&](const std::string& name) {
        return std::string(paths::kPartialPrefix) + name + "." + std::to_string(gone) + "-2";
    };
    auto game = d / "instances" / "i" / "minecraft";
    // Within a world, the folder of level.dat and datapacks are covered, but region is not. The
    // config folder is searched in depth.
    const fs::path swept[] = {
        d / dead("launcher_profiles.json"),
        d / "libraries" / "org" / "lwjgl" / "3.3" / dead("lwjgl.jar"),
        d / "versions" / "1.20.1" / dead("1.20.1.jar"),
        d / "assets" / "objects" / "ab" / dead("ab12"),
        game / "mods" / ".meta" / dead("a.jar.json"),
        game / "config" / "deep" / dead("a.toml"),
        game / "saves" / "W" / dead("level.dat"),
        game / "saves" / "W" / "datapacks" / dead("p.zip"),
    };
    const fs::path left[] = {
        game / "saves" / "W" / "region" / dead("r.0.0.mca"),
        game / "screenshots" / "2024" / dead("s.png"),
    };
    for (const auto& p : swept) touch(p);
    for (const auto& p : left) touch(p);
    // The return value is the number of files removed, here 8. A ninth would mean that the sweep
    // had gone into one of the game's folders.
    EXPECT_EQ(instance::sweep_stale_partials(d.path()), std::size(swept));
    for (const auto& p : swept) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : left) EXPECT_TRUE(fs::exists(p)) << p;
}

// The download folders hold most of a data folder's files and only a download cut off by an
// unclean end leaves partial files there: a start sweeps them only when a process that used the
// data folder did not end cleanly (its mark is left, unheld), or when no process of this build
// has used it yet. The other folders are swept at every start.
TEST(StartupCleanup, DownloadFoldersAreSweptOnlyAfterAnUncleanEnd) {
    kit::TempDir home;
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    auto dead = [&](const std::string& name) {
        return std::string(paths::kPartialPrefix) + name + "." + std::to_string(gone) + "-3";
    };
    lib::Roots roots;
    roots.home = home.path();
    roots.app_data = home / "data";
    const fs::path data = roots.app_data;
    const fs::path download = data / "libraries" / "org" / "x" / dead("x.jar");
    const fs::path document = data / "instances" / "i" / "minecraft" / "mods" / dead("a.jar");
    // Stands for one start of the launcher. It waits for the clean-up and then for all background
    // work, so the checks do not race it. The handle goes back to the caller, because destroying
    // it is what ends the session cleanly.
    auto start = [&] {
        auto app = std::make_unique<lib::AppHandle>(roots, std::make_shared<kit::EventRecorder>());
        instance::spawn_deleted_instances_cleanup(*app);
        instance::wait_for_startup_cleanup(*app);
        app->runtime().wait_idle();
        return app;
    };
    // Puts both leftovers back before each start, since the one before may have removed either.
    auto plant = [&] {
        touch(download);
        touch(document);
    };
    // The steps build on one another: each start finds the data folder as the last one left it, so
    // they cannot be reordered or run singly. In the third step the mark bears the id of an ended
    // process.
    struct Step {
        const char* what;
        std::function<void()> before;
        bool downloads_swept;
    } steps[] = {
        {"the first start of this build", [] {}, true},
        {"after a clean end", [] {}, false},
        {"after a process left its mark", [&] { touch(data / "temp" / "sessions" / dead("session")); }, true},
        {"after a clean end again", [] {}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        plant();
        step.before();
        auto app = start();
        EXPECT_FALSE(fs::exists(document));
        // The two sides are compared as booleans: the download file must be gone exactly when the
        // step expects a sweep, while the mod folder's file has to go at every start.
        EXPECT_EQ(!fs::exists(download), step.downloads_swept);
        app.reset();  // a clean end
    }
    // A process running beside it holds its mark: no reason to sweep.
    auto running = start();
    // The first handle is kept alive on purpose, so its mark is held when the second start looks
    // at it.
    plant();
    auto other = start();
    EXPECT_TRUE(fs::exists(download));
}

TEST(StartupCleanup, StagingWaitsForTheCleanupToFinish) {
    fixture::Env env;
    // Many leftovers so the pass takes a moment.
    const fs::path left = env.data() / "instances" / ".morvex-partial-old.999999999-1";
    // The process id in the folder's name is above the highest that Linux hands out, so its owner
    // counts as ended.
    for (int i = 0; i < 200; ++i) touch(left / std::to_string(i));
    instance::spawn_deleted_instances_cleanup(env.app);
    instance::wait_for_startup_cleanup(env.app);
    // Once the wait returns the pass is over: a folder staged now survives.
    auto staged = env.data() / "instances" / ".morvex-partial-new";
    // This folder has no process id in its name, so a pass still at work would delete it. Its
    // survival shows that the wait really lasts until the pass is over.
    touch(staged / "f");
    EXPECT_FALSE(fs::exists(left));
    env.app.runtime().wait_idle();
    EXPECT_TRUE(fs::exists(staged / "f"));
}

// The pass that undoes unfinished work acts on the declared names only: a user's folder or file
// named next to one (or in another letter case) is left as it is, while the declared one goes.
TEST(StartupCleanup, NamesBesideTheDeclaredOnesAreTheUsers) {
    fixture::Env env;
    const auto id = env.add();
    const fs::path dir = paths::instance_dir(env.app, id);
    const fs::path temp = env.data() / "temp";
    touch(dir / "update-staging" / "f");
    touch(temp / "deleted-instances" / "gone" / "f");
    // "Update-Staging" needs a file system that tells upper from lower case; elsewhere it would be
    // the same folder as the declared one and vanish with it.
    const fs::path kept[] = {
        dir / "update-staging-notes" / "f", dir / "Update-Staging" / "f", dir / ".restore-x" / "f",
        dir / ".import-unfinished.txt",     temp / "deleted-instances-mine" / "f",
    };
    for (const auto& p : kept) touch(p);
    instance::clear_unfinished_work(env.app);
    EXPECT_FALSE(fs::exists(dir / "update-staging"));
    EXPECT_FALSE(fs::exists(temp / "deleted-instances" / "gone"));
    // Clearing the unfinished update must not take the instance with it.
    EXPECT_TRUE(instance::get_instance(env.app, id));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    env.app.runtime().wait_idle();
}

TEST(DeleteInstance, FailedMoveRemovesTheFolderInPlace) {
    fixture::Env env;
    auto id = env.add();
    touch(env.game(id) / "options.txt");
    // Makes every rename that involves this id fail with EXDEV, the error for a move between file
    // systems. Deleting then has to fall back to removing the folder where it stands, and nothing
    // may be left in the holding folder.
    lib::fsfault::Scoped no_move(lib::fsfault::Op::rename, id, EXDEV);
    ASSERT_TRUE(instance::delete_instance(env.app, id));
    EXPECT_FALSE(fs::exists(paths::instance_dir(env.app, id)));
    EXPECT_FALSE(fs::exists(instance::deleted_instances_dir(env.app) / id));
    EXPECT_FALSE(instance::get_instance(env.app, id));
}
