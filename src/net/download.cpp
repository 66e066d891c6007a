// The download coordinator (see files.hpp) and the one-file download on top of it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "lib/digest.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "net/files.hpp"
#include "net/net.hpp"
#include "net/transfer.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace net {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCancelled = "cancelled";

// One destination being fetched somewhere in the process.
struct Flight {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    lib::Result<std::uint64_t> result = lib::fail(std::string(kCancelled));
};

struct Flights {
    std::mutex m;
    std::map<fs::path, std::shared_ptr<Flight>> by_dest;
};

Flights& flights() {
    static lib::Lasting<Flights> f;
    return *f;
}

fs::path key_of(const fs::path& dest) {
    std::error_code ec;
    auto abs = fs::absolute(dest, ec);
    return (ec ? dest : abs).lexically_normal();
}

void land(const fs::path& key, const std::shared_ptr<Flight>& flight, lib::Result<std::uint64_t> result) {
    {
        auto& all = flights();
        std::lock_guard l(all.m);
        auto it = all.by_dest.find(key);
        if (it != all.by_dest.end() && it->second == flight) all.by_dest.erase(it);
    }
    {
        std::lock_guard l(flight->m);
        flight->result = std::move(result);
        flight->done = true;
    }
    flight->cv.notify_all();
}

// Folders known to exist during one call, so each is created (or looked at) once.
class Folders {
public:
    lib::Status ensure(const fs::path& dir) {
        {
            std::lock_guard l(m_);
            if (known_.contains(dir.native())) return {};
        }
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return lib::fail(paths::os_error_text(ec.value()));
        std::lock_guard l(m_);
        known_.insert(dir.native());
        return {};
    }

private:
    std::mutex m_;
    std::unordered_set<std::string> known_;
};

// One file this caller fetches itself.
struct Owned {
    std::size_t index = 0;
    const FileJob* job = nullptr;
    fs::path key;
    std::shared_ptr<Flight> flight;
    fs::path part;
    std::FILE* f = nullptr;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    int status = 0;
    bool refused_status = false;
    bool stopped_by_caller = false;
    std::optional<std::string> write_error;
    // The wanted digests, computed over the bytes as they go into the partial file (which no
    // other writer opens), so the file is not read a second time.
    std::vector<std::pair<lib::HashAlgo, lib::Hasher>> hashers;
    std::function<bool(std::uint64_t, std::uint64_t)> progress;
    Request req;
    std::unique_ptr<Transfer> transfer;

    ~Owned() {
        if (f) std::fclose(f);
    }

    // Opens the partial file and builds the request; a failure is the file's outcome.
    lib::Status start(const std::function<bool()>& cancelled, Folders& folders,
                      std::function<bool(std::uint64_t, std::uint64_t)> on_progress) {
        const auto& o = job->check;
        progress = std::move(on_progress);
        if (job->dest.has_parent_path())
            if (auto s = folders.ensure(job->dest.parent_path()); !s) return s;
        auto made = paths::make_partial_file(paths::partial_path(job->dest));
        if (!made) return lib::fail(made.error());
        part = made->path;
        f = ::fdopen(made->fd, "wb");
        if (!f) {
            const int e = errno;
            ::close(made->fd);
            return lib::fail(paths::os_error_text(e));
        }
        std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
        if (o.sha1) hashers.emplace_back(lib::HashAlgo::Sha1, lib::Hasher(lib::HashAlgo::Sha1));
        if (o.sha256) hashers.emplace_back(lib::HashAlgo::Sha256, lib::Hasher(lib::HashAlgo::Sha256));
        if (o.sha512) hashers.emplace_back(lib::HashAlgo::Sha512, lib::Hasher(lib::HashAlgo::Sha512));
        total = o.size.value_or(0);
        req.url = job->url;
        req.headers = o.headers;
        req.cancelled = cancelled;
        if (o.read_timeout) req.read_timeout = *o.read_timeout;
        req.read_error_answers = !o.check_status;
        req.on_head = [this](const Response& r) {
            status = r.status;
            if (r.content_length) total = *r.content_length;
        };
        req.on_body = [this](std::string_view chunk) {
            const auto& o = job->check;
            if (o.check_status && status >= 400 && status <= 599) {
                refused_status = true;  // an error page is not the file
                return false;
            }
            if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
                write_error = paths::os_error_text(errno);
                return false;
            }
            for (auto& [algo, h] : hashers) h.update(chunk);
            done += chunk.size();
            if (progress && !progress(done, total)) {
                stopped_by_caller = true;
                return false;
            }
            return true;
        };
        transfer = std::make_unique<Transfer>(req);
        if (auto s = transfer->prepare(); !s) return s;
        // Larger pieces: fewer calls into the write path for the big files.
        curl_easy_setopt(transfer->easy, CURLOPT_BUFFERSIZE, 128L * 1024);
        return {};
    }

    lib::Result<std::uint64_t> abandon(std::string text) {
        if (f) std::fclose(f);
        f = nullptr;
        if (!part.empty()) {
            std::error_code rm;
            fs::remove(part, rm);
        }
        return lib::fail(std::move(text));
    }

    // The transfer is over: check what was written and give it its name.
    lib::Result<std::uint64_t> finish() {
        const auto& o = job->check;
        auto resp = transfer->outcome();
        if (write_error) return abandon(*write_error);
        if (stopped_by_caller) return abandon(std::string(kCancelled));
        if (refused_status || (resp && o.check_status)) {
            Response r;
            if (resp) {
                r = *resp;
            } else {
                r.status = status;
                r.url = job->url;
            }
            if (r.status == 0) r.status = status;
            if (auto s = check_status(r); !s) return abandon(s.error());
        }
        if (!resp) return abandon(resp.error());
        if (std::fflush(f) != 0 || std::ferror(f)) return abandon(paths::os_error_text(errno));
        struct stat st {};
        if (::fstat(::fileno(f), &st) != 0) return abandon(paths::os_error_text(errno));
        int closed = std::fclose(f);
        f = nullptr;
        if (closed != 0) return abandon(paths::os_error_text(errno));

        const std::string file_name = job->dest.filename().string();
        const auto written = static_cast<std::uint64_t>(st.st_size);
        if ((o.size && *o.size != written) || written != done)
            return abandon(fmt::format("{}{} (size mismatch)", kDamagedPrefix, file_name));
        const std::pair<lib::HashAlgo, const std::optional<std::string>*> wanted[] = {
            {lib::HashAlgo::Sha1, &o.sha1}, {lib::HashAlgo::Sha256, &o.sha256}, {lib::HashAlgo::Sha512, &o.sha512}};
        for (const auto& [algo, want] : wanted) {
            if (!*want) continue;
            auto h = std::find_if(hashers.begin(), hashers.end(), [algo = algo](const auto& e) { return e.first == algo; });
            if (h == hashers.end() || h->second.finish_hex() != lib::ascii_lower(**want))
                return abandon(fmt::format("{}{} ({} mismatch)", kDamagedPrefix, file_name, lib::algo_name(algo)));
        }
        std::error_code ec;
        fs::rename(part, job->dest, ec);
        if (ec) return abandon(paths::os_error_text(ec.value()));
        return written;
    }
};

bool is_cancel(const lib::Result<std::uint64_t>& r) { return !r && r.error() == kCancelled; }

// Transfer loops of one call beyond this size share its files between several threads: the file
// work (create, write, hash, rename) of thousands of small files would otherwise hold one loop
// below the link's speed.
constexpr std::size_t kFilesPerLoop = 32;
constexpr std::size_t kMaxLoops = 4;

// The files of one call that this caller fetches, shared by its transfer loops; finished files
// wait in `landed` for the calling thread, which reports them.
struct Batch {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Owned>> queue;
    std::vector<std::pair<std::size_t, lib::Result<std::uint64_t>>> landed;
    std::size_t loops_running = 0;
    std::atomic<bool>* failed = nullptr;  // the call's: set by the first failure
    Folders folders;
    std::mutex progress_m;  // a caller's progress callbacks never run at the same time
    std::function<bool()> halted;
    std::function<bool()> cancel_check;

    void deliver(std::unique_ptr<Owned> o, lib::Result<std::uint64_t> r) {
        if (!r && !is_cancel(r)) *failed = true;
        land(o->key, o->flight, r);
        {
            std::lock_guard l(m);
            landed.emplace_back(o->index, std::move(r));
        }
        cv.notify_all();
    }

    // One transfer loop: takes files from the queue until it is empty.
    void run_loop(std::size_t parallel, const std::function<void()>& after_each) {
        std::map<Transfer*, std::unique_ptr<Owned>> running;
        auto next = [&]() -> Transfer* {
            for (;;) {
                std::unique_ptr<Owned> o;
                {
                    std::lock_guard l(m);
                    if (queue.empty()) return nullptr;
                    o = std::move(queue.front());
                    queue.pop_front();
                }
                if (halted()) {
                    deliver(std::move(o), lib::fail(std::string(kCancelled)));
                    continue;
                }
                std::function<bool(std::uint64_t, std::uint64_t)> progress;
                if (o->job->check.progress)
                    progress = [this, &cb = o->job->check.progress](std::uint64_t d, std::uint64_t t) {
                        std::lock_guard l(progress_m);
                        return cb(d, t);
                    };
                if (auto s = o->start(cancel_check, folders, std::move(progress)); !s) {
                    auto r = o->abandon(s.error());
                    deliver(std::move(o), std::move(r));
                    continue;
                }
                Transfer* t = o->transfer.get();
                running.emplace(t, std::move(o));
                return t;
            }
        };
        auto finished = [&](Transfer* t) {
            auto it = running.find(t);
            auto o = std::move(it->second);
            running.erase(it);
            auto r = o->finish();
            deliver(std::move(o), std::move(r));
            after_each();
        };
        run_queue(next, std::max<std::size_t>(1, parallel), finished);
    }
};

}  // namespace

lib::Status first_failure(std::span<const lib::Result<std::uint64_t>> outcomes) {
    bool any_cancel = false;
    for (const auto& r : outcomes) {
        if (r) continue;
        if (is_cancel(r)) {
            any_cancel = true;
            continue;
        }
        return lib::fail(r.error());
    }
    if (any_cancel) return lib::fail(std::string(kCancelled));
    return {};
}

std::vector<lib::Result<std::uint64_t>> fetch_files(std::span<const FileJob> jobs, const FetchOptions& opts) {
    std::vector<lib::Result<std::uint64_t>> out(jobs.size(), lib::fail(std::string(kCancelled)));
    const std::function<bool()> cancel_check = opts.cancelled ? opts.cancelled : CancelScope::current();
    auto cancelled = [&] { return cancel_check && cancel_check(); };

    std::vector<std::size_t> todo(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) todo[i] = i;
    std::atomic<bool> failed{false};
    while (!todo.empty()) {
        Batch batch;
        batch.cancel_check = cancel_check;
        batch.failed = &failed;
        batch.halted = [&] { return cancelled() || (opts.stop_on_failure && failed); };
        // Claim each destination, or join the caller already fetching it.
        std::vector<std::pair<std::size_t, std::shared_ptr<Flight>>> joined;
        {
            auto& all = flights();
            std::lock_guard l(all.m);
            for (std::size_t i : todo) {
                fs::path key = key_of(jobs[i].dest);
                auto it = all.by_dest.find(key);
                if (it != all.by_dest.end()) {
                    joined.emplace_back(i, it->second);
                    continue;
                }
                auto own = std::make_unique<Owned>();
                own->index = i;
                own->job = &jobs[i];
                own->key = key;
                own->flight = std::make_shared<Flight>();
                all.by_dest.emplace(key, own->flight);
                batch.queue.push_back(std::move(own));
            }
        }
        todo.clear();

        // Reports what the loops finished, on this thread.
        auto report_landed = [&] {
            std::vector<std::pair<std::size_t, lib::Result<std::uint64_t>>> now;
            {
                std::lock_guard l(batch.m);
                now.swap(batch.landed);
            }
            for (auto& [i, r] : now) {
                out[i] = std::move(r);
                if (!out[i] && !is_cancel(out[i])) failed = true;
                if (opts.file_done) opts.file_done(i, out[i]);
            }
        };
        const std::size_t parallel = std::max<std::size_t>(1, opts.parallel);
        const std::size_t loops =
            opts.thread_per_transfer
                ? std::max<std::size_t>(1, std::min(parallel, batch.queue.size()))
                : std::clamp<std::size_t>(std::min(parallel, batch.queue.size() / kFilesPerLoop), 1, kMaxLoops);
        if (loops == 1) {
            // Small batches stay on the calling thread (and its connection pool).
            batch.run_loop(parallel, report_landed);
        } else {
            std::vector<std::thread> threads;
            batch.loops_running = loops;
            for (std::size_t k = 0; k < loops; ++k) {
                const std::size_t share = parallel / loops + (k < parallel % loops ? 1 : 0);
                threads.emplace_back([&batch, share] {
                    batch.run_loop(share, [] {});
                    {
                        std::lock_guard l(batch.m);
                        --batch.loops_running;
                    }
                    batch.cv.notify_all();
                });
            }
            for (;;) {
                {
                    std::unique_lock l(batch.m);
                    batch.cv.wait(l, [&] { return batch.loops_running == 0 || !batch.landed.empty(); });
                    if (batch.loops_running == 0 && batch.landed.empty()) break;
                }
                report_landed();
            }
            for (auto& t : threads) t.join();
        }
        report_landed();

        // The files another caller was fetching: its outcome is ours, unless it gave up because it
        // was cancelled and we were not.
        auto halted = [&] { return cancelled() || (opts.stop_on_failure && failed); };
        for (auto& [i, flight] : joined) {
            for (;;) {
                {
                    std::unique_lock l(flight->m);
                    if (flight->cv.wait_for(l, std::chrono::milliseconds(5), [&] { return flight->done; })) break;
                }
                if (CancelScope::wait(std::chrono::milliseconds(10)) || cancelled()) break;
            }
            std::unique_lock l(flight->m);
            if (!flight->done) {
                out[i] = lib::fail(std::string(kCancelled));
            } else if (is_cancel(flight->result) && !halted()) {
                todo.push_back(i);
                continue;
            } else {
                out[i] = flight->result;
            }
            l.unlock();
            if (!out[i] && !is_cancel(out[i])) failed = true;
            if (opts.file_done) opts.file_done(i, out[i]);
        }
    }
    return out;
}

lib::Result<std::uint64_t> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const DownloadOptions& opts) {
    FileJob job{url, dest, opts};
    return std::move(fetch_files(std::span(&job, 1)).front());
}

bool is_damaged_download(std::string_view outcome_text) { return outcome_text.starts_with(kDamagedPrefix); }

bool is_local_failure(std::string_view text) {
    constexpr std::string_view kMark = "(os error ";
    auto at = text.rfind(kMark);
    if (at == std::string_view::npos || !text.ends_with(')')) return false;
    auto code = text.substr(at + kMark.size(), text.size() - at - kMark.size() - 1);
    return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace net
