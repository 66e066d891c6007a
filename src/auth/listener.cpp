// The loopback listener that receives the browser's redirect after the Microsoft sign-in page.
// Bound to 127.0.0.1 only, on a port the system picks, answering one path. A request whose
// `state` is not this sign-in's is answered 400 and changes nothing, so a stray or forged request
// can neither complete nor end the sign-in.
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "auth/auth.hpp"
#include "lib/diag.hpp"

namespace auth {

namespace {
constexpr std::string_view kPath = "/callback";

constexpr std::string_view kDonePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Morvex</title></head>"
    "<body style=\"font-family:sans-serif;text-align:center;margin-top:4em\">"
    "<h2>Sign-in received</h2><p>You can close this window and return to Morvex.</p></body></html>";
constexpr std::string_view kErrorPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Morvex</title></head>"
    "<body style=\"font-family:sans-serif;text-align:center;margin-top:4em\">"
    "<h2>Sign-in failed</h2><p>You can close this window and try again in Morvex.</p></body></html>";

bool is_loopback(const std::string& addr) {
    return addr == "127.0.0.1" || addr.starts_with("127.") || addr == "::1" || addr == "::ffff:127.0.0.1";
}
}  // namespace

struct RedirectListener {
    std::string expected_state;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<std::string>> outcome;

    void finish(Result<std::string> r) {
        std::lock_guard lock(m);
        if (!outcome) outcome = std::move(r);
        cv.notify_all();
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        if (!is_loopback(req.remote_addr)) {
            res.status = 403;
            return;
        }
        if (!req.has_param("state") || req.get_param_value("state") != expected_state) {
            lib::diag("[auth]", "ignored a sign-in redirect that does not belong to this sign-in");
            res.status = 400;
            res.set_content(std::string(kErrorPage), "text/html; charset=utf-8");
            return;
        }
        if (req.has_param("error")) {
            // Only the code's own characters: the text comes from outside.
            std::string code = req.get_param_value("error").substr(0, 64);
            std::erase_if(code, [](char c) { return !((c >= 'a' && c <= 'z') || c == '_'); });
            lib::diag("[auth]", "sign-in page answered with error {}", code);
            res.set_content(std::string(kErrorPage), "text/html; charset=utf-8");
            finish(lib::fail("Microsoft returned an auth error"));
            return;
        }
        if (!req.has_param("code") || req.get_param_value("code").empty()) {
            res.status = 400;
            res.set_content(std::string(kErrorPage), "text/html; charset=utf-8");
            return;
        }
        res.set_content(std::string(kDonePage), "text/html; charset=utf-8");
        finish(req.get_param_value("code"));
    }
};

LoopbackListener::LoopbackListener(std::unique_ptr<RedirectListener> impl) : impl_(std::move(impl)) {}

LoopbackListener::~LoopbackListener() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open(std::string expected_state) {
    auto impl = std::make_unique<RedirectListener>();
    impl->expected_state = std::move(expected_state);
    impl->server.set_keep_alive_max_count(1);
    impl->server.set_payload_max_length(64 * 1024);
    impl->server.set_read_timeout(5, 0);
    auto* raw = impl.get();
    impl->server.Get(std::string(kPath), [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) return lib::fail("Could not start the local sign-in listener.");
    impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
    // A stop before the loop runs would be lost and leave the thread listening.
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

int LoopbackListener::port() const { return impl_->port; }

std::string LoopbackListener::redirect_uri() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(kPath);
}

Result<std::string> LoopbackListener::wait_for_code(const AuthCancelToken& cancel, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(impl_->m);
    for (;;) {
        if (impl_->outcome) return *impl_->outcome;
        if (cancel.is_cancelled()) return lib::fail("Cancelled");
        if (std::chrono::steady_clock::now() >= deadline) return lib::fail("Server closed without receiving auth code");
        impl_->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
}

}  // namespace auth
