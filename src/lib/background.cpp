#include "lib/background.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/lasting.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace lib {

namespace {

struct Count {
    std::mutex m;
    std::condition_variable cv;
    std::size_t running = 0;
};

Count& count() {
    static Lasting<Count> c;
    return *c;
}

// Until no background work runs, or for at most `limit`. True when none runs.
bool wait_for_background(std::chrono::milliseconds limit) {
    auto& c = count();
    std::unique_lock l(c.m);
    return c.cv.wait_for(l, limit, [&] { return c.running == 0; });
}

struct CleanEnd {
    std::mutex m;
    std::vector<std::function<void()>> fns;
};

CleanEnd& clean_end() {
    static Lasting<CleanEnd> c;
    return *c;
}

}  // namespace

BackgroundWork::BackgroundWork() {
    auto& c = count();
    std::lock_guard l(c.m);
    ++c.running;
}

BackgroundWork::~BackgroundWork() {
    auto& c = count();
    std::lock_guard l(c.m);
    if (--c.running == 0) c.cv.notify_all();
}

void run_in_background(std::move_only_function<void()> job) {
    // Counted before the thread exists, so an end of the process right after this call waits.
    auto work = std::make_unique<BackgroundWork>();
    std::thread([work = std::move(work), job = std::move(job)]() mutable {
        try {
            job();
        } catch (...) {
            // Background work reports its own failures; an escaped exception must not end the process.
        }
        job = nullptr;  // what the job holds goes before the count does
        work.reset();
    }).detach();
}

void at_clean_end(std::function<void()> fn) {
    auto& c = clean_end();
    std::lock_guard l(c.m);
    c.fns.push_back(std::move(fn));
}

void end_process(int code, bool check_leaks, std::chrono::milliseconds limit) {
    if (wait_for_background(limit)) {
        auto& c = clean_end();
        std::lock_guard l(c.m);
        for (auto& fn : c.fns) fn();
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check normally runs from an exit handler, which is skipped here.
    if (check_leaks) __lsan_do_leak_check();
#else
    (void)check_leaks;
#endif
    std::_Exit(code);
}

}  // namespace lib
