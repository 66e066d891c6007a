// Launch and supervision end to end: the real java runs a fake game built here with javac.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/digest.hpp"

#include "discord/discord.hpp"
#include "fixture.hpp"
#include "launcher/launcher.hpp"
#include "paths/maintenance.hpp"
#include "launcher/process.hpp"
#include "launcher/verified.hpp"
#include "lib/datetime.hpp"
#include "lib/fsfault.hpp"
#include "paths/paths.hpp"
#include "platform/process.hpp"
#include "profiles/profiles.hpp"
#include "versions/versions.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using launcher::Json;
using namespace std::chrono_literals;

// Distinctive enough that finding it in any console line means the token itself got through.
const std::string kToken = "tok-SECRET-0123456789abcdef";
const std::string kId = "inst-1";

using fx::fake_classes;
using fx::fake_game_jar;

// Polls every 20 ms until `pred` holds or the limit has passed. It is for state that other threads
// change without an event, and `pred` may be called many times, so it must not depend on being
// asked once.
template <class F>
bool wait_until(F pred, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // Asked one last time, so a condition that came true during the last sleep still counts, even
    // with a limit of zero.
    return pred();
}

// An app with its own home, a fake service offering mod-1, and one instance that is ready to
// launch through `opts`. A test mostly writes the game's behaviour first, launches, and then reads
// the outcome from the events, the console lines and the stored profile.
struct Harness {
    kit::TestApp t;
    fx::Mojang m;
    records::LaunchOptions opts;
    // Shared with the hook below, whose own copy keeps the counter alive however long the
    // supervisor holds on to it. Atomic, because the hook may be called from another thread than
    // the test's.
    std::shared_ptr<std::atomic<int>> snapshots = std::make_shared<std::atomic<int>>(0);

    Harness() {
        fx::add_modern(m, fake_game_jar());
        t.app.manage(std::make_shared<activity::ProcessRegistry>());
        auto& sup = launcher::supervisor(t.app);
        // With a limit of one second, a game that runs 1500 ms is long enough for a last-good
        // snapshot and one that ends at once is not. SessionOutcomes rests on this value.
        sup.last_good_min = 1s;
        sup.crash_poll = 100ms;
        auto hooks = std::make_shared<launcher::SessionHooks>();
        auto count = snapshots;
        // Stands in for the real snapshot and only counts, because the tests ask whether one was
        // taken and not what is in it.
        hooks->save_last_good_snapshot = [count](const lib::AppHandle&, const std::string&) -> lib::Status {
            ++*count;
            return {};
        };
        t.app.manage(hooks);

        records::Instance inst;
        inst.id = kId;
        inst.name = "Test";
        inst.minecraftVersion = "mod-1";
        inst.createdAt = lib::DateTime::now();
        // The instance must also exist as a stored profile: the last use, play time and last
        // session are saved there, and stored() reads it with at(), which throws for an unknown
        // id.
        auto doc = profiles::default_launcher_profiles();
        doc.profiles[kId] = profiles::profile_from_instance(inst);
        t.app.manage(std::make_shared<profiles::ProfilesState>(doc));

        opts.instance = inst;
        opts.auth = {"Steve", "8667ba71-b85a-4004-af54-457a9734eed7", kToken, ""};
        records::JavaSettings java;
        // A named Java turns off the automatic choice, so probing along PATH plays no part in
        // these tests. The JavaChoice test clears this again.
        java.javaPath = "/usr/bin/java";
        java.minMemoryMb = 64;
        java.maxMemoryMb = 256;
        opts.javaOverride = java;
    }
    fs::path game_dir() const { return paths::instance_game_dir(t.app, kId); }
    // The fake game reads how to act from this file in its working folder: `exit` is its exit
    // code, `sleep` its running time in milliseconds and `crash=1` asks for a crash report. It has
    // to be in place before the launch, and the folder is made here because no launch may have
    // made it yet.
    void behaviour(const std::string& text) {
        fs::create_directories(game_dir());
        kit::write_file(game_dir() / "behaviour.txt", text);
    }
    // Looks at the supervisor's session list under its lock. Tests wait for this as well as for
    // launch:stopped, because the event alone does not show that the session has left the list.
    bool ended() {
        auto& sup = launcher::supervisor(t.app);
        std::lock_guard l(sup.m);
        return sup.sessions.empty();
    }
    // Event names in the order they came. Console lines are left out because their number and
    // place vary, while the rest can be compared as a whole list.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : t.events->events())
            if (e.name != "launch:log") out.push_back(e.name);
        return out;
    }
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const auto& e : t.events->named("launch:log")) out.push_back(e.payload["line"]);
        return out;
    }
    // Returns a copy made while the profiles are locked. The lock ends with the statement, so the
    // launcher can go on saving while the test looks at the copy.
    profiles::Profile stored() { return t.app.state<profiles::ProfilesState>().lock()->profiles.at(kId); }
    // Launches and waits until the session is over.
    testing::AssertionResult play() {
        // Each stage has its own failure text: the launch, its stop event, the end of the session,
        // and the release of the data folder. When this succeeds another launch can follow at
        // once.
        auto r = launcher::launch_instance(t.app, opts);
        if (!r) return testing::AssertionFailure() << r.error();
        if (!t.events->wait_for("launch:stopped", 30s)) return testing::AssertionFailure() << "no launch:stopped";
        if (!wait_until([&] { return ended(); })) return testing::AssertionFailure() << "the session goes on";
        if (!settled()) return testing::AssertionFailure() << "the install is still being recorded";
        return testing::AssertionSuccess();
    }
    // A launch whose game has started by the time it answers, within `limit`.
    testing::AssertionResult starts_within(std::chrono::milliseconds limit) {
        // Events pile up over the launches of one test, so the count before is kept and exactly
        // one more must be there when the call returns.
        const auto started = t.events->named("launch:started").size();
        auto t0 = std::chrono::steady_clock::now();
        auto r = launcher::launch_instance(t.app, opts);
        // Only the call itself is timed, not the game's run, so the limit speaks of how long the
        // launch takes to answer.
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        if (!r) return testing::AssertionFailure() << r.error();
        if (took >= limit) return testing::AssertionFailure() << "took " << took.count() << " ms";
        if (t.events->named("launch:started").size() != started + 1) return testing::AssertionFailure() << "not started";
        return testing::AssertionSuccess();
    }
    // The launch's hold on the data folder has ended (the install is recorded).
    bool settled() {
        // The exclusive hold can be had only when no launch holds the folder, so getting it is the
        // sign. The guard is a temporary and is given up at once, which leaves the folder free for
        // what comes next.
        return wait_until([&] { return paths::begin_maintenance(t.app, paths::Maintenance::exclusive).has_value(); });
    }
    // The record of checked files: path -> whether the file's metadata is known (else it is hashed
    // at its next use).
    std::map<std::string, bool> record() const {
        auto doc = Json::parse(kit::read_file(paths::data_dir(t.app) / "verified-files.json"));
        std::map<std::string, bool> out;
        // An entry with five elements carries the file's metadata; a shorter one has only the
        // digest.
        for (const auto& [p, e] : doc.at("files").items()) out[p] = e.size() == 5;
        return out;
    }
};

// Writes over four bytes of a file in place and puts its times back, as a tool that restores
// them would: only the change time shows it.
void damage_in_place(const fs::path& p, std::streamoff at) {
    // The times have to be read before the write below changes them.
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    {
        // Opened for reading and writing, which keeps the rest of the file. The inner block closes
        // the stream, and so flushes it, before the times are put back; a later flush would move
        // the modification time again.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        // `at` has to leave room for four bytes before the end of the file, or the write would
        // make it longer and the size would show the damage.
        f.seekp(at);
        f.write("\xde\xad\xbe\xef", 4);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Finds the text anywhere in a line, so a check that something is absent needs a text that no
// ordinary line contains.
bool has_line(const std::vector<std::string>& lines, std::string_view needle) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// The exact events up to a running game: one preparing, six progress steps, one start. Another
// number of steps needs a change here and in the total of 6 that SessionOutcomes checks.
const std::vector<std::string> kPrepared{"launch:preparing", "launch:progress", "launch:progress", "launch:progress",
                                         "launch:progress",  "launch:progress", "launch:progress", "launch:started"};

// Four ways a game can end and what each leaves behind. Only the non-zero exit raises
// launch:crashed. A snapshot needs exit 0, a long enough run and no crash report, so the last
// case, which has the first two, still gets none.
TEST(Supervision, SessionOutcomes) {
    struct Case {
        const char* name;
        const char* behaviour;
        // Independent of report_in_console: a crash report after exit 0 is shown in the console
        // but raises no launch:crashed.
        bool crashed_event;
        int exit_code;
        bool snapshot;
        bool report_in_console;
    } cases[] = {
        {"clean and long enough", "exit=0 sleep=1500", false, 0, true, false},
        {"clean but short", "exit=0 sleep=0", false, 0, false, false},
        {"non-zero exit", "exit=3 sleep=0", true, 3, false, false},
        {"crash report with exit 0", "exit=0 sleep=1500 crash=1", false, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Harness for each case, so events, console and play time begin empty and can be
        // compared whole.
        Harness h;
        h.behaviour(c.behaviour);
        auto r = launcher::launch_instance(h.t.app, h.opts);
        ASSERT_TRUE(r) << r.error();
        // Running: listed, marked with its pid, last-played saved. Only a game that runs a while
        // is sure to be there still.
        if (std::string_view(c.behaviour).find("sleep=1500") != std::string_view::npos) {
            auto pid = h.t.app.state<activity::ProcessRegistry>().running_pid(kId);
            ASSERT_TRUE(pid);
            ASSERT_TRUE(fs::is_regular_file(launcher::marker_path(h.t.app, kId)));
            // The game runs under its keeper, which the marker names beside the game's process.
            auto marker = Json::parse(kit::read_file(launcher::marker_path(h.t.app, kId)));
            // The registry lists the keeper's pid, not the game's. Each pid in the marker has its
            // start time beside it, because the system reuses numbers and only the pair names one
            // process.
            EXPECT_EQ(marker.at("keeperPid"), *pid);
            EXPECT_EQ(marker.at("keeperStartTime"), launcher::proc::start_time(static_cast<int>(*pid)).value_or(0));
            const int game = marker.at("pid");
            EXPECT_EQ(marker.at("startTime"), launcher::proc::start_time(game).value_or(0));
            EXPECT_NE(game, static_cast<int>(*pid));
        }
        EXPECT_TRUE(h.stored().lastUsed.has_value());
        ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 30s));
        ASSERT_TRUE(wait_until([&] { return h.ended(); }));

        auto want = kPrepared;
        if (c.crashed_event) want.push_back("launch:crashed");
        want.push_back("launch:stopped");
        // Compared as a whole list, so an extra, missing or misplaced event fails, for example a
        // second launch:stopped.
        EXPECT_EQ(h.names(), want);
        if (c.crashed_event) {
            auto crashed = h.t.events->named("launch:crashed");
            ASSERT_EQ(crashed.size(), 1u);
            EXPECT_EQ(crashed[0].payload, (Json{{"instanceId", kId}, {"exitCode", c.exit_code}}));
        }
        auto progress = h.t.events->named("launch:progress");
        for (std::size_t i = 0; i < progress.size(); ++i) {
            // `current` counts from 1, so the six events carry 1 to 6 and the last one equals the
            // total.
            EXPECT_EQ(progress[i].payload["current"], i + 1);
            EXPECT_EQ(progress[i].payload["total"], 6);
        }

        auto log = h.log();
        // Structured log events have to reach the console as readable lines with thread, level and
        // message. The check for the raw log4j tag below makes sure that none is passed on as it
        // came.
        EXPECT_TRUE(has_line(log, "] [Render thread/INFO]: Setting user: Steve"));
        EXPECT_TRUE(has_line(log, "plain stderr line"));
        EXPECT_TRUE(has_line(log, "args: "));
        // The game prints its own arguments back, so masking has to cover what the game writes and
        // not only the command line the launcher shows.
        EXPECT_FALSE(has_line(log, kToken)) << "the access token reached the console";
        EXPECT_FALSE(has_line(log, "<log4j:"));
        EXPECT_EQ(has_line(log, "[Morvex] Crash report: crash-2026-01-01_00.00.00-client.txt"), c.report_in_console);
        EXPECT_EQ(has_line(log, "Description: Fake crash"), c.report_in_console);

        // The result is not looked at, because in three of the cases the wait is meant to run out.
        // Up to 5 s are given for an expected snapshot, and 300 ms for an unwanted one to show
        // itself.
        wait_until([&] { return *h.snapshots > 0; }, c.snapshot ? 5s : 300ms);
        EXPECT_EQ(*h.snapshots, c.snapshot ? 1 : 0);
        auto p = h.stored();
        ASSERT_TRUE(p.morvex.lastSession.has_value());
        EXPECT_EQ(p.morvex.lastSession->crashed, c.crashed_event);
        // There was one session, so the total must equal its seconds; a session saved twice would
        // double it.
        EXPECT_EQ(p.morvex.playTimeSeconds, p.morvex.lastSession->seconds);
        EXPECT_FALSE(fs::exists(launcher::marker_path(h.t.app, kId)));
        EXPECT_TRUE(launcher::get_running_instances(h.t.app).empty());
        // What was saved is in the file too.
        auto text = kit::read_file(profiles::profiles_path(h.t.app));
        EXPECT_NE(text.find("\"lastSession\""), std::string::npos);
    }
}

// The game would sleep for a minute, so its end can come only from the stop. Being stopped on
// request is neither a crash nor a session that earns a snapshot.
TEST(Supervision, StopWhileRunningIsNoCrash) {
    Harness h;
    h.behaviour("exit=0 sleep=60000");
    ASSERT_TRUE(launcher::launch_instance(h.t.app, h.opts));
    EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{kId});
    // Refused while the first launch goes on. The refused attempt must tell no events of its own,
    // which the exact list further down would show.
    auto again = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The instance is already running.");

    auto pid = h.t.app.state<activity::ProcessRegistry>().running_pid(kId);
    ASSERT_TRUE(pid);
    launcher::stop_instance(h.t.app, kId);
    EXPECT_TRUE(launcher::get_running_instances(h.t.app).empty());
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still count
    // as existing, so a failure here means that the process was reaped as well.
    EXPECT_NE(::kill(static_cast<pid_t>(*pid), 0), 0) << "the game is still alive";
    // Leaves time for a late second stop or a wrong crash event to arrive before the list is
    // compared.
    std::this_thread::sleep_for(200ms);
    auto want = kPrepared;
    want.push_back("launch:stopped");
    EXPECT_EQ(h.names(), want);
    EXPECT_EQ(*h.snapshots, 0);
    auto p = h.stored();
    ASSERT_TRUE(p.morvex.lastSession.has_value());
    EXPECT_FALSE(p.morvex.lastSession->crashed);
    EXPECT_FALSE(fs::exists(launcher::marker_path(h.t.app, kId)));
}

using fx::processes_in;

// A stopped game: its supervision ended with one stop, no crash, and the play recorded as no crash.
void expect_ended_as_one_stop(Harness& h) {
    // An ASSERT in a helper ends only the helper and not the calling test, so whatever a caller
    // does afterwards must not rely on this having held.
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    // Room for a second stop or a late crash event, which would otherwise come after the count.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(h.t.events->named("launch:stopped").size(), 1u);
    EXPECT_TRUE(h.t.events->named("launch:crashed").empty());
    auto p = h.stored();
    ASSERT_TRUE(p.morvex.lastSession.has_value());
    EXPECT_FALSE(p.morvex.lastSession->crashed);
}

TEST(Supervision, StopEndsAGameStartedThroughAWrapperThatDoesNotExec) {
    Harness h;
    h.behaviour("exit=0 sleep=60000");
    // The script is run from this folder, so the folder has to last as long as the launch.
    kit::TempDir bin;
    fs::path wrapper = bin / "run-java.sh";
    // Without `exec` the shell stays as Java's parent. Killing only the process that was started
    // would end the shell and leave the game running.
    kit::write_file(wrapper, "#!/bin/sh\n/usr/bin/java \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    h.opts.javaOverride->javaPath = wrapper.string();
    ASSERT_TRUE(launcher::launch_instance(h.t.app, h.opts));
    // The wrapper and the Java it started, both in the game folder.
    ASSERT_TRUE(wait_until([&] { return processes_in(fs::canonical(h.game_dir())).size() >= 2; }, 10s));
    EXPECT_FALSE(has_line(h.log(), "could not be used"));

    launcher::stop_instance(h.t.app, kId);
    // Told once, and only once the game is gone.
    EXPECT_EQ(h.t.events->named("launch:stopped").size(), 1u);
    EXPECT_TRUE(launcher::get_running_instances(h.t.app).empty());
    EXPECT_TRUE(wait_until([&] { return processes_in(fs::canonical(h.game_dir())).empty(); }, kit::hang_bound()))
        << "the game outlived its stop";
    expect_ended_as_one_stop(h);
}

// A Java path that starts the game in the background and ends at once: the game is left alone in
// the group the script led.
fs::path forking_wrapper(const fs::path& bin) {
    fs::path wrapper = bin / "fork-java.sh";
    kit::write_file(wrapper, "#!/bin/sh\n/usr/bin/java \"$@\" &\nexit 0\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

TEST(Supervision, AGameForkedByAWrapperThatEndedRunsUntilItsGroupIsEmpty) {
    Harness h;
    h.behaviour("exit=0 sleep=60000");
    kit::TempDir bin;
    h.opts.javaOverride->javaPath = forking_wrapper(bin.path()).string();
    ASSERT_TRUE(launcher::launch_instance(h.t.app, h.opts));
    const fs::path dir = fs::canonical(h.game_dir());
    // Waits for exactly one: for a moment the script and Java can both be there, and the game is
    // on its own only when the script has gone.
    ASSERT_TRUE(wait_until([&] { return processes_in(dir).size() == 1; }, 10s));
    auto game = processes_in(dir);
    // The script is gone and reaped, the game goes on: still running, a second launch refused.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(h.t.events->named("launch:stopped").empty());
    EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{kId});
    auto again = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The instance is already running.");

    EXPECT_TRUE(launcher::stop_instance(h.t.app, kId));
    EXPECT_TRUE(wait_until([&] { return processes_in(dir).empty(); }, kit::hang_bound())) << "the game outlived its stop";
    // Checked for each pid as well, because processes_in only finds what still works in the
    // folder.
    for (pid_t p : game) EXPECT_FALSE(launcher::proc::start_time(p).has_value()) << p;
    expect_ended_as_one_stop(h);
    EXPECT_FALSE(fs::exists(launcher::marker_path(h.t.app, kId)));
}

TEST(Supervision, StopWhilePreparingCancelsTheLaunch) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    // Every answer of the service now takes 400 ms, which keeps the launch in its preparing stage
    // long enough for the stop to fall into it.
    h.m.delay_ms = 400;
    lib::Status result;
    // launch_instance returns only when the launch is over, so it needs a thread of its own for
    // the test to stop it meanwhile. `result` is read only after the join.
    std::thread launch([&] { result = launcher::launch_instance(h.t.app, h.opts); });
    ASSERT_TRUE(h.t.events->wait_for("launch:preparing", kit::hang_bound()));
    // Preparing games are active but not listed as running.
    EXPECT_TRUE(activity::is_instance_active(h.t.app, kId));
    EXPECT_TRUE(launcher::get_running_instances(h.t.app).empty());
    launcher::stop_instance(h.t.app, kId);
    launch.join();
    ASSERT_FALSE(result);
    // A stopped preparation comes back as the bare word `cancelled`. It also tells one
    // launch:stopped, although no launch:started came before it.
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_FALSE(activity::is_instance_active(h.t.app, kId));
    EXPECT_EQ(h.t.events->named("launch:stopped").size(), 1u);
    EXPECT_TRUE(h.t.events->named("launch:started").empty());
    EXPECT_TRUE(has_line(h.log(), "[Morvex] Launch cancelled."));
}

TEST(Supervision, FailedLaunchLogsAndStops) {
    Harness h;
    // The fake service lists no such version, so the launch fails while it is being resolved. Even
    // so launch:stopped is told once and the instance is free for the next attempt.
    h.opts.instance.minecraftVersion = "nope-1";
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Version nope-1 was not found");
    EXPECT_TRUE(has_line(h.log(), "[Morvex] Launch failed: Version nope-1 was not found"));
    EXPECT_EQ(h.t.events->named("launch:stopped").size(), 1u);
    EXPECT_FALSE(activity::is_instance_active(h.t.app, kId));
}

// The id has no session, profile or marker, and the event is still sent, with the bare id as its
// payload. A window that wrongly shows the game as running can be put right by it.
TEST(Supervision, StopOfAnIdleInstanceStillTellsTheFrontEnd) {
    Harness h;
    launcher::stop_instance(h.t.app, "idle-1");
    auto stopped = h.t.events->named("launch:stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].payload, "idle-1");
}

// Starts a process the launcher knows nothing of, in `cwd` and with its standard output thrown
// away. It is a child of the test program, so the caller has to wait for it, or it stays as a
// zombie after its end.
pid_t spawn_plain(std::vector<std::string> argv, const fs::path& cwd) {
    // posix_spawn wants pointers to writable text and a null at the end. They point into `argv`,
    // which is taken by value and lives until the call has returned.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // posix_spawn has no argument for the working folder, so it is set as a file action. The fake
    // game depends on it, because behaviour.txt is looked for there.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// A marker counts only if its pid and start time both fit a live process. One that fits is kept
// even if the process is not recognised as the game, but it is not announced with launch:started;
// one that does not fit, or holds no object, is removed.
TEST(Supervision, StaleMarkersNeverReattachOrKill) {
    Harness h;
    fs::create_directories(h.t.app.app_data_dir() / "running");
    // A live process that is not a game, under its true start time.
    pid_t other = spawn_plain({"sleep", "30"}, h.t.dir.path());
    ASSERT_TRUE(wait_until([&] { return launcher::proc::start_time(other).has_value(); }, kit::hang_bound()));
    auto st = *launcher::proc::start_time(other);
    kit::write_file(launcher::marker_path(h.t.app, "reused"), Json{{"pid", other}, {"startTime", st}}.dump());
    // The same pid with another start time.
    kit::write_file(launcher::marker_path(h.t.app, "old"), Json{{"pid", other}, {"startTime", st + 1}}.dump());
    kit::write_file(launcher::marker_path(h.t.app, "junk"), "12");

    launcher::restore_running_state(h.t.app);
    EXPECT_TRUE(h.t.events->named("launch:started").empty());
    // Alive under its recorded start time but not Java (a wrapper, say): kept and shown running
    // (watched from the list), never killed. The others go.
    EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{"reused"});
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(h.t.app.app_data_dir() / "running")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"reused.pid"});
    EXPECT_EQ(::kill(other, 0), 0);
    // A stop through a marker whose pid was reused kills nothing either.
    h.t.app.state<activity::ProcessRegistry>().set_running("old", static_cast<std::uint32_t>(other));
    kit::write_file(launcher::marker_path(h.t.app, "old"), Json{{"pid", other}, {"startTime", st + 1}}.dump());
    // The stop answers true although it signals nobody: the recorded start time is not that of the
    // process now under the pid.
    EXPECT_TRUE(launcher::stop_instance(h.t.app, "old"));
    EXPECT_EQ(::kill(other, 0), 0) << "an unrelated process was killed";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// Processes that took the numbers a game's marker names once that game ended unwatched: a
// `setsid` shell that left a child in the group it leads, under the marker's pid, and a process
// under its true start time but in another boot. Neither is the game: the start clears the
// marker, Stop kills nothing, Play goes ahead. A marker of an earlier release (no boot id) is read
// by its group alone, as then.
TEST(Supervision, AMarkerNamesOnlyItsOwnGame) {
    // `sh` takes a new session (its pid leads the group), leaves `sleep` in it and ends.
    FILE* f = ::popen("setsid sh -c 'sleep 300 >/dev/null 2>&1 & echo $$ $!'", "r");
    ASSERT_NE(f, nullptr);
    int leader = 0, member = 0;
    // The first number is the shell, which leads the new session, and the second is the sleep it
    // left in its group. Once the shell has ended, no process has the leader's pid, yet the group
    // of that number still has a member.
    ASSERT_EQ(std::fscanf(f, "%d %d", &leader, &member), 2);
    ::pclose(f);
    ASSERT_TRUE(wait_until([&] { return !launcher::proc::start_time(leader).has_value(); }, kit::hang_bound()));
    ASSERT_TRUE(launcher::proc::start_time(member).has_value());
    // The game ran before either: its recorded start is this test's own.
    const auto before = *launcher::proc::start_time(::getpid());
    const auto member_start = *launcher::proc::start_time(member);
    auto boot = kit::read_file("/proc/sys/kernel/random/boot_id");
    // The text read from the system ends with a line break, which is cut off so that it equals an
    // id as a marker holds it.
    boot.erase(boot.find_last_not_of("\n") + 1);

    struct Case {
        const char* what;
        Json marker;
        // Whether the marker still stands after the start, and with it whether a launch is refused
        // as already running.
        bool kept;
    } cases[] = {
        {"a freed pid leading another's group",
         Json{{"pid", leader}, {"startTime", before}, {"bootId", boot}, {"gameId", "5f1e0c2a9b7d4e31a0c6d8e2f4b6a8c0"}}, false},
        {"another boot", Json{{"pid", member}, {"startTime", member_start}, {"bootId", "0d6f7e1c-0000-4000-8000-000000000000"},
                              {"gameId", "5f1e0c2a9b7d4e31a0c6d8e2f4b6a8c0"}}, false},
        {"an earlier release's marker", Json{{"pid", leader}, {"startTime", before}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.behaviour("exit=0 sleep=0");
        const auto marker = launcher::marker_path(h.t.app, kId);
        fs::create_directories(marker.parent_path());
        kit::write_file(marker, c.marker.dump());
        if (!c.kept) {
            // A Stop through it, from a process that never knew the game, kills nothing.
            EXPECT_TRUE(launcher::stop_instance(h.t.app, kId));
            EXPECT_TRUE(launcher::proc::start_time(member).has_value()) << "an unrelated process was killed";
        }
        // The start sorts the markers out: those that do not name their own game go, and the
        // earlier form, which is judged by its group alone, stays because the sleep is still in
        // that group.
        launcher::restore_running_state(h.t.app);
        EXPECT_EQ(fs::exists(marker), c.kept);
        EXPECT_TRUE(h.t.events->named("launch:started").empty());
        // A kept marker counts as a running game and refuses the launch. A cleared one must leave
        // the instance free to be played to its end.
        if (c.kept) {
            auto r = launcher::launch_instance(h.t.app, h.opts);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "The instance is already running.");
        } else {
            EXPECT_TRUE(h.play());
        }
        // Checked after every case: the sleep is in the group that two of the markers lead to, and
        // is the very pid that the other one names.
        EXPECT_TRUE(launcher::proc::start_time(member).has_value()) << "an unrelated process was killed";
    }
    ::kill(member, SIGKILL);
    ::waitpid(member, nullptr, WNOHANG);  // ours only if this process adopts orphans
}

TEST(Supervision, AnInstanceRunningInAnotherLauncherProcessIsNotLaunchedAgain) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    fs::create_directories(h.t.app.app_data_dir() / "running");
    // The other process's game: alive under the start time its marker records.
    pid_t other = spawn_plain({"sleep", "30"}, h.t.dir.path());
    ASSERT_TRUE(wait_until([&] { return launcher::proc::start_time(other).has_value(); }, kit::hang_bound()));
    auto st = *launcher::proc::start_time(other);
    // Kept as text, so the end of the test can show that a refused launch leaves the other
    // process's marker as it was, byte for byte.
    const std::string marker = Json{{"pid", other}, {"startTime", st}}.dump();
    kit::write_file(launcher::marker_path(h.t.app, kId), marker);

    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The instance is already running.");
    // Also while that process still holds the instance, its launch just ending.
    {
        // With the instance also held by an operation, the answer must still be that the game is
        // running and not a text about a busy instance. The hold ends with this block.
        auto held = activity::begin_instance_operation(h.t.app, kId);
        ASSERT_TRUE(held);
        auto again = launcher::launch_instance(h.t.app, h.opts);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "The instance is already running.");
    }
    // Both refusals come before launch:preparing is told, so the front end is not shown a launch
    // that does not take place.
    EXPECT_TRUE(h.t.events->named("launch:preparing").empty());
    EXPECT_EQ(kit::read_file(launcher::marker_path(h.t.app, kId)), marker);
    EXPECT_EQ(::kill(other, 0), 0);

    // Once that game is gone its marker holds nothing up.
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    // The process has been killed and reaped by now, so the marker that is still there names
    // nobody and must not stand in the way.
    EXPECT_TRUE(h.play());
}

TEST(Supervision, AGameThatOutlivedTheLauncherIsFoundAgain) {
    Harness h;
    kit::TempDir jar_dir;
    kit::write_file(jar_dir / "game.jar", fake_game_jar());
    h.behaviour("exit=0 sleep=1500");
    // The game is started directly and not through launch_instance. Together with the marker
    // written below, this is what a launcher finds when it starts again while its game went on.
    pid_t game = spawn_plain({"java", "-cp", (jar_dir / "game.jar").string(), "FakeGame"}, h.game_dir());
    // A process that has only just been started may not be recognised as the game yet, so the
    // marker is written only when it is.
    ASSERT_TRUE(wait_until([&] { return launcher::proc::is_same_game(game, launcher::proc::start_time(game).value_or(0)); }, kit::hang_bound()));
    auto st = *launcher::proc::start_time(game);
    fs::create_directories(h.t.app.app_data_dir() / "running");
    kit::write_file(launcher::marker_path(h.t.app, kId), Json{{"pid", game}, {"startTime", st}}.dump());

    launcher::restore_running_state(h.t.app);
    EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{kId});
    // Unlike the sleep process in the test of stale markers, a recognised game is announced with
    // launch:started when it is found.
    EXPECT_EQ(h.t.events->named("launch:started").size(), 1u);
    ::waitpid(game, nullptr, 0);  // it is our child here; the launcher only sees it vanish
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 10s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    EXPECT_FALSE(fs::exists(launcher::marker_path(h.t.app, kId)));
    EXPECT_TRUE(launcher::get_running_instances(h.t.app).empty());
    auto p = h.stored();
    ASSERT_TRUE(p.morvex.lastSession.has_value());
    // The exit code goes to the parent alone, which is not the launcher here. A game found again
    // that simply vanishes is therefore recorded as no crash.
    EXPECT_FALSE(p.morvex.lastSession->crashed);
    EXPECT_TRUE(h.t.events->named("launch:crashed").empty());
}

// Java paths that start the game the ways wrappers do (empty: the real java itself).
struct Shape {
    const char* name;
    const char* script;
};
// Java ends up somewhere else in each: a child of the shell, an orphan in its group, an orphan of
// a subshell, or in a session of its own. In the last shape the shell ignores SIGTERM, and what it
// starts inherits that, so a stop cannot count on this signal alone.
const Shape kShapes[] = {
    {"plain", ""},
    {"no exec", "/usr/bin/java \"$@\"\n"},
    {"fork and exit", "/usr/bin/java \"$@\" &\nexit 0\n"},
    {"double fork", "( /usr/bin/java \"$@\" & )\nexit 0\n"},
    {"setsid", "setsid /usr/bin/java \"$@\"\n"},
    {"exec setsid", "exec setsid /usr/bin/java \"$@\"\n"},
    {"ignores SIGTERM", "trap '' TERM\n/usr/bin/java \"$@\"\n"},
};

// The empty shape needs no file. The others are all written under one name, so a second call in
// the same folder overwrites the first script.
fs::path java_path_of(const Shape& shape, const fs::path& bin) {
    if (!*shape.script) return "/usr/bin/java";
    fs::path wrapper = bin / "java-wrapper.sh";
    kit::write_file(wrapper, std::string("#!/bin/sh\n") + shape.script);
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

bool runs_java(int pid) {
    std::error_code ec;
    // The exe link names the binary that runs, whatever the command line says, and links such as
    // /usr/bin/java are already followed. For a process that has gone the link cannot be read, the
    // path is empty and the answer is no.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "java";
}

// The game's Java process among those working in `dir`, once it runs and the wrappers that
// leave have left.
int game_java(const fs::path& dir) {
    // Stays at -1 if no Java appears within 10 s, so callers have to assert a value above 0. If
    // several run, the last one listed is taken.
    int java = -1;
    wait_until([&] {
        for (int p : processes_in(dir))
            if (runs_java(p)) java = p;
        return java > 0;
    }, 10s);
    std::this_thread::sleep_for(300ms);
    return java;
}

// Two runs for each shape, each with a new Harness. In the first the launcher stops the game,
// which must count as one stop and no crash; in the second Java is killed from outside, which must
// count as a crash.
TEST(Supervision, EveryWrapperShapeIsOneGameThatStopEndsAndAnOutsideKillCrashes) {
    for (const auto& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        kit::TempDir bin;
        {
            Harness h;
            h.behaviour("exit=0 sleep=60000");
            h.opts.javaOverride->javaPath = java_path_of(shape, bin.path()).string();
            ASSERT_TRUE(launcher::launch_instance(h.t.app, h.opts));
            const fs::path dir = fs::canonical(h.game_dir());
            ASSERT_GT(game_java(dir), 0);
            // Compared again at the end of the run. The launcher has to follow and end the game
            // through what it already knows, not by searching all processes.
            const auto walks = launcher::proc::proc_walks();
            auto game = processes_in(dir);
            // Whatever the wrapper did, the game is running: listed, and a second launch refused.
            std::this_thread::sleep_for(1500ms);
            EXPECT_TRUE(h.t.events->named("launch:stopped").empty());
            EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{kId});
            auto again = launcher::launch_instance(h.t.app, h.opts);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), "The instance is already running.");

            EXPECT_TRUE(launcher::stop_instance(h.t.app, kId));
            // There is no wait here: when stop_instance returns, every process of the game must
            // already be gone.
            for (int p : game) EXPECT_FALSE(launcher::proc::start_time(p).has_value()) << "outlived the stop: " << p;
            expect_ended_as_one_stop(h);
            EXPECT_FALSE(fs::exists(launcher::marker_path(h.t.app, kId)));
            EXPECT_EQ(launcher::proc::proc_walks(), walks) << "the process list was walked while the game ran";
        }
        {
            Harness h;
            h.behaviour("exit=0 sleep=60000");
            h.opts.javaOverride->javaPath = java_path_of(shape, bin.path()).string();
            ASSERT_TRUE(launcher::launch_instance(h.t.app, h.opts));
            int java = game_java(fs::canonical(h.game_dir()));
            ASSERT_GT(java, 0);
            const auto walks = launcher::proc::proc_walks();
            // Only Java is killed, not the wrapper, so the launcher must learn of the end from the
            // game itself or from what started it.
            ASSERT_EQ(::kill(java, SIGKILL), 0);
            ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 10s));
            ASSERT_TRUE(wait_until([&] { return h.ended(); }));
            auto crashed = h.t.events->named("launch:crashed");
            ASSERT_EQ(crashed.size(), 1u);
            // 137 is 128 + 9, the usual exit code for a death by SIGKILL. It is expected even for
            // the shapes whose script ended with 0 long before, so the script's own code must not
            // be taken for the game's.
            EXPECT_EQ(crashed[0].payload.at("exitCode"), 137);
            auto p = h.stored();
            ASSERT_TRUE(p.morvex.lastSession.has_value());
            EXPECT_TRUE(p.morvex.lastSession->crashed);
            EXPECT_EQ(launcher::proc::proc_walks(), walks);
        }
    }
}

// The program games run under, built beside this one.
fs::path keeper_program() { return fs::read_symlink("/proc/self/exe").parent_path() / "morvex-keeper"; }

// Another launcher process: a shell that started a game under a keeper and lives on (or is
// killed), with the marker it wrote. The game is the fake one through a `setsid` wrapper.
struct OtherLauncher {
    // Set back to -1 when the shell has been killed and reaped, so the destructor does not signal
    // a number that may belong to another process by then.
    pid_t shell = -1;
    int keeper = -1;
    std::vector<int> game;  // every process of the game, once it runs
    std::vector<std::uint64_t> started;  // their start times: a pid freed since may be anyone's now

    // Builds the state step by step: jar, behaviour, wrapper, the keeper under a shell, and last
    // the marker, which needs the pids and start times of a running game. ASSERT cannot be used in
    // a constructor, so a test has to check `game` itself before it relies on it.
    OtherLauncher(Harness& h, const fs::path& bin, const std::string& behaviour) {
        kit::write_file(bin / "game.jar", fake_game_jar());
        h.behaviour(behaviour);
        fs::path wrapper = bin / "setsid-java.sh";
        // With -f setsid forks, and the script ends right after it. The game is then in a session
        // of its own, and neither the script nor the shell is its parent.
        kit::write_file(wrapper, "#!/bin/sh\nsetsid -f /usr/bin/java -cp " + (bin / "game.jar").string() +
                                     " FakeGame\nexit 0\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        const fs::path running = h.t.app.app_data_dir() / "running";
        fs::create_directories(running);
        fs::path keeper_pid = bin / "keeper.pid";
        // The keeper gets the path for its exit file, the game's folder and the program to run.
        // The shell writes down the keeper's pid and then turns into `sleep` by exec, so the pid
        // in `shell` stays that of the pretended launcher.
        shell = spawn_plain({"/bin/sh", "-c",
                             keeper_program().string() + " '" + (running / (kId + ".exit")).string() + "' '" +
                                 h.game_dir().string() + "' '" + wrapper.string() + "' 3>/dev/null & echo $! > '" +
                                 keeper_pid.string() + "'; exec sleep 120"},
                            h.t.dir.path());
        // The redirection creates the file before the pid is written, so its being there is not
        // enough; more than one byte means that the text has arrived.
        EXPECT_TRUE(wait_until([&] { return fs::exists(keeper_pid) && kit::read_file(keeper_pid).size() > 1; }));
        keeper = std::stoi(kit::read_file(keeper_pid));
        const fs::path dir = fs::canonical(h.game_dir());
        EXPECT_GT(game_java(dir), 0);
        game = processes_in(dir);
        for (int p : game) started.push_back(launcher::proc::start_time(p).value_or(0));
        // If no game process was found the marker names the keeper instead, because front() must
        // not be called on an empty list. The launcher's own pid and start time go in too, which
        // lets another process see whether the one that launched the game still lives.
        Json marker{{"pid", game.empty() ? keeper : game.front()},
                    {"startTime", launcher::proc::start_time(game.empty() ? keeper : game.front()).value_or(0)},
                    {"keeperPid", keeper},
                    {"keeperStartTime", launcher::proc::start_time(keeper).value_or(0)},
                    {"bootId", platform::boot_id()},
                    {"launcherPid", shell},
                    {"launcherStartTime", launcher::proc::start_time(shell).value_or(0)}};
        kit::write_file(launcher::marker_path(h.t.app, kId), marker.dump());
    }
    // Whether the game's `i`th process still runs (not merely its pid).
    bool lives(std::size_t i) const { return launcher::proc::start_time(game[i]) == started[i]; }
    void kill_launcher() {
        ::kill(shell, SIGKILL);
        ::waitpid(shell, nullptr, 0);
        shell = -1;
    }
    // Ending the shell does not end the game, which has its own session, so each process is killed
    // by itself. Only those that still have their recorded start time are touched.
    ~OtherLauncher() {
        if (shell > 0) kill_launcher();
        for (std::size_t i = 0; i < game.size(); ++i)
            if (lives(i)) ::kill(game[i], SIGKILL);
    }
};

TEST(Supervision, AGameAnotherProcessLaunchedIsListedWatchedAndLeftToItToRecord) {
    Harness h;
    kit::TempDir bin;
    OtherLauncher other(h, bin.path(), "exit=0 sleep=2500");
    ASSERT_FALSE(other.game.empty());
    // No start of this process has read the markers: the list does, at each call.
    EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{kId});
    EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{kId});
    // Read after the list was asked for twice. From here on the game is watched without another
    // search through all processes.
    const auto walks = launcher::proc::proc_walks();
    auto refused = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The instance is already running.");
    // Its end is noticed within two seconds; the process that launched it lives, so it records.
    ASSERT_TRUE(wait_until([&] { return !other.lives(0); }, 10s));
    // Taken when the test itself saw the game gone, so the two seconds are counted from the real
    // end and not from the launch.
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 2s);
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    EXPECT_TRUE(launcher::get_running_instances(h.t.app).empty());
    // The launcher that started the game is alive and will record the session. A second record
    // from here would count the play time twice, so neither the profile nor the marker may be
    // touched.
    EXPECT_FALSE(h.stored().morvex.lastSession.has_value()) << "recorded beside the launching process";
    EXPECT_EQ(h.stored().morvex.playTimeSeconds, 0u);
    EXPECT_TRUE(fs::exists(launcher::marker_path(h.t.app, kId))) << "the launching process's marker was taken";
    EXPECT_EQ(launcher::proc::proc_walks(), walks);
}

TEST(Supervision, AfterTheLauncherWasKilledDuringASetsidGameARestartStopsAllOfItAndRecordsItOnce) {
    Harness h;
    kit::TempDir bin;
    OtherLauncher other(h, bin.path(), "exit=0 sleep=60000");
    ASSERT_GE(other.game.size(), 1u);
    // From here on no launching process is left to record the session, so the one that restores
    // the state has to take that over.
    other.kill_launcher();
    // A little over one second, because play time is kept in whole seconds and must come to at
    // least 1 below. It also gives the keeper time to end, if it wrongly followed its launcher.
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(launcher::proc::start_time(other.keeper).has_value()) << "the keeper went with the launcher";

    launcher::restore_running_state(h.t.app);
    EXPECT_EQ(launcher::get_running_instances(h.t.app), std::vector<std::string>{kId});
    EXPECT_TRUE(launcher::stop_instance(h.t.app, kId));
    for (std::size_t i = 0; i < other.game.size(); ++i) EXPECT_FALSE(other.lives(i)) << "outlived the stop: " << other.game[i];
    // The keeper has to go with the game. It is checked apart from the list above, which holds
    // only what was found in the game's folder.
    EXPECT_FALSE(launcher::proc::start_time(other.keeper).has_value());
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.t.events->named("launch:stopped").size(), 1u);
    EXPECT_TRUE(h.t.events->named("launch:crashed").empty());
    auto p = h.stored();
    ASSERT_TRUE(p.morvex.lastSession.has_value());
    EXPECT_FALSE(p.morvex.lastSession->crashed);
    EXPECT_GE(p.morvex.playTimeSeconds, 1u);
    // The total equals the one session, so the stop and the watcher that saw the game vanish did
    // not both add it.
    EXPECT_EQ(p.morvex.playTimeSeconds, p.morvex.lastSession->seconds) << "recorded more than once";
    EXPECT_FALSE(fs::exists(launcher::marker_path(h.t.app, kId)));
    // The keeper was given this path for its exit file; it is cleared together with the marker.
    EXPECT_FALSE(fs::exists(h.t.app.app_data_dir() / "running" / (kId + ".exit")));
}

// A Stop from another process while the launch is prepared on a slow network: the launch ends
// cancelled and no game starts, or the Stop fails with its text; never a stop told and a game.
TEST(Supervision, AStopFromAnotherProcessCancelsALaunchBeingPrepared) {
    Harness h;
    h.behaviour("exit=0 sleep=60000");
    // Each answer now takes a second and the preparation needs several of them, so the stop sent
    // after 1500 ms meets a launch that is still being prepared.
    h.m.delay_ms = 1000;
    lib::Status result;
    std::thread launch([&] { result = launcher::launch_instance(h.t.app, h.opts); });
    ASSERT_TRUE(h.t.events->wait_for("launch:preparing", kit::hang_bound()));
    std::this_thread::sleep_for(1500ms);
    // Runs the command in a separate process on the same home. That process shares no memory with
    // this one, so its request has to reach the launch some other way.
    auto stop = kit::invoke(h.t.home(), "cmd_stop_instance", Json{{"instanceId", kId}}.dump());
    launch.join();
    const auto events = stop.events();
    // Counted among the events that the second process gave out, not among those of the Harness.
    const auto told = std::count_if(events.begin(), events.end(), [](const Json& e) {
        return e.at("event") == "launch:stopped";
    });
    if (stop.exit_code == 0) {
        EXPECT_EQ(stop.out, "null");
        EXPECT_EQ(told, 1);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "cancelled");
        EXPECT_TRUE(h.t.events->named("launch:started").empty());
        // Gives a game that was wrongly started time to appear before the folder is searched.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(processes_in(fs::canonical(h.game_dir())).empty()) << "a game started after the stop";
    } else {
        EXPECT_EQ(stop.out, "The game is being prepared by another Morvex process.");
        EXPECT_EQ(told, 0);
        // The refused stop left the launch to go on, and the join above waited for it, so a game
        // that sleeps for a minute may be running. It is ended here.
        launcher::stop_instance(h.t.app, kId);
    }
    EXPECT_TRUE(stop.elapsed < 6s) << stop.elapsed.count();
    // No sign is left behind for the next launch.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(h.t.app.app_data_dir() / "running")) left.push_back(e.path().filename());
    // Only .pid markers may remain; a name with any other ending is a sign of the preparation or
    // of the stop that was not cleared.
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& n) { return !n.ends_with(".pid"); }))
        << ::testing::PrintToString(left);
}

// A sign left by a preparer that is gone holds nothing up.
TEST(Supervision, APreparingSignOfAGoneProcessIsClearedAtTheStart) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    const fs::path running = h.t.app.app_data_dir() / "running";
    fs::create_directories(running);
    pid_t gone = spawn_plain({"true"}, h.t.dir.path());
    ::waitpid(gone, nullptr, 0);
    // The process has ended and was waited for, so nobody has this pid under this start time. The
    // boot id is the present one, so the sign cannot be dismissed for coming from another boot.
    kit::write_file(running / (kId + ".preparing"),
                    Json{{"pid", gone}, {"startTime", 1}, {"bootId", platform::boot_id()}, {"launch", "x1"}}.dump());
    launcher::restore_running_state(h.t.app);
    EXPECT_FALSE(fs::exists(running / (kId + ".preparing")));
    EXPECT_TRUE(h.play());
}

// A Fabric or Quilt metadata service and Maven repository in one. Lists `stable` (newest first)
// after a beta; every listed loader has a profile and a library jar.
struct FakeMeta {
    // One jar for every loader version. Its content never differs, so tests tell the versions
    // apart by the file name on the class path.
    std::string loader_jar = fx::zip_bytes({{"FakeLoader.class", fake_classes().at("FakeLoader.class")}});
    std::atomic<bool> wrong_sha1{false};
    // While set, the version list answers nothing (a stalled host).
    std::atomic<bool> stalled{false};
    // While set, the loader's jar never comes; `jar_asked` tells that it was asked for.
    std::atomic<bool> jars_stalled{false}, jar_asked{false};
    std::mutex m;
    std::vector<std::string> stable{"0.15.0", "0.14.0"};
    std::unique_ptr<kit::ScopedEnv> env;
    std::string name;  // "fabric" or "quilt"
    // Last, so it goes first: its workers finish the requests in flight before what they read goes.
    kit::FakeServer srv;
    explicit FakeMeta(std::string loader = "fabric") : name(std::move(loader)) {
        // The two services differ here only in the prefix of their paths, so one class can play
        // both.
        const std::string api = name == "fabric" ? "/v2" : "/v3";
        srv.server.Get(api + "/versions/loader/mod-1", [this](const httplib::Request&, httplib::Response& res) {
            // Waits at most 3000 times 10 ms, which is 30 s, and reads the flag anew each time, so
            // clearing it soon frees the request. It waits before taking the lock, so a stalled
            // request does not block a test that changes `stable`.
            for (int i = 0; stalled && i < 3000; ++i) std::this_thread::sleep_for(10ms);
            Json list = Json::array({Json{{"loader", {{"version", "0.16.0-beta.1"}, {"stable", false}}}}});
            std::lock_guard l(m);
            for (const auto& v : stable) list.push_back(Json{{"loader", {{"version", v}, {"stable", true}}}});
            res.set_content(list.dump(), "application/json");
        });
        srv.server.Get(api + R"(/versions/loader/mod-1/([^/]+)/profile/json)", [this](const httplib::Request& req,
                                                                                      httplib::Response& res) {
            // The version comes from the path and is not looked up in the list, which is how a
            // test can pin one that was never listed, such as 0.16.2.
            std::string v = req.matches[1];
            Json p{{"id", name + "-loader-" + v + "-mod-1"},
                   {"inheritsFrom", "mod-1"},
                   {"type", "release"},
                   {"mainClass", "FakeLoader"},
                   {"arguments", {{"game", Json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
                   {"libraries", {{{"name", "net.fabricmc:fabric-loader:" + v}, {"url", srv.url("/maven/")}}}}};
            res.set_content(p.dump(), "application/json");
        });
        srv.server.Get(R"(/maven/net/fabricmc/fabric-loader/[^/]+/fabric-loader-[^/]+\.jar)",
                       [this](const httplib::Request&, httplib::Response& res) {
                           // Set before the wait, so a test can see that the request has come
                           // while the jar is still held back.
                           jar_asked = true;
                           for (int i = 0; jars_stalled && i < 3000; ++i) std::this_thread::sleep_for(10ms);
                           res.set_content(loader_jar, "application/java-archive");
                       });
        srv.server.Get(R"(/maven/net/fabricmc/fabric-loader/[^/]+/fabric-loader-[^/]+\.jar\.sha1)",
                       [this](const httplib::Request&, httplib::Response& res) {
                           // With the flag set this is a well-formed digest, but of a longer text,
                           // so the comparison fails and not the reading of it.
                           res.set_content(lib::sha1_hex(wrong_sha1 ? loader_jar + "x" : loader_jar), "text/plain");
                       });
        srv.start();
        env = std::make_unique<kit::ScopedEnv>(name == "fabric" ? "MORVEX_FABRIC_META_URL" : "MORVEX_QUILT_META_URL",
                                               srv.url());
    }
    // A handler still waiting could hold up the end of the server for up to 30 s. This body runs
    // before the members are destroyed, so the handlers are freed first.
    ~FakeMeta() { stalled = jars_stalled = false; }
};
TEST(Loaders, FabricLaunchesTheLoaderMainClassFromItsProfile) {
    Harness h;
    FakeMeta fabric;
    h.behaviour("exit=0 sleep=0");
    h.opts.instance.loader = records::ModLoader::Fabric;  // no loader version: newest stable
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 30s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    auto log = h.log();
    // Two lines for two steps: the main class named in the loader's profile was started, and the
    // game then ran with its arguments.
    EXPECT_TRUE(has_line(log, "fake loader main"));
    EXPECT_TRUE(has_line(log, "Setting user: Steve"));
    EXPECT_TRUE(h.t.events->named("launch:crashed").empty());
    fs::path data = paths::data_dir(h.t.app);
    // The profile is kept under loader-profiles with the game and loader versions in its name. No
    // folder appears under versions/, where it could be taken for a game version.
    EXPECT_TRUE(fs::is_regular_file(data / "loader-profiles/fabric/mod-1__0.15.0.json"));
    EXPECT_FALSE(fs::exists(data / "versions/fabric-loader-0.15.0-mod-1"));
    EXPECT_EQ(kit::read_file(data / "libraries/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"),
              fabric.loader_jar);
}

// The profile gives only a name and an address for its library, so the .sha1 file beside the jar
// is what it is checked against. On a mismatch the jar must not stay, where a later launch could
// find it under its proper name.
TEST(Loaders, FabricLibraryFailingItsMavenChecksumStopsTheLaunch) {
    Harness h;
    FakeMeta fabric;
    fabric.wrong_sha1 = true;
    h.opts.instance.loader = records::ModLoader::Fabric;
    h.opts.instance.loaderVersion = "0.15.0";
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Downloaded file is damaged: fabric-loader-0.15.0.jar (sha1 mismatch)");
    EXPECT_FALSE(fs::exists(paths::data_dir(h.t.app) / "libraries/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"));
}

// The version becomes part of request paths and file names, so it is refused while it is still
// plain text. No loader service is set up here: the refusal must not need one.
TEST(Loaders, UnsafeLoaderVersionIsRefused) {
    Harness h;
    h.opts.instance.loader = records::ModLoader::Fabric;
    h.opts.instance.loaderVersion = "../../x";
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid loader version: ../../x");
}

// A Forge Maven repository with one installer.
struct FakeForge {
    kit::FakeServer srv;
    std::string installer;
    // Kept apart from the jar, so a test can make the two disagree before it launches.
    std::string sha1_text;
    std::atomic<int> installer_downloads{0};
    std::unique_ptr<kit::ScopedEnv> env;
    std::string path;
    // Game version and loader version are joined with a dash, both in the folder and in the file
    // name: 47.2.0 gives forge-mod-1-47.2.0-installer.jar.
    FakeForge(const std::string& version, std::string jar) : installer(std::move(jar)) {
        sha1_text = lib::sha1_hex(installer);
        path = "/net/minecraftforge/forge/mod-1-" + version + "/forge-mod-1-" + version + "-installer.jar";
        srv.server.Get(path, [this](const httplib::Request&, httplib::Response& res) {
            // Counts only the jar; requests for its digest go to the other route.
            ++installer_downloads;
            res.set_content(installer, "application/java-archive");
        });
        srv.server.Get(path + ".sha1", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(sha1_text, "text/plain");
        });
        srv.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_FORGE_MAVEN_URL", srv.url());
    }
};

// An installer that is run as a program: the manifest names its main class, and the loader class
// travels along as the payload it installs. The presence of fail.txt or stall.txt in the archive
// makes the fake installer fail or hang.
std::string modern_installer(bool fail, bool stall = false) {
    std::vector<std::pair<std::string, std::string>> entries{
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n"},
        {"FakeInstaller.class", fake_classes().at("FakeInstaller.class")},
        {"payload/FakeLoader.class", fake_classes().at("FakeLoader.class")},
        {"install_profile.json", R"({"spec":1,"profile":"forge","version":"mod-1-forge-47.2.0"})"}};
    if (fail) entries.push_back({"fail.txt", "yes"});
    if (stall) entries.push_back({"stall.txt", "yes"});
    return fx::zip_bytes(entries);
}

TEST(Loaders, ForgeInstallerRunsStagedAndTheLoaderStarts) {
    Harness h;
    FakeForge forge("47.2.0", modern_installer(false));
    h.behaviour("exit=0 sleep=0");
    h.opts.instance.loader = records::ModLoader::Forge;
    h.opts.instance.loaderVersion = "47.2.0";
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 30s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    auto log = h.log();
    // What the installer prints reaches the console behind a prefix that names it.
    EXPECT_TRUE(has_line(log, "[Morvex] Forge installer: Installing forge 47.2.0"));
    EXPECT_TRUE(has_line(log, "fake loader main"));
    EXPECT_TRUE(h.t.events->named("launch:crashed").empty());
    fs::path data = paths::data_dir(h.t.app);
    EXPECT_TRUE(fs::is_regular_file(data / "versions/mod-1-forge-47.2.0/mod-1-forge-47.2.0.json"));
    EXPECT_TRUE(fs::is_regular_file(data / "libraries/net/minecraftforge/forge/mod-1-47.2.0/forge-mod-1-47.2.0-client.jar"));
    EXPECT_TRUE(fs::is_regular_file(data / "installer-cache/forge-mod-1-47.2.0-installer.jar"));
    // Either no temp folder was ever made or nothing is left in it: the staging folder has to be
    // gone once the install is done.
    EXPECT_TRUE(!fs::exists(data / "temp") || fs::is_empty(data / "temp"));
    // The installer's edit went to its stub: the launcher's own document is as the launcher wrote it.
    auto text = kit::read_file(profiles::profiles_path(h.t.app));
    EXPECT_EQ(text.find("\"forge\": {}"), std::string::npos);
    auto doc = profiles::read_document_text(text, nullptr);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_TRUE(doc->profiles.contains(kId));

    // Installed once: the next launch neither downloads nor runs the installer.
    ASSERT_TRUE(launcher::launch_instance(h.t.app, h.opts));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    EXPECT_EQ(forge.installer_downloads, 1);
}

// Exit code 3 comes from the fake installer and is passed into the error. What it printed still
// reaches the console, and nothing appears under versions/, where a half-made install could be
// taken for a finished one.
TEST(Loaders, ForgeInstallerFailureEndsTheLaunch) {
    Harness h;
    FakeForge forge("47.2.0", modern_installer(true));
    h.opts.instance.loader = records::ModLoader::Forge;
    h.opts.instance.loaderVersion = "47.2.0";
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The Forge installer failed (exit code 3).");
    EXPECT_TRUE(has_line(h.log(), "[Morvex] Forge installer: installer asked to fail"));
    EXPECT_FALSE(fs::exists(paths::data_dir(h.t.app) / "versions/mod-1-forge-47.2.0"));
}

TEST(Loaders, ForgeInstallerWithTheWrongDigestIsNeverRun) {
    Harness h;
    FakeForge forge("47.2.0", modern_installer(false));
    // The jar is intact and would run; only the published digest differs. That no installer line
    // is in the console shows that the check comes before the start.
    forge.sha1_text = lib::sha1_hex("something else");
    h.opts.instance.loader = records::ModLoader::Forge;
    h.opts.instance.loaderVersion = "47.2.0";
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Downloaded file is damaged: forge-mod-1-47.2.0-installer.jar (sha1 mismatch)");
    EXPECT_FALSE(has_line(h.log(), "Forge installer:"));
}

// This older kind is not run. Its install_profile.json carries the version document in
// versionInfo, filePath names the jar inside the archive, and `path` says where it goes:
// net.minecraftforge:forge:mod-1-10.13 ends up as forge-mod-1-10.13.jar in its Maven folder.
TEST(Loaders, OldForgeInstallerIsUnpacked) {
    Harness h;
    std::string universal = fx::zip_bytes({{"FakeLoader.class", fake_classes().at("FakeLoader.class")}});
    Json profile{{"install", {{"profileName", "Forge"}, {"filePath", "forge-universal.jar"}, {"path", "net.minecraftforge:forge:mod-1-10.13"}}},
                 {"versionInfo",
                  {{"id", "mod-1-Forge10.13"},
                   {"mainClass", "FakeLoader"},
                   {"minecraftArguments", "--username ${auth_player_name} --version ${version_name}"},
                   {"libraries", {{{"name", "net.minecraftforge:forge:mod-1-10.13"}}}}}}};
    FakeForge forge("10.13", fx::zip_bytes({{"install_profile.json", profile.dump()}, {"forge-universal.jar", universal}}));
    h.behaviour("exit=0 sleep=0");
    h.opts.instance.loader = records::ModLoader::Forge;
    h.opts.instance.loaderVersion = "10.13";
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 30s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    EXPECT_TRUE(has_line(h.log(), "fake loader main"));
    // Both placeholders of the old single-string form are filled in. The version name is the id
    // the launcher stores the loader under, not the one in the installer's document.
    EXPECT_TRUE(has_line(h.log(), "args: --username Steve --version mod-1-forge-10.13"));
    fs::path data = paths::data_dir(h.t.app);
    EXPECT_EQ(kit::read_file(data / "libraries/net/minecraftforge/forge/mod-1-10.13/forge-mod-1-10.13.jar"), universal);
    auto stored = Json::parse(kit::read_file(data / "versions/mod-1-forge-10.13/mod-1-forge-10.13.json"));
    // The installer's own id, mod-1-Forge10.13, was replaced by game version, forge and loader
    // version, which can be worked out from the instance alone. The parent was added too, because
    // the document in the installer names none.
    EXPECT_EQ(stored["id"], "mod-1-forge-10.13");
    EXPECT_EQ(stored["inheritsFrom"], "mod-1");

    // A tampered unpacked jar is refused at the next launch.
    kit::write_file(data / "libraries/net/minecraftforge/forge/mod-1-10.13/forge-mod-1-10.13.jar", "evil");
    auto again = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(again);
    // A damaged library of the game itself is fetched again, but this jar came out of the
    // installer, so the launch ends with an error and does not start with it.
    EXPECT_EQ(again.error(), "Library net.minecraftforge:forge:mod-1-10.13 is damaged");
}

// Records what reaches the Discord thread.
struct DiscordLog {
    std::mutex m;
    std::vector<discord::DiscordMessage> got;
    // A copy made under the lock, so the test can compare it while the Discord thread goes on
    // adding.
    std::vector<discord::DiscordMessage> messages() {
        std::lock_guard l(m);
        return got;
    }
};

std::shared_ptr<DiscordLog> record_discord(const lib::AppHandle& app) {
    auto log = std::make_shared<DiscordLog>();
    // Puts a loop that only collects messages in the place of the Discord connection. The lambda
    // holds the log through its own shared_ptr, so the log lives as long as the loop may write to
    // it.
    app.manage(std::make_shared<discord::DiscordRpc>([log](discord::Channel& ch) {
        discord::DiscordMessage msg;
        for (;;) {
            auto r = ch.receive(msg, 50ms);
            // The only way out of the loop. A wait of 50 ms without a message just goes round
            // again.
            if (r == discord::Channel::Recv::Closed) return;
            if (r == discord::Channel::Recv::Message) {
                std::lock_guard l(log->m);
                log->got.push_back(msg);
            }
        }
    }));
    return log;
}

TEST(Supervision, DiscordPresenceFollowsTheSession) {
    namespace msg = discord::msg;
    Harness h;
    auto discord_log = record_discord(h.t.app);
    h.behaviour("exit=1 sleep=0");
    ASSERT_TRUE(launcher::launch_instance(h.t.app, h.opts));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    // The game fails with exit code 1, and the presence still runs through its three steps and is
    // taken down at the end.
    std::vector<discord::DiscordMessage> want{msg::Preparing{"Test", 0}, msg::Playing{"Test", "mod-1", "vanilla", 0},
                                              msg::GameEnded{}};
    // Waits for at least this many and then compares the whole list, so a message too many fails
    // as well.
    ASSERT_TRUE(wait_until([&] { return discord_log->messages().size() >= want.size(); }, kit::hang_bound()));
    EXPECT_TRUE(discord_log->messages() == want);

    Harness failing;
    auto failing_log = record_discord(failing.t.app);
    failing.opts.instance.minecraftVersion = "nope-1";
    ASSERT_FALSE(launcher::launch_instance(failing.t.app, failing.opts));
    // No Playing message for a launch that never got to a game, but GameEnded still follows, so
    // the presence does not stay at Preparing.
    std::vector<discord::DiscordMessage> want_failed{msg::Preparing{"Test", 0}, msg::GameEnded{}};
    ASSERT_TRUE(wait_until([&] { return failing_log->messages().size() >= want_failed.size(); }, kit::hang_bound()));
    EXPECT_TRUE(failing_log->messages() == want_failed);
}

// What follows a console line that starts with `prefix` (the first such line).
std::string line_after(const std::vector<std::string>& lines, std::string_view prefix) {
    // Searching backwards from position 0 tests only the start of the line. The result is empty
    // both when no line fits and when nothing follows the prefix.
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return {};
}

// Empty parts are kept: `a::b` split at the colon gives a, an empty part and b, and an empty text
// gives one empty part.
std::vector<std::string> split_at(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The step moves `start` behind the separator just found and searches on from there. After the
    // loop it stands at the last part, which has no separator behind it.
    for (auto p = text.find(sep); p != std::string::npos; p = text.find(sep, start = p + 1))
        out.push_back(text.substr(start, p - start));
    out.push_back(text.substr(start));
    return out;
}

TEST(Loaders, ModuleLoadersFindTheGameJarUnderTheLaunchedName) {
    struct Case {
        const char* name;
        bool ignore_list;
    } cases[] = {
        {"Forge 1.20.1 as its installer writes it", true},
        {"the same without an ignore list, as the later Forge and NeoForge versions", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The fixture's version is published a second time as 1.20.1, the game version this Forge
        // instance names. Its class is the fake game, so nothing of the real one is needed.
        Json game = fx::add_modern(h.m, fake_game_jar());
        game["id"] = "1.20.1";
        h.m.add_version(game);
        Json forge = Json::parse(kit::read_file(fs::path(__FILE__).parent_path().parent_path() /
                                                "fixtures/launcher/forge-1.20.1-47.2.0.json"));
        forge["mainClass"] = "FakeGame";  // the real one lives in the libraries the excerpt leaves out
        if (!c.ignore_list) {
            auto& jvm = forge["arguments"]["jvm"];
            // Takes out the one argument that holds the ignore list. Each entry is read as text,
            // which would throw for an argument given as an object, so the fixture's list has to
            // consist of plain strings.
            jvm.erase(std::remove_if(jvm.begin(), jvm.end(),
                                     [](const Json& a) { return a.get<std::string>().starts_with("-DignoreList="); }),
                      jvm.end());
        }
        fs::path data = paths::data_dir(h.t.app);
        fs::create_directories(data / "versions/1.20.1-forge-47.2.0");
        // Written where an installer would leave it, so the launch finds the loader installed and
        // needs no Forge service.
        kit::write_file(data / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json", forge.dump(2));
        h.behaviour("exit=0 sleep=0");
        h.opts.instance.minecraftVersion = "1.20.1";
        h.opts.instance.loader = records::ModLoader::Forge;
        h.opts.instance.loaderVersion = "47.2.0";

        ASSERT_TRUE(h.play());
        auto log = h.log();
        EXPECT_TRUE(has_line(log, "Setting user: Steve"));
        EXPECT_TRUE(h.t.events->named("launch:crashed").empty());

        std::vector<fs::path> game_jars;
        for (const auto& entry : split_at(line_after(log, "classpath: "), ':'))
            if (entry.starts_with((data / "versions").string())) game_jars.emplace_back(entry);
        const fs::path named = data / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.jar";
        // Exactly one game jar, under the name of the launched version and not as 1.20.1.jar. A
        // second one would put the same classes on the class path twice.
        ASSERT_EQ(game_jars, std::vector<fs::path>{named});
        EXPECT_EQ(kit::read_file(named), fake_game_jar());
        if (c.ignore_list) {
            // The loader leaves a class-path jar off its modules when its name starts with an entry.
            std::string listed = line_after(log, "ignoreList: ");
            // An empty entry is skipped in the check below, because every name starts with an
            // empty text and the test would then pass for any list.
            auto entries = split_at(listed, ',');
            std::string file = named.filename().string();
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return !e.empty() && file.starts_with(e); }))
                << listed;
        }

        // The copy makes no loader folder a game version of the offline list.
        std::vector<std::string> offline;
        for (const auto& v : versions::installed_vanilla_versions(h.t.app, true)) offline.push_back(v.id);
        EXPECT_EQ(offline, std::vector<std::string>{"1.20.1"});
    }
}

TEST(Loaders, StopKillsARunningForgeInstaller) {
    Harness h;
    FakeForge forge("47.2.0", modern_installer(false, true));
    h.opts.instance.loader = records::ModLoader::Forge;
    h.opts.instance.loaderVersion = "47.2.0";
    lib::Status result;
    // Taken on the launch thread as soon as the call returns. The join is what makes it and
    // `result` ready to be read here without a lock.
    std::chrono::steady_clock::time_point returned;
    std::thread launch([&] {
        result = launcher::launch_instance(h.t.app, h.opts);
        returned = std::chrono::steady_clock::now();
    });
    int pid = 0;
    bool stalled = wait_until([&] {
        // The fake installer prints its own pid, which is how the test learns which process has to
        // be gone afterwards.
        std::string after = line_after(h.log(), "[Morvex] Forge installer: stalling, pid ");
        if (!after.empty()) pid = std::stoi(after);
        return pid > 0;
    }, 30s);
    auto stopped = std::chrono::steady_clock::now();
    launcher::stop_instance(h.t.app, kId);
    launch.join();
    // Checked only after the join: leaving the test while the thread is still joinable would end
    // the whole program.
    ASSERT_TRUE(stalled);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_LT(returned - stopped, kit::hang_bound());
    EXPECT_NE(::kill(pid, 0), 0) << "the installer is still running";
    fs::path data = paths::data_dir(h.t.app);
    EXPECT_TRUE(!fs::exists(data / "temp") || fs::is_empty(data / "temp")) << "the staging folder is left";
    EXPECT_FALSE(fs::exists(data / "versions/mod-1-forge-47.2.0"));
}

TEST(Supervision, AReattachedGameShowsOnlyItsOwnCrashReports) {
    Harness h;
    kit::TempDir jar_dir;
    kit::write_file(jar_dir / "game.jar", fake_game_jar());
    // The report comes one second into a run of two and a half, which leaves time to see it in the
    // console while the game is still alive.
    h.behaviour("exit=0 sleep=2500 crash=1 crashdelay=1000");
    fs::create_directories(h.game_dir() / "crash-reports");
    // Already there before the launcher looks at the folder, so it belongs to an earlier session
    // and neither its name nor its text may be shown.
    kit::write_file(h.game_dir() / "crash-reports/crash-2025-12-31_23.59.59-client.txt", "Description: Old crash\n");
    pid_t game = spawn_plain({"java", "-cp", (jar_dir / "game.jar").string(), "FakeGame"}, h.game_dir());
    ASSERT_TRUE(wait_until([&] { return launcher::proc::is_same_game(game, launcher::proc::start_time(game).value_or(0)); }, kit::hang_bound()));
    fs::create_directories(h.t.app.app_data_dir() / "running");
    kit::write_file(launcher::marker_path(h.t.app, kId),
                    Json{{"pid", game}, {"startTime", *launcher::proc::start_time(game)}}.dump());

    launcher::restore_running_state(h.t.app);
    // The report written during the session shows while the game still runs.
    EXPECT_TRUE(wait_until([&] { return has_line(h.log(), "Description: Fake crash"); }, 10s));
    EXPECT_TRUE(launcher::proc::start_time(game).has_value()) << "the report showed only after the game ended";
    ::waitpid(game, nullptr, 0);
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 10s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    auto log = h.log();
    EXPECT_FALSE(has_line(log, "Old crash"));
    EXPECT_FALSE(has_line(log, "crash-2025-12-31_23.59.59-client.txt"));
    EXPECT_TRUE(has_line(log, "[Morvex] Crash report: crash-2026-01-01_00.00.00-client.txt"));
}

// A pipe or a device under a crash report's name, appearing while the game runs: the game's end
// is still told at once, and it is no crash report (the working setup is recorded).
TEST(Supervision, ASpecialFileNamedLikeACrashReportHoldsUpNothing) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "/dev/zero");
        Harness h;
        h.behaviour("exit=0 sleep=1500");
        auto r = launcher::launch_instance(h.t.app, h.opts);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(h.t.events->wait_for("launch:started", 30s));
        const fs::path report = h.game_dir() / "crash-reports" / "crash-2026-02-02_00.00.00-client.txt";
        fs::create_directories(report.parent_path());
        if (fifo)
            ASSERT_EQ(::mkfifo(report.c_str(), 0644), 0);
        else
            fs::create_symlink("/dev/zero", report);
        // The game may still run for 1500 ms, and 2 s more are allowed for its end to be told.
        // Opening a pipe for reading waits for a writer and /dev/zero never ends, so a reader that
        // took either for a text file would go past this.
        const bool told = h.t.events->wait_for("launch:stopped", 1500ms + 2s);
        // A reader stuck on the pipe gets its end of file, so nothing outlives the test.
        if (fifo && !told)
            if (int fd = ::open(report.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        // Asserted only after the pipe has been opened for writing above, so a reader that hangs
        // is freed before the test is left.
        ASSERT_TRUE(told) << "the game's end was not told";
        ASSERT_TRUE(wait_until([&] { return h.ended(); }, kit::hang_bound()));
        EXPECT_FALSE(has_line(h.log(), "[Morvex] Crash report"));
        wait_until([&] { return *h.snapshots > 0; }, 5s);
        EXPECT_EQ(*h.snapshots, 1);
    }
}

TEST(Supervision, QuickPlayRefusalsComeBeforeAnyDownload) {
    struct Case {
        const char* name;
        const char* version;
        records::QuickPlay quick_play;
        const char* error;
        int requests;  // the version's own file is needed to know whether it has quick play
    } cases[] = {
        {"a world on a version without quick play", "leg-1", {"singleplayer", "My World"},
         "Launching straight into a world needs Minecraft 1.20 or newer.", 1},
        {"an unsafe world name", "mod-1", {"singleplayer", "../x"}, "Invalid filename: ../x", 0},
        {"no server address", "mod-1", {"multiplayer", "  "}, "No server address given.", 0},
        {"an unknown kind", "leg-1", {"realms", "x"}, "Unknown quick play kind: realms", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Puts leg-1 beside mod-1, so the cases can choose between a version without quick play
        // and one that has it.
        fx::add_legacy(h.m, fake_game_jar());
        h.opts.instance.minecraftVersion = c.version;
        h.opts.quickPlay = c.quick_play;
        auto r = launcher::launch_instance(h.t.app, h.opts);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // The manifest is not counted, so 0 means that no version file was asked for. The unsafe
        // world, the empty address and the unknown kind are refused from the options alone.
        EXPECT_EQ(h.m.downloads(), c.requests);
        EXPECT_TRUE(has_line(h.log(), std::string("[Morvex] Launch failed: ") + c.error));
        EXPECT_FALSE(activity::is_instance_active(h.t.app, kId));
    }
}

TEST(Supervision, ALaunchIsRefusedWhileTheDataFolderIsBeingMoved) {
    Harness h;
    fx::add_legacy(h.m, fake_game_jar());
    // Held until the end of the test. A launch needs a hold of its own on the same folder, and it
    // is refused at once and does not wait for this one.
    auto move = paths::begin_maintenance(h.t.app, paths::Maintenance::exclusive);
    ASSERT_TRUE(move);
    auto r = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), paths::kMaintenanceBusy);
    EXPECT_EQ(h.m.downloads(), 0);
    EXPECT_FALSE(activity::is_instance_active(h.t.app, kId));
}


// ---- Warm launches ----------------------------------------------------------------------------

// Installed loaders are launched from their kept profile: the service is asked only behind the game.
TEST(Loaders, AStalledMetadataHostHoldsUpNoInstalledLoader) {
    for (const auto& [name, loader] : {std::pair{"fabric", records::ModLoader::Fabric},
                                       std::pair{"quilt", records::ModLoader::Quilt}}) {
        SCOPED_TRACE(name);
        Harness h;
        FakeMeta meta(name);
        h.behaviour("exit=0 sleep=0");
        h.opts.instance.loader = loader;  // no loader version: newest stable
        ASSERT_TRUE(h.play());
        ASSERT_TRUE(fs::is_regular_file(paths::data_dir(h.t.app) / "loader-profiles" / name / "mod-1__0.15.0.json"));

        // Set only after the first play, which needed the service to install the loader. A stalled
        // answer takes up to 30 s against a limit of 2 s, so any question asked before the start
        // would show.
        meta.stalled = true;
        ASSERT_TRUE(h.starts_within(2s));
        ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 30s));
        ASSERT_TRUE(wait_until([&] { return h.ended(); }));
        EXPECT_TRUE(has_line(h.log(), "fake loader main"));
        meta.stalled = false;
    }
}

TEST(Loaders, ANewerStableLoaderIsFetchedBehindTheGameForTheNextLaunch) {
    Harness h;
    FakeMeta fabric;
    h.behaviour("exit=0 sleep=0");
    h.opts.instance.loader = records::ModLoader::Fabric;
    ASSERT_TRUE(h.play());
    {
        // The server's threads read the list, hence the lock. The new version goes to the front
        // because the list runs from newest to oldest.
        std::lock_guard l(fabric.m);
        fabric.stable.insert(fabric.stable.begin(), "0.16.1");
    }
    fs::path data = paths::data_dir(h.t.app);
    fs::path profile = data / "loader-profiles/fabric/mod-1__0.16.1.json";
    ASSERT_TRUE(h.play());
    // This launch took the kept 0.15.0; the newer one arrives complete behind it.
    EXPECT_TRUE(has_line(h.log(), "fabric-loader-0.15.0.jar"));
    // Only the profile is waited for and the library is then checked at once: a profile may appear
    // only when what it needs is complete.
    ASSERT_TRUE(wait_until([&] { return fs::exists(profile); }, 10s));
    EXPECT_TRUE(fs::is_regular_file(data / "libraries/net/fabricmc/fabric-loader/0.16.1/fabric-loader-0.16.1.jar"));

    fabric.stalled = true;  // and the next launch needs nothing from the service
    ASSERT_TRUE(h.play());
    EXPECT_TRUE(has_line(h.log(), "fabric-loader-0.16.1.jar"));
    fabric.stalled = false;
}

// A launch without a loader version, played to its end: its own console lines (the launches of
// one test share the console).
std::vector<std::string> unpinned_play(Harness& h) {
    h.opts.instance.loaderVersion.reset();
    // The console is only added to, so the lines from the old length on are those of this launch.
    std::size_t from = h.log().size();
    EXPECT_TRUE(h.play());
    auto log = h.log();
    return {log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end()};
}

TEST(Loaders, WithoutALoaderVersionTheNewestStableKeptProfileIsLaunched) {
    Harness h;
    FakeMeta fabric;
    {
        std::lock_guard l(fabric.m);
        fabric.stable = {"0.16.14", "0.16.9"};
    }
    h.behaviour("exit=0 sleep=0");
    h.opts.instance.loader = records::ModLoader::Fabric;
    // Pinned instances keep a beta and two releases; as text the beta sorts first, then 0.16.9.
    for (const char* pinned : {"0.17.0-beta.1", "0.16.9", "0.16.14"}) {
        SCOPED_TRACE(pinned);
        // Each pinned play leaves one more profile behind, so three are kept when the launch
        // without a version has to choose.
        h.opts.instance.loaderVersion = pinned;
        ASSERT_TRUE(h.play());
    }
    fabric.stalled = true;  // nothing to ask: the choice is among the kept ones
    auto log = unpinned_play(h);
    EXPECT_TRUE(has_line(log, "fabric-loader-0.16.14.jar"));
    EXPECT_FALSE(has_line(log, "fabric-loader-0.16.9.jar"));
    // 0.17.0-beta.1 has the highest number of the three, but a beta must not win over a stable
    // release.
    EXPECT_FALSE(has_line(log, "fabric-loader-0.17.0-beta.1.jar"));
    fabric.stalled = false;
}

// Pinned launches of newer loaders cut short while their library downloads, stopped or with their
// launcher killed, leave no profile that an instance without a loader version would take.
TEST(Loaders, AProfileWhoseLibrariesNeverArrivedIsNoChoiceForAnInstanceWithoutALoaderVersion) {
    Harness h;
    FakeMeta fabric;
    h.behaviour("exit=0 sleep=0");
    h.opts.instance.loader = records::ModLoader::Fabric;
    ASSERT_TRUE(h.play());  // the newest stable, 0.15.0, kept whole

    // From now on the request for the jar hangs, and jar_asked tells when it has come. That is the
    // moment to cut a launch short: its profile is known and its library is not there.
    fabric.jars_stalled = true;
    fabric.jar_asked = false;
    h.opts.instance.loaderVersion = "0.16.1";
    lib::Status stopped;
    std::thread launch([&] { stopped = launcher::launch_instance(h.t.app, h.opts); });
    ASSERT_TRUE(wait_until([&] { return fabric.jar_asked.load(); }));
    EXPECT_TRUE(launcher::stop_instance(h.t.app, kId));
    launch.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "cancelled");

    // Cleared, so that the check after the next launch speaks of that launch's own request.
    fabric.jar_asked = false;
    h.opts.instance.loaderVersion = "0.16.2";
    // The second way of being cut short is a launch in another process, which is killed at its 8 s
    // limit. It cannot clean up after itself, so an unfinished profile must not look finished at
    // any moment before.
    auto killed = kit::invoke(h.t.home(), "cmd_launch_instance", Json{{"opts", lib::write(h.opts)}}.dump(), {}, {}, 8s);
    // 128 + 9 stands for SIGKILL, which shows that the launch was killed and did not end by
    // itself.
    EXPECT_EQ(killed.exit_code, 128 + 9) << killed.out << killed.err;
    ASSERT_TRUE(fabric.jar_asked) << killed.err;

    h.opts.instance.loaderVersion.reset();
    // Hosts can fail in two ways: refused, where each address points to a port that answers
    // nothing, and stalled, where the connection stands but the answer outlasts the limit.
    for (const char* hosts : {"refused", "stalled"}) {
        SCOPED_TRACE(hosts);
        // The overrides last for this round only; the old addresses come back when the list is
        // destroyed.
        std::vector<std::unique_ptr<kit::ScopedEnv>> offline;
        if (std::string_view(hosts) == "refused") {
            for (const char* name : {"VERSION_MANIFEST", "GAME_DOWNLOADS", "LIBRARIES", "RESOURCES", "FABRIC_META"})
                offline.push_back(std::make_unique<kit::ScopedEnv>(std::string("MORVEX_") + name + "_URL", "http://127.0.0.1:1"));
        } else {
            fabric.stalled = true;
            h.m.delay_ms = 6000;
        }
        const auto from = h.log().size();
        // Well under the stall, and twice what a start from the cache took on a loaded machine.
        ASSERT_TRUE(h.starts_within(4s));
        ASSERT_TRUE(wait_until([&] { return h.ended(); }));
        auto log = h.log();
        std::vector<std::string> mine(log.begin() + static_cast<std::ptrdiff_t>(from), log.end());
        EXPECT_TRUE(has_line(mine, "fabric-loader-0.15.0.jar"));
        EXPECT_TRUE(has_line(mine, "fake loader main"));
        ASSERT_TRUE(h.settled());
        // The hosts answer again only after the launch is over and its hold on the data folder has
        // ended, so no late answer can have helped it.
        fabric.stalled = false;
        h.m.delay_ms = 0;
    }
}

TEST(Loaders, AKeptBetaAloneIsNoChoiceForAnInstanceWithoutALoaderVersion) {
    Harness h;
    FakeMeta fabric;  // newest stable 0.15.0
    h.behaviour("exit=0 sleep=0");
    h.opts.instance.loader = records::ModLoader::Fabric;
    h.opts.instance.loaderVersion = "0.16.0-beta.1";
    // Leaves the beta's profile as the only one kept. The launch after it has a kept profile at
    // hand and must still ask the service, which answers with 0.15.0 as the newest stable one.
    ASSERT_TRUE(h.play());
    auto log = unpinned_play(h);
    EXPECT_TRUE(has_line(log, "fabric-loader-0.15.0.jar"));
    EXPECT_FALSE(has_line(log, "fabric-loader-0.16.0-beta.1.jar"));
}

TEST(Supervision, AnInstalledOptiFineStartsWarmWithEveryHostStalled) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    // As its installer leaves it: the version file, and libraries that no host publishes.
    const std::string id = "1.19.2-OptiFine_HD_U_H9";
    auto doc = Json::parse(kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/launcher" / (id + ".json")));
    // Points the document at the fixture's version, so its parent can be resolved from the fake
    // service.
    doc["inheritsFrom"] = "mod-1";
    doc["mainClass"] = "FakeGame";  // the real launch wrapper is not served here
    fs::path data = paths::data_dir(h.t.app);
    kit::write_file(data / "versions" / id / (id + ".json"), doc.dump(2));
    const std::string optifine = "optifine/OptiFine/1.19.2_HD_U_H9/OptiFine-1.19.2_HD_U_H9.jar";
    // Made up here, so no host has a digest for it. The launcher can only ask for a .sha1 and,
    // getting none, go by its own record.
    kit::write_file(data / "libraries" / optifine, fx::zip_bytes({{"optifine.txt", "installer-made"}}));
    kit::write_file(data / "libraries/optifine/launchwrapper-of/2.3/launchwrapper-of-2.3.jar",
                    fx::zip_bytes({{"wrapper.txt", "installer-made"}}));
    h.opts.instance.minecraftVersion = id;
    ASSERT_TRUE(h.play());  // the hosts answer: the game files come, the libraries have no digest
    const int asked = h.m.hits("/" + optifine + ".sha1");
    // Proves that the launcher does ask the first time. Without this the unchanged count after the
    // second launch would say nothing.
    EXPECT_GE(asked, 1);

    h.m.delay_ms = 3000;  // every host stalls
    // One answer takes 3 s, so a single request that the start waited for would already break the
    // limit of 2 s.
    EXPECT_TRUE(h.starts_within(2s));
    // Not even asked behind the game: the first launch had an answer from the host, and that
    // settled the matter.
    EXPECT_EQ(h.m.hits("/" + optifine + ".sha1"), asked);
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    ASSERT_TRUE(h.settled());
    h.m.delay_ms = 0;
}

// OptiFine as its installer leaves it, over the fixture's "mod-1"; its two libraries name no address.
std::string install_optifine(Harness& h) {
    const std::string id = "1.19.2-OptiFine_HD_U_H9";
    auto doc = Json::parse(kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/launcher" / (id + ".json")));
    doc["inheritsFrom"] = "mod-1";
    doc["mainClass"] = "FakeGame";  // the real launch wrapper is not served here
    fs::path data = paths::data_dir(h.t.app);
    kit::write_file(data / "versions" / id / (id + ".json"), doc.dump(2));
    // Its installer copies the game's jar beside it.
    if (fs::exists(data / "versions/mod-1/mod-1.jar"))
        fs::copy_file(data / "versions/mod-1/mod-1.jar", data / "versions" / id / (id + ".jar"));
    kit::write_file(data / "libraries/optifine/OptiFine/1.19.2_HD_U_H9/OptiFine-1.19.2_HD_U_H9.jar",
                    fx::zip_bytes({{"optifine.txt", "installer-made"}}));
    kit::write_file(data / "libraries/optifine/launchwrapper-of/2.3/launchwrapper-of-2.3.jar",
                    fx::zip_bytes({{"wrapper.txt", "installer-made"}}));
    return id;
}

TEST(Supervision, OptiFineFirstLaunchedOfflineIsNotLookedUpAgain) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    // The game files come first; then OptiFine is installed, and first launched with every host refused.
    ASSERT_TRUE(h.play());
    // Comes after the first play, because the helper copies the jar of mod-1 only if it is already
    // there.
    h.opts.instance.minecraftVersion = install_optifine(h);
    const std::string sha1 = "/optifine/OptiFine/1.19.2_HD_U_H9/OptiFine-1.19.2_HD_U_H9.jar.sha1";
    {
        std::vector<std::unique_ptr<kit::ScopedEnv>> offline;
        // Each address now points to a port that refuses the connection, so the requests fail at
        // once and do not reach the fake service.
        for (const char* name : {"VERSION_MANIFEST", "GAME_DOWNLOADS", "LIBRARIES", "RESOURCES"})
            offline.push_back(std::make_unique<kit::ScopedEnv>(std::string("MORVEX_") + name + "_URL", "http://127.0.0.1:1"));
        ASSERT_TRUE(h.play());
    }
    EXPECT_EQ(h.m.hits(sha1), 0);

    // Every host stalled: no lookup before the game starts.
    h.m.delay_ms = 3000;
    // The offline launch could not settle whether the host has a digest. That open question must
    // not be asked before the start, where one answer would take 3 s.
    EXPECT_TRUE(h.starts_within(2s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    ASSERT_TRUE(h.settled());
    // Answering again, a launch asks behind the game; from then on nothing is asked at all.
    h.m.delay_ms = 0;
    ASSERT_TRUE(h.play());
    EXPECT_TRUE(wait_until([&] { return h.m.hits(sha1) >= 1; }));
    // The lookup runs behind the game, so its outcome has to be waited for.
    // unconfirmed-libraries.json lists the libraries still without an answer, and an empty list
    // means that there is nothing left to ask.
    EXPECT_TRUE(wait_until([&] {
        return Json::parse(kit::read_file(paths::data_dir(h.t.app) / "unconfirmed-libraries.json"))["files"].empty();
    }));
    const int asked = h.m.hits(sha1);
    ASSERT_TRUE(h.play());
    // An unwanted lookup would also come behind the game, so it gets a moment to arrive before the
    // count is compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.m.hits(sha1), asked);
}

TEST(Supervision, LaunchesRefusedOrFailedOnTheNetworkKeepTheRecordOfCheckedFiles) {
    Harness h;
    fx::add_legacy(h.m, fake_game_jar());
    h.behaviour("exit=0 sleep=0");
    ASSERT_TRUE(h.play());
    const auto installed = h.record();
    ASSERT_FALSE(installed.empty());
    // Each file has to begin with known metadata, or the comparison after each case would prove
    // nothing.
    for (const auto& [p, known] : installed) ASSERT_TRUE(known) << p;

    struct Case {
        const char* name;
        std::function<void(records::LaunchOptions&)> change;
        // Whether the test holds the data folder exclusively while this case launches.
        bool busy = false;
        std::string error_start;
    } cases[] = {
        {"a quick-play refusal", [](auto& o) { o.quickPlay = records::QuickPlay{"realms", "x"}; }, false,
         "Unknown quick play kind"},
        {"a world on a version without quick play",
         [](auto& o) {
             o.instance.minecraftVersion = "leg-1";
             o.quickPlay = records::QuickPlay{"singleplayer", "World"};
         },
         false, "Launching straight into a world"},
        {"an unsafe loader version",
         [](auto& o) {
             o.instance.loader = records::ModLoader::Fabric;
             o.instance.loaderVersion = "../x";
         },
         false, "Invalid loader version"},
        {"a Forge instance without a version", [](auto& o) { o.instance.loader = records::ModLoader::Forge; }, false,
         "No Forge version chosen."},
        {"a NeoForge instance without a version", [](auto& o) { o.instance.loader = records::ModLoader::Neoforge; },
         false, "No NeoForge version chosen."},
        {"a busy data folder", [](auto&) {}, true, std::string(paths::kMaintenanceBusy)},
        {"an unreachable loader service", [](auto& o) { o.instance.loader = records::ModLoader::Fabric; }, false,
         "error sending request"},
    };
    // Set only after the first play. Among the cases, the last one is the one meant to get as far
    // as asking this address.
    kit::ScopedEnv no_meta("MORVEX_FABRIC_META_URL", "http://127.0.0.1:1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so no change carries over into the next.
        auto opts = h.opts;
        c.change(opts);
        // Optional, because only one case needs the hold, and reset() can then give it up before
        // the record is read.
        std::optional<paths::MaintenanceGuard> move;
        if (c.busy) {
            auto hold = paths::begin_maintenance(h.t.app, paths::Maintenance::exclusive);
            ASSERT_TRUE(hold) << hold.error();
            move.emplace(std::move(*hold));
        }
        auto r = launcher::launch_instance(h.t.app, opts);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        move.reset();
        auto now = h.record();
        // Reading a missing path through now[p] gives false, so an entry that was dropped fails
        // just like one that lost its metadata.
        for (const auto& [p, known] : installed) EXPECT_TRUE(now[p]) << p << " is to be hashed again";
    }
}

TEST(Supervision, AFailedLaunchChecksOnlyTheFilesOfItsOwnVersionAgain) {
    Harness h;
    // leg-2: leg-1 with a natives jar that is no archive, under its published digest.
    Json leg = fx::add_legacy(h.m, fake_game_jar());
    leg["id"] = "leg-2";
    const std::string junk = "not an archive";
    const std::string rel = "org/lwjgl/lwjgl-platform/2.9.4/broken-natives-linux.jar";
    h.m.put("/" + rel, junk);
    // The digest and size fit the junk, so the download is accepted. The failure comes later, when
    // the archive is to be unpacked, and by then other files of the version have been checked.
    leg["libraries"][1]["downloads"]["classifiers"]["natives-linux"] =
        Json{{"path", rel}, {"sha1", lib::sha1_hex(junk)}, {"size", junk.size()}, {"url", "https://libraries.minecraft.net/" + rel}};
    h.m.add_version(leg);
    h.behaviour("exit=0 sleep=0");
    ASSERT_TRUE(h.play());
    const auto installed = h.record();

    auto opts = h.opts;
    opts.instance.minecraftVersion = "leg-2";
    ASSERT_FALSE(launcher::launch_instance(h.t.app, opts));
    auto now = h.record();
    // The files of mod-1 had no part in the failure, so their metadata stays known and its next
    // launch need not hash them.
    for (const auto& [p, known] : installed) EXPECT_TRUE(now[p]) << p;
    fs::path data = paths::data_dir(h.t.app);
    // These belong to the version that failed. They stay in the record, but with their digest
    // alone, so each is hashed again at the next launch.
    for (const fs::path& p : {data / "versions/leg-2/leg-2.jar", data / "libraries" / fx::kLegacyLib, data / "libraries" / rel}) {
        ASSERT_TRUE(now.contains(p.string())) << p;
        EXPECT_FALSE(now[p.string()]) << p << " is trusted after the failure";
    }
}

TEST(Supervision, AJarDamagedInPlaceWithItsTimesPutBackIsCaughtAtTheNextLaunch) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    ASSERT_TRUE(h.play());
    fs::path jar = paths::data_dir(h.t.app) / "versions/mod-1/mod-1.jar";
    damage_in_place(jar, 10);
    // Compared inside ASSERT_TRUE, which does not print two whole jars when it fails, as ASSERT_NE
    // would.
    ASSERT_TRUE(kit::read_file(jar) != fake_game_jar());
    // Read before the second play, so that exactly one more request for the client jar can be
    // asked of it afterwards.
    const int fetched = h.m.hits("/v1/objects/mod/client.jar");
    ASSERT_TRUE(h.play());
    EXPECT_TRUE(kit::read_file(jar) == fake_game_jar()) << "the jar is still damaged";
    EXPECT_EQ(h.m.hits("/v1/objects/mod/client.jar"), fetched + 1);
}

// Damage the metadata cannot show (a bit flipped on the disk): the record trusts the jar, the game
// fails at once, and the next launch checks the version's files before it starts.
TEST(Supervision, AGameFailingAtItsStartHasItsFilesCheckedBeforeTheNextLaunch) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    ASSERT_TRUE(h.play());
    fs::path jar = paths::data_dir(h.t.app) / "versions/mod-1/mod-1.jar";
    damage_in_place(jar, static_cast<std::streamoff>(fake_game_jar().size() / 2));
    // Takes the damaged file's present metadata together with the digest of the good one, so the
    // record now vouches for a body that does not match it. The change time gives nothing away any
    // more.
    launcher::VerifiedFiles::of(h.t.app).remember(jar, lib::sha1_hex(fake_game_jar()));
    const int fetched = h.m.hits("/v1/objects/mod/client.jar");

    ASSERT_TRUE(h.play());
    // The launch itself goes through, as play() has checked; it is the game that fails on the
    // damaged jar.
    ASSERT_EQ(h.t.events->named("launch:crashed").size(), 1u) << "the damaged game ran";
    // No new download: the second launch went by the record and did not hash the jar, which is why
    // the game could fail on it.
    EXPECT_EQ(h.m.hits("/v1/objects/mod/client.jar"), fetched);

    ASSERT_TRUE(h.play());
    // The count is still 1 and the jar was fetched once more, so the files were checked before
    // this start and not after another failed one.
    EXPECT_EQ(h.t.events->named("launch:crashed").size(), 1u);
    EXPECT_EQ(h.m.hits("/v1/objects/mod/client.jar"), fetched + 1);
    EXPECT_TRUE(kit::read_file(jar) == fake_game_jar()) << "the jar is still damaged";
}

TEST(JavaChoice, ASecondLaunchWithTheAutomaticChoiceStartsNoProbe) {
    // Resolved before PATH is changed, so the script further down calls the real Java by its full
    // path and not itself.
    const fs::path real = fs::canonical("/usr/bin/java");
    Harness h;
    h.behaviour("exit=0 sleep=0");
    // A Java along PATH that counts its probes and is the real one otherwise.
    fs::path bin = h.t.dir / "bin";
    fs::path probes = h.t.dir / "probes.txt";
    fs::create_directories(bin);
    kit::write_file(bin / "java", "#!/bin/sh\n[ \"$1\" = -version ] && echo probe >> '" + probes.string() + "'\nexec '" +
                                       real.string() + "' \"$@\"\n");
    ::chmod((bin / "java").c_str(), 0755);
    // The counting script comes first along PATH, so the automatic choice meets it before the
    // system's own Java.
    kit::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    kit::ScopedEnv home("JAVA_HOME", "");
    h.opts.javaOverride->javaPath = std::nullopt;  // the automatic choice

    // One line per probe; 0 as long as the script has not been asked for its version.
    auto count = [&] {
        std::string text = fs::exists(probes) ? kit::read_file(probes) : "";
        return std::count(text.begin(), text.end(), '\n');
    };
    ASSERT_TRUE(h.play());
    EXPECT_EQ(count(), 1);
    ASSERT_TRUE(h.play());
    EXPECT_EQ(count(), 1) << "the unchanged Java was probed again";
}

// A save of the profiles in progress (the end of the last session, waiting on a busy disk) holds
// up no launch that names its own Java; the last-played time is saved after the start is told.
TEST(Supervision, ALaunchWithItsOwnJavaDoesNotWaitOnAProfilesSave) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    ASSERT_TRUE(h.play());
    const auto before = h.t.events->named("launch:started").size();
    std::atomic<bool> release{false}, held{false};
    std::thread saving([&] {
        auto doc = h.t.app.state<profiles::ProfilesState>().lock();
        held = true;
        while (!release) std::this_thread::sleep_for(5ms);
    });
    // The launch below may begin only when the lock is really held; an earlier one could get in
    // first and show nothing.
    ASSERT_TRUE(wait_until([&] { return held.load(); }));
    lib::Status result;
    std::thread launch([&] { result = launcher::launch_instance(h.t.app, h.opts); });
    // Watches for the event and not for the return of the call, because saving the last-played
    // time needs the profiles that the other thread still holds.
    EXPECT_TRUE(wait_until([&] { return h.t.events->named("launch:started").size() > before; }, 10s))
        << "the launch waited on the profiles";
    // Releases the lock after the start was seen. The launch can then save the last-played time,
    // which is checked once both threads have joined.
    release = true;
    saving.join();
    launch.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(h.stored().lastUsed.has_value());
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 30s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    EXPECT_TRUE(h.settled());
}

TEST(Supervision, TheFirstLaunchAnswersBeforeItsInstallIsRecorded) {
    Harness h;
    h.behaviour("exit=0 sleep=0");
    // Holds back the fsync of the install record for as long as this object says, which stops the
    // recording at a known point while the launch goes on.
    lib::fsfault::Hold sync(lib::fsfault::Op::fsync, ".morvex-installed.json");
    std::atomic<bool> answered{false};
    lib::Status result;
    std::thread launch([&] {
        result = launcher::launch_instance(h.t.app, h.opts);
        answered = true;
    });
    ASSERT_TRUE(sync.reached(30s));
    EXPECT_TRUE(wait_until([&] { return answered.load(); }, kit::hang_bound())) << "the command waits on the sync";
    // Still under the launch's hold until the record is written, and the record is not there yet.
    fs::path record = paths::data_dir(h.t.app) / "versions" / "mod-1" / ".morvex-installed.json";
    EXPECT_FALSE(paths::begin_maintenance(h.t.app, paths::Maintenance::exclusive));
    // The file must not appear under its final name before its content is on disk.
    EXPECT_FALSE(fs::exists(record));
    // This process has checked the files: a launch meanwhile does not wait on the version host.
    launch.join();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(h.t.events->wait_for("launch:stopped", 30s));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
    // Three times the bound that the second launch is given, so a single request it waited for
    // would take it past the limit.
    h.m.delay_ms = 3 * kit::hang_bound().count();
    auto t0 = std::chrono::steady_clock::now();
    auto again = launcher::launch_instance(h.t.app, h.opts);
    ASSERT_TRUE(again) << again.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kit::hang_bound()) << "the second launch asked the version host";
    EXPECT_FALSE(fs::exists(record));
    // Only now can the record be written. settled() waits until the launches have given up the
    // data folder, so the file has to be there when it returns true.
    sync.release();
    EXPECT_TRUE(h.settled());
    EXPECT_TRUE(fs::exists(record));
    EXPECT_TRUE(versions::install_recorded(h.t.app, "mod-1"));
    ASSERT_TRUE(wait_until([&] { return h.ended(); }));
}
}  // namespace

namespace {

// Stop polls the game's start time while the exit watcher reaps it: a process that goes between
// the open and the read of its /proc entry must read as gone, not throw.
TEST(Process, StartTimeOfAProcessEndingWhileItIsReadIsNothing) {
    std::atomic<bool> threw{false};
    // The gap between opening and reading the entry is short, so the race is run up to 200 times
    // and ends early once it has been lost.
    for (int round = 0; round < 200 && !threw; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child does nothing but wait for the signal. Leaving by _exit keeps it from running
        // the test program's own exit handlers.
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        std::atomic<bool> done{false};
        std::thread poll([&] {
            while (!done) {
                // An exception that left the thread function would end the whole program, so it is
                // caught here and handed on as a flag.
                try {
                    (void)launcher::proc::start_time(child);
                } catch (...) {
                    threw = true;
                    return;
                }
            }
        });
        // This wait and the one after the reaping let the other thread read before, during and
        // after the child's end.
        std::this_thread::sleep_for(200us);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::this_thread::sleep_for(200us);
        done = true;
        poll.join();
    }
    EXPECT_FALSE(threw);
}

}  // namespace
