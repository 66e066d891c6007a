#pragma once
// Private to the net area: one request in flight on libcurl.
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "net/net.hpp"

namespace net {

void global_init();

// The DNS answers and TLS sessions every transfer shares.
CURLSH* shared_lookups();
// The connection pool of the sending thread (net/pool.hpp), else shared_lookups().
CURLSH* share_in_force();

struct Transfer {
    explicit Transfer(const Request& r);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Checks the address and sets up the handle; "builder error" for an address that cannot be used.
    lib::Status prepare();
    // The result once the loop is done with it.
    lib::Result<Response> outcome();

    bool overdue(std::chrono::steady_clock::time_point now) const;
    // True (and marked) when the caller no longer wants the answer.
    bool cancel_requested();
    std::string send_error(std::string_view detail) const;
    // The answer's head is a status 400-599 that the request does not read.
    bool refused() const;

    static size_t on_header(char* data, size_t size, size_t n, void* self);
    static size_t on_write(char* data, size_t size, size_t n, void* self);
    static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);

    const Request* req;
    std::function<bool()> cancel_check;  // the request's own, else the sending thread's scope
    CURL* easy = nullptr;
    curl_slist* slist = nullptr;
    curl_mime* mime = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string shown_url;
    Response resp;
    std::chrono::steady_clock::time_point start, last_data, last_upload;
    curl_off_t uploaded = 0;
    bool head_done = false;     // a response head (of any response) has arrived
    bool final_head = false;    // the head of the answer itself (not a followed redirect)
    bool intermediate = false;  // the current response is a redirect being followed
    bool cancelled = false;
    bool read_timed_out = false;
    bool done = false;
    bool abandoned = false;
    CURLcode code = CURLE_OK;
};

// Runs the transfers together until all are done, or until the first one succeeds when asked;
// the rest are then abandoned.
void run_transfers(std::span<Transfer* const> ts, bool stop_on_first_success);

// Keeps up to `parallel` transfers running on one loop: `next` gives the next prepared transfer
// (null when there is none), `finished` gets each one once it is done. Returns when `next` has
// nothing more and every transfer has finished.
void run_queue(const std::function<Transfer*()>& next, std::size_t parallel,
               const std::function<void(Transfer*)>& finished);

}  // namespace net
