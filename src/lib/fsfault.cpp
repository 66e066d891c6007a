#include "lib/fsfault.hpp"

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
