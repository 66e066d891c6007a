/*
 * Finds out whether outside hosts answer by sending HEAD requests to several addresses and looking
 * for one transfer that ended without a curl error.
 */
#include <memory>
#include <vector>

#include "net/net.hpp"
#include "net/transfer.hpp"

namespace net {

void emit_network_failed(const lib::AppHandle& app) {
    (void)app.emit("network:failed", nullptr);
}

std::vector<std::string> online_probe_urls() {
    return {url("MODRINTH_API", "/"), url("WEB_SERVICE", "/")};
}

bool probe_any(std::span<const std::string> urls, std::chrono::milliseconds limit) {
    std::vector<Request> reqs;
    reqs.reserve(urls.size());
    for (const auto& u : urls) {
        Request r;
        r.method = "HEAD";
        r.url = u;
        // The limit covers connecting, redirects and the head; nothing else may cut in first.
        r.total_timeout = limit;
        r.connect_timeout = limit;
        // Kept above the total so that the total expires first: a limit of 5 s gives 6 s here.
        r.read_timeout = limit + std::chrono::seconds(1);
        reqs.push_back(std::move(r));
    }
    // `owned` holds the transfers while `ready` only borrows them; moving a unique_ptr leaves its
    // object in place, so the borrowed pointers stay good.
    std::vector<std::unique_ptr<Transfer>> owned;
    std::vector<Transfer*> ready;
    for (const auto& r : reqs) {
        auto t = std::make_unique<Transfer>(r);
        if (t->prepare()) ready.push_back(t.get());
        owned.push_back(std::move(t));
    }
    // Also the result for an empty address list.
    if (ready.empty()) return false;
    run_transfers(ready, true);
    for (Transfer* t : ready)
        if (t->done && !t->abandoned && t->code == CURLE_OK) return true;
    return false;
}

bool check_online() {
    auto urls = online_probe_urls();
    return probe_any(urls, std::chrono::seconds(5));
}

}  // namespace net
