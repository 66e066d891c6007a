/*
 * Installs and updates whole shares against World, a fake of the share service, catalogue and CDN,
 * and then looks at what is on disk, in the events and in the request log. A test publishes a
 * version, calls share_install or share_update with the version number it expects, and may break
 * something in between. The kill test runs the same commands in a child process and compares
 * snapshots taken after a fresh start. The last part writes each run down as one text and compares
 * it with a table. World's log and counters are also written by its server threads, so tests take
 * w.m when requests may still be running.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "service.hpp"
#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "lib/digest.hpp"
#include "lib/fsfault.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "share/install/install.hpp"

using namespace share::install;
namespace fs = std::filesystem;

using sharetest::Files;
using sharetest::World;

namespace {

// A test launcher with the two pieces of state these tests lean on: the default launcher profiles,
// and the registry that says which instances are running.
struct App {
    kit::TestApp t;
    App() {
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        t.app.manage(std::make_shared<activity::ProcessRegistry>());
    }
    // The game folder, which holds mods and config. The follow state file and share-staging lie
    // one level up, in the instance folder.
    fs::path game(const std::string& id) { return paths::instance_game_dir(t.app, id); }
};

}  // namespace

TEST(ShareInstall, CreatesTheInstanceWithVerifiedModsFilesSidecarsAndFollowState) {
    World w;
    w.publish(1, {{"alpha", "AAAA"}, {"opt:beta", "BBBB"}}, {{"config/a.toml", "a = 1"}});
    App a;
    // The code is given in lower case with a dash and stored as ABCDE23456. The declined list
    // names projects ("Pbeta"), not files, and 1 is the version the user agreed to.
    auto inst = share_install(a.t.app, "abcde-23456", std::nullopt, {"Pbeta"}, 1, std::string("task-1"));
    ASSERT_TRUE(inst) << inst.error();
    EXPECT_EQ(inst->name, "Friends SMP");
    ASSERT_TRUE(inst->share);
    EXPECT_EQ(inst->share->code, "ABCDE23456");
    auto game = a.game(inst->id);
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "AAAA");
    EXPECT_FALSE(fs::exists(game / "mods" / "beta.jar"));  // declined
    EXPECT_EQ(kit::read_file(game / "config" / "a.toml"), "a = 1");
    EXPECT_FALSE(fs::exists(paths::instance_dir(a.t.app, inst->id) / "share-staging"));
    auto meta = instance::read_content_meta_dir(game / "mods");
    // Only alpha has a sidecar, since the declined beta was not installed.
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0].name, "Title Palpha");
    EXPECT_TRUE(meta[0].modrinth);
    auto st = share::mod::read_follow_state(a.t.app, inst->id);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->publicKey, w.signer.public_b64());
    EXPECT_EQ(st->mods.size(), 1u);
    // The declined mod stays known to the follow state, with its name, so that a later update can
    // offer or restore it although mods lists only alpha.
    EXPECT_EQ(st->optional.at("Pbeta"), "beta");
    EXPECT_EQ(st->declined, (std::vector<std::string>{"Pbeta"}));
    EXPECT_EQ(a.t.events->named("import:started").size(), 1u);
    EXPECT_EQ(a.t.events->named("import:done").size(), 1u);
    auto progress = a.t.events->named("import:progress");
    ASSERT_EQ(progress.size(), 1u);
    // The total counts the mods to fetch, so the declined one is left out.
    EXPECT_EQ(progress[0].payload["total"], 1);
}

TEST(ShareInstall, RefusalsAndAFailedDownloadLeaveNoInstance) {
    World w;
    w.publish(2, {{"alpha", "AAAA"}}, {});
    App a;
    EXPECT_EQ(share_install(a.t.app, "not a code", std::nullopt, {}, 2, std::nullopt).error(), "share:bad_code");
    // Version 2 is published while the caller expects 1, so the install stops instead of fetching
    // something the user has not seen.
    EXPECT_EQ(share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt).error(), "share:changed");
    w.cdn_status["alpha.jar"] = 404;
    EXPECT_EQ(share_install(a.t.app, "ABCDE23456", std::string("  Mine  "), {}, 2, std::nullopt).error(),
              "share:mod_unavailable:alpha");
    EXPECT_TRUE(instance::list_instances(a.t.app).empty());
    // Three tries for the missing file, as for a single download job.
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "cdn alpha.jar"), 3);
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "files"), 0);  // no files, no archive request
    // Three calls but one import:done: the failed download still closes its import, while the two
    // early refusals announce none.
    EXPECT_EQ(a.t.events->named("import:done").size(), 1u);
}

TEST(ShareInstall, TamperedArchiveIsInvalidAndNothingIsInstalled) {
    World w;
    w.publish(1, {}, {{"config/a.toml", "a = 1"}});
    w.archive += "x";  // one byte longer than the manifest says
    App a;
    EXPECT_EQ(share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt).error(), "share:invalid");
    EXPECT_TRUE(instance::list_instances(a.t.app).empty());
}

TEST(ShareUpdate, AppliesTheNextVersionKeepingEditsAndRestoringOptionals) {
    World w;
    // Version 1 sets up one mod to change, one declined optional, one to disappear, and two config
    // files of which the user will edit one.
    w.publish(1, {{"alpha", "A1"}, {"opt:beta", "B1"}, {"gone", "G"}}, {{"config/a.toml", "a = 1"}, {"config/b.toml", "b = 1"}});
    App a;
    auto inst = share_install(a.t.app, "ABCDE23456", std::string("My Name"), {"Pbeta"}, 1, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    auto game = a.game(inst->id);
    kit::write_file(game / "config" / "b.toml", "b = mine");  // the user's edit

    w.publish(2, {{"alpha", "A2"}, {"opt:beta", "B1"}}, {{"config/a.toml", "a = 2"}, {"config/b.toml", "b = 2"}});
    w.log.clear();
    // The last two arguments are the newly declined and the restored projects. Beta is the same in
    // both versions, so only its place in the restored list brings it in.
    auto r = share_update(a.t.app, inst->id, 2, {}, {"Pbeta"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "A2");
    EXPECT_EQ(kit::read_file(game / "mods" / "beta.jar"), "B1");
    EXPECT_FALSE(fs::exists(game / "mods" / "gone.jar"));
    EXPECT_EQ(kit::read_file(game / "config" / "a.toml"), "a = 2");
    // The file changed on both sides; the user's text wins and the path is reported in keptEdits.
    EXPECT_EQ(kit::read_file(game / "config" / "b.toml"), "b = mine");
    EXPECT_EQ(r->keptEdits, (std::vector<std::string>{"config/b.toml"}));
    EXPECT_EQ(r->instance.name, "My Name");
    EXPECT_EQ(r->instance.share->sequence, 2u);
    auto st = share::mod::read_follow_state(a.t.app, inst->id);
    EXPECT_EQ(st->sequence, 2u);
    EXPECT_TRUE(st->declined.empty());

    // A share now signed by another key is refused and nothing changes.
    w.signer = sharetest::Signer(42);
    w.publish(3, {{"alpha", "A3"}}, {});
    EXPECT_EQ(share_update(a.t.app, inst->id, 3, {}, {}).error(), "share:key_changed");
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "A2");
}

// Killed at each named step (morvex-invoke): the next start removes an unfinished install, and
// leaves an update's files, sidecars, follow state and record all of the old version (killed
// before the record names the new one) or all of the new; the update then succeeds.
TEST(ShareInstall, KilledInstallOrUpdateIsRemovedOrWholeAtTheNextStart) {
    // Stands for the next launch: a new handle over the same folders with its own event recorder,
    // so what it reports comes from disk and not from the state of the first handle. Clearing
    // unfinished work is the step under test.
    auto start = [](const lib::AppHandle& over) {
        lib::AppHandle next(over.roots(), std::make_shared<kit::EventRecorder>());
        profiles::setup(next);
        instance::clear_unfinished_work(next);
        return next;
    };
    // Puts all that an update touches into one map, so two snapshots compare with a single ==. A
    // file that does not exist has no key, which makes a removed gone.jar visible as a difference.
    auto state = [](const lib::AppHandle& app, const std::string& id) {
        const auto game = paths::instance_game_dir(app, id);
        std::map<std::string, std::string> out;
        for (const char* f : {"mods/alpha.jar", "mods/gone.jar", "config/a.toml"})
            if (fs::exists(game / f)) out[f] = kit::read_file(game / f);
        // Keys look like "sidecar alpha.jar" with the version id as value, so a jar of one version
        // beside the sidecar of another shows up.
        for (const auto& rec : instance::read_content_meta_dir(game / "mods")) out["sidecar " + rec.filename] = rec.versionId;
        out["follow state"] = kit::read_file(paths::instance_dir(app, id) / std::string(share::mod::kFollowStateFile));
        auto inst = instance::get_instance(app, id);
        // The record is read last and reduced to its version number, or "none" when the instance
        // or its share is missing.
        out["record"] = inst && inst->share ? std::to_string(inst->share->sequence) : "none";
        return out;
    };
    // Each step comes with a flag that says whether a kill there falls after the record has been
    // changed; it decides which snapshot is expected at the end.
    for (const auto& [step, changed] : kit::kRecordCommittedSteps) {
        SCOPED_TRACE(step);
        World w;
        w.publish(1, {{"alpha", "A1"}, {"gone", "G"}}, {{"config/a.toml", "a = 1"}});
        App a;
        // Handed to the child process alone, so neither the calls in this process nor the later
        // retry are killed.
        const std::vector<std::pair<std::string, std::string>> kill{{"MORVEX_FAULT_KILL_AT", step}};
        auto killed = kit::invoke(a.t.home(), "cmd_share_install",
                                  lib::compact(lib::Json{{"code", "ABCDE23456"}, {"declined", lib::Json::array()}, {"expected", 1}}),
                                  {}, kill);
        // 128 plus the signal number is how a death by signal is reported. Any other code would
        // mean the step was never reached and the case had tested nothing.
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out;
        // For an install the flag makes no difference: whichever step was hit, the next start
        // leaves no instance.
        EXPECT_TRUE(instance::list_instances(start(a.t.app)).empty());

        auto inst = share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt);
        ASSERT_TRUE(inst) << inst.error();
        const auto game = a.game(inst->id);
        // Taken before version 2 is published and applied, as the measure for kills that must
        // leave the old version whole.
        const auto before = state(a.t.app, inst->id);
        w.publish(2, {{"alpha", "A2"}}, {{"config/a.toml", "a = 2"}});
        const std::string update = lib::compact(lib::Json{
            {"instanceId", inst->id}, {"expected", 2}, {"declined", lib::Json::array()}, {"restored", lib::Json::array()}});
        killed = kit::invoke(a.t.home(), "cmd_share_update", update, {}, kill);
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out;
        // The snapshot is taken after a new start and before the retry, so it shows what the
        // clean-up alone has made of the killed update.
        const auto after_kill = state(start(a.t.app), inst->id);
        EXPECT_FALSE(fs::exists(game.parent_path() / "share-staging"));
        // The same command without the kill. It has to succeed from either outcome, also when the
        // killed run had already completed the change.
        auto retried = kit::invoke(a.t.home(), "cmd_share_update", update);
        ASSERT_EQ(retried.exit_code, 0) << retried.out;
        const auto updated = state(start(a.t.app), inst->id);
        EXPECT_EQ(updated.at("mods/alpha.jar"), "A2");
        EXPECT_EQ(updated.at("config/a.toml"), "a = 2");
        EXPECT_EQ(updated.count("mods/gone.jar"), 0u);
        EXPECT_EQ(updated.at("record"), "2");
        // Checked last because the finished update serves as the measure for late kills: after a
        // late kill the start must already have shown version 2 in full, after an early one
        // version 1.
        EXPECT_EQ(after_kill, changed ? updated : before);
    }
}

// The record is the update's commit point: one that cannot be saved undoes the update, files,
// sidecars and follow state alike.
TEST(ShareUpdate, RecordThatCannotBeSavedUndoesTheUpdate) {
    World w;
    w.publish(1, {{"alpha", "A1"}, {"gone", "G"}}, {{"config/a.toml", "a = 1"}});
    App a;
    auto inst = share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    const auto game = a.game(inst->id);
    const auto follow = game.parent_path() / std::string(share::mod::kFollowStateFile);
    // Compared as whole file text later, so any rewritten field of the follow state would count as
    // a change.
    const auto state_before = kit::read_file(follow);
    // Maps each jar to its version id; called before and after the failed update.
    auto sidecars = [&] {
        std::map<std::string, std::string> out;
        for (const auto& rec : instance::read_content_meta_dir(game / "mods")) out[rec.filename] = rec.versionId;
        return out;
    };
    const auto sidecars_before = sidecars();
    w.publish(2, {{"alpha", "A2"}}, {{"config/a.toml", "a = 2"}});
    {
        // The record that names the new version cannot be saved (looking the instance up writes nothing).
        lib::fsfault::Scoped full(lib::fsfault::Op::write, "launcher_profiles.json", ENOSPC, -1);
        auto r = share_update(a.t.app, inst->id, 2, {}, {});
        ASSERT_FALSE(r) << "answered success";
        EXPECT_TRUE(r.error().starts_with("Could not save launcher_profiles.json: ")) << r.error();
        // The system's own reason must be part of the message, so the user learns that the disk is
        // full and not only which file failed.
        EXPECT_NE(r.error().find(paths::os_error_text(ENOSPC)), std::string::npos) << r.error();
    }
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "A1");
    // Version 2 no longer has this mod, so the undo must bring back removed files as well as
    // replaced ones.
    EXPECT_EQ(kit::read_file(game / "mods" / "gone.jar"), "G");
    EXPECT_EQ(kit::read_file(game / "config" / "a.toml"), "a = 1");
    EXPECT_EQ(sidecars(), sidecars_before);
    EXPECT_EQ(kit::read_file(follow), state_before);
    EXPECT_EQ(instance::get_instance(a.t.app, inst->id)->share->sequence, 1u);
    // The undo has to leave a state from which the same update can start again.
    ASSERT_TRUE(share_update(a.t.app, inst->id, 2, {}, {}));
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "A2");
}

TEST(ShareUpdate, RunningGameOrNoFollowStateIsRefused) {
    World w;
    App a;
    EXPECT_EQ(share_update(a.t.app, "nope", 1, {}, {}).error(), "share:not_following");
    // "busy" has no follow state either, so this answer shows that the running game is checked
    // first.
    a.t.app.state<activity::ProcessRegistry>().set_running("busy", 42);
    EXPECT_EQ(share_update(a.t.app, "busy", 1, {}, {}).error(), "Stop the instance before updating.");
}

TEST(ShareInstall, CancelDuringDownloadsAnswersCancelledAndLeavesNothing) {
    World w;
    w.publish(1, {{"slow", "SSSS"}}, {});
    // Far longer than any loaded machine needs for the rest, so only a stop that does not wait
    // for the answer, nor for the read timeout, comes back while it is still being held.
    w.cdn_delay_ms["slow.jar"] = 60'000;
    App a;
    std::chrono::steady_clock::time_point asked;
    // Waits until the CDN is answering a request, so the cancel falls into a running download and
    // not before it. The lock is dropped before each sleep, as the fake needs it to raise the
    // counter.
    std::thread canceller([&] {
        for (;;) {
            {
                std::lock_guard g(w.m);
                if (w.open > 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        asked = std::chrono::steady_clock::now();
        // The same id that share_install is given below; that is how the request reaches this
        // install.
        cancel::request_cancel("join-task");
    });
    auto r = share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::string("join-task"));
    // Joined before asked is read, since the other thread writes it without a lock.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kit::hang_bound());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelled");
    {
        std::lock_guard g(w.m);
        // The fake is still holding its answer, which proves that share_install returned without
        // waiting for it.
        EXPECT_EQ(w.open, 1) << "the answer waited for the download";
    }
    EXPECT_TRUE(instance::list_instances(a.t.app).empty());
}

TEST(ShareInstall, DownloadsKeepTheirConnectionsOpenFromOneFileToTheNext) {
    World w;
    Files mods;
    // Four times as many files as may be open at once, so opening a connection for each file would
    // give 24 ports.
    for (int i = 0; i < 24; ++i) mods.push_back({fmt::format("m{:02}", i), fmt::format("bytes of {}", i)});
    w.publish(1, mods, {});
    for (int i = 0; i < 24; ++i) w.cdn_delay_ms[fmt::format("m{:02}.jar", i)] = 10;
    App a;
    auto inst = share_install(a.t.app, sharetest::kCode, std::nullopt, {}, 1, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    std::lock_guard g(w.m);
    // Six at a time over a handful of connections, not one connection per file.
    EXPECT_LE(w.cdn_ports.size(), 8u);
    EXPECT_LE(w.most_open, 6);
}

// ---- The observable course of installs and updates, over a table of cases -----------------------
//
// Each case is run against the fake and written down as one text: the import events in order, the
// answer, the requests the share service and the catalogue received in order, how often each CDN
// file was asked for (also a while after the answer: nothing is fetched once the install has
// answered), and what the game folder holds afterwards.

namespace {

// One row of the table. next_mods decides the kind of run: empty means an install, set means an
// update. The cancel fields are read only for installs, and declined always goes to the first
// install. The rows name their fields, so the order here must match the order used there.
struct Course {
    const char* name;
    Files mods;
    Files files;
    std::vector<std::string> declined;
    std::function<void(World&)> tweak;  // before the install (or the update)
    // At -1 no cancelling thread is started; 0 would cancel without waiting for progress.
    int cancel_after = -1;              // cancel once this many import:progress events arrived
    int cancel_when_open = 0;           // ... and this many CDN requests are being answered
    // An update: the first version installs, `between` acts on its game folder, then version 2
    // with these mods and files is applied.
    std::optional<Files> next_mods;
    Files next_files;
    std::function<void(const fs::path& game)> between;
    const char* expected;
};

// Writes the import events as text, one line each, and folds progress that counts up by one: 1, 2,
// 3 of 3 becomes "1..3 of 3". A skipped or repeated number starts a new line, so a fault in
// counting still shows. An empty id, as after a failed install, accepts events of any instance.
std::string events_text(const std::vector<kit::EventRecorder::Event>& events, const std::string& id) {
    std::string out;
    int run_from = 0, run_to = 0;
    std::uint64_t run_total = 0;
    // Writes the open run, if there is one. A run_to of 0 means none, which works because progress
    // starts at 1.
    auto flush = [&] {
        if (run_to == 0) return;
        out += run_from == run_to ? fmt::format("import:progress {} of {}\n", run_to, run_total)
                                  : fmt::format("import:progress {}..{} of {}\n", run_from, run_to, run_total);
        run_to = 0;
    };
    for (const auto& e : events) {
        if (!e.name.starts_with("import:")) continue;
        // The comparison and the empty-id test together pick the first text; other stays empty for
        // events that belong to this instance.
        std::string other = e.payload.value("instanceId", std::string()) == id || id.empty() ? "" : " (other instance)";
        if (e.name == "import:progress") {
            int cur = e.payload["current"].get<int>();
            auto total = e.payload["total"].get<std::uint64_t>();
            // Continues the run only if the number is the next one, the total is unchanged and the
            // event is for this instance.
            if (run_to != 0 && cur == run_to + 1 && total == run_total && other.empty()) {
                run_to = cur;
                continue;
            }
            flush();
            run_from = run_to = cur;
            run_total = total;
            if (other.empty()) continue;
            out += "import:progress" + other + "\n";
            // Progress of another instance gets a line without numbers and leaves no run open, so
            // it can't be joined to the counts that follow.
            run_to = 0;
            continue;
        }
        // Any other event ends the run first; otherwise the progress line would land after an
        // event that really came later.
        flush();
        lib::Json rest = e.payload;
        // The id is left out because the expected texts can't know it; whether it was the right
        // one is already told by the suffix.
        rest.erase("instanceId");
        out += e.name + " " + rest.dump() + other + "\n";
    }
    flush();
    return out;
}

// Lists every regular file below the game folder as "path = content".
std::string game_text(const fs::path& game) {
    std::error_code ec;
    if (!fs::exists(game, ec)) return "game: none\n";
    std::vector<std::string> lines;
    // The error code form of the iterator is used throughout, so a folder that can't be read ends
    // the walk instead of throwing.
    for (fs::recursive_directory_iterator it(game, ec), end; it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        auto rel = it->path().lexically_relative(game).generic_string();
        std::string text = kit::read_file(it->path());
        // Sidecars are parsed and written out again, so the table depends on their fields and not
        // on spacing or line breaks.
        if (rel.find("/.meta/") != std::string::npos) text = lib::Json::parse(text).dump();
        lines.push_back("  " + rel + " = " + text);
    }
    // A directory is walked in no fixed order. Sorting makes both the listing and its digest
    // repeatable.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    // A long listing is compared by its digest, so the table stays readable.
    if (lines.size() > 12) return fmt::format("game: {} files, {}\n", lines.size(), lib::sha256_hex(out).substr(0, 16));
    return "game:\n" + out;
}

// good.jar is asked for at once and still running when `failing` has failed its last try.
void answer_beside_a_slow_good_one(World& w, const std::string& failing) {
    // Three tries at 100 ms are over after about 300 ms, well before the good file's 1000 ms. So
    // no progress event can slip in before the failure.
    w.cdn_delay_ms[failing] = 100;
    w.cdn_delay_ms["good.jar"] = 1000;
}

// Plays one row and returns its text. The version is published first, then the install or the
// update runs, and afterwards events, answer, request log and game folder are written in a fixed
// order. Only parts that do not depend on timing are written out, so the text can be compared as a
// whole.
std::string run_course(const Course& c) {
    World w;
    w.publish(1, c.mods, c.files);
    App a;
    std::string id, answer;
    // Stays 0 for an install, whose events are all wanted.
    std::size_t skip = 0;  // the events of an update's first install
    if (!c.next_mods) {
        // Runs after publish, so a body or status set here replaces what the new version would
        // have served.
        if (c.tweak) c.tweak(w);
        // Each row has its own task name, so a cancel request can't hit the install of another
        // row.
        const std::string task = std::string("course-") + c.name;
        std::thread canceller;
        if (c.cancel_after >= 0)
            canceller = std::thread([&] {
                // Takes the lock for each look and lets go of it before the sleep, so the fake's
                // threads are not held up.
                auto open = [&] {
                    std::lock_guard g(w.m);
                    return w.open;
                };
                // Waits until enough progress events have come and enough requests are open. After
                // 500 rounds of 10 ms, about 5 seconds, it cancels anyway, so the thread ends and
                // join can't hang.
                for (int i = 0; i < 500 && (a.t.events->named("import:progress").size() < std::size_t(c.cancel_after) ||
                                            open() < c.cancel_when_open);
                     ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                cancel::request_cancel(task);
            });
        auto r = share_install(a.t.app, sharetest::kCode, std::nullopt, c.declined, 1, task);
        // Must come before the function goes on, since the thread uses a, w and task by reference.
        if (canceller.joinable()) canceller.join();
        answer = r ? "ok" : r.error();
        // Set only on success. After a failure it stays empty, which skips the game listing and
        // makes events_text accept any instance.
        if (r) id = r->id;
    } else {
        auto first = share_install(a.t.app, sharetest::kCode, std::nullopt, c.declined, 1, std::nullopt);
        // Returned as the text of the case, so the comparison fails and shows the reason.
        if (!first) return "first install failed: " + first.error();
        id = first->id;
        if (c.between) c.between(a.game(id));
        // The second version goes up after the user's changes are in place, and the tweak follows
        // it so that it acts on version 2.
        w.publish(2, *c.next_mods, c.next_files);
        if (c.tweak) c.tweak(w);
        {
            // Drops the requests of the first install; the lines about service and CDN then speak
            // of the update alone.
            std::lock_guard g(w.m);
            w.log.clear();
        }
        // Events can't be cleared like the log, so their number is remembered and that many are
        // cut off below.
        skip = a.t.events->events().size();
        // Both lists are empty: no update in the table declines or restores a mod.
        auto r = share_update(a.t.app, id, 2, {}, {});
        answer = r ? "ok, kept edits: " + lib::Json(r->keptEdits).dump() : r.error();
    }
    // Whatever was still running has had time to ask for more.
    if (!answer.starts_with("ok")) std::this_thread::sleep_for(std::chrono::milliseconds(400));

    auto events = a.t.events->events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(skip));
    std::string out = events_text(events, id);
    out += "answer: " + answer + "\n";
    // Downloads run side by side and their order varies, so CDN requests are counted per file in a
    // sorted map. Requests to the service come in a fixed order and are kept as they came.
    std::map<std::string, int> asked;
    std::string service;
    {
        std::lock_guard g(w.m);
        for (const auto& l : w.log) {
            // Cuts the four characters "cdn " off, so "cdn alpha.jar" counts for alpha.jar.
            if (l.starts_with("cdn ")) ++asked[l.substr(4)];
            else service += " " + l;
        }
        // Only the limit is written down, because the highest number reached depends on timing.
        out += fmt::format("at most six open: {}\n", w.most_open <= 6 ? "yes" : "no");
    }
    out += "service:" + service + "\n";
    bool once_each = std::all_of(asked.begin(), asked.end(), [](const auto& e) { return e.second == 1; });
    // The short form needs more than 12 files and a single request for each. One repeated request
    // brings back the full list, where the file and its count can be seen.
    if (asked.size() > 12 && once_each) {
        out += fmt::format("cdn: {} files, once each\n", asked.size());
    } else {
        out += "cdn:";
        for (const auto& [f, n] : asked) out += fmt::format(" {}x{}", f, n);
        out += "\n";
    }
    out += fmt::format("instances: {}\n", instance::list_instances(a.t.app).size());
    if (!id.empty()) {
        out += game_text(a.game(id));
        // Written only when the folder is still there. No expected text has this line, so a
        // leftover fails the case.
        if (fs::exists(paths::instance_dir(a.t.app, id) / "share-staging")) out += "staging left\n";
    }
    return out;
}

}  // namespace

TEST(ShareInstallCourse, EventsAnswerRequestsAndFilesOfEachCase) {
    Files sixty, cancelled;
    for (int i = 0; i < 60; ++i) sixty.push_back({fmt::format("m{:02}", i), fmt::format("bytes of {}", i)});
    // With six places, fast1, fast2 and slow1 to slow4 start first. The two fast ones finish and
    // make room for slow5 and slow6, which fills all six places. The four late ones must then
    // never be asked for, out of 12 in total.
    cancelled = {{"fast1", "F1"}, {"fast2", "F2"}};
    for (int i = 1; i <= 6; ++i) cancelled.push_back({fmt::format("slow{}", i), "S"});
    for (int i = 1; i <= 4; ++i) cancelled.push_back({fmt::format("late{}", i), "L"});

    // Failed and cancelled rows also end with import:done and an empty failed list; the reason is
    // only in the answer. Their service line stops at "versions", since "projects" is asked for
    // only once all mods have been fetched. Rows without files show no "files" request.
    const Course courses[] = {
        {.name = "installed",
         .mods = {{"alpha", "AAAA"}, {"opt:beta", "BBBB"}, {"gamma", "GGGG"}},
         .files = {{"config/a.toml", "a = 1"}},
         .declined = {"Pbeta"},
         .expected = R"(import:started {"cancellable":true}
import:progress 1..2 of 2
import:done {"failed":[]}
answer: ok
at most six open: yes
service: files versions projects
cdn: alpha.jarx1 gamma.jarx1
instances: 1
game:
  config/a.toml = a = 1
  mods/.meta/alpha.jar.json = {"projectId":"Palpha","versionId":"Valpha53b74b","name":"Title Palpha","filename":"alpha.jar","modrinth":true,"iconUrl":null,"description":null,"ignored":false,"clientSide":null,"serverSide":"optional","enabled":true,"locked":false}
  mods/.meta/gamma.jar.json = {"projectId":"Pgamma","versionId":"Vgammaafa930","name":"Title Pgamma","filename":"gamma.jar","modrinth":true,"iconUrl":null,"description":null,"ignored":false,"clientSide":null,"serverSide":"optional","enabled":true,"locked":false}
  mods/alpha.jar = AAAA
  mods/gamma.jar = GGGG
)"},
        {.name = "retried",
         .mods = {{"flaky", "FFFF"}},
         .tweak = [](World& w) { w.cdn_wrong["flaky.jar"] = 2; },
         .expected = R"(import:started {"cancellable":true}
import:progress 1 of 1
import:done {"failed":[]}
answer: ok
at most six open: yes
service: versions projects
cdn: flaky.jarx3
instances: 1
game:
  mods/.meta/flaky.jar.json = {"projectId":"Pflaky","versionId":"Vflaky72d489","name":"Title Pflaky","filename":"flaky.jar","modrinth":true,"iconUrl":null,"description":null,"ignored":false,"clientSide":null,"serverSide":"optional","enabled":true,"locked":false}
  mods/flaky.jar = FFFF
)"},
        {.name = "wrong_digest",
         .mods = {{"bad", "BBBB"}, {"good", "GOOD"}},
         .tweak =
             [](World& w) {
                 w.cdn["bad.jar"] = "not these";
                 answer_beside_a_slow_good_one(w, "bad.jar");
             },
         .expected = R"(import:started {"cancellable":true}
import:done {"failed":[]}
answer: share:mod_unavailable:bad
at most six open: yes
service: versions
cdn: bad.jarx3 good.jarx1
instances: 0
)"},
        {.name = "missing",
         .mods = {{"lost", "LLLL"}, {"good", "GOOD"}},
         .tweak =
             [](World& w) {
                 w.cdn_status["lost.jar"] = 404;
                 // Called after the failure is set up: good.jar is still under way when the
                 // install gives up, so it appears once in the CDN line and never in a progress
                 // line.
                 answer_beside_a_slow_good_one(w, "lost.jar");
             },
         .expected = R"(import:started {"cancellable":true}
import:done {"failed":[]}
answer: share:mod_unavailable:lost
at most six open: yes
service: versions
cdn: good.jarx1 lost.jarx3
instances: 0
)"},
        {.name = "longer_than_declared",
         .mods = {{"long", "LONG"}},
         .tweak = [](World& w) { w.cdn["long.jar"] = "LONG and more"; },
         .expected = R"(import:started {"cancellable":true}
import:done {"failed":[]}
answer: share:mod_unavailable:long
at most six open: yes
service: versions
cdn: long.jarx3
instances: 0
)"},
        {.name = "cancelled",
         .mods = cancelled,
         .tweak =
             [](World& w) {
                 // Long enough that all six are still being answered when the cancel comes, which
                 // cancel_when_open waits for.
                 for (int i = 1; i <= 6; ++i) w.cdn_delay_ms[fmt::format("slow{}.jar", i)] = 2000;
             },
         .cancel_after = 2,
         .cancel_when_open = 6,
         .expected = R"(import:started {"cancellable":true}
import:progress 1..2 of 12
import:done {"failed":[]}
answer: cancelled
at most six open: yes
service: versions
cdn: fast1.jarx1 fast2.jarx1 slow1.jarx1 slow2.jarx1 slow3.jarx1 slow4.jarx1 slow5.jarx1 slow6.jarx1
instances: 0
)"},
        {.name = "nothing_to_fetch", .files = {{"config/a.toml", "a = 1"}}, .expected = R"(import:started {"cancellable":true}
import:done {"failed":[]}
answer: ok
at most six open: yes
service: files
cdn:
instances: 1
game:
  config/a.toml = a = 1
)"},
        {.name = "sixty",
         .mods = sixty,
         .tweak =
             [](World& w) {
                 // A short delay makes the downloads overlap, so the limit and the unbroken count
                 // from 1 to 60 are tested under load. The 60 jars and their 60 sidecars give the
                 // 120 files in the expected text.
                 for (int i = 0; i < 60; ++i) w.cdn_delay_ms[fmt::format("m{:02}.jar", i)] = 20;
             },
         .expected = R"(import:started {"cancellable":true}
import:progress 1..60 of 60
import:done {"failed":[]}
answer: ok
at most six open: yes
service: versions projects
cdn: 60 files, once each
instances: 1
game: 120 files, 74173431dc0446ec
)"},
        {.name = "update",
         .mods = {{"alpha", "A1"}, {"beta", "B1"}, {"gone", "G1"}, {"same", "S1"}},
         .files = {{"config/b.toml", "b = 1"}},
         .next_mods = Files{{"alpha", "A2"}, {"beta", "B2"}, {"same", "S1"}},
         .next_files = {{"config/b.toml", "b = 2"}},
         .between =
             [](const fs::path& game) {
                 // A mod the user has switched off. The update must fetch B2 but keep it off,
                 // under the .disabled name and with enabled false in its sidecar.
                 fs::rename(game / "mods" / "beta.jar", game / "mods" / "beta.jar.disabled");
                 // Version 2 changes this file too, so it must be kept and reported. The unchanged
                 // same.jar is missing from the CDN line because it is not fetched again.
                 kit::write_file(game / "config" / "b.toml", "b = mine");
             },
         .expected = R"(import:started {"cancellable":true}
import:progress 1..2 of 2
import:done {"failed":[]}
answer: ok, kept edits: ["config/b.toml"]
at most six open: yes
service: files versions projects
cdn: alpha.jarx1 beta.jarx1
instances: 1
game:
  config/b.toml = b = mine
  mods/.meta/alpha.jar.json = {"projectId":"Palpha","versionId":"Valpha41cb94","name":"Title Palpha","filename":"alpha.jar","modrinth":true,"iconUrl":null,"description":null,"ignored":false,"clientSide":null,"serverSide":"optional","enabled":true,"locked":false}
  mods/.meta/beta.jar.json = {"projectId":"Pbeta","versionId":"Vbetac458ac","name":"Title Pbeta","filename":"beta.jar","modrinth":true,"iconUrl":null,"description":null,"ignored":false,"clientSide":null,"serverSide":"optional","enabled":false,"locked":false}
  mods/.meta/same.jar.json = {"projectId":"Psame","versionId":"Vsame6f9efe","name":"Title Psame","filename":"same.jar","modrinth":true,"iconUrl":null,"description":null,"ignored":false,"clientSide":null,"serverSide":"optional","enabled":true,"locked":false}
  mods/alpha.jar = A2
  mods/beta.jar.disabled = B2
  mods/same.jar = S1
)"},
    };
    for (const auto& c : courses) {
        SCOPED_TRACE(c.name);
        auto got = run_course(c);
        // The whole text is printed as well, since a difference in one line is easier to
        // understand beside the rest of the run.
        EXPECT_EQ(got, c.expected) << "---- " << c.name << "\n" << got;
    }
}
