#pragma once
// The download coordinator: every file the launcher fetches goes through it, so one destination
// is written by one transfer at a time in the whole process, and all transfers share one
// connection pool.
//
// For each file: a partial file of its own beside the target (paths::partial_path), which no other
// writer opens; the digests computed over the bytes as they are written into it and the size read
// from it once it is complete; then a rename onto the target. On any failure the partial file is
// removed and the target is left as it was. A caller asking for a destination that another caller
// is already fetching waits for that transfer and gets its outcome; when that one was cancelled,
// the waiting caller fetches the file itself.
//
// A large batch is shared out between a few transfer threads (the file work of thousands of small
// files would hold one loop below the link's speed); a small one runs on the calling thread. So
// `cancelled` and a job's `check.progress` may be called from those threads (progress callbacks of
// one call never at the same time); `file_done` always runs on the calling thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "net/net.hpp"

namespace net {

struct FileJob {
    std::string url;
    std::filesystem::path dest;
    DownloadOptions check;  // digests, size, progress, headers, status rule, read timeout
};

// Transfers at once per call; enough to fill a link with 20 ms per request of small files.
inline constexpr std::size_t kParallelTransfers = 48;

struct FetchOptions {
    std::size_t parallel = kParallelTransfers;
    // Answering true stops every transfer of the call with "cancelled"; unset: the sending
    // thread's CancelScope.
    std::function<bool()> cancelled;
    // After the first failure the files not yet started are not fetched ("cancelled").
    bool stop_on_failure = true;
    // Files of megabytes each: every transfer gets a thread of its own (at most `parallel`), so
    // the digests and writes of a few large files are not done by one thread in turn.
    bool thread_per_transfer = false;
    // Called on the calling thread after each file (in completion order) with its index.
    std::function<void(std::size_t index, const lib::Result<std::uint64_t>& outcome)> file_done;
};

// Fetches every job concurrently; the outcome of each, in the jobs' order (bytes of the file).
std::vector<lib::Result<std::uint64_t>> fetch_files(std::span<const FileJob> jobs, const FetchOptions& opts = {});

// The first failure of a batch other than "cancelled", else "cancelled" if any, else success.
lib::Status first_failure(std::span<const lib::Result<std::uint64_t>> outcomes);

// Whether a failed outcome is the local file system's refusal (a full disk, no permission), worded
// by paths::os_error_text, rather than the transfer's: no other try or address would do better.
bool is_local_failure(std::string_view outcome_text);

inline constexpr std::string_view kDamagedPrefix = "Downloaded file is damaged: ";
// Whether a failed outcome is a file that arrived but is not the one asked for (size or digest).
bool is_damaged_download(std::string_view outcome_text);

}  // namespace net
