#pragma once
// Games run under a keeper: a small process of this build, in a session of its own, that adopts
// every orphan the game leaves (a child subreaper), reaps them all, ends them all when told to
// stop, and writes how the last of them ended. The game is the set of the keeper's descendants,
// whatever sessions or groups they move to, and it lives exactly as long as the keeper does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace platform {

struct KeptChild {
    int pid = -1;     // the keeper: our own child
    int out_fd = -1;  // read ends of the game's stdout and stderr; the caller closes them
    int err_fd = -1;
    int game_pid = -1;  // the process the keeper started
};

// Starts argv[0] with argv (no shell) in `cwd` under the keeper found beside this program, stdin
// from /dev/null, both output streams piped. Answers once the game's program has been started,
// or fails with the reason it could not be. The keeper writes `exit_file` when the game is over.
// `extra_env` ("NAME=value") is added to the environment the keeper and the game get.
lib::Result<KeptChild> spawn_kept(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                  const std::filesystem::path& exit_file, const std::vector<std::string>& extra_env = {});

// How a kept game ended, as its keeper wrote it: the keeper's own pid and start time (the file
// is only that keeper's), the exit code of the last process to end (128 + signal for a signal),
// and whether a stop ended it.
struct KeptEnd {
    int keeper_pid = -1;
    std::uint64_t keeper_start = 0;
    int code = -1;
    bool stopped = false;
};
std::optional<KeptEnd> read_kept_end(const std::filesystem::path& exit_file);

// The keeper itself: morvex-keeper EXIT-FILE FOLDER PROGRAM [ARGS...] (the game starts in
// FOLDER), with a pipe on descriptor 3 that it answers on once the program started
// ("started PID") or could not be ("failed TEXT").
// SIGTERM (or SIGINT, SIGHUP) ends every descendant.
int keeper_main(int argc, char** argv);

}  // namespace platform
