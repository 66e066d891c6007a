// Per-operation connection pools (see pool.hpp).
#include "net/pool.hpp"

#include <cstdlib>
#include <mutex>

#include "lib/diag.hpp"
#include "net/transfer.hpp"

namespace net {

// One mutex per kind of shared data: the lock callbacks use curl's data number directly as the
// index.
struct ConnectionPool::Impl {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {
thread_local ConnectionPool* t_pool = nullptr;
}

ConnectionPool::ConnectionPool() : impl_(std::make_unique<Impl>()) {
    global_init();
    CURLSH* sh = curl_share_init();
    if (!sh) {
        lib::diag("[net]", "failed to build HTTP client");
        std::abort();
    }
    curl_share_setopt(sh, CURLSHOPT_USERDATA, impl_.get());
    // The access mode is ignored, so even shared reads take the mutex exclusively.
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* p) {
        static_cast<Impl*>(p)->locks[d].lock();
    });
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* p) { static_cast<Impl*>(p)->locks[d].unlock(); });
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    impl_->share = sh;
}

// Runs before impl_ is freed, so the callbacks still find their mutexes. Curl refuses to clean up
// a share that handles still use, so transfers must end first.
ConnectionPool::~ConnectionPool() { curl_share_cleanup(impl_->share); }

// Remembers the pool it replaces, so uses nest per thread and must end in reverse order, on the
// thread that began them.
ConnectionPool::Use::Use(ConnectionPool& pool) : outer_(t_pool) { t_pool = &pool; }
ConnectionPool::Use::~Use() { t_pool = outer_; }

ConnectionPool* ConnectionPool::current() { return t_pool; }

CURLSH* share_in_force() {
    if (auto* p = ConnectionPool::current()) return p->impl().share;
    return shared_lookups();
}

}  // namespace net
