#include "cancel/cancel.hpp"

#include <mutex>
#include <set>
#include <thread>
#include "lib/lasting.hpp"

namespace cancel {

namespace {
std::mutex g_m;
lib::Lasting<std::set<std::string>> g_cancelled_set;
std::set<std::string>& g_cancelled = *g_cancelled_set;
bool g_all = false;  // under g_m
}  // namespace

TaskCancelGuard::~TaskCancelGuard() { release_cancel_marks(*this); }

TaskCancelGuard::TaskCancelGuard(TaskCancelGuard&& other) noexcept : ids_(std::move(other.ids_)) { other.ids_.clear(); }

TaskCancelGuard& TaskCancelGuard::operator=(TaskCancelGuard&& other) noexcept {
    if (this != &other) {
        release_cancel_marks(*this);
        ids_ = std::move(other.ids_);
        other.ids_.clear();
    }
    return *this;
}

void request_cancel(std::string task) {
    if (task.empty()) return;
    std::lock_guard lock(g_m);
    g_cancelled.insert(std::move(task));
}

void cancel_all_tasks() {
    std::lock_guard lock(g_m);
    g_all = true;
}

bool all_cancelled() {
    std::lock_guard lock(g_m);
    return g_all;
}

TaskCancelGuard& track_cancellable_task(TaskCancelGuard& guard, std::string task) {
    {
        std::lock_guard lock(g_m);
        g_cancelled.erase(task);
    }
    guard.ids_.push_back(std::move(task));
    return guard;
}

bool is_cancelled(const TaskCancelGuard& guard) {
    if (guard.ids().empty()) return false;
    std::lock_guard lock(g_m);
    if (g_all) return true;
    for (const auto& id : guard.ids())
        if (g_cancelled.contains(id)) return true;
    return false;
}

bool wait_until_cancelled(const TaskCancelGuard& guard, const std::function<bool()>& give_up) {
    for (;;) {
        if (is_cancelled(guard)) return true;
        if (give_up && give_up()) return false;
        std::this_thread::sleep_for(kCancelPoll);
    }
}

void release_cancel_marks(TaskCancelGuard& guard) {
    if (guard.ids_.empty()) return;
    {
        std::lock_guard lock(g_m);
        for (const auto& id : guard.ids_) g_cancelled.erase(id);
    }
    guard.ids_.clear();
}

}  // namespace cancel
