#include "lib/fsfault.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <mutex>
#include <vector>

namespace lib::fsfault {

namespace {
struct Fault {
    Op op;
    std::string needle;
    int err;
    int times;
};
std::mutex m;
std::vector<Fault> faults;
}  // namespace

int detail::take(Op op, const std::filesystem::path& path) {
    std::lock_guard lock(m);
    const std::string& text = path.native();
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op || text.find(it->needle) == std::string::npos) continue;
        int err = it->err;
        if (it->times > 0 && --it->times == 0) faults.erase(it);
        if (faults.empty()) armed.store(false, std::memory_order_relaxed);
        return err;
    }
    return 0;
}

namespace {
std::mutex kill_m;
std::string kill_step;
long kill_left = 0;
std::atomic<bool> kill_armed{false};
std::once_flag kill_from_env;
}  // namespace

void kill_at(std::string step_name, long nth) {
    std::lock_guard lock(kill_m);
    kill_step = std::move(step_name);
    kill_left = std::max(1L, nth);
    kill_armed.store(!kill_step.empty(), std::memory_order_relaxed);
}

void step(std::string_view name) {
    std::call_once(kill_from_env, [] {
        const char* v = std::getenv("MORVEX_FAULT_KILL_AT");
        if (!v || !*v) return;
        std::string want(v);
        long nth = 1;
        if (auto hash = want.find('#'); hash != std::string::npos) {
            nth = std::atol(want.c_str() + hash + 1);
            want.resize(hash);
        }
        kill_at(std::move(want), nth);
    });
    if (!kill_armed.load(std::memory_order_relaxed)) [[likely]]
        return;
    std::lock_guard lock(kill_m);
    if (name != kill_step) return;
    if (--kill_left == 0) ::kill(::getpid(), SIGKILL);
}

void arm(Op op, std::string needle, int err, int times) {
    std::lock_guard lock(m);
    faults.push_back({op, std::move(needle), err, times == 0 ? 1 : times});
    detail::armed.store(true, std::memory_order_relaxed);
}

void disarm_all() {
    std::lock_guard lock(m);
    faults.clear();
    detail::armed.store(false, std::memory_order_relaxed);
}

}  // namespace lib::fsfault
