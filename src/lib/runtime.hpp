#pragma once
// The task runtime: workers for asynchronous commands and a separate blocking pool for long file
// work. Both pools grow on demand and let idle threads go, so a task that waits for blocking work
// never starves other tasks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "lib/result.hpp"

namespace lib {

class Pool {
public:
    explicit Pool(std::string name) : name_(std::move(name)) {}
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void post(std::function<void()> job);
    // Blocks until no job is queued or running (used by the command-line tool and tests).
    void wait_idle();

private:
    // Shared with the detached threads, so a pool may go away while they wind down.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::condition_variable idle_cv;
        std::deque<std::function<void()>> jobs;
        std::size_t threads = 0;
        std::size_t idle = 0;
        std::size_t running = 0;
        bool stop = false;
    };
    static void worker(std::shared_ptr<State> st);
    std::string name_;
    std::shared_ptr<State> st_ = std::make_shared<State>();
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, std::string>> : std::true_type {};

// The failure text of a blocking task that did not return normally.
std::string task_panic_text(std::uint64_t task, const std::exception_ptr& e);

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    Runtime() : workers_("worker"), blocking_("blocking") {}

    // An asynchronous task; nobody waits for it.
    void spawn(std::function<void()> job) { workers_.post(std::move(job)); }

    // Runs `job` after `delay` on a worker.
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> job);

    // Hands `work` to the blocking pool and waits for its one result. A result of the work that is
    // itself a Result passes through unchanged; a fault becomes "task N panicked with message ...".
    template <class F>
    auto run_blocking(F&& work) {
        using R = std::invoke_result_t<F>;
        using Out = std::conditional_t<is_result<R>::value, R,
                                       std::conditional_t<std::is_void_v<R>, Status, Result<R>>>;
        auto promise = std::make_shared<std::promise<Out>>();
        auto fut = promise->get_future();
        std::uint64_t id = ++next_task_;
        blocking_.post([promise, id, w = std::forward<F>(work)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    w();
                    promise->set_value(Out{});
                } else {
                    promise->set_value(Out(w()));
                }
            } catch (...) {
                promise->set_value(Out(std::unexpected(task_panic_text(id, std::current_exception()))));
            }
        });
        try {
            return fut.get();
        } catch (const std::future_error&) {
            // The pool dropped the task without running it.
            return Out(std::unexpected("task " + std::to_string(id) + " was cancelled"));
        }
    }

    // Fire-and-forget work on the blocking pool (watchers, clean-up).
    void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

    void wait_idle() {
        workers_.wait_idle();
        blocking_.wait_idle();
    }

private:
    Pool workers_;
    Pool blocking_;
    std::atomic<std::uint64_t> next_task_{0};
};

}  // namespace lib
