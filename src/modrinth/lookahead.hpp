#pragma once
// Pack files fetched ahead of the walk that commits them. The walk over a pack's index stays one
// entry after another (its events, its lists and its failure texts do not change); only the CDN
// downloads of the next entries already run while it waits for the current one. A fixed number
// of downloads run at once, each starting on the next file as soon as it is done with one, so a
// large file the walk waits for does not hold the others back; what is finished waits on disk.
//
// Each try of a file goes through the download coordinator (net/files.hpp), checked against the
// digest that decides (SHA-512, else SHA-1), and lands under a partial name beside its
// destination; nothing is synced here (the caller commits the whole set at once), only its
// write-out is started. The pack's
// `download:progress` counts bytes across every file, at most ten events a second, the last
// count always sent by `finish`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cancel/cancel.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "net/net.hpp"

namespace modrinth {

// Downloads in flight at once, the one the walk waits for included. With a 20 ms round trip, eight
// left a 200-file pack waiting half a second on latency alone; sixteen come close to what fetching
// 32 at once gives, with half the connections.
inline constexpr std::size_t kPackLookahead = 16;

// One file of the index: its addresses in order (refused ones are skipped), the size cap of a
// download, the declared size counted when no address delivers, and the digests to match.
struct PackFetch {
    std::vector<std::string> urls;
    std::uint64_t cap = 0;
    std::uint64_t declared = 0;
    lib::Json hashes;
    std::filesystem::path dest;
};

struct Fetched {
    bool cancelled = false;
    std::optional<std::filesystem::path> staged;  // the verified file under a partial name
    std::uint64_t size = 0;
    std::optional<std::string> write_error;       // the partial file could not be written
};

// Sets the digest that decides on `check` (a string `sha512`, else a string `sha1`); false when
// `hashes` has neither, so that no file can match.
bool expect_deciding_digest(net::DownloadOptions& check, const lib::Json& hashes);

class PackFetcher {
public:
    // Starts fetching at once. `total_bytes` is the `total` of every progress event.
    PackFetcher(const lib::AppHandle& app, std::vector<PackFetch> jobs, std::optional<std::uint64_t> total_bytes,
                const cancel::TaskCancelGuard& guard, std::size_t in_flight = kPackLookahead);
    // Stops what still runs, waits for it, and removes every staged file that was not taken.
    ~PackFetcher();
    PackFetcher(const PackFetcher&) = delete;
    PackFetcher& operator=(const PackFetcher&) = delete;

    // Waits for job `i` (taken in order) or for the guard's cancel mark. After a cancellation every
    // download is stopped and its partial file removed before this answers.
    Fetched take(std::size_t i);
    // Sends the last progress count when it has not gone out yet.
    void finish();

private:
    struct Slot {
        bool done = false;
        bool taken = false;
        Fetched result;
    };
    void work();
    Fetched fetch(const PackFetch& job);
    void count(std::int64_t bytes);
    void stop_all();

    const lib::AppHandle& app_;
    std::vector<PackFetch> jobs_;
    std::optional<std::uint64_t> total_;
    const cancel::TaskCancelGuard& guard_;
    std::size_t in_flight_;

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;  // the next job a worker picks up
    bool stop_ = false;
    std::atomic<bool> stopped_{false};

    std::mutex progress_m_;
    std::uint64_t counted_ = 0;
    std::optional<std::uint64_t> sent_;
    std::chrono::steady_clock::time_point last_sent_{};

    std::vector<std::thread> workers_;
};

}  // namespace modrinth
