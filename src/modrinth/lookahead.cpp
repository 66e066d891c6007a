// Pack files fetched ahead of the walk (see lookahead.hpp).
#include "modrinth/lookahead.hpp"

#include <unistd.h>

#include <algorithm>

#include "lib/digest.hpp"
#include "modrinth/modrinth.hpp"
#include "net/files.hpp"
#include "net/net.hpp"
#include "net/pool.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace modrinth {

namespace {

namespace fs = std::filesystem;

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// The error-code overload keeps a failed removal from throwing, which matters because the
// destructor gets here through `stop_all`.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

// The index's rule: a string `sha512` alone decides, `sha1` only without it.
bool expect_deciding_digest(net::DownloadOptions& check, const Json& hashes) {
    if (!hashes.is_object()) return false;
    // A `sha512` that is present but not a string falls through to `sha1`. When both are strings,
    // only `check.sha512` is set.
    if (auto it = hashes.find("sha512"); it != hashes.end() && it->is_string()) {
        check.sha512 = it->get<std::string>();
        return true;
    }
    if (auto it = hashes.find("sha1"); it != hashes.end() && it->is_string()) {
        check.sha1 = it->get<std::string>();
        return true;
    }
    return false;
}

PackFetcher::PackFetcher(const lib::AppHandle& app, std::vector<PackFetch> jobs, std::optional<std::uint64_t> total_bytes,
                         const cancel::TaskCancelGuard& guard, std::size_t in_flight)
    : app_(app), jobs_(std::move(jobs)), total_(total_bytes), guard_(guard), in_flight_(std::max<std::size_t>(1, in_flight)),
      slots_(jobs_.size()) {
    // No more threads than jobs: 3 jobs with 16 allowed start 3 workers. They use the other
    // members at once, so those must be initialised before this runs.
    for (std::size_t n = std::min(in_flight_, jobs_.size()); n > 0; --n) workers_.emplace_back([this] { work(); });
}

PackFetcher::~PackFetcher() { stop_all(); }

// Runs on a cancelled `take` and again in the destructor. The second run finds no joinable thread
// and no staged path left to remove.
void PackFetcher::stop_all() {
    {
        std::lock_guard l(m_);
        stop_ = true;
    }
    // `stop_` keeps workers from picking up another job; this atomic is what running downloads
    // poll without holding `m_`.
    stopped_ = true;
    cv_.notify_all();
    // `m_` must not be held while joining, as a worker needs it to store its result before it can
    // leave.
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    std::lock_guard l(m_);
    for (auto& s : slots_)
        if (s.done && !s.taken && s.result.staged) {
            remove_quietly(*s.result.staged);
            s.result.staged.reset();
        }
}

void PackFetcher::work() {
    // Each worker keeps its connection open from one file to the next.
    net::ConnectionPool pool;
    net::ConnectionPool::Use use(pool);
    for (;;) {
        std::size_t i = 0;
        {
            std::unique_lock l(m_);
            if (stop_ || next_ >= jobs_.size()) return;
            i = next_++;
        }
        // Fetched outside the lock, so the other workers and `take` are not held up by a download.
        Fetched r = fetch(jobs_[i]);
        {
            std::lock_guard l(m_);
            slots_[i].done = true;
            slots_[i].result = std::move(r);
        }
        cv_.notify_all();
    }
}

// `i` must be below the number of jobs, and each index is good for one call, since the result is
// moved out.
Fetched PackFetcher::take(std::size_t i) {
    std::unique_lock l(m_);
    for (;;) {
        // Looked at before the result, as a download that was never started would.
        if (cancel::is_cancelled(guard_)) {
            // `stop_all` locks `m_` itself and joins workers that need it, so keeping the lock
            // here would deadlock.
            l.unlock();
            stop_all();
            return Fetched{true};
        }
        if (slots_[i].done) break;
        // The wait is timed because a cancel mark does not signal `cv_`; it is noticed within
        // about 50 ms.
        cv_.wait_for(l, std::chrono::milliseconds(50));
    }
    // From here the staged file belongs to the caller, and `stop_all` leaves it alone.
    slots_[i].taken = true;
    return std::move(slots_[i].result);
}

void PackFetcher::count(std::int64_t bytes) {
    std::lock_guard l(progress_m_);
    // Going through a signed sum lets a failed attempt take its bytes back: 5000 with -3000 gives
    // 2000.
    counted_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(counted_) + bytes);
    if (bytes <= 0) return;
    auto now = std::chrono::steady_clock::now();
    // `sent_` is empty until the first event, so the first bytes are reported without waiting.
    if (sent_ && now - last_sent_ < kProgressEvery) return;
    sent_ = counted_;
    last_sent_ = now;
    (void)app_.emit("download:progress", Json{{"downloaded", counted_}, {"total", total_ ? Json(*total_) : Json(nullptr)}});
}

void PackFetcher::finish() {
    std::lock_guard l(progress_m_);
    // True work remains when the last count was held back by the interval or lowered by a failed
    // attempt; a count of zero sends nothing.
    if (counted_ == 0 || sent_ == counted_) return;
    sent_ = counted_;
    (void)app_.emit("download:progress", Json{{"downloaded", counted_}, {"total", total_ ? Json(*total_) : Json(nullptr)}});
}

// Tries each allowed address up to twice. A result with no flag, path or error means that none
// delivered the file.
Fetched PackFetcher::fetch(const PackFetch& job) {
    for (const auto& url : job.urls) {
        if (!is_allowed_download_url(url)) continue;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (stopped_) return Fetched{true};
            // The coordinator checks the file and renames it onto a name that is still a partial
            // one, taken here: the real names come only with the caller's one commit.
            std::error_code ec;
            fs::create_directories(job.dest.parent_path(), ec);
            auto claimed = paths::make_partial_file(paths::partial_path(job.dest));
            if (!claimed) return Fetched{false, std::nullopt, 0, claimed.error()};
            ::close(claimed->fd);
            net::FileJob file{url, claimed->path, {}};
            const bool want = expect_deciding_digest(file.check, job.hashes);
            std::uint64_t got = 0;
            bool too_large = false;
            file.check.progress = [&](std::uint64_t done, std::uint64_t total) {
                // Either the bytes so far or the announced total can break the cap, so an
                // oversized file may be refused early.
                if (done > job.cap || total > job.cap) {
                    too_large = true;
                    return false;
                }
                // `done` is cumulative, so only the difference is counted: 1000 and then 1500 adds
                // 500.
                count(static_cast<std::int64_t>(done - got));
                got = done;
                return true;
            };
            net::FetchOptions opts;
            // The workers already provide the parallelism; each call carries one file.
            opts.parallel = 1;
            opts.cancelled = [this] { return stopped_.load(); };
            auto r = std::move(net::fetch_files(std::span(&file, 1), opts).front());
            // Checked before the result, so even a download that completed is removed once
            // stopping has begun.
            if (stopped_) {
                remove_quietly(file.dest);
                return Fetched{true};
            }
            if (r && want) {
                paths::start_write_out(file.dest);
                return Fetched{false, file.dest, got};
            }
            remove_quietly(file.dest);  // failed, or with no digest to decide, no file matches
            // A local failure ends the job, without trying the remaining addresses. Going over the
            // cap is excluded, so it moves on to the next attempt.
            if (!r && !too_large && net::is_local_failure(r.error())) return Fetched{false, std::nullopt, got, r.error()};
            // A failed attempt starts again from the same count.
            count(-static_cast<std::int64_t>(got));
        }
    }
    // Counting the declared size of an undelivered file lets the progress still advance past it.
    count(static_cast<std::int64_t>(job.declared));
    return Fetched{};
}

}  // namespace modrinth
