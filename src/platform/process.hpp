#pragma once
// Starting child programs: no shell, stdin from /dev/null, both output streams piped, in a
// process group of their own, nothing else of ours inherited.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace platform {

struct PipedChild {
    int pid = -1;
    int out_fd = -1;  // read ends of the child's stdout and stderr; the caller closes them
    int err_fd = -1;
};

// Starts argv[0] (a path, not looked up on PATH) with argv, in `cwd` when given. Its own process
// group lets a stop or a time limit end whatever it started too. Fails with the system error text.
lib::Result<PipedChild> spawn_piped(const std::vector<std::string>& argv,
                                    const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace platform
