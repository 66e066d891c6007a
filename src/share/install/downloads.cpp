/*
 * Downloads the files of a share on several worker threads and hands the results to one polling
 * loop. share_download_jobs turns manifest entries into jobs, DownloadStream's workers run them
 * with retries and queue each outcome, and poll_with_cancel takes outcomes while watching for a
 * cancel. Workers and stream share one State, where a mutex guards the queue and atomics carry the
 * job index and the stop flag. Results come in order of completion, not in list order.
 */
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string_view>

#include "lib/diag.hpp"
#include "net/files.hpp"
#include "net/pool.hpp"
#include "share/install/install.hpp"

namespace share::install {

namespace {

// `failed` may be tried again; `stopped` ends the tries, either through abandonment or through a
// local failure whose text is then in local_error.
enum class Try { done, failed, stopped };

Try try_download(const DownloadJob& job, const std::atomic<bool>* abandoned, std::string& local_error) {
    // The declared size comes from the manifest, so kDownloadLimit caps it as well.
    const std::uint64_t limit = std::min<std::uint64_t>(job.mod.size, kDownloadLimit);
    bool too_large = false;
    net::FileJob file{job.url, job.dest, {}};
    file.check.sha512 = job.mod.sha512;
    file.check.read_timeout = job.client.read_timeout;
    // The body may not pass the declared size; a shorter one still has to match the digest.
    file.check.progress = [&](std::uint64_t done, std::uint64_t) {
        if (done <= limit) return true;
        too_large = true;
        return false;
    };
    net::FetchOptions opts;
    opts.parallel = 1;
    // An abandoned stream (the install was cancelled) stops its open request at once, also while
    // it still waits for the answer's head.
    opts.cancelled = [abandoned] { return abandoned && abandoned->load(); };
    auto r = std::move(net::fetch_files(std::span(&file, 1), opts).front());
    if (r) return Try::done;
    // Checked before the error is classified, so that a cancelled request isn't reported as a
    // local failure.
    if (abandoned && abandoned->load()) return Try::stopped;
    // Stopping the body from the progress callback also makes the fetch fail; too_large keeps that
    // case out of the local failures, so it counts as a failed try.
    if (!too_large && net::is_local_failure(r.error())) {
        local_error = r.error();
        return Try::stopped;
    }
    return Try::failed;
}

// Makes up to kDownloadTries attempts. A local failure returns its own text at once, while used-up
// tries and abandonment both end in share:mod_unavailable with the mod's name.
lib::Result<DownloadedMod> run_job(const DownloadJob& job, const std::atomic<bool>* abandoned) {
    for (int t = 0; t < kDownloadTries; ++t) {
        if (abandoned && abandoned->load()) break;
        std::string local_error;
        auto r = try_download(job, abandoned, local_error);
        if (r == Try::done) return DownloadedMod{job.dest, job.mod};
        if (!local_error.empty()) return lib::fail(std::move(local_error));
        if (r == Try::stopped) break;
        lib::diag("[share]", "download of {} failed (try {})", job.mod.filename, t + 1);
    }
    return lib::fail("share:mod_unavailable:" + job.mod.name);
}

}  // namespace

std::vector<DownloadJob> share_download_jobs(const std::vector<share::mod::ManifestMod>& mods,
                                             const std::map<std::string, std::string>& urls,
                                             const share::mod::ClientOptions& client, const fs::path& into,
                                             const std::set<std::string>& disabled) {
    std::vector<DownloadJob> jobs;
    jobs.reserve(mods.size());
    for (const auto& m : mods) {
        // The lookup uses the manifest's plain name, while the target may carry a suffix: for a
        // disabled project, mods/a.jar is looked up as "mods/a.jar" but saved as
        // mods/a.jar.disabled.
        auto it = urls.find(m.folder + "/" + m.filename);
        std::string name = disabled.contains(m.project) ? m.filename + ".disabled" : m.filename;
        // A mod without a url still gets a job, with an empty url, so it surfaces as a result of
        // its own instead of vanishing from the list.
        jobs.push_back({it == urls.end() ? std::string() : it->second, m, client, into / m.folder / name});
    }
    return jobs;
}

lib::Result<DownloadedMod> run_download_job(const DownloadJob& job) { return run_job(job, nullptr); }

// `jobs` is filled before the workers start and only read afterwards, so it needs no lock. `done`
// and `delivered` are touched under `m`.
struct DownloadStream::State {
    std::vector<DownloadJob> jobs;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> abandoned{false};
    std::mutex m;
    std::condition_variable cv;
    std::deque<lib::Result<DownloadedMod>> done;
    std::size_t delivered = 0;
};

DownloadStream::DownloadStream(std::vector<DownloadJob> jobs, std::size_t parallel)
    : state_(std::make_shared<State>()) {
    state_->jobs = std::move(jobs);
    std::size_t workers = std::min(parallel, state_->jobs.size());
    // Each worker takes the next job in list order, so at most `parallel` requests are open, and
    // keeps its connection from one file to the next.
    for (std::size_t w = 0; w < workers; ++w) {
        workers_.emplace_back([s = state_] {
            net::ConnectionPool pool;
            net::ConnectionPool::Use use(pool);
            for (;;) {
                // Each index is handed out once. The counter may run past the end: with 3 jobs and
                // 2 workers it reaches 5, as each worker draws one index too many and leaves.
                std::size_t i = s->next.fetch_add(1);
                if (i >= s->jobs.size() || s->abandoned.load()) return;
                auto r = run_job(s->jobs[i], &s->abandoned);
                // Locked only after the job has run, so downloads don't block each other or the
                // reader.
                std::lock_guard g(s->m);
                s->done.push_back(std::move(r));
                s->cv.notify_all();
            }
        });
    }
}

DownloadStream::~DownloadStream() {
    // Set before the joins; otherwise they would wait for all the remaining downloads.
    state_->abandoned = true;
    // The workers write into the caller's folder: none may still do so once the stream is gone.
    for (auto& w : workers_) w.join();
}

// Gives End once every job's result has been handed out, nullopt if `wait` passes without a
// result, and otherwise one mod or one error text. Errors count as delivered too, so End still
// comes after failed jobs.
std::optional<DownloadStream::Item> DownloadStream::next(std::chrono::milliseconds wait) {
    std::unique_lock l(state_->m);
    if (state_->delivered == state_->jobs.size()) return Item{End{}};
    if (!state_->cv.wait_for(l, wait, [&] { return !state_->done.empty(); })) return std::nullopt;
    auto r = std::move(state_->done.front());
    state_->done.pop_front();
    ++state_->delivered;
    if (!r) return Item{std::move(r.error())};
    return Item{std::move(*r)};
}

// Blocks until there is a result, the end of the stream or a cancel. It only reports the cancel;
// the workers stop when the stream is destroyed.
PollResult poll_with_cancel(DownloadStream& stream, const cancel::TaskCancelGuard& guard) {
    thread_local std::mt19937 rng{std::random_device{}()};
    for (;;) {
        // Both branches are looked at in a fresh random order, so neither can starve the other.
        bool cancel_first = rng() & 1;
        if (cancel_first && cancel::is_cancelled(guard)) return Cancelled{};
        if (auto item = stream.next(std::chrono::milliseconds(0))) {
            return std::visit([](auto&& x) -> PollResult { return std::move(x); }, std::move(*item));
        }
        if (!cancel_first && cancel::is_cancelled(guard)) return Cancelled{};
        // Nothing was ready, so this sleeps until a result arrives, but no longer than
        // kCancelPoll, after which the cancel state is looked at again.
        if (auto item = stream.next(cancel::kCancelPoll)) {
            return std::visit([](auto&& x) -> PollResult { return std::move(x); }, std::move(*item));
        }
    }
}

}  // namespace share::install
