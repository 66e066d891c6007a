// Pack files fetched ahead of the walk (see lookahead.hpp).
#include "modrinth/lookahead.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "lib/digest.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"
#include "net/pool.hpp"
#include "paths/paths.hpp"

namespace modrinth {

namespace {

namespace fs = std::filesystem;

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

bool same_hex(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The digest that decides and the value it must have. The index's rule: a string `sha512` alone
// decides, `sha1` only without it; with neither the file never matches.
std::optional<std::pair<lib::HashAlgo, std::string>> deciding_digest(const Json& hashes) {
    if (!hashes.is_object()) return std::nullopt;
    if (auto it = hashes.find("sha512"); it != hashes.end() && it->is_string())
        return std::pair{lib::HashAlgo::Sha512, it->get<std::string>()};
    if (auto it = hashes.find("sha1"); it != hashes.end() && it->is_string())
        return std::pair{lib::HashAlgo::Sha1, it->get<std::string>()};
    return std::nullopt;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

PackFetcher::PackFetcher(const lib::AppHandle& app, std::vector<PackFetch> jobs, std::optional<std::uint64_t> total_bytes,
                         const cancel::TaskCancelGuard& guard, std::size_t in_flight)
    : app_(app), jobs_(std::move(jobs)), total_(total_bytes), guard_(guard), in_flight_(std::max<std::size_t>(1, in_flight)),
      slots_(jobs_.size()) {
    for (std::size_t n = std::min(in_flight_, jobs_.size()); n > 0; --n) workers_.emplace_back([this] { work(); });
}

PackFetcher::~PackFetcher() { stop_all(); }

void PackFetcher::stop_all() {
    {
        std::lock_guard l(m_);
        stop_ = true;
    }
    stopped_ = true;
    cv_.notify_all();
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
        Fetched r = fetch(jobs_[i]);
        {
            std::lock_guard l(m_);
            slots_[i].done = true;
            slots_[i].result = std::move(r);
        }
        cv_.notify_all();
    }
}

Fetched PackFetcher::take(std::size_t i) {
    std::unique_lock l(m_);
    for (;;) {
        // Looked at before the result, as a download that was never started would.
        if (cancel::is_cancelled(guard_)) {
            l.unlock();
            stop_all();
            return Fetched{true};
        }
        if (slots_[i].done) break;
        cv_.wait_for(l, std::chrono::milliseconds(50));
    }
    slots_[i].taken = true;
    return std::move(slots_[i].result);
}

void PackFetcher::count(std::int64_t bytes) {
    std::lock_guard l(progress_m_);
    counted_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(counted_) + bytes);
    if (bytes <= 0) return;
    auto now = std::chrono::steady_clock::now();
    if (sent_ && now - last_sent_ < kProgressEvery) return;
    sent_ = counted_;
    last_sent_ = now;
    (void)app_.emit("download:progress", Json{{"downloaded", counted_}, {"total", total_ ? Json(*total_) : Json(nullptr)}});
}

void PackFetcher::finish() {
    std::lock_guard l(progress_m_);
    if (counted_ == 0 || sent_ == counted_) return;
    sent_ = counted_;
    (void)app_.emit("download:progress", Json{{"downloaded", counted_}, {"total", total_ ? Json(*total_) : Json(nullptr)}});
}

Fetched PackFetcher::fetch(const PackFetch& job) {
    std::error_code ec;
    fs::create_directories(job.dest.parent_path(), ec);
    for (const auto& url : job.urls) {
        if (!is_allowed_download_url(url)) continue;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (stopped_) return Fetched{true};
            fs::path part = paths::partial_path(job.dest);
            std::FILE* f = std::fopen(part.c_str(), "wbx");
            if (!f) return Fetched{false, std::nullopt, 0, paths::os_error_text(errno)};
            // Large writes: every write into a watched folder wakes the content watcher.
            std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
            auto want = deciding_digest(job.hashes);
            std::optional<lib::Hasher> hasher;
            if (want) hasher.emplace(want->first);
            std::uint64_t got = 0;
            bool error_status = false, too_large = false;
            std::optional<std::string> write_error;

            net::Request req;
            req.url = url;
            req.cancelled = [this] { return stopped_.load(); };
            req.on_head = [&](const net::Response& head) {
                error_status = head.status >= 400 && head.status <= 599;
                if (!error_status && head.content_length && *head.content_length > job.cap) too_large = true;
            };
            req.on_body = [&](std::string_view piece) {
                if (error_status) return true;  // an error page is not the file
                if (too_large || got + piece.size() > job.cap) {
                    too_large = true;
                    return false;
                }
                if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
                    write_error = paths::os_error_text(errno);
                    return false;
                }
                if (hasher) hasher->update(piece);
                got += piece.size();
                count(static_cast<std::int64_t>(piece.size()));
                return true;
            };
            auto resp = net::send(req);
            bool ok = resp && !too_large && !write_error && net::check_status(*resp);
            if (std::fflush(f) != 0 && ok) write_error = paths::os_error_text(errno);
            // The write-out starts now, so the one sync at the end has little left to wait for.
            if (ok && !write_error) (void)::sync_file_range(::fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
            if (std::fclose(f) != 0 && ok && !write_error) write_error = paths::os_error_text(errno);
            if (stopped_) {
                remove_quietly(part);
                return Fetched{true};
            }
            if (write_error) {
                remove_quietly(part);
                return Fetched{false, std::nullopt, got, write_error};
            }
            if (ok && hasher && same_hex(hasher->finish_hex(), want->second)) return Fetched{false, part, got};
            // A failed attempt starts again from the same count.
            remove_quietly(part);
            count(-static_cast<std::int64_t>(got));
        }
    }
    count(static_cast<std::int64_t>(job.declared));
    return Fetched{};
}

}  // namespace modrinth
