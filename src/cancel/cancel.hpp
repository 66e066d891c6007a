#pragma once
#include "lib/dispatch.hpp"
// Cooperative cancellation: one process-wide set of cancelled task identifiers. A running
// operation holds a TaskCancelGuard for the identifiers it answers to and stops with exactly
// "cancelled" once one of them is marked.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace cancel {

// The error text of every cancelled operation; the front end compares it for equality.
inline constexpr const char* kCancelled = "cancelled";

class TaskCancelGuard {
public:
    TaskCancelGuard() = default;
    ~TaskCancelGuard();
    TaskCancelGuard(TaskCancelGuard&& other) noexcept;
    TaskCancelGuard& operator=(TaskCancelGuard&& other) noexcept;
    TaskCancelGuard(const TaskCancelGuard&) = delete;
    TaskCancelGuard& operator=(const TaskCancelGuard&) = delete;

    const std::vector<std::string>& ids() const { return ids_; }

private:
    friend TaskCancelGuard& track_cancellable_task(TaskCancelGuard&, std::string);
    friend void release_cancel_marks(TaskCancelGuard&);
    std::vector<std::string> ids_;
};

// Marks `task` as cancelled; an empty identifier is dropped.
void request_cancel(std::string task);

// Every task tracked now or later counts as cancelled (the program is quitting).
void cancel_all_tasks();
// True once cancel_all_tasks was called: what is cancelled without a guard (a launch) asks it.
bool all_cancelled();

// Clears any earlier mark of `task` and makes the guard answer to it.
TaskCancelGuard& track_cancellable_task(TaskCancelGuard& guard, std::string task);

// True when any identifier of the guard is marked; an empty guard is never cancelled.
bool is_cancelled(const TaskCancelGuard& guard);

// Blocks until is_cancelled(guard) is true, checking at once and then every 150 ms. Never returns
// for an empty guard unless `give_up` (checked at each poll) answers true; returns true when it
// returned because of a cancel. Race it against the work on another thread.
bool wait_until_cancelled(const TaskCancelGuard& guard, const std::function<bool()>& give_up = {});

// Removes the guard's identifiers from the set (what the destructor does); empties the guard.
void release_cancel_marks(TaskCancelGuard& guard);

// Poll period of wait_until_cancelled.
inline constexpr std::chrono::milliseconds kCancelPoll{150};

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace cancel
