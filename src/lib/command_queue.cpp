/*
 * Sends each command down a lane: signals are invoked at once or in their own task, ordered
 * commands run one by one on a worker thread, and the rest go straight to the registry. Ordered
 * jobs are numbered by queued_, and the worker publishes the last finished number in done_. A
 * command that kAfter ties to an ordered one waits for that number first. This state is guarded by
 * m_ and its changes are announced through cv_; unanswered replies have a counter and lock of
 * their own.
 */
#include "lib/command_queue.hpp"

#include <atomic>

#include <algorithm>

namespace lib {

namespace {

// The synchronous commands that only signal, and so never wait behind another.
constexpr std::pair<std::string_view, Lane> kSignals[] = {
    {"cmd_cancel_auth", Lane::AtOnce},
    {"cmd_cancel_duplicate", Lane::AtOnce},
    {"cmd_cancel_task", Lane::AtOnce},
    // waits up to seconds for the game to end after signalling it
    {"cmd_stop_instance", Lane::OwnTask},
};

// Binds only calls already queued: the later command waits for an earlier one that came before it,
// and does not wait for one that never came.
struct After {
    std::string_view later;
    std::string_view earlier;
};
constexpr After kAfter[] = {
    // the games that outlived a restart are known before a launch asks whether one runs
    {"cmd_launch_instance", "cmd_restore_running_state"},
    // the launch's presence (preparing, then playing) replaces the page's, never the other way
    // round; the player's name goes with any presence, so its order does not matter
    {"cmd_launch_instance", "cmd_discord_activity"},
    {"cmd_launch_instance", "cmd_discord_resume_playing"},
};

bool is_earlier_of_any(std::string_view name) {
    return std::ranges::any_of(kAfter, [&](const After& a) { return a.earlier == name; });
}

}  // namespace

Lane lane_of(std::string_view name) {
    const auto* info = find_command_info(name);
    if (!info || info->async) return Lane::Task;
    for (const auto& [n, lane] : kSignals)
        if (n == name) return lane;
    return Lane::InOrder;
}

bool runs_after(std::string_view later, std::string_view earlier) {
    return std::ranges::any_of(kAfter, [&](const After& a) { return a.later == later && a.earlier == earlier; });
}

CommandQueue::CommandQueue(const Registry& reg, std::function<void(const std::string&)> before_each)
    : reg_(reg), before_each_(std::move(before_each)) {
    // Started in the constructor's body, when every member that run uses has been initialised.
    thread_ = std::thread([this] { run(); });
}

CommandQueue::~CommandQueue() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_);
        stop_ = true;
        // Jobs not yet started are taken out here and destroyed without being run, after the lock
        // has been released.
        dropped.swap(jobs_);
    }
    cv_.notify_all();
    thread_.join();
    std::unique_lock lock(m_);
    // Tasks capture this and use its lock, so the object has to outlive the last of them.
    cv_.wait(lock, [&] { return tasks_ == 0; });
}

void CommandQueue::run() {
    std::unique_lock lock(m_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Released while the command runs, so that other threads can queue more meanwhile.
        lock.unlock();
        if (before_each_) before_each_(job.name);
        reg_.invoke(job.app, std::move(job.name), std::move(job.args), std::move(job.reply));
        lock.lock();
        done_ = job.seq;
        cv_.notify_all();
    }
}

void CommandQueue::start_task(const AppHandle& app, std::function<void()> work) {
    {
        std::lock_guard lock(m_);
        ++tasks_;
    }
    app.runtime().spawn([this, work = std::move(work)] {
        work();
        // The lock is held through the notification, so the destructor cannot finish its wait and
        // destroy cv_ while it is still in use here.
        std::lock_guard lock(m_);
        --tasks_;
        cv_.notify_all();
    });
}

bool CommandQueue::invoke(const AppHandle& app, std::string name, std::variant<Json, RawBody> args, Reply reply) {
    if (!reg_.has(name)) return false;
    switch (lane_of(name)) {
        case Lane::AtOnce:
            return reg_.invoke(app, std::move(name), std::move(args), std::move(reply));
        case Lane::InOrder: {
            std::lock_guard lock(m_);
            std::uint64_t seq = ++queued_;
            // Has to come before the next line, which moves the name away.
            if (is_earlier_of_any(name)) last_of_.insert_or_assign(name, seq);
            jobs_.push_back(Job{seq, app, std::move(name), std::move(args), std::move(reply)});
            cv_.notify_all();
            return true;
        }
        case Lane::OwnTask:
            start_task(app, [this, app, name = std::move(name), args = std::move(args),
                             reply = std::move(reply)]() mutable {
                reg_.invoke(app, std::move(name), std::move(args), std::move(reply));
            });
            return true;
        case Lane::Task:
            break;
    }
    // Its answer comes from a task of the runtime: the call is running until then.
    reply = counted(std::move(reply));
    std::uint64_t after = 0;
    {
        std::lock_guard lock(m_);
        // With done_ at 3 and earlier commands last queued as 3 and 5, the first is finished and
        // the call waits for 5. Waiting for the highest number is enough because the worker runs
        // jobs in order.
        for (const auto& [earlier, seq] : last_of_)
            if (seq > done_ && runs_after(name, earlier)) after = std::max(after, seq);
    }
    if (after == 0) return reg_.invoke(app, std::move(name), std::move(args), std::move(reply));
    start_task(app, [this, after, app, name = std::move(name), args = std::move(args),
                     reply = std::move(reply)]() mutable {
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return stop_ || done_ >= after; });
            // After a stop the worker takes no more jobs, so done_ might never reach the number.
            if (stop_) return;  // dropped with the calls it waited for
        }
        reg_.invoke(app, std::move(name), std::move(args), std::move(reply));
    });
    return true;
}

Reply CommandQueue::counted(Reply reply) {
    // Counted down once: when answered, or when the last copy of the reply goes unanswered.
    struct Tracker {
        // Shared, because a reply may be held longer than the queue lives.
        std::shared_ptr<Unanswered> u;
        std::atomic<bool> done{false};
        explicit Tracker(std::shared_ptr<Unanswered> of) : u(std::move(of)) {
            std::lock_guard lock(u->m);
            ++u->n;
        }
        void finish() {
            // Both the answer and the destructor come through here; only the first counts down.
            if (done.exchange(true)) return;
            {
                std::lock_guard lock(u->m);
                --u->n;
            }
            u->cv.notify_all();
        }
        ~Tracker() { finish(); }
    };
    auto tracker = std::make_shared<Tracker>(unanswered_);
    return [tracker = std::move(tracker), reply = std::move(reply)](bool ok, std::string text) {
        // The answer is delivered before the count drops, so wait_idle does not report idle ahead
        // of it.
        if (reply) reply(ok, std::move(text));
        tracker->finish();
    };
}

bool CommandQueue::wait_idle(std::chrono::milliseconds limit) {
    // One deadline serves both waits, so together they do not exceed the limit by waiting twice.
    auto until = std::chrono::steady_clock::now() + limit;
    {
        std::unique_lock lock(m_);
        if (!cv_.wait_until(lock, until, [&] { return done_ == queued_ && tasks_ == 0; })) return false;
    }
    std::unique_lock lock(unanswered_->m);
    return unanswered_->cv.wait_until(lock, until, [&] { return unanswered_->n == 0; });
}

}  // namespace lib
