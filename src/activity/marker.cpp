#include "activity/marker.hpp"

#include <signal.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "lib/json.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "platform/process.hpp"

namespace activity {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMarkerBytes = 64u << 10;

bool of_another_boot(const GameMarker& m) {
    const auto& now = platform::boot_id();
    return !m.boot_id.empty() && !now.empty() && m.boot_id != now;
}

bool kept(const GameMarker& m) { return m.keeper_pid > 0; }

// The keeper, while it is still the one started at the recorded time.
bool keeper_is_alive(const GameMarker& m) {
    auto st = platform::read_proc_stat(m.keeper_pid);
    return st && st->start_time == m.keeper_start;
}

// The first process, while it is still the one started at the recorded time.
bool first_is_alive(const GameMarker& m) {
    auto st = platform::read_proc_stat(m.pid);
    return st && st->start_time == m.start_time;
}

// A member of the group the first process led, started since it, that carries the game's id.
bool is_group_member(const GameMarker& m, int pid) {
    auto st = platform::read_proc_stat(pid);
    if (!st || st->pgrp != m.pid || st->start_time < m.start_time) return false;
    // A marker of an earlier release names no id: its group alone decides, as it did then.
    return m.game_id.empty() || platform::environment_holds(pid, game_environment_entry(m.game_id));
}

std::vector<int> group_game_members(const GameMarker& m) {
    auto members = platform::process_group_members(m.pid, m.start_time);
    if (m.game_id.empty()) return members;
    std::erase_if(members, [&](int pid) { return !is_group_member(m, pid); });
    return members;
}

}  // namespace

fs::path running_dir(const lib::AppHandle& app) { return app.app_data_dir() / "running"; }

fs::path marker_path(const lib::AppHandle& app, std::string_view instance_id) {
    return running_dir(app) / (std::string(instance_id) + ".pid");
}

std::optional<GameMarker> read_marker(const fs::path& p) {
    auto text = paths::read_head(p, kMarkerBytes);
    if (!text) return std::nullopt;
    try {
        auto j = lib::Json::parse(*text);
        if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer() || !j.contains("startTime") ||
            !j["startTime"].is_number_unsigned())
            return std::nullopt;
        GameMarker m;
        m.pid = j["pid"].get<int>();
        m.start_time = j["startTime"].get<std::uint64_t>();
        if (m.pid <= 0) return std::nullopt;
        if (auto b = j.find("bootId"); b != j.end() && b->is_string()) m.boot_id = b->get<std::string>();
        if (auto g = j.find("gameId"); g != j.end() && g->is_string()) m.game_id = g->get<std::string>();
        auto number = [&](const char* key, auto& into) {
            if (auto it = j.find(key); it != j.end() && it->is_number_unsigned())
                into = it->get<std::decay_t<decltype(into)>>();
        };
        number("keeperPid", m.keeper_pid);
        number("keeperStartTime", m.keeper_start);
        number("launcherPid", m.launcher_pid);
        number("launcherStartTime", m.launcher_start);
        return m;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

lib::Status write_marker(const fs::path& p, const GameMarker& m) {
    lib::Json j{{"pid", m.pid}, {"startTime", m.start_time}};
    if (!m.boot_id.empty()) j["bootId"] = m.boot_id;
    if (!m.game_id.empty()) j["gameId"] = m.game_id;
    if (kept(m)) {
        j["keeperPid"] = m.keeper_pid;
        j["keeperStartTime"] = m.keeper_start;
    }
    if (m.launcher_pid > 0) {
        j["launcherPid"] = m.launcher_pid;
        j["launcherStartTime"] = m.launcher_start;
    }
    return write_running_file(p, j);
}

lib::Status write_running_file(const fs::path& p, const lib::Json& j) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    auto part = paths::write_partial(p, lib::compact(j));
    if (!part) return lib::fail(part.error());
    fs::rename(*part, p, ec);
    if (ec) {
        fs::remove(*part, ec);
        return lib::fail(paths::os_error_text(ec.value()));
    }
    return {};
}

std::string new_game_id() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // Only the environment match depends on it: a weak id still names nothing unrelated,
        // which never carries the variable.
        for (auto& c : b) c = static_cast<unsigned char>(std::rand());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string game_environment_entry(std::string_view game_id) {
    return std::string(kGameVariable) + "=" + std::string(game_id);
}

Liveness liveness(const GameMarker& m) {
    if (of_another_boot(m)) return Liveness::gone;
    // No process of the machine is looked at: the keeper outlives every one of its game.
    if (kept(m)) return keeper_is_alive(m) ? Liveness::game : Liveness::gone;
    auto st = platform::read_proc_stat(m.pid);
    if (st && st->start_time == m.start_time) return platform::runs_java(m.pid) ? Liveness::game : Liveness::unconfirmed;
    // A pid is never handed out again while a group of that number has members: a reused one
    // means the game's group was empty.
    if (st) return Liveness::gone;
    return group_game_members(m).empty() ? Liveness::gone : Liveness::unconfirmed;
}

std::vector<int> game_processes(const GameMarker& m) {
    if (of_another_boot(m) || kept(m)) return {};
    auto st = platform::read_proc_stat(m.pid);
    if (st && st->start_time != m.start_time) return {};  // reused: its group is another's
    std::vector<int> out;
    if (st) out.push_back(m.pid);
    for (int p : group_game_members(m))
        if (p != m.pid) out.push_back(p);
    return out;
}

lib::Result<bool> kill_game(const GameMarker& m) {
    if (of_another_boot(m)) return false;
    // The keeper ends every descendant, wherever it moved, and writes that a stop ended them.
    if (kept(m)) return platform::signal_if(m.keeper_pid, SIGTERM, [&] { return keeper_is_alive(m); });
    const bool first_alive = first_is_alive(m);
    if (!first_alive && platform::read_proc_stat(m.pid)) return false;  // reused: see liveness
    if (m.game_id.empty()) {
        // A marker of an earlier release: the first process and its whole group, as then.
        bool any = false;
        if (first_alive) {
            auto sent = platform::signal_if(m.pid, SIGKILL, [&] { return first_is_alive(m); });
            if (!sent) return lib::fail(sent.error());
            any = *sent;
        }
        if (!platform::process_group_members(m.pid, m.start_time).empty()) {
            if (::kill(-m.pid, SIGKILL) != 0 && errno != ESRCH) return lib::fail(paths::os_error_text(errno));
            any = true;
        }
        return any;
    }
    bool any = false;
    for (int p : game_processes(m)) {
        auto sent = platform::signal_if(p, SIGKILL, [&] { return p == m.pid ? first_is_alive(m) : is_group_member(m, p); });
        if (!sent) return lib::fail(sent.error());
        any = any || *sent;
    }
    return any;
}

bool marker_names_live_game(const lib::AppHandle& app, std::string_view instance_id) {
    if (!paths::is_safe_instance_id(instance_id)) return false;
    auto m = read_marker(marker_path(app, instance_id));
    return m && liveness(*m) != Liveness::gone;
}

namespace {

std::vector<fs::path> marker_files(const lib::AppHandle& app) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(running_dir(app), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".pid") out.push_back(it->path());
    return out;
}

}  // namespace

bool any_marker_names_live_game(const lib::AppHandle& app) {
    for (const auto& p : marker_files(app))
        if (auto m = read_marker(p); m && liveness(*m) != Liveness::gone) return true;
    return false;
}

bool any_marker_of_this_boot(const lib::AppHandle& app) {
    for (const auto& p : marker_files(app))
        if (auto m = read_marker(p); m && !of_another_boot(*m)) return true;
    return false;
}

}  // namespace activity
