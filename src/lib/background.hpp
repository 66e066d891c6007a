#pragma once
// Work that outlives the call that started it: the end of a game's session, the record written
// after a launch, a refresh. The process ends through end_process, which gives such work a short
// while to finish and then ends without exit handlers or static destructors: those tear down what
// threads still running use (the TLS and hashing library's state, shared tables), and a write cut
// off there is what a kill leaves, which every writer already survives.
#include <chrono>
#include <functional>

namespace lib {

// Held while a piece of such work runs.
class BackgroundWork {
public:
    BackgroundWork();
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
};

// Runs `job` on a thread of its own, counted as background work.
void run_in_background(std::move_only_function<void()> job);

// Runs `fn` when the process ends through end_process with no background work left (a clean
// end); never when that work is cut off, nor on a kill.
void at_clean_end(std::function<void()> fn);

// Ends the process with `code` once background work is done or `limit` has passed. In the
// sanitizer build leaks are reported first, unless `check_leaks` is false: a tool whose libraries
// keep worker threads of their own (D-Bus) ends with them running, and what they hold reads as
// leaked.
[[noreturn]] void end_process(int code, bool check_leaks = true,
                              std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace lib
