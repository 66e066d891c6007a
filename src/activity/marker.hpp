#pragma once
// The marker a launcher process leaves while its game runs (running/<id>.pid in the
// application-data folder), and what it names now. Every launcher process on the data folder
// reads the same markers, so they, not one process's registry, tell whether a game runs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace activity {

// The variable put in the game's environment, valued with its marker's game id: processes of
// the game carry it, an unrelated process that took a freed number does not.
inline constexpr std::string_view kGameVariable = "MORVEX_GAME";

struct GameMarker {
    int pid = -1;                  // the first process started for the game
    std::uint64_t start_time = 0;  // its start, in clock ticks since boot
    std::string boot_id;           // the boot it ran in; empty in markers of earlier releases
    std::string game_id;           // MORVEX_GAME of its processes; empty in earlier releases
    // The keeper the game runs under (platform/keeper.hpp): the game is its descendants and lives
    // exactly as long as it does. -1 in markers of earlier releases.
    int keeper_pid = -1;
    std::uint64_t keeper_start = 0;
    // The launcher process that started it, which alone records its end while it lives.
    int launcher_pid = -1;
    std::uint64_t launcher_start = 0;
};

std::filesystem::path running_dir(const lib::AppHandle& app);
std::filesystem::path marker_path(const lib::AppHandle& app, std::string_view instance_id);

// Nothing for a missing, unreadable or malformed file.
std::optional<GameMarker> read_marker(const std::filesystem::path& p);
// Replaced whole but not synced: a marker only matters while its game runs, and a crash of the
// system that could lose it ends the game too.
lib::Status write_marker(const std::filesystem::path& p, const GameMarker& m);
// Any other small file of the running folder (the signs of a launch being prepared, a stop),
// replaced whole the same way.
lib::Status write_running_file(const std::filesystem::path& p, const lib::Json& j);

// A new random id for a game, and the environment entry that carries it.
std::string new_game_id();
std::string game_environment_entry(std::string_view game_id);

// What a marker names now. A kept game: `game` while its keeper lives (one read of its stat
// file), else `gone`. Otherwise `game`: its first process is alive and runs Java; `unconfirmed`:
// that process is alive and runs something else, or it is gone but processes of the game are
// not; `gone`: neither. A marker of another boot is `gone`.
enum class Liveness { gone, unconfirmed, game };
Liveness liveness(const GameMarker& m);

// The live processes that are the game, for a marker with no keeper: its first process while it
// is still the one started at the recorded time, and members of the group it led started since
// then that carry its game id (any member for a marker without one). Walks /proc.
std::vector<int> game_processes(const GameMarker& m);

// Ends the game: a kept one by telling its keeper, which ends every descendant; otherwise SIGKILL
// to every process that is the game, each checked again once pinned. False when nothing was left
// to end; the reason when the system refused the signal.
lib::Result<bool> kill_game(const GameMarker& m);

// True when the instance's marker names a game that has not gone (any launcher process's).
bool marker_names_live_game(const lib::AppHandle& app, std::string_view instance_id);
// True when some instance's marker does.
bool any_marker_names_live_game(const lib::AppHandle& app);
// True when a readable marker of this boot is there, without looking at any process: for the
// window's thread, which must not walk /proc.
bool any_marker_of_this_boot(const lib::AppHandle& app);

}  // namespace activity
