#pragma once
// Private to the java area: running a short-lived program with a time limit.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace java::proc {

struct Output {
    std::string out;
    std::string err;
    int status = -1;         // waitpid status
    bool timed_out = false;  // killed at the limit
};

// Starts `program` with `args` (stdin from /dev/null, stdout and stderr captured, in its own
// process group), reads both streams until they close, and waits for it. At `limit` the whole
// group is killed and `timed_out` set. Each stream keeps at most `cap` bytes. Nothing when the
// program cannot be started.
std::optional<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit, std::size_t cap = 1 << 20);

}  // namespace java::proc
