#pragma once
// Private to the launcher: starting the game and finding it again, on Linux.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace launcher::proc {

struct Started {
    int pid = -1;
    int out_fd = -1;  // read ends of the game's stdout and stderr
    int err_fd = -1;
    std::uint64_t start_time = 0;  // /proc start time in clock ticks since boot
};

// Starts argv[0] with argv (no shell) in `cwd`, stdin from /dev/null, both output streams piped,
// in its own process group, no other descriptor of ours inherited, `extra_env` ("NAME=value")
// added to its environment.
lib::Result<Started> spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::vector<std::string>& extra_env = {});

// The start time field of /proc/<pid>/stat; nothing when there is no such process.
std::optional<std::uint64_t> start_time(int pid);

// True when `pid` is alive, was started at `start_time` and runs a Java executable.
bool is_same_game(int pid, std::uint64_t start_time);

// Waits for our own child and returns its exit code (128 + signal for a signal).
int wait_exit(int pid);

// Waits until our own child has ended without reaping it: until reap_exit the pid stays its own
// and is safe to signal.
void wait_ended(int pid);
// Reaps our own ended child; its exit code as wait_exit gives it.
int reap_exit(int pid);

// Kills our own child (not yet reaped) and its process group, whatever it runs: a Java path that
// is a wrapper script which does not exec leaves the game as the script's child, in its group.
void kill_child(int pid);

// The same, killing the child and its process group as soon as `stop` says so.
int wait_exit_or_kill(int pid, const std::function<bool()>& stop);

// The live processes of the process group `pgid` started at or after `since` (clock ticks): a
// game that a wrapper forked stays in the group of the wrapper, which may be gone.
std::vector<int> group_members(int pgid, std::uint64_t since);

// SIGKILL to the group `pgid` while it has members started since `since`; the reason when the
// system refused the signal.
lib::Status kill_group(int pgid, std::uint64_t since);

// A game started under a keeper (platform/keeper.hpp): `pid` and `start_time` are the keeper's,
// our own child; `game_pid` and `game_start` the process it started.
struct Kept : Started {
    int game_pid = -1;
    std::uint64_t game_start = 0;
};
lib::Result<Kept> spawn_kept(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             const std::filesystem::path& exit_file, const std::vector<std::string>& extra_env = {});

// Whether the keeper a marker names still lives: that pid, started at that time, in this boot
// (an empty `boot` is not checked). One read of its stat file, no walk of /proc.
bool keeper_alive(int pid, std::uint64_t start_time, std::string_view boot = {});

// Tells that keeper to end every process of its game. False when it is gone already; the reason
// when the system refused the signal.
lib::Result<bool> stop_keeper(int pid, std::uint64_t start_time);

// Blocks until that keeper is gone (at once when it is gone already), without polling /proc.
void wait_keeper_gone(int pid, std::uint64_t start_time);

// How many times this process has listed every process of /proc (a cost a watcher must not pay
// every few hundred milliseconds).
std::uint64_t proc_walks();

// Reads a descriptor until it closes, handing each read on; closes it at the end.
void pump(int fd, const std::function<void(std::string_view)>& sink);

// Seconds since the epoch at which a process with that start time began.
std::optional<std::int64_t> start_unix_seconds(std::uint64_t start_time);

}  // namespace launcher::proc
