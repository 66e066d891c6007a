#pragma once
// How the window runs the page's commands, so that none runs on (or holds up) the window's thread:
// synchronous commands one at a time in arrival order on one thread of the queue's own, the few
// that only signal at once, asynchronous ones as tasks of their own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "lib/dispatch.hpp"

namespace lib {

// Where a command of the index runs when the window calls it.
enum class Lane {
    Task,     // asynchronous: a task of its own on the runtime
    InOrder,  // synchronous: on the queue's thread, after every synchronous call that came before it
    AtOnce,   // only sets a mark (the cancels): on the caller's thread, so it also precedes what follows it
    OwnTask,  // signals, then may wait for what it signalled (stopping a game): a task of its own, at once
};
Lane lane_of(std::string_view name);

// True when an asynchronous call of `later` starts only after the earlier calls of the synchronous
// `earlier` have answered: the page sends `earlier` without waiting for it, and `later` relies on it.
bool runs_after(std::string_view later, std::string_view earlier);

class CommandQueue {
public:
    // `reg` outlives the queue. `before_each` (a test seam) runs on the queue's thread before each
    // in-order call.
    explicit CommandQueue(const Registry& reg, std::function<void(const std::string&)> before_each = {});
    // Calls not yet started are dropped unanswered; the running one and the queue's tasks are waited for.
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // As Registry::invoke, but only an AtOnce command runs before this returns.
    bool invoke(const AppHandle& app, std::string name, std::variant<Json, RawBody> args, Reply reply);

    // Waits until every call handed over so far has answered, asynchronous ones included, at most
    // `limit`; true when they have.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    struct Job {
        std::uint64_t seq;
        AppHandle app;
        std::string name;
        std::variant<Json, RawBody> args;
        Reply reply;
    };
    void run();
    // Runs `work` as a runtime task that the destructor waits for.
    void start_task(const AppHandle& app, std::function<void()> work);

    const Registry& reg_;
    std::function<void(const std::string&)> before_each_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::uint64_t queued_ = 0;  // the last in-order call handed over
    std::uint64_t done_ = 0;    // the last in-order call answered (they answer in order)
    std::map<std::string, std::uint64_t, std::less<>> last_of_;  // the last call of each name something runs after
    std::size_t tasks_ = 0;
    // Asynchronous calls not answered yet. Shared with their replies, which may come after the
    // queue is gone.
    struct Unanswered {
        std::mutex m;
        std::condition_variable cv;
        std::size_t n = 0;
    };
    std::shared_ptr<Unanswered> unanswered_ = std::make_shared<Unanswered>();
    // `reply`, counted in unanswered_ until it is called.
    Reply counted(Reply reply);
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace lib
