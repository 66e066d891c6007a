/*
 * Injects file-system failures, pauses and kills into a running process. Armed faults sit in one
 * mutex-guarded list, which the out-of-line half of a check searches for the first entry matching
 * the operation and path. Two kill triggers work beside it: one counts checked changes, the other
 * counts arrivals at a named step, and both can come from the same environment variable. The
 * shared armed flag must be up whenever the list holds a fault or a change kill is set, because an
 * unarmed check never looks at either.
 */
#include "lib/fsfault.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "lib/lasting.hpp"

namespace lib::fsfault {

// Shared between the Hold and its list entry, so a call still waiting keeps the mutex and
// condition variable alive after the Hold is gone.
struct Hold::State {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    bool released = false;
    std::chrono::milliseconds limit;
};

namespace {
struct Fault {
    Op op;
    std::string needle;
    int err;
    // Matching calls left; a negative count is never lowered, so such a fault stays until it is
    // disarmed.
    int times;
    std::shared_ptr<Hold::State> hold;
};
std::mutex m;
lib::Lasting<std::vector<Fault>> fault_list;
std::vector<Fault>& faults = *fault_list;
}  // namespace

namespace {
std::atomic<long> change_kill_at{0};
std::atomic<long> change_count{0};

// Read before main, so a check made before any named step still counts.
[[maybe_unused]] const bool kill_from_env_read = [] {
    // Only the "change#" form is taken here; the 7 skipped characters are that prefix, so
    // "change#12" gives 12. Zero or text that is no number arms nothing.
    const char* v = std::getenv("MORVEX_FAULT_KILL_AT");
    if (!v) return false;
    std::string_view want(v);
    if (!want.starts_with("change#")) return false;
    long n = std::atol(v + 7);
    if (n > 0) kill_before_change(n);
    return true;
}();
}  // namespace

// Restarts the count from zero, so a forked child does not inherit its parent's. Zero or less
// switches the change kill off but leaves the armed flag as it is, since faults may still need it.
void kill_before_change(long nth) {
    change_count.store(0);
    change_kill_at.store(nth);
    if (nth > 0) detail::armed.store(true, std::memory_order_relaxed);
}

// The count moves only while a change kill is set. To count a command's changes without dying, set
// a number it will not reach.
long changes() { return change_count.load(); }

namespace {
// The last named step reached while a kill point is armed, so a kill tells where it fell.
std::mutex last_step_m;
lib::Lasting<std::string> last_step_text;
std::string& last_step = *last_step_text;

constexpr const char* op_name(Op op) {
    switch (op) {
        case Op::open: return "open";
        case Op::write: return "write";
        case Op::fsync: return "fsync";
        case Op::rename: return "rename";
        case Op::mkdir: return "mkdir";
        case Op::copy: return "copy";
        case Op::unlink: return "unlink";
        case Op::rmdir: return "rmdir";
        case Op::remove: return "remove";
        case Op::create: return "create";
    }
    return "?";
}

// One line on stderr before the kill: a sweep row that fails names the point it was killed at.
void say_killed(long n, Op op, const std::filesystem::path& path) {
    std::string step;
    {
        std::lock_guard lock(last_step_m);
        step = last_step.empty() ? "none" : last_step;
    }
    std::fprintf(stderr, "[fsfault] killed before change #%ld: %s %s (last step: %s)\n", n, op_name(op), path.c_str(),
                 step.c_str());
    std::fflush(stderr);
}
}  // namespace

int detail::take(Op op, const std::filesystem::path& path) {
    if (is_change(op) && change_kill_at.load(std::memory_order_relaxed) > 0) {
        // fetch_add gives each thread its own number, so exactly one call can match the kill
        // point.
        const long n = change_count.fetch_add(1) + 1;
        if (n == change_kill_at.load()) {
            say_killed(n, op, path);
            ::kill(::getpid(), SIGKILL);
        }
    }
    std::shared_ptr<Hold::State> hold;
    int err = 0;
    {
        std::lock_guard lock(m);
        const std::string& text = path.native();
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->op != op || text.find(it->needle) == std::string::npos) continue;
            err = it->err;
            hold = it->hold;
            if (it->times > 0 && --it->times == 0) faults.erase(it);
            // Lowers the flag once nothing is left to look for, which puts later checks back on
            // the fast path; a pending change kill must keep it up.
            if (faults.empty() && change_kill_at.load() <= 0) armed.store(false, std::memory_order_relaxed);
            break;
        }
    }
    // The list's lock has been let go by now. Waiting under it would block other armed checks, and
    // arm() too, for as long as the hold lasts.
    if (hold) {
        std::unique_lock l(hold->m);
        hold->reached = true;
        hold->cv.notify_all();
        hold->cv.wait_for(l, hold->limit, [&] { return hold->released; });
    }
    return err;
}

Hold::Hold(Op op, std::string needle, std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
    state_->limit = limit;
    std::lock_guard lock(m);
    // A hold is a one-shot fault with err 0: the matching call waits, then goes ahead. If the Hold
    // is released first, the entry stays listed but its wait ends at once.
    faults.push_back({op, std::move(needle), 0, 1, state_});
    detail::armed.store(true, std::memory_order_relaxed);
}

Hold::~Hold() { release(); }

bool Hold::reached(std::chrono::milliseconds timeout) const {
    std::unique_lock l(state_->m);
    return state_->cv.wait_for(l, timeout, [&] { return state_->reached; });
}

void Hold::release() {
    std::lock_guard l(state_->m);
    state_->released = true;
    state_->cv.notify_all();
}

namespace {
std::mutex kill_m;
lib::Lasting<std::string> kill_step_text;
std::string& kill_step = *kill_step_text;
long kill_left = 0;
std::atomic<bool> kill_armed{false};
std::once_flag kill_from_env;
}  // namespace

void kill_at(std::string step_name, long nth) {
    std::lock_guard lock(kill_m);
    kill_step = std::move(step_name);
    // Counts below 1 become 1, so a "#" followed by no number still kills at the first arrival.
    kill_left = std::max(1L, nth);
    kill_armed.store(!kill_step.empty(), std::memory_order_relaxed);
}

void step(std::string_view name) {
    // Runs at the first step reached, so a later kill_at() replaces what the environment asked
    // for.
    std::call_once(kill_from_env, [] {
        const char* v = std::getenv("MORVEX_FAULT_KILL_AT");
        if (!v || !*v) return;
        std::string want(v);
        long nth = 1;
        if (auto hash = want.find('#'); hash != std::string::npos) {
            nth = std::atol(want.c_str() + hash + 1);
            want.resize(hash);
        }
        kill_at(std::move(want), nth);
    });
    if (change_kill_at.load(std::memory_order_relaxed) > 0) {
        std::lock_guard lock(last_step_m);
        last_step.assign(name);
    }
    if (!kill_armed.load(std::memory_order_relaxed)) [[likely]]
        return;
    std::lock_guard lock(kill_m);
    if (name != kill_step) return;
    if (--kill_left == 0) {
        std::fprintf(stderr, "[fsfault] killed at step %.*s\n", int(name.size()), name.data());
        std::fflush(stderr);
        ::kill(::getpid(), SIGKILL);
    }
}

void arm(Op op, std::string needle, int err, int times) {
    std::lock_guard lock(m);
    faults.push_back({op, std::move(needle), err, times == 0 ? 1 : times});
    detail::armed.store(true, std::memory_order_relaxed);
}

void disarm_all() {
    std::lock_guard lock(m);
    faults.clear();
    // Clearing the faults must not cancel a change kill, which relies on the same flag.
    detail::armed.store(change_kill_at.load() > 0, std::memory_order_relaxed);
}

// Depth first: a folder's entries go before the folder, and the first error stops everything, with
// the count so far returned. lstat looks at a link itself, so a link to a folder is unlinked and
// not entered.
std::uintmax_t remove_tree(const std::filesystem::path& p, std::error_code& ec) {
    ec.clear();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno != ENOENT) ec.assign(errno, std::generic_category());
        return 0;
    }
    std::uintmax_t n = 0;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        // The names are gathered before anything is removed, so the iterator never walks a folder
        // that is being emptied.
        std::vector<std::filesystem::path> inside;
        for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) inside.push_back(it->path());
        if (ec) return n;
        for (const auto& q : inside) {
            n += remove_tree(q, ec);
            if (ec) return n;
        }
    }
    if (int e = check(folder ? Op::rmdir : Op::unlink, p)) {
        ec.assign(e, std::generic_category());
        return n;
    }
    if ((folder ? ::rmdir(p.c_str()) : ::unlink(p.c_str())) != 0 && errno != ENOENT) {
        ec.assign(errno, std::generic_category());
        return n;
    }
    return n + 1;
}

}  // namespace lib::fsfault
