#pragma once
// A seam for making file-system calls fail on purpose in tests (which run as root, where
// permission tricks do not work), and for killing the process before its n-th change to the file
// system. Unarmed, a check is one relaxed atomic load.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace lib::fsfault {

enum class Op { open, write, fsync, rename, mkdir, copy, unlink, rmdir, remove, create };

// The operations that change what the file system holds; each checked call of one is a step of
// the change count below.
constexpr bool is_change(Op op) {
    return op == Op::rename || op == Op::mkdir || op == Op::unlink || op == Op::rmdir || op == Op::remove ||
           op == Op::create;
}

namespace detail {
inline std::atomic<bool> armed{false};
int take(Op op, const std::filesystem::path& path);
}  // namespace detail

// The errno value an armed fault wants this call to fail with, or 0 to go ahead.
inline int check(Op op, const std::filesystem::path& path) {
    if (!detail::armed.load(std::memory_order_relaxed)) [[likely]]
        return 0;
    return detail::take(op, path);
}

// Makes the next `times` calls of `op` on a path whose text contains `needle` fail with `err`
// (times < 0: every call until disarmed). Faults are matched in the order armed; an `err` of 0
// lets the matching call through, which lets a test fail a later call of the same kind.
void arm(Op op, std::string needle, int err, int times = 1);
void disarm_all();

// Removes `p` and everything below it without following links, each unlink and rmdir a checked
// call (so a kill can fall between any two of them). Answers the number removed, as
// fs::remove_all does; a missing `p` is no error.
std::uintmax_t remove_tree(const std::filesystem::path& p, std::error_code& ec);

// With MORVEX_FAULT_KILL_AT set to "change#<n>" (or kill_before_change(n) in a forked child), the
// process kills itself (SIGKILL) just before the n-th checked change of this run; changes() tells
// how many were checked so far, so a test can learn how many kill points a command has.
void kill_before_change(long nth);
long changes();

// A named step of a multi-step change ("before swap", "after park", "during commit", "before
// commit", "after commit", "after copy"). With MORVEX_FAULT_KILL_AT set to "<step>" or
// "<step>#<n>" in the environment, the process kills itself (SIGKILL) the first (or n-th) time it
// reaches that step: a test's stand-in for a power cut or kill -9 between two renames.
void step(std::string_view name);
// The same, armed from within the process (a forked test child).
void kill_at(std::string step_name, long nth = 1);
// Makes the next call of `op` on a matching path wait until released (at most `limit`), so a test
// can look at what goes on meanwhile. Released on destruction.
class Hold {
public:
    Hold(Op op, std::string needle, std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // True once a call is waiting on it (or has waited), within `timeout`.
    bool reached(std::chrono::milliseconds timeout) const;
    void release();
    struct State;

private:
    std::shared_ptr<State> state_;
};

// Arms for the life of the object.
class Scoped {
public:
    Scoped(Op op, std::string needle, int err, int times = 1) { arm(op, std::move(needle), err, times); }
    ~Scoped() { disarm_all(); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
};

}  // namespace lib::fsfault
