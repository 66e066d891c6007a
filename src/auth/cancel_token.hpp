#pragma once
// The shared flag that makes a waiting sign-in give up. False at start-up; `cmd_cancel_auth` sets
// it, a sign-in clears it when it begins and its redirect listener checks it between polls.
#include <atomic>

namespace auth {

class AuthCancelToken {
public:
    void cancel() { flag_.store(true); }
    void clear() { flag_.store(false); }
    bool is_cancelled() const { return flag_.load(); }

private:
    std::atomic<bool> flag_{false};
};

}  // namespace auth
