#include "lib/runtime.hpp"

#include "lib/json.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace lib {

namespace {
constexpr auto kIdleLinger = std::chrono::seconds(10);

}  // namespace

std::string task_panic_text(std::uint64_t task, const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return fmt::format("task {} panicked with message {}", task, debug_quoted(ex.what()));
    } catch (const std::string& s) {
        return fmt::format("task {} panicked with message {}", task, debug_quoted(s));
    } catch (const char* s) {
        return fmt::format("task {} panicked with message {}", task, debug_quoted(s));
    } catch (...) {
        return fmt::format("task {} panicked", task);
    }
}

Pool::~Pool() {
    // Threads are not joined; they finish what they run and then leave.
    std::lock_guard lock(st_->m);
    st_->stop = true;
    st_->cv.notify_all();
}

void Pool::post(std::function<void()> job) {
    std::lock_guard lock(st_->m);
    st_->jobs.push_back(std::move(job));
    // Every queued job needs its own idle thread; one idle thread woken twice would serve only
    // one of them (and a job that never ends, like a watcher, would starve the other).
    if (st_->jobs.size() > st_->idle) {
        ++st_->threads;
        std::thread([st = st_] { worker(st); }).detach();
    } else {
        st_->cv.notify_one();
    }
}

void Pool::worker(std::shared_ptr<State> st) {
    std::unique_lock lock(st->m);
    for (;;) {
        if (st->jobs.empty()) {
            ++st->idle;
            bool got = st->cv.wait_for(lock, kIdleLinger, [&] { return st->stop || !st->jobs.empty(); });
            --st->idle;
            if (st->stop || !got) {
                --st->threads;
                return;
            }
        }
        auto job = std::move(st->jobs.front());
        st->jobs.pop_front();
        ++st->running;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job must not take its worker down; jobs report their own failures.
        }
        lock.lock();
        --st->running;
        if (st->running == 0 && st->jobs.empty()) st->idle_cv.notify_all();
    }
}

void Pool::wait_idle() {
    std::unique_lock lock(st_->m);
    st_->idle_cv.wait(lock, [&] { return st_->running == 0 && st_->jobs.empty(); });
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> job) {
    // A detached sleeper keeps the worker pool free while the timer runs.
    std::thread([self = shared_from_this(), delay, job = std::move(job)]() mutable {
        std::this_thread::sleep_for(delay);
        self->spawn(std::move(job));
    }).detach();
}

}  // namespace lib
