// Launch orchestration and supervision: registry entries, events, Discord presence, pumps, the
// crash-report poller, the exit watcher, markers, stop and re-attach.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "activity/marker.hpp"
#include "discord/discord.hpp"
#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "launcher/launcher.hpp"
#include "launcher/process.hpp"
#include "launcher/verified.hpp"
#include "lib/background.hpp"
#include "lib/datetime.hpp"
#include "lib/diag.hpp"
#include "net/net.hpp"
#include "platform/keeper.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "platform/process.hpp"
#include "profiles/profiles.hpp"
#include "records/names.hpp"
#include "versions/versions.hpp"

namespace launcher {

struct Session {
    std::string id;
    int pid = -1;
    std::uint64_t start_time = 0;
    std::string boot_id;  // as in its marker
    std::string game_id;
    bool own_child = false;
    // Under a keeper: `pid` and `start_time` are the keeper's; the game is everything below it.
    bool kept = false;
    int game_pid = -1;
    std::uint64_t game_start = 0;
    // Another process launched it: that one records the session while it lives.
    int launcher_pid = -1;
    std::uint64_t launcher_start = 0;
    std::int64_t started_unix = 0;
    std::chrono::steady_clock::time_point started_steady;
    std::string token;
    fs::path game_dir;
    ResolvedVersion version;  // its files are checked again after an early crash
    std::atomic<bool> stopped{false};     // a stop asked for it: no crash, no snapshot
    std::atomic<bool> stop_told{false};   // launch:stopped went out already; the end tells nothing
    std::atomic<bool> ended{false};

    // Our own child is signalled only until it is reaped (its pid may be reused from then on).
    std::mutex child_m;
    bool reaped = false;
    // Set once the end of the session has been told.
    std::mutex told_m;
    std::condition_variable told_cv;
    bool told = false;
    std::atomic<bool> crash_report{false};

    // Crash reports already there at the start, and the ones shown since.
    std::mutex reports_m;
    std::map<fs::path, fs::file_time_type> known_reports;

    std::mutex pumps_m;
    std::condition_variable pumps_cv;
    int pumps_running = 0;
};

namespace {

std::mutex g_supervisor_m;

// How long a stop waits for the game to be gone.
constexpr std::chrono::seconds kStopWait{5};

// A game that fails this soon after its start may have met a damaged file.
constexpr std::chrono::seconds kEarlyExit{10};

// The next launch hashes every file of these versions again, shared libraries and assets among them.
void check_files_again(const lib::AppHandle& app, const std::vector<const ResolvedVersion*>& versions) {
    auto& record = VerifiedFiles::of(app);
    for (const auto* v : versions) record.check_again(version_files(app, *v));
    record.save();
}

void emit_log(const lib::AppHandle& app, const std::string& id, const std::string& line) {
    app.emit("launch:log", Json{{"instanceId", id}, {"line", line}});
}

// Only regular files are reports: a pipe or a device under a report's name is nobody's crash.
std::vector<fs::path> crash_files(const fs::path& game_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(game_dir / "crash-reports", ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        std::error_code e;
        if (n.rfind("crash-", 0) == 0 && n.size() > 15 && n.ends_with("-client.txt") && it->is_regular_file(e))
            out.push_back(it->path());
    }
    for (fs::directory_iterator it(game_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        std::error_code e;
        if (n.rfind("hs_err_pid", 0) == 0 && n.ends_with(".log") && it->is_regular_file(e)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void snapshot_reports(Session& s) {
    std::error_code ec;
    for (const auto& p : crash_files(s.game_dir)) s.known_reports[p] = fs::last_write_time(p, ec);
}

// New crash reports go into the console once each.
void poll_crash_reports(const lib::AppHandle& app, Session& s) {
    std::lock_guard l(s.reports_m);
    std::error_code ec;
    for (const auto& p : crash_files(s.game_dir)) {
        auto t = fs::last_write_time(p, ec);
        if (ec) continue;
        auto it = s.known_reports.find(p);
        if (it != s.known_reports.end() && it->second == t) continue;
        s.known_reports[p] = t;
        s.crash_report = true;
        emit_log(app, s.id, fmt::format("[Morvex] Crash report: {}", p.filename().string()));
        // Its beginning only: the cause is at the top, and a report that keeps growing (or was
        // swapped for something else since the listing) never holds up the watcher.
        auto text = paths::read_head(p, paths::size_cap(paths::FileKind::report));
        if (!text) {
            lib::diag("[launcher]", "could not read the crash report {}: {}", p.string(), text.error());
            continue;
        }
        std::size_t at = 0;
        for (int n = 0; at < text->size() && n < 3000; ++n) {
            auto end = text->find('\n', at);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            emit_log(app, s.id, mask_token(line, s.token));
        }
    }
}

using Marker = activity::GameMarker;
using activity::read_marker;

// What the marker names: a kept game by its keeper (our own child is the keeper), the game's
// first process as markers always have, and the launching process.
Marker marker_of(const Session& s) {
    Marker m{s.kept ? s.game_pid : s.pid, s.kept ? s.game_start : s.start_time, s.boot_id, s.game_id};
    if (s.kept) {
        m.keeper_pid = s.pid;
        m.keeper_start = s.start_time;
    }
    m.launcher_pid = s.launcher_pid;
    m.launcher_start = s.launcher_start;
    return m;
}

// The sign a stopping process leaves beside the marker before it kills the game, so that the
// process that launched it tells a stop, not a crash. It names the game as the marker does.
fs::path stop_sign_path(const lib::AppHandle& app, std::string_view id) {
    return app.app_data_dir() / "running" / (std::string(id) + ".stop");
}

// Whether two readings of markers name the same game.
bool same_game(const Marker& a, const Marker& b) {
    return a.pid == b.pid && a.start_time == b.start_time && a.keeper_pid == b.keeper_pid &&
           a.keeper_start == b.keeper_start;
}

// Where a keeper writes how the game ended.
fs::path exit_path(const lib::AppHandle& app, std::string_view id) {
    return app.app_data_dir() / "running" / (std::string(id) + ".exit");
}

// How the kept game of that keeper ended, when its keeper wrote it.
std::optional<platform::KeptEnd> kept_end(const lib::AppHandle& app, const std::string& id, int keeper_pid,
                                          std::uint64_t keeper_start) {
    auto e = platform::read_kept_end(exit_path(app, id));
    if (!e || e->keeper_pid != keeper_pid || e->keeper_start != keeper_start) return std::nullopt;
    return e;
}

void remove_kept_end(const lib::AppHandle& app, const std::string& id, int keeper_pid, std::uint64_t keeper_start) {
    if (!kept_end(app, id, keeper_pid, keeper_start)) return;
    std::error_code ec;
    fs::remove(exit_path(app, id), ec);
}

// The sign names the game by its pid and start time alone.
Status write_small(const fs::path& p, int pid, std::uint64_t start_time) {
    return activity::write_marker(p, Marker{pid, start_time, {}, {}});
}

void write_marker(const lib::AppHandle& app, const std::string& id, const Session& s) {
    std::error_code ec;
    fs::remove(stop_sign_path(app, id), ec);  // one of an earlier game
    if (auto w = activity::write_marker(marker_path(app, id), marker_of(s)); !w)
        lib::diag("[launcher]", "could not write the marker of {}: {}", id, w.error());
}

// Whether another process stopped this game; its sign goes with the game.
bool take_stop_sign(const lib::AppHandle& app, const Session& s) {
    auto p = stop_sign_path(app, s.id);
    auto sign = read_marker(p);
    if (!sign || sign->pid != s.pid || sign->start_time != s.start_time) return false;
    std::error_code ec;
    fs::remove(p, ec);
    return true;
}

// Deletes the marker when it still names this game (a newer launch of the instance keeps its own).
void delete_marker_of(const lib::AppHandle& app, const std::string& id, int pid) {
    auto p = marker_path(app, id);
    auto m = read_marker(p);
    if (m && m->pid != pid && m->keeper_pid != pid) return;
    std::error_code ec;
    fs::remove(p, ec);
}

// A process that did not launch the game records its end only once the launching process is
// gone, and only when it is the one that takes the marker away: the session is recorded once.
bool take_marker_to_record(const lib::AppHandle& app, const Session& s) {
    const fs::path p = marker_path(app, s.id);
    auto m = read_marker(p);
    if (!m || (m->pid != s.pid && m->keeper_pid != s.pid)) return false;
    if (m->launcher_pid > 0 && m->launcher_pid != static_cast<int>(::getpid()) &&
        proc::keeper_alive(m->launcher_pid, m->launcher_start))
        return false;
    // The rename is the claim: of two watchers, one takes it.
    fs::path claimed = p;
    claimed += ".ending-" + std::to_string(::getpid());
    std::error_code ec;
    fs::rename(p, claimed, ec);
    if (ec) return false;
    auto taken = read_marker(claimed);
    fs::remove(claimed, ec);
    return taken && same_game(*taken, *m);
}

// Changes only the session fields of the stored profile; a deleted instance is skipped.
void record_session(const lib::AppHandle& app, const std::string& id, std::uint64_t seconds, bool crashed) {
    auto* st = app.try_state<profiles::ProfilesState>();
    if (!st) return;
    auto doc = st->lock();
    auto it = doc->profiles.find(id);
    if (it == doc->profiles.end()) return;
    it->second.morvex.playTimeSeconds += seconds;
    it->second.morvex.lastSession = records::LastSession{seconds, lib::DateTime::now(), crashed};
    if (auto s = doc.save(app); !s) lib::diag("[launcher]", "could not record the session of {}: {}", id, s.error());
}

void save_last_played(const lib::AppHandle& app, const std::string& id) {
    auto* st = app.try_state<profiles::ProfilesState>();
    if (!st) return;
    auto doc = st->lock();
    auto it = doc->profiles.find(id);
    if (it == doc->profiles.end()) return;
    it->second.lastUsed = lib::DateTime::now().offset_text();
    if (auto s = doc.save(app); !s) lib::diag("[launcher]", "could not save the last-played time of {}: {}", id, s.error());
}

void forget_session(const lib::AppHandle& app, const std::shared_ptr<Session>& s) {
    auto& sup = supervisor(app);
    std::lock_guard l(sup.m);
    auto it = sup.sessions.find(s->id);
    if (it != sup.sessions.end() && it->second == s) sup.sessions.erase(it);
}

// The end of a game: exit code known for our own child, unknown for a re-attached one.
void end_session(const lib::AppHandle& app, const std::shared_ptr<Session>& s, std::optional<int> code) {
    lib::BackgroundWork recording;  // the process waits for the session to be written
    s->ended = true;
    poll_crash_reports(app, *s);
    auto& reg = app.state<activity::ProcessRegistry>();
    reg.with_running([&](activity::ProcessRegistry::RunningMap& m) {
        auto it = m.find(s->id);
        if (it != m.end() && it->second == static_cast<std::uint32_t>(s->pid)) m.erase(it);
        return 0;
    });
    // The launching process records; another one only as take_marker_to_record says.
    const bool record = s->own_child ? (delete_marker_of(app, s->id, s->pid), true) : take_marker_to_record(app, *s);
    if (s->kept && record) remove_kept_end(app, s->id, s->pid, s->start_time);

    std::int64_t secs_signed;
    if (s->own_child) {
        secs_signed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - s->started_steady).count();
    } else {
        secs_signed = lib::DateTime::now().seconds - s->started_unix;
    }
    std::uint64_t seconds = secs_signed > 0 ? static_cast<std::uint64_t>(secs_signed) : 0;
    // A game ended by a stop is no crash; the end is told here unless the stop told it already
    // (a re-attached game, a launch cancelled at its last moment).
    if (s->own_child && !s->kept && take_stop_sign(app, *s)) s->stopped = true;
    bool stopped = s->stopped;
    bool tell = !s->stop_told;
    bool crashed = !stopped && code && *code != 0;
    if (crashed && s->own_child && seconds < static_cast<std::uint64_t>(kEarlyExit.count()))
        check_files_again(app, {&s->version});
    if (crashed) app.emit("launch:crashed", Json{{"instanceId", s->id}, {"exitCode", *code}});
    if (tell) app.emit("launch:stopped", s->id);
    {
        std::lock_guard l(s->told_m);
        s->told = true;
    }
    s->told_cv.notify_all();
    if (record) record_session(app, s->id, seconds, crashed);
    if (tell) discord::send_discord_message(app, discord::msg::GameEnded{});

    auto& sup = supervisor(app);
    if (record && !stopped && code && *code == 0 && !s->crash_report && seconds >= static_cast<std::uint64_t>(sup.last_good_min.count())) {
        if (auto* hooks = app.try_state<SessionHooks>(); hooks && hooks->save_last_good_snapshot) {
            auto hook = hooks->save_last_good_snapshot;
            std::string id = s->id;
            lib::run_in_background([app, hook, id] {
                if (auto r = hook(app, id); !r)
                    std::fprintf(stderr, "Could not record the working setup of %s: %s\n", id.c_str(), r.error().c_str());
            });
        }
    }
    forget_session(app, s);
}

void start_crash_poller(const lib::AppHandle& app, const std::shared_ptr<Session>& s) {
    auto every = supervisor(app).crash_poll;
    std::thread([app, s, every] {
        while (!s->ended) {
            std::this_thread::sleep_for(every);
            if (s->ended) break;
            poll_crash_reports(app, *s);
        }
    }).detach();
}

void start_pump(const lib::AppHandle& app, const std::shared_ptr<Session>& s, int fd) {
    {
        std::lock_guard l(s->pumps_m);
        ++s->pumps_running;
    }
    std::thread([app, s, fd] {
        ConsoleParser parser;
        auto send = [&](const std::vector<std::string>& lines) {
            for (const auto& line : lines) emit_log(app, s->id, mask_token(line, s->token));
        };
        proc::pump(fd, [&](std::string_view chunk) { send(parser.feed(chunk)); });
        send(parser.finish());
        {
            std::lock_guard l(s->pumps_m);
            --s->pumps_running;
        }
        s->pumps_cv.notify_all();
    }).detach();
}

void start_exit_watcher(const lib::AppHandle& app, const std::shared_ptr<Session>& s) {
    std::thread([app, s] {
        proc::wait_ended(s->pid);
        int code;
        {
            std::lock_guard l(s->child_m);
            code = proc::reap_exit(s->pid);
            s->reaped = true;
        }
        if (s->kept) {
            // The keeper outlives every process of the game and tells how the last one ended, and
            // whether a stop (ours or another process's) ended it.
            if (auto e = kept_end(app, s->id, s->pid, s->start_time)) {
                code = e->code;
                if (e->stopped) s->stopped = true;
            }
            std::unique_lock l(s->pumps_m);
            s->pumps_cv.wait_for(l, std::chrono::seconds(3), [&] { return s->pumps_running == 0; });
            l.unlock();
            end_session(app, s, code);
            return;
        }
        // A wrapper that forked the game and ended leaves it in its group: the game runs until the
        // group is empty. A stop asked meanwhile ends what is left of it.
        while (!proc::group_members(s->pid, s->start_time).empty()) {
            if (s->stopped) (void)proc::kill_group(s->pid, s->start_time);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        {
            // The output of the last moments reaches the console before the end is told; a child
            // of the game that holds the pipes open does not hold this up for long.
            std::unique_lock l(s->pumps_m);
            s->pumps_cv.wait_for(l, std::chrono::seconds(3), [&] { return s->pumps_running == 0; });
        }
        end_session(app, s, code);
    }).detach();
}

void start_reattached_watcher(const lib::AppHandle& app, const std::shared_ptr<Session>& s) {
    std::thread([app, s] {
        if (s->kept) {
            // The keeper is no child of ours: its end shows on a descriptor of it, and it wrote
            // how the game ended before it went.
            proc::wait_keeper_gone(s->pid, s->start_time);
            std::optional<int> code;
            if (auto e = kept_end(app, s->id, s->pid, s->start_time)) {
                code = e->code;
                if (e->stopped) s->stopped = true;
            }
            end_session(app, s, code);
            return;
        }
        // A marker of an earlier release: its pid and group are looked at now and then (a look
        // may list every process), often enough to notice the end within two seconds.
        while (activity::liveness(marker_of(*s)) != activity::Liveness::gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        end_session(app, s, std::nullopt);
    }).detach();
}

void progress(const lib::AppHandle& app, const std::string& id, std::uint32_t step, std::string_view label) {
    app.emit("launch:progress", Json{{"instanceId", id}, {"label", label}, {"current", step}, {"total", 6}});
}

struct Prepared {
    std::vector<std::string> argv;
    fs::path game_dir;
    std::string unrefreshed;          // see ResolvedVersion
    bool loader_unrefreshed = false;  // see LoaderInstall
    ResolvedVersion version;          // the one launched; its game version is recorded as installed
    CheckedAssets assets;             // once the game runs (record_install)
};

// The versions a launch has begun to read the files of: a failure from then on may come from a
// damaged one (see finish_failed).
struct Attempt {
    std::optional<ResolvedVersion> vanilla;
    std::optional<ResolvedVersion> launched;
};

// The assets of a version fetched on a thread of their own while a launch goes on; stopped and
// waited for when the launch leaves before taking the result.
class AssetsAhead {
public:
    AssetsAhead() = default;
    AssetsAhead(const AssetsAhead&) = delete;
    AssetsAhead& operator=(const AssetsAhead&) = delete;
    ~AssetsAhead() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void start(const lib::AppHandle& app, ResolvedVersion v, const CancelCheck& cancelled) {
        CancelCheck check = [this, cancelled] { return stop_.load() || (cancelled && cancelled()); };
        thread_ = std::thread([this, &app, v = std::move(v), check] { outcome_ = fetch_assets(app, v, check); });
    }
    // What was checked; empty when nothing was started.
    Result<CheckedAssets> wait() {
        if (thread_.joinable()) thread_.join();
        return outcome_;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    Result<CheckedAssets> outcome_ = CheckedAssets{};
};

Result<Prepared> prepare(const lib::AppHandle& app, const records::LaunchOptions& opts, const CancelCheck& cancelled,
                         Attempt& attempt) {
    const auto& inst = opts.instance;
    const std::string& id = inst.id;
    auto log = [&](const std::string& line) { emit_log(app, id, line); };
    if (!records::is_valid_simple_name(inst.minecraftVersion))
        return lib::fail(fmt::format("Invalid version id: {}", inst.minecraftVersion));
    if (auto refused = loader_request_refusal(inst)) return lib::fail(*refused);
    // A refused request ends the launch before anything is fetched: what the request alone shows
    // now, whether the version has quick play as soon as its file is known.
    if (auto q = quick_play_args(opts.quickPlay, true); !q) return lib::fail(q.error());
    fs::path game_dir = paths::instance_game_dir(app, id);

    progress(app, id, 1, "Checking the game version");
    auto vanilla = resolve_version(app, inst.minecraftVersion, cancelled);
    if (!vanilla) return lib::fail(vanilla.error());
    if (cancelled()) return lib::fail("cancelled");
    if (auto q = quick_play_args(opts.quickPlay, supports_quick_play(vanilla->json)); !q) return lib::fail(q.error());

    // A game version not installed yet: its assets, most of its files, are fetched from now on,
    // beside the Java check, the libraries and the loader. Leaving early stops them.
    AssetsAhead ahead;
    if (!versions::install_recorded(app, vanilla->game_version))
        ahead.start(app, *vanilla, cancelled);

    progress(app, id, 2, "Preparing Java");
    // The launcher's own choice only when neither the launch nor the instance makes one: reading
    // it waits behind a save of the profiles in progress (the end of the last session).
    records::JavaSettings launcher_java = records::JavaSettings::defaults();
    if (!opts.javaOverride && !inst.javaSettings)
        if (auto* st = app.try_state<profiles::ProfilesState>()) launcher_java = st->lock()->settings.java;
    records::JavaSettings java_settings = records::choose_java_settings(opts, launcher_java);
    auto java = choose_java(app, java_settings, required_java_major(vanilla->json), log);
    if (!java) return lib::fail(java.error());
    if (cancelled()) return lib::fail("cancelled");
    attempt.vanilla = *vanilla;

    progress(app, id, 3, "Downloading the game and libraries");
    auto files = install_client_and_libraries(app, *vanilla, game_dir, cancelled);
    if (!files) return lib::fail(files.error());
    if (cancelled()) return lib::fail("cancelled");

    progress(app, id, 4, "Installing the mod loader");
    auto loader = install_loader(app, inst, *java, log, cancelled);
    if (!loader) return lib::fail(loader.error());
    ResolvedVersion version = *vanilla;
    if (loader->id != vanilla->id) {
        auto merged = resolve_version(app, loader->id, cancelled, loader->profile ? &*loader->profile : nullptr);
        if (!merged) return lib::fail(merged.error());
        version = std::move(*merged);
        attempt.launched = version;
        if (auto s = link_client_jar(app, version); !s) return lib::fail(s.error());
        files = install_client_and_libraries(app, version, game_dir, cancelled);
        if (!files) return lib::fail(files.error());
        if (auto kept = keep_loader_profile(*loader); !kept) return lib::fail(kept.error());
    }
    if (cancelled()) return lib::fail("cancelled");

    progress(app, id, 5, "Downloading assets");
    auto checked = ahead.wait();
    if (!checked) return lib::fail(checked.error());
    auto assets = place_assets(app, version, game_dir, *files, cancelled, nullptr, &*checked);
    if (!assets) return lib::fail(assets.error());
    if (cancelled()) return lib::fail("cancelled");

    progress(app, id, 6, "Starting the game");
    CommandInputs in;
    in.java = *java;
    in.java_settings = java_settings;
    in.auth = opts.auth;
    in.window = inst.window;
    in.quick_play = opts.quickPlay;
    in.game_dir = game_dir;
    auto argv = build_command(version, *files, in);
    if (!argv) return lib::fail(argv.error());
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    lib::diag("[launcher]", "starting {}", masked_command_text(*argv, opts.auth.accessToken));
    return Prepared{std::move(*argv), game_dir, vanilla->unrefreshed, loader->unrefreshed, std::move(version),
                    std::move(*assets)};
}

// Failures of the network or of what a service sent (net/net.hpp's texts), which no file here causes.
bool is_network_failure(std::string_view err) {
    for (std::string_view start : {"error sending request", "HTTP status ", "error decoding response body",
                                   "error following redirect", "builder error", "Downloaded file is damaged"})
        if (err.starts_with(start)) return true;
    return false;
}

Status finish_failed(const lib::AppHandle& app, const std::string& id, const std::string& err,
                     const Attempt& attempt = {}) {
    // A failure that a damaged file may have caused: the files of the versions being read are
    // hashed again at their next use. Refusals come before any file is read, and the network's
    // failures are its own.
    if (err != "cancelled" && !is_network_failure(err)) {
        std::vector<const ResolvedVersion*> versions;
        for (const auto* v : {&attempt.vanilla, &attempt.launched})
            if (*v) versions.push_back(&**v);
        if (!versions.empty()) check_files_again(app, versions);
    }
    app.state<activity::ProcessRegistry>().remove_preparing(id);
    emit_log(app, id, fmt::format("[Morvex] Launch failed: {}", err));
    app.emit("launch:stopped", id);
    discord::send_discord_message(app, discord::msg::GameEnded{});
    return lib::fail(err);
}

Status finish_cancelled_launch(const lib::AppHandle& app, const std::string& id) {
    app.state<activity::ProcessRegistry>().remove_preparing(id);
    emit_log(app, id, "[Morvex] Launch cancelled.");
    app.emit("launch:stopped", id);
    discord::send_discord_message(app, discord::msg::GameEnded{});
    return lib::fail("cancelled");
}

// While a launch is prepared, `running/<id>.preparing` names the process preparing it and the
// launch; a Stop in another process leaves `<id>.cancel` naming that launch, and the preparer,
// which looks for it every 50 ms, cancels it as a local Stop and answers with `<id>.cancelled`.
fs::path preparing_path(const lib::AppHandle& app, std::string_view id) {
    return app.app_data_dir() / "running" / (std::string(id) + ".preparing");
}
fs::path cancel_path(const lib::AppHandle& app, std::string_view id) {
    return app.app_data_dir() / "running" / (std::string(id) + ".cancel");
}
fs::path cancelled_path(const lib::AppHandle& app, std::string_view id) {
    return app.app_data_dir() / "running" / (std::string(id) + ".cancelled");
}

constexpr std::chrono::milliseconds kCancelPoll{50};

struct PreparingSign {
    int pid = -1;
    std::uint64_t start_time = 0;
    std::string boot_id;
    std::string launch;
};

std::optional<PreparingSign> read_preparing(const fs::path& p) {
    auto text = read_whole(p);
    if (!text) return std::nullopt;
    try {
        auto j = Json::parse(*text);
        PreparingSign s{j.at("pid").get<int>(), j.at("startTime").get<std::uint64_t>(),
                        j.at("bootId").get<std::string>(), j.at("launch").get<std::string>()};
        if (s.pid <= 0 || s.launch.empty()) return std::nullopt;
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The launch a sign names: whether the one sign names it.
std::optional<std::string> launch_named_in(const fs::path& p) {
    auto text = read_whole(p);
    if (!text) return std::nullopt;
    try {
        auto j = Json::parse(*text);
        return j.at("launch").get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool preparer_alive(const PreparingSign& s) { return proc::keeper_alive(s.pid, s.start_time, s.boot_id); }


// Removes the file at `p` when it names `launch`.
void remove_if_names(const fs::path& p, const std::string& launch) {
    if (launch_named_in(p) != launch) return;
    std::error_code ec;
    fs::remove(p, ec);
}

// The preparing sign of one launch, and its look-out for a cancel sign, for the life of the object.
class PreparingGuard {
public:
    PreparingGuard(const lib::AppHandle& app, std::string id, std::shared_ptr<activity::LaunchHandle> handle)
        : app_(app), id_(std::move(id)), handle_(std::move(handle)) {
        std::random_device rd;
        launch_ = fmt::format("{:08x}{:08x}{:08x}", rd(), rd(), rd());
        Json j{{"pid", static_cast<int>(::getpid())},
               {"startTime", proc::start_time(::getpid()).value_or(0)},
               {"bootId", platform::boot_id()},
               {"launch", launch_}};
        if (auto w = activity::write_running_file(preparing_path(app_, id_), j); !w)
            lib::diag("[launcher]", "could not leave the preparing sign of {}: {}", id_, w.error());
        watch_ = std::thread([this] {
            std::unique_lock l(m_);
            while (!done_) {
                cv_.wait_for(l, kCancelPoll, [&] { return done_; });
                if (done_) break;
                if (launch_named_in(cancel_path(app_, id_)) == launch_) {
                    by_sign_ = true;
                    handle_->cancel();
                    break;
                }
            }
        });
    }
    PreparingGuard(const PreparingGuard&) = delete;
    PreparingGuard& operator=(const PreparingGuard&) = delete;
    // Called once the launch has ended: `cancelled` when it ended as cancelled.
    void finish(bool cancelled) {
        stop_watch();
        if (finished_) return;
        finished_ = true;
        // A Stop elsewhere asked: it learns the launch ended cancelled before the sign goes.
        if (cancelled && (by_sign_ || launch_named_in(cancel_path(app_, id_)) == launch_))
            (void)activity::write_running_file(cancelled_path(app_, id_), Json{{"launch", launch_}});
        remove_if_names(cancel_path(app_, id_), launch_);
        remove_if_names(preparing_path(app_, id_), launch_);
    }
    ~PreparingGuard() { finish(false); }

private:
    void stop_watch() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (watch_.joinable()) watch_.join();
    }
    lib::AppHandle app_;
    std::string id_;
    std::shared_ptr<activity::LaunchHandle> handle_;
    std::string launch_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool by_sign_ = false;
    bool finished_ = false;
    std::thread watch_;
};

// A launch another live process is preparing: its sign.
std::optional<PreparingSign> preparing_elsewhere(const lib::AppHandle& app, const std::string& id) {
    auto s = read_preparing(preparing_path(app, id));
    if (!s || s->pid == static_cast<int>(::getpid()) || !preparer_alive(*s)) return std::nullopt;
    return s;
}

constexpr const char* kPreparedElsewhere = "The game is being prepared by another Morvex process.";

// Stops a launch another process prepares: null once it ended cancelled, else the failure.
Status stop_launch_elsewhere(const lib::AppHandle& app, const std::string& id, const PreparingSign& sign) {
    if (auto w = activity::write_running_file(cancel_path(app, id), Json{{"launch", sign.launch}, {"pid", static_cast<int>(::getpid())}});
        !w)
        return lib::fail(kPreparedElsewhere);
    auto until = std::chrono::steady_clock::now() + kStopWait;
    for (;;) {
        if (launch_named_in(cancelled_path(app, id)) == sign.launch) {
            remove_if_names(cancelled_path(app, id), sign.launch);
            return {};
        }
        auto now_sign = read_preparing(preparing_path(app, id));
        const bool still = now_sign && now_sign->launch == sign.launch && preparer_alive(*now_sign);
        if (!still || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Once more: the answer may have come with the sign's removal.
    if (launch_named_in(cancelled_path(app, id)) == sign.launch) {
        remove_if_names(cancelled_path(app, id), sign.launch);
        return {};
    }
    remove_if_names(cancel_path(app, id), sign.launch);
    return lib::fail(kPreparedElsewhere);
}

}  // namespace

Supervisor& supervisor(const lib::AppHandle& app) {
    std::lock_guard l(g_supervisor_m);
    if (auto* s = app.try_state<Supervisor>()) return *s;
    auto s = std::make_shared<Supervisor>();
    app.manage(s);
    return *s;
}

fs::path marker_path(const lib::AppHandle& app, std::string_view instance_id) {
    return activity::marker_path(app, instance_id);
}

Status launch_instance(const lib::AppHandle& app, const records::LaunchOptions& opts) {
    const auto& inst = opts.instance;
    const std::string id = inst.id;
    if (!paths::is_safe_instance_id(id)) return lib::fail(instance::not_found_text(id));
    // A torn setup, half of it parked by a change that could not be checked, is not played.
    if (auto held = instance::check_no_refused_change(app, id); !held) return lib::fail(held.error());
    auto& reg = app.state<activity::ProcessRegistry>();
    auto handle = std::make_shared<activity::LaunchHandle>();
    if (reg.is_running(id)) return lib::fail("The instance is already running.");
    bool added = reg.with_preparing([&](activity::ProcessRegistry::PreparingMap& m) {
        if (m.contains(id)) return false;
        m[id] = handle;
        return true;
    });
    if (!added) return lib::fail("The instance is already running.");
    // No other operation changes the instance's files while they are prepared; the running game
    // holds nothing (the lock goes when this returns).
    auto op = activity::begin_instance_operation(app, id);
    if (!op) {
        reg.remove_preparing(id);
        // The launch of another process holds it until its game is up: that game is the answer.
        if (activity::marker_names_live_game(app, id) || preparing_elsewhere(app, id))
            return lib::fail("The instance is already running.");
        return lib::fail(op.error());
    }
    // A launch that moved to the running games between the two looks: running is set before
    // preparing is left, so it shows now.
    // Another launcher process may run it: its marker names a live process started at the
    // recorded time. The image is not checked here: refusing is the safe side.
    if (reg.is_running(id) || activity::marker_names_live_game(app, id) || preparing_elsewhere(app, id)) {
        reg.remove_preparing(id);
        return lib::fail("The instance is already running.");
    }
    PreparingGuard preparing_sign(app, id, handle);

    app.emit("launch:preparing", id);
    discord::send_discord_message(app, discord::msg::Preparing{inst.name, inst.mods.size()});

    CancelCheck cancelled = [handle] { return handle->is_cancelled(); };
    // Every request of the preparation answers to Stop, also those deep in a loader's install.
    net::CancelScope net_cancel(cancelled, [handle](std::chrono::milliseconds t) { return handle->wait_cancelled(t); });
    // Installing game files takes the data folder's maintenance lock only while preparing and
    // recording the install: a move or clean-up must not rename or delete files under an install,
    // but a running game holds nothing.
    std::optional<paths::MaintenanceGuard> busy;
    Attempt attempt;
    auto prepared = [&]() -> Result<Prepared> {
        auto guard = paths::begin_maintenance(app, paths::Maintenance::shared);
        if (!guard) return lib::fail(guard.error());
        busy.emplace(std::move(*guard));
        return prepare(app, opts, cancelled, attempt);
    }();
    if (handle->is_cancelled()) {
        preparing_sign.finish(true);
        return finish_cancelled_launch(app, id);
    }
    if (!prepared) return finish_failed(app, id, prepared.error(), attempt);

    // A Java that cannot be started says nothing of the game files. The keeper's word on an
    // earlier game of the instance is old news: its marker was found gone above. The game's
    // processes carry the id its marker records, which no unrelated process that later takes a
    // freed number has.
    std::error_code exit_ec;
    fs::create_directories(exit_path(app, id).parent_path(), exit_ec);
    fs::remove(exit_path(app, id), exit_ec);
    const std::string game_id = activity::new_game_id();
    auto started = proc::spawn_kept(prepared->argv, prepared->game_dir, exit_path(app, id),
                                    {activity::game_environment_entry(game_id)});
    if (!started) return finish_failed(app, id, started.error());

    auto s = std::make_shared<Session>();
    s->id = id;
    s->pid = started->pid;
    s->start_time = started->start_time;
    s->boot_id = platform::boot_id();
    s->game_id = game_id;
    s->own_child = true;
    s->kept = true;
    s->game_pid = started->game_pid;
    s->game_start = started->game_start;
    s->launcher_pid = static_cast<int>(::getpid());
    s->launcher_start = proc::start_time(::getpid()).value_or(0);
    s->started_steady = std::chrono::steady_clock::now();
    s->started_unix = lib::DateTime::now().seconds;
    s->token = opts.auth.accessToken;
    s->game_dir = prepared->game_dir;
    s->version = std::move(prepared->version);
    snapshot_reports(*s);
    {
        auto& sup = supervisor(app);
        std::lock_guard l(sup.m);
        sup.sessions[id] = s;
    }
    start_pump(app, s, started->out_fd);
    start_pump(app, s, started->err_fd);

    // Into the running games before leaving the preparing ones, so the instance never looks idle.
    reg.set_running(id, static_cast<std::uint32_t>(started->pid));
    reg.remove_preparing(id);
    if (handle->is_cancelled()) {
        // Stopped in the last moment: the game goes again and the launch ends as cancelled.
        s->stopped = true;
        s->stop_told = true;
        reg.remove_running(id);
        (void)proc::stop_keeper(s->pid, s->start_time);  // not watched yet, so not reaped
        start_exit_watcher(app, s);
        preparing_sign.finish(true);
        emit_log(app, id, "[Morvex] Launch cancelled.");
        app.emit("launch:stopped", id);
        discord::send_discord_message(app, discord::msg::GameEnded{});
        return lib::fail("cancelled");
    }

    write_marker(app, id, *s);
    preparing_sign.finish(false);
    // Told first: the saved last-played time waits for its sync, which a sync of the disk in
    // progress (the record of an install a moment ago) can hold up.
    app.emit("launch:started", id);
    save_last_played(app, id);
    start_crash_poller(app, s);
    start_exit_watcher(app, s);
    // Recorded on a thread of its own once the game is watched: the sync that makes the files
    // durable first holds up neither the game nor the command. The maintenance hold goes with it
    // and ends when the record is written.
    std::string jar;
    if (auto j = s->version.json.find("jar"); j != s->version.json.end() && j->is_string()) jar = j->get<std::string>();
    lib::run_in_background([app, guard = std::move(busy), game = s->version.game_version, jar = std::move(jar),
                            assets = std::move(prepared->assets)]() mutable {
        record_install(app, game, &assets, jar);
        guard.reset();
    });
    if (!prepared->unrefreshed.empty()) refresh_in_background(app, prepared->unrefreshed);
    confirm_libraries_in_background(app);
    if (prepared->loader_unrefreshed) refresh_loader_in_background(app, inst.loader, inst.minecraftVersion);
    discord::send_discord_message(app, discord::msg::Playing{inst.name, inst.minecraftVersion,
                                                             std::string(records::loader_text(inst.loader)),
                                                             inst.mods.size()});
    return {};
}

Status stop_instance(const lib::AppHandle& app, const std::string& id) {
    auto& reg = app.state<activity::ProcessRegistry>();
    if (auto h = reg.find_preparing(id)) {
        h->cancel();
        return {};
    }
    if (auto sign = preparing_elsewhere(app, id)) {
        // The launch ends in the process preparing it, which tells its own end.
        if (auto r = stop_launch_elsewhere(app, id, *sign); !r) return r;
        app.emit("launch:stopped", id);
        discord::send_discord_message(app, discord::msg::GameEnded{});
        return {};
    }
    std::shared_ptr<Session> own;
    if (auto pid = reg.running_pid(id)) {
        auto& sup = supervisor(app);
        std::lock_guard l(sup.m);
        if (auto it = sup.sessions.find(id);
            it != sup.sessions.end() && it->second->own_child && it->second->pid == static_cast<int>(*pid))
            own = it->second;
    }
    if (own) {
        // Our own child goes by its process group, whatever it runs, also once a wrapper that
        // forked the game has ended. The end is told by the watcher once the group is empty, also
        // when that takes longer than we wait here: until then the instance is still running.
        own->stopped = true;
        Status killed;
        {
            std::lock_guard l(own->child_m);
            if (own->kept) {
                // The keeper ends every process of the game, wherever it moved, and then itself.
                if (!own->reaped)
                    if (auto k = proc::stop_keeper(own->pid, own->start_time); !k) killed = lib::fail(k.error());
            } else if (!own->reaped) {
                proc::kill_child(own->pid);
            } else {
                killed = proc::kill_group(own->pid, own->start_time);
            }
        }
        if (!killed) return killed;
        std::unique_lock l(own->told_m);
        own->told_cv.wait_for(l, kStopWait, [&] { return own->told; });
        return {};
    }
    // A game another launcher process started: found again here, or known only from its marker.
    std::optional<Marker> game;
    auto pid = reg.running_pid(id);
    {
        auto& sup = supervisor(app);
        std::lock_guard l(sup.m);
        if (auto it = sup.sessions.find(id); pid && it != sup.sessions.end() && it->second->pid == static_cast<int>(*pid))
            game = marker_of(*it->second);
    }
    if (!game)
        if (auto m = read_marker(marker_path(app, id));
            m && (!pid || m->pid == static_cast<int>(*pid) || m->keeper_pid == static_cast<int>(*pid)))
            game = m;
    if (game && game->keeper_pid > 0) {
        // A kept game: its keeper ends all of it and tells the launching process it was a stop.
        std::shared_ptr<Session> found;
        {
            auto& sup = supervisor(app);
            std::lock_guard l(sup.m);
            if (auto it = sup.sessions.find(id); it != sup.sessions.end() && it->second->pid == game->keeper_pid)
                found = it->second;
        }
        if (found) found->stopped = found->stop_told = true;
        auto told = proc::stop_keeper(game->keeper_pid, game->keeper_start);
        if (!told) {
            if (found) found->stopped = found->stop_told = false;
            return lib::fail(told.error());
        }
        auto until = std::chrono::steady_clock::now() + kStopWait;
        while (proc::keeper_alive(game->keeper_pid, game->keeper_start) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        game.reset();
    }
    // Only what is still the game that marker names is killed: the process started at its time,
    // and what is left in the group it led.
    if (game && activity::liveness(*game) != activity::Liveness::gone) {
        // The sign first: the launching process may see the end before this one does.
        if (auto w = write_small(stop_sign_path(app, id), game->pid, game->start_time); !w)
            lib::diag("[launcher]", "could not leave the stop sign of {}: {}", id, w.error());
        // A session found again here ends untold: this stop tells it.
        std::shared_ptr<Session> found;
        {
            auto& sup = supervisor(app);
            std::lock_guard l(sup.m);
            if (auto it = sup.sessions.find(id); it != sup.sessions.end() && it->second->pid == game->pid)
                found = it->second;
        }
        if (found) found->stopped = found->stop_told = true;
        auto killed = activity::kill_game(*game);
        if (!killed) {
            if (found) found->stopped = found->stop_told = false;
            return lib::fail(killed.error());
        }
        auto until = std::chrono::steady_clock::now() + kStopWait;
        while (activity::liveness(*game) != activity::Liveness::gone &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (void)activity::kill_game(*game);  // what forked meanwhile
        }
    }
    if (pid) reg.remove_running(id);
    app.emit("launch:stopped", id);
    discord::send_discord_message(app, discord::msg::GameEnded{});
    return {};
}

namespace {

// Held while markers are turned into watched games, so that a list and a start beside it never
// watch one game twice.
std::mutex g_adopting;

// Watches a game another process launched (or this one before a restart), found from its marker.
void adopt_marker(const lib::AppHandle& app, const std::string& id, const Marker& m) {
    auto s = std::make_shared<Session>();
    s->id = id;
    s->kept = m.keeper_pid > 0;
    s->pid = s->kept ? m.keeper_pid : m.pid;
    s->start_time = s->kept ? m.keeper_start : m.start_time;
    s->game_pid = m.pid;
    s->game_start = m.start_time;
    s->launcher_pid = m.launcher_pid;
    s->launcher_start = m.launcher_start;
    s->boot_id = m.boot_id;
    s->game_id = m.game_id;
    s->own_child = false;
    s->started_unix = proc::start_unix_seconds(m.start_time).value_or(lib::DateTime::now().seconds);
    s->game_dir = paths::instance_game_dir(app, id);
    // As at a launch: reports already there are old, and new ones show while the game runs.
    snapshot_reports(*s);
    {
        auto& sup = supervisor(app);
        std::lock_guard l(sup.m);
        sup.sessions[id] = s;
    }
    app.state<activity::ProcessRegistry>().set_running(id, static_cast<std::uint32_t>(s->pid));
    start_crash_poller(app, s);
    start_reattached_watcher(app, s);
}

// The markers of games this process does not watch yet, with what they name now.
std::vector<std::tuple<std::string, fs::path, std::optional<Marker>>> unwatched_markers(const lib::AppHandle& app) {
    fs::path dir = app.app_data_dir() / "running";
    std::error_code ec;
    std::vector<fs::path> markers;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".pid") markers.push_back(it->path());
    std::sort(markers.begin(), markers.end());
    auto& reg = app.state<activity::ProcessRegistry>();
    std::vector<std::tuple<std::string, fs::path, std::optional<Marker>>> out;
    for (const auto& p : markers) {
        std::string id = p.stem().string();
        if (!paths::is_safe_instance_id(id)) continue;
        if (reg.is_running(id) || reg.find_preparing(id)) continue;
        out.emplace_back(id, p, read_marker(p));
    }
    return out;
}

}  // namespace

std::vector<std::string> get_running_instances(const lib::AppHandle& app) {
    // Read from the markers at each call: a game another process launched shows (and is watched
    // from here on) as soon as its marker is there, whatever it runs.
    {
        std::lock_guard l(g_adopting);
        for (const auto& [id, p, m] : unwatched_markers(app))
            if (m && activity::liveness(*m) != activity::Liveness::gone) adopt_marker(app, id, *m);
    }
    return app.state<activity::ProcessRegistry>().running_ids();
}

void restore_running_state(const lib::AppHandle& app) {
    // Signs of launches whose preparer is gone; a live one's stay.
    {
        std::error_code ec;
        for (fs::directory_iterator it(app.app_data_dir() / "running", ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".preparing") continue;
            const std::string id = it->path().stem().string();
            if (!paths::is_safe_instance_id(id)) continue;
            auto sign = read_preparing(it->path());
            if (sign && preparer_alive(*sign)) continue;
            std::error_code rm;
            fs::remove(it->path(), rm);
            fs::remove(cancel_path(app, id), rm);
            fs::remove(cancelled_path(app, id), rm);
        }
    }
    std::lock_guard l(g_adopting);
    for (const auto& [id, p, m] : unwatched_markers(app)) {
        auto live = m ? activity::liveness(*m) : activity::Liveness::gone;
        if (live == activity::Liveness::gone) {
            std::error_code rm;
            fs::remove(p, rm);
            fs::remove(stop_sign_path(app, id), rm);
            if (m && m->keeper_pid > 0) remove_kept_end(app, id, m->keeper_pid, m->keeper_start);
            continue;
        }
        // Alive, but not confirmed as the game: kept (it still refuses a second launch), neither
        // watched nor killed.
        if (live != activity::Liveness::game) continue;
        adopt_marker(app, id, *m);
        app.emit("launch:started", id);
    }
}

}  // namespace launcher
