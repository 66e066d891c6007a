#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "net/net.hpp"
#include "share/install/install.hpp"

namespace share::install {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> try_download(const DownloadJob& job, const std::atomic<bool>* abandoned) {
    const std::uint64_t limit = std::min<std::uint64_t>(job.mod.size, kDownloadLimit);
    std::string buf;
    net::Request req;
    req.url = job.url;
    req.connect_timeout = job.client.connect_timeout;
    req.read_timeout = job.client.read_timeout;
    // An abandoned stream (the install was cancelled) stops its open requests at once, also
    // while they still wait for the answer's head.
    if (abandoned) req.cancelled = [abandoned] { return abandoned->load(); };
    req.on_body = [&](std::string_view chunk) {
        if (abandoned && abandoned->load()) return false;
        if (buf.size() + chunk.size() > limit) return false;
        buf.append(chunk);
        return true;
    };
    auto resp = net::send(req);
    if (!resp || (resp->status >= 400 && resp->status <= 599)) return std::nullopt;
    if (!equal_ignoring_case(lib::sha512_hex(buf), job.mod.sha512)) return std::nullopt;
    return buf;
}

lib::Result<DownloadedMod> run_job(const DownloadJob& job, const std::atomic<bool>* abandoned) {
    for (int t = 0; t < kDownloadTries; ++t) {
        if (abandoned && abandoned->load()) break;
        if (auto bytes = try_download(job, abandoned)) return DownloadedMod{std::move(*bytes), job.mod};
        lib::diag("[share]", "download of {} failed (try {})", job.mod.filename, t + 1);
    }
    return lib::fail("share:mod_unavailable:" + job.mod.name);
}

}  // namespace

std::vector<DownloadJob> share_download_jobs(const std::vector<share::mod::ManifestMod>& mods,
                                             const std::map<std::string, std::string>& urls,
                                             const share::mod::ClientOptions& client) {
    std::vector<DownloadJob> jobs;
    jobs.reserve(mods.size());
    for (const auto& m : mods) {
        auto it = urls.find(m.folder + "/" + m.filename);
        jobs.push_back({it == urls.end() ? std::string() : it->second, m, client});
    }
    return jobs;
}

lib::Result<DownloadedMod> run_download_job(const DownloadJob& job) { return run_job(job, nullptr); }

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
    // Each worker takes the next job in list order, so at most `parallel` requests are open.
    for (std::size_t w = 0; w < workers; ++w) {
        std::thread([s = state_] {
            for (;;) {
                std::size_t i = s->next.fetch_add(1);
                if (i >= s->jobs.size() || s->abandoned.load()) return;
                auto r = run_job(s->jobs[i], &s->abandoned);
                std::lock_guard g(s->m);
                s->done.push_back(std::move(r));
                s->cv.notify_all();
            }
        }).detach();
    }
}

DownloadStream::~DownloadStream() { state_->abandoned = true; }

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
        if (auto item = stream.next(cancel::kCancelPoll)) {
            return std::visit([](auto&& x) -> PollResult { return std::move(x); }, std::move(*item));
        }
    }
}

}  // namespace share::install
