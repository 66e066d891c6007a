// The download coordinator (see files.hpp) and the one-file download on top of it.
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

#include <fmt/format.h>

#include "lib/digest.hpp"
#include "net/files.hpp"
#include "net/net.hpp"
#include "net/transfer.hpp"
#include "paths/paths.hpp"

namespace net {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCancelled = "cancelled";

std::string lower_hex(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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
    static Flights f;
    return f;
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
    Request req;
    std::unique_ptr<Transfer> transfer;

    ~Owned() {
        if (f) std::fclose(f);
    }

    // Opens the partial file and builds the request; a failure is the file's outcome.
    lib::Status start(const std::function<bool()>& cancelled) {
        const auto& o = job->check;
        std::error_code ec;
        if (job->dest.has_parent_path()) {
            fs::create_directories(job->dest.parent_path(), ec);
            if (ec) return lib::fail(paths::os_error_text(ec.value()));
        }
        part = paths::partial_path(job->dest);
        f = std::fopen(part.c_str(), "wbx");
        if (!f) return lib::fail(paths::os_error_text(errno));
        std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
        total = o.size.value_or(0);
        req.url = job->url;
        req.headers = o.headers;
        req.cancelled = cancelled;
        if (o.read_timeout) req.read_timeout = *o.read_timeout;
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
            done += chunk.size();
            if (o.progress && !o.progress(done, total)) {
                stopped_by_caller = true;
                return false;
            }
            return true;
        };
        transfer = std::make_unique<Transfer>(req);
        if (auto s = transfer->prepare(); !s) return s;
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
        int closed = std::fclose(f);
        f = nullptr;
        if (closed != 0) return abandon(paths::os_error_text(errno));

        // Checked on the file as written, not on the bytes as they passed by.
        const std::string file_name = job->dest.filename().string();
        std::error_code ec;
        auto written = fs::file_size(part, ec);
        if (ec) return abandon(paths::os_error_text(ec.value()));
        if ((o.size && *o.size != written) || written != done)
            return abandon(fmt::format("Downloaded file is damaged: {} (size mismatch)", file_name));
        const std::pair<lib::HashAlgo, const std::optional<std::string>*> wanted[] = {
            {lib::HashAlgo::Sha1, &o.sha1}, {lib::HashAlgo::Sha256, &o.sha256}, {lib::HashAlgo::Sha512, &o.sha512}};
        for (const auto& [algo, want] : wanted) {
            if (!*want) continue;
            auto have = lib::hash_file(algo, part);
            if (!have) return abandon(have.error());
            if (*have != lower_hex(**want))
                return abandon(fmt::format("Downloaded file is damaged: {} ({} mismatch)", file_name, lib::algo_name(algo)));
        }
        fs::rename(part, job->dest, ec);
        if (ec) return abandon(paths::os_error_text(ec.value()));
        return written;
    }
};

bool is_cancel(const lib::Result<std::uint64_t>& r) { return !r && r.error() == kCancelled; }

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
    bool failed = false;
    auto cancelled = [&] { return cancel_check && cancel_check(); };
    auto report = [&](std::size_t i) {
        if (!out[i] && !is_cancel(out[i])) failed = true;
        if (opts.file_done) opts.file_done(i, out[i]);
    };
    auto halted = [&] { return cancelled() || (opts.stop_on_failure && failed); };

    std::vector<std::size_t> todo(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) todo[i] = i;
    while (!todo.empty()) {
        // Claim each destination, or join the caller already fetching it.
        std::deque<std::unique_ptr<Owned>> queue;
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
                queue.push_back(std::move(own));
            }
        }
        todo.clear();

        std::map<Transfer*, std::unique_ptr<Owned>> running;
        auto settle = [&](std::unique_ptr<Owned> o, lib::Result<std::uint64_t> r) {
            out[o->index] = r;
            land(o->key, o->flight, std::move(r));
            report(o->index);
        };
        auto next = [&]() -> Transfer* {
            while (!queue.empty()) {
                auto o = std::move(queue.front());
                queue.pop_front();
                if (halted()) {
                    settle(std::move(o), lib::fail(std::string(kCancelled)));
                    continue;
                }
                if (auto s = o->start(cancel_check); !s) {
                    auto r = o->abandon(s.error());
                    settle(std::move(o), std::move(r));
                    continue;
                }
                Transfer* t = o->transfer.get();
                running.emplace(t, std::move(o));
                return t;
            }
            return nullptr;
        };
        auto finished = [&](Transfer* t) {
            auto it = running.find(t);
            auto o = std::move(it->second);
            running.erase(it);
            auto r = o->finish();
            settle(std::move(o), std::move(r));
        };
        run_queue(next, std::max<std::size_t>(1, opts.parallel), finished);

        // The files another caller was fetching: its outcome is ours, unless it gave up because it
        // was cancelled and we were not.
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
            report(i);
        }
    }
    return out;
}

lib::Result<std::uint64_t> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const DownloadOptions& opts) {
    FileJob job{url, dest, opts};
    return std::move(fetch_files(std::span(&job, 1)).front());
}

}  // namespace net
