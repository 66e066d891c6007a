#pragma once
// What is happening to instances right now: launches being prepared and games running, each map
// behind its own lock. The launcher records into it; every area that must not touch a running
// instance asks it. Created empty at start-up and managed for the life of the process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel/cancel.hpp"
#include "lib/app.hpp"
#include "lib/result.hpp"
#include "paths/maintenance.hpp"

namespace activity {

// Shared between a launch being prepared and whoever stops it: a cancel flag and a wake-up for the
// waiting launch.
class LaunchHandle {
public:
    void cancel() {
        {
            std::lock_guard lock(m_);
            cancelled_ = true;
        }
        cv_.notify_all();
    }
    // A quit cancels every launch, those prepared from then on too.
    bool is_cancelled() const {
        {
            std::lock_guard lock(m_);
            if (cancelled_) return true;
        }
        return cancel::all_cancelled();
    }
    // Waits until cancelled or the time is up; true when cancelled. A quit, which wakes nobody, is
    // seen within a tenth of a second.
    bool wait_cancelled(std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(m_);
        for (;;) {
            if (cancelled_ || cancel::all_cancelled()) return true;
            auto now = std::chrono::steady_clock::now();
            if (now >= until) return false;
            cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, kQuitPoll));
        }
    }
    static constexpr std::chrono::milliseconds kQuitPoll{100};

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool cancelled_ = false;
};

class ProcessRegistry {
public:
    // instance id -> process id of the running game
    using RunningMap = std::map<std::string, std::uint32_t, std::less<>>;
    // instance id -> handle of the launch being prepared
    using PreparingMap = std::map<std::string, std::shared_ptr<LaunchHandle>, std::less<>>;

    // Runs `fn` with the map while its lock is held. Keep the section short: no waits, no
    // child processes, no other lock.
    template <class F>
    auto with_running(F&& fn) {
        std::lock_guard lock(running_m_);
        return fn(running_);
    }
    template <class F>
    auto with_preparing(F&& fn) {
        std::lock_guard lock(preparing_m_);
        return fn(preparing_);
    }

    // Conveniences over the two maps, each taking one lock.
    void add_preparing(std::string id, std::shared_ptr<LaunchHandle> handle);
    std::shared_ptr<LaunchHandle> remove_preparing(std::string_view id);
    std::shared_ptr<LaunchHandle> find_preparing(std::string_view id);
    void set_running(std::string id, std::uint32_t pid);
    std::optional<std::uint32_t> remove_running(std::string_view id);
    std::optional<std::uint32_t> running_pid(std::string_view id);
    // The instance ids of the running games, in the map's order.
    std::vector<std::string> running_ids();

    bool is_preparing(std::string_view id);
    bool is_running(std::string_view id);
    bool any_preparing();
    bool any_running();

private:
    std::mutex running_m_;
    RunningMap running_;
    std::mutex preparing_m_;
    PreparingMap preparing_;
};

// True when the instance is among the running games or the launches being prepared of this
// process, or its marker names a game that has not gone, whichever launcher process runs it. Every
// "stop the instance first" refusal asks this. The maps are looked at under their own locks, one
// after the other, the launches being prepared first; the marker last (it may walk /proc).
bool is_instance_active(const lib::AppHandle& app, std::string_view instance_id);

// True when either map holds an entry or some marker names a game that has not gone.
bool is_any_game_active(const lib::AppHandle& app);

// The same from the markers alone, for the window's thread: a readable marker of this boot
// counts as running, no process is looked at.
bool is_any_game_marked(const lib::AppHandle& app);

// ---- One operation per instance ------------------------------------------------------------------
//
// An operation that changes an instance's files or record (an install, a restore, an import into
// it, a launch while it prepares, ...) holds the instance's operation lock for as long as it runs,
// also against other processes on the same data folder. One that reads the instance whole (an
// export) holds it shared: exports run side by side, and no change runs beside them. Taking it
// never waits: a conflicting operation is refused with kInstanceBusy. A running game holds none.

inline constexpr std::string_view kInstanceBusy =
    "Another task is changing this instance right now. Try again when it has finished.";

// Held while alive; moving it hands the hold on.
using InstanceOperation = paths::FileLock;

enum class InstanceHold { exclusive, shared };

// Error: kInstanceBusy when another operation (in this or another process) holds the instance in
// a conflicting mode.
lib::Result<InstanceOperation> begin_instance_operation(const lib::AppHandle& app, std::string_view instance_id,
                                                        InstanceHold hold = InstanceHold::exclusive);

// The same for an id that may name nothing: none, and no lock file made, when `known` answers
// false (no record and no folder), so unknown ids leave no files behind.
lib::Result<std::optional<InstanceOperation>> begin_known_instance_operation(const lib::AppHandle& app,
                                                                             std::string_view instance_id,
                                                                             InstanceHold hold,
                                                                             const std::function<bool()>& known);

// The lock file of an instance: a delete removes it while holding it.
std::filesystem::path instance_lock_file(const lib::AppHandle& app, std::string_view instance_id);

}  // namespace activity
