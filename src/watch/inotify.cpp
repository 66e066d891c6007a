// The debounced change watcher on Linux: one inotify instance, one thread that reads it and hands
// out the paths whose changes have settled.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "watch/watch.hpp"

namespace watch {

namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", std::generic_category().message(err), err); }

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// How long the reader lets events gather after reading some; far below any quiet interval.
constexpr int kGatherMs = 20;

}  // namespace

// ---- channel ---------------------------------------------------------------------------------------

void BatchChannel::send(Batch b) {
    std::lock_guard lock(m_);
    if (closed_) return;
    q_.push_back(std::move(b));
    cv_.notify_one();
}

std::optional<Batch> BatchChannel::receive() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    Batch b = std::move(q_.front());
    q_.pop_front();
    return b;
}

std::optional<Batch> BatchChannel::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return !q_.empty() || closed_; })) return std::nullopt;
    if (q_.empty()) return std::nullopt;
    Batch b = std::move(q_.front());
    q_.pop_front();
    return b;
}

void BatchChannel::close() {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
}

// ---- debouncer -------------------------------------------------------------------------------------

struct Debouncer::Impl {
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point first, last;
        std::uint64_t seq;
    };
    struct Watched {
        fs::path dir;
        bool recursive;
    };

    std::chrono::milliseconds quiet{};
    std::shared_ptr<BatchChannel> out;
    int ifd = -1;
    int wake = -1;
    std::atomic<bool> stop{false};
    std::thread thread;

    std::mutex m;  // guards `watches`
    std::map<int, Watched> watches;

    // Only the thread touches these.
    std::map<std::string, Pending> pending;
    std::uint64_t next_seq = 0;

    ~Impl() {
        if (ifd >= 0) ::close(ifd);
        if (wake >= 0) ::close(wake);
    }

    // Adds one folder; error: errno.
    int add_one(const fs::path& dir, bool recursive) {
        int wd = ::inotify_add_watch(ifd, dir.c_str(), kMask);
        if (wd < 0) return errno;
        std::lock_guard lock(m);
        watches[wd] = Watched{dir, recursive};
        return 0;
    }

    // The folders below `dir`; symbolic links are not followed. Entries found are noted as changes
    // when `note` is set, since they may have appeared before their folder was watched.
    void add_below(const fs::path& dir, bool note) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (note) touch(it->path().native());
            std::error_code sec;
            if (it->is_directory(sec) && !it->is_symlink(sec)) add_one(it->path(), true);
        }
    }

    void forget_below(const fs::path& dir) {
        std::lock_guard lock(m);
        for (auto it = watches.begin(); it != watches.end();) {
            auto rel = it->second.dir.lexically_relative(dir);
            if (!rel.empty() && *rel.begin() != "..") {
                ::inotify_rm_watch(ifd, it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void touch(const std::string& path) {
        auto now = Clock::now();
        auto [it, fresh] = pending.try_emplace(path, Pending{now, now, next_seq});
        if (fresh) ++next_seq;
        else it->second.last = now;
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            out->send(Batch{{}, std::string("inotify event queue overflowed; some changes were lost")});
            return;
        }
        Watched w;
        {
            std::lock_guard lock(m);
            auto it = watches.find(ev.wd);
            if (it == watches.end()) return;
            w = it->second;
            if (ev.mask & IN_IGNORED) {
                watches.erase(it);
                return;
            }
        }
        fs::path p = ev.len > 0 && ev.name[0] ? w.dir / ev.name : w.dir;
        touch(p.native());
        // A folder moved away keeps its watches, which would go on reporting its old paths; a
        // move within the tree is watched afresh under its new name just below.
        if (w.recursive && (ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) forget_below(p);
        if (w.recursive && (ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
            add_one(p, true);
            add_below(p, true);
        }
    }

    void flush_due(bool all) {
        auto now = Clock::now();
        std::vector<std::pair<std::uint64_t, std::string>> due;
        for (auto it = pending.begin(); it != pending.end();) {
            if (all || now - it->second.last >= quiet || now - it->second.first >= quiet) {
                due.emplace_back(it->second.seq, it->first);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (due.empty()) return;
        std::sort(due.begin(), due.end());
        Batch b;
        for (auto& [seq, p] : due) b.paths.emplace_back(std::move(p));
        out->send(std::move(b));
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        // Ticks a few times per quiet interval so due paths leave close to their time.
        int tick = int(std::max<long>(10, quiet.count() / 4));
        while (!stop) {
            pollfd fds[2] = {{ifd, POLLIN, 0}, {wake, POLLIN, 0}};
            int rc = ::poll(fds, 2, pending.empty() ? -1 : tick);
            if (stop) break;
            if (rc < 0) {
                if (errno == EINTR) continue;
                out->send(Batch{{}, os_text(errno)});
                std::this_thread::sleep_for(std::chrono::milliseconds(tick));
                continue;
            }
            if (rc > 0 && (fds[0].revents & POLLIN)) {
                for (;;) {
                    ssize_t n = ::read(ifd, buf, sizeof buf);
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        if (errno != EAGAIN) out->send(Batch{{}, os_text(errno)});
                        break;
                    }
                    if (n == 0) break;
                    for (char* p = buf; p < buf + n;) {
                        auto* ev = reinterpret_cast<inotify_event*>(p);
                        handle(*ev);
                        p += sizeof(inotify_event) + ev->len;
                    }
                }
            }
            flush_due(false);
            // Events that arrive meanwhile wait in the queue and are read together: a reader
            // woken by every event costs each write of a large download a wake-up, and paths are
            // only due after their quiet interval anyway. A stop still ends the wait at once.
            if (rc > 0 && (fds[0].revents & POLLIN)) {
                pollfd stop_fd{wake, POLLIN, 0};
                (void)::poll(&stop_fd, 1, kGatherMs);
            }
        }
    }
};

Debouncer::Debouncer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

lib::Result<std::unique_ptr<Debouncer>> Debouncer::create(std::chrono::milliseconds quiet,
                                                          std::shared_ptr<BatchChannel> out) {
    auto impl = std::make_unique<Impl>();
    impl->quiet = quiet;
    impl->out = std::move(out);
    impl->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->ifd < 0) return lib::fail(os_text(errno));
    impl->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake < 0) return lib::fail(os_text(errno));
    try {
        impl->thread = std::thread([p = impl.get()] { p->run(); });
    } catch (const std::system_error& e) {
        return lib::fail(os_text(e.code().value()));
    }
    return std::unique_ptr<Debouncer>(new Debouncer(std::move(impl)));
}

Debouncer::~Debouncer() {
    impl_->stop = true;
    std::uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->out->close();
}

lib::Status Debouncer::watch(const fs::path& folder, bool recursive) {
    if (int e = impl_->add_one(folder, recursive)) return lib::fail(os_text(e));
    // The thread is the only one to touch `pending`; existing subfolders add no changes.
    if (recursive) impl_->add_below(folder, false);
    return {};
}

}  // namespace watch
