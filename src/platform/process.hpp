#pragma once
// Starting child programs: no shell, stdin from /dev/null, both output streams piped, in a
// process group of their own, nothing else of ours inherited.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace platform {

struct PipedChild {
    int pid = -1;
    int out_fd = -1;  // read ends of the child's stdout and stderr; the caller closes them
    int err_fd = -1;
};

// Starts argv[0] (a path, not looked up on PATH) with argv, in `cwd` when given. Its own process
// group lets a stop or a time limit end whatever it started too. `extra_env` ("NAME=value") is
// added to the environment, in place of any variable of the same name. Fails with the system
// error text.
lib::Result<PipedChild> spawn_piped(const std::vector<std::string>& argv,
                                    const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                    const std::vector<std::string>& extra_env = {});

// The environment a child gets: this process's as lib::child_environment gives it, with each
// `extra` entry ("NAME=value") in place of any variable of the same name. The pointers point into
// `extra` and the process's environment; the list ends with a null.
std::vector<char*> child_environment_with(std::vector<std::string>& extra);

}  // namespace platform

// ---- Other processes, read from /proc -------------------------------------------------------------

namespace platform {

struct ProcStat {
    int pgrp = 0;
    std::uint64_t start_time = 0;  // clock ticks since boot
};

// The fields of /proc/<pid>/stat we use; nothing for no such process or one already ended.
std::optional<ProcStat> read_proc_stat(int pid);

// The live processes of the process group `pgid` started at or after `since`. Walks all of /proc.
std::vector<int> process_group_members(int pgid, std::uint64_t since);
// How many times this process has walked all of /proc (a cost a watcher must not pay every few
// hundred milliseconds).
std::uint64_t process_walks();

// True when the process was started with `entry` ("NAME=value") in its environment; false when
// that cannot be read (gone, another user's).
bool environment_holds(int pid, std::string_view entry);

// True when the process runs an executable named java or javaw.
bool runs_java(int pid);

// This boot's id (/proc/sys/kernel/random/boot_id); empty when unreadable.
const std::string& boot_id();

// Sends `sig` to `pid` only if `still` (asked once the process is pinned, so a reused number is
// never signalled) says it is still the one meant. False when it was not signalled; the reason
// when the system refused the signal.
lib::Result<bool> signal_if(int pid, int sig, const std::function<bool()>& still);

}  // namespace platform
