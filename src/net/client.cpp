// The HTTP client on libcurl. Every request runs in its own multi handle so that the launcher's
// own time rules (30 s to the head, then 30 s per body wait, no whole-transfer limit) can be
// enforced exactly, and several probes can race in one loop.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/diag.hpp"
#include "lib/text.hpp"
#include "net/net.hpp"
#include "net/transfer.hpp"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// The end also loses CR and LF, because libcurl hands over header lines with their line ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Only the codes that send the client to another address; 300 and 304 are final answers here.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// DNS answers and TLS sessions kept for the whole process. Connections are pooled per loop (a
// batch of files reuses warm connections; a lone request closes its own), so no idle socket is
// left holding a server open after the work is done.
CURLSH* shared_lookups() {
    // The static is initialised once even if several threads arrive together. The share is never
    // freed, since handles may use it until the process ends.
    static CURLSH* pool = [] {
        global_init();
        // One lock for each kind of shared data, so a DNS lookup does not wait for TLS sessions.
        // They are static because libcurl calls the lock functions as long as the share exists,
        // and a lambda without captures can still reach them.
        static std::mutex locks[CURL_LOCK_DATA_LAST];
        CURLSH* sh = curl_share_init();
        if (!sh) {
            lib::diag("[net]", "failed to build HTTP client");
            std::abort();
        }
        // curl_share_setopt takes variable arguments, so the plus sign is needed to turn the
        // lambda into a plain function pointer.
        curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void*) { locks[d].lock(); });
        curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void*) { locks[d].unlock(); });
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return sh;
    }();
    return pool;
}

void global_init() {
    static std::once_flag once;
    // libcurl must be initialised before its other functions are used, and call_once makes later
    // or simultaneous calls wait for the first and then do nothing.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            lib::diag("[net]", "failed to build HTTP client");
            std::abort();
        }
    });
}

// ---- Transfer -----------------------------------------------------------------------------------

size_t Transfer::on_header(char* data, size_t size, size_t n, void* self) {
    // libcurl calls this once for each complete header line, including the status line and the
    // empty line that ends the head. Returning anything but the full length would abort the
    // transfer.
    auto* t = static_cast<Transfer*>(self);
    // The data has no terminating zero, so the length must come from the arguments.
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new response begins (first answer, 1xx, or the target of a redirect).
        t->resp.headers.clear();
        // What the previous response left must go, or a redirect's headers and length would be
        // mixed into the final answer.
        t->resp.reason.clear();
        t->resp.content_length.reset();
        t->head_done = false;
        t->intermediate = false;
        auto rest = trim(line);
        // From "HTTP/1.1 404 Not Found" the part after the first space gives status 404 and reason
        // "Not Found". An HTTP/2 status line has no reason, so that stays empty and is filled in
        // when the head ends.
        auto sp = rest.find(' ');
        if (sp != std::string_view::npos) {
            rest.remove_prefix(sp + 1);
            int code = 0;
            std::size_t i = 0;
            while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) code = code * 10 + (rest[i++] - '0');
            t->resp.status = code;
            t->resp.reason = std::string(trim(rest.substr(i)));
        }
        return line.size();
    }
    if (trim(line).empty()) {
        // A 1xx answer ends with an empty line too, but the real head is still to come, so the
        // wait for it goes on.
        if (t->resp.status >= 200) {
            // A redirect is passed over only if libcurl will really follow it: following is on and
            // there is a Location. Otherwise the redirect itself is the answer the caller gets.
            t->intermediate = t->req->follow_redirects && is_redirect(t->resp.status) && t->resp.header("location");
            t->head_done = true;
            // From now on the time limit is counted from the last body data, so the clock has to
            // start with the head.
            t->last_data = Clock::now();
            if (!t->intermediate) {
                if (t->resp.reason.empty()) t->resp.reason = std::string(reason_phrase(t->resp.status));
                if (auto cl = t->resp.header("content-length")) {
                    try {
                        // stoull throws on a text that is no number or is too large; the length
                        // then simply stays unknown.
                        t->resp.content_length = std::stoull(*cl);
                    } catch (...) {
                    }
                }
                char* eff = nullptr;
                // After redirects this is the address that really answered, and it is the one that
                // later error messages name.
                if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t->resp.url = eff;
                // Called with status, headers and address filled in and before any body data, so
                // the caller can prepare for what follows.
                if (t->req->on_head) t->req->on_head(t->resp);
                t->final_head = true;
            }
        }
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->resp.headers.emplace_back(lib::ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return line.size();
}

namespace {
// A limit set in the request wins. Otherwise the content type decides: "application/problem+json;
// charset=utf-8" contains "+json" and gets the document limit, while a missing type gets the file
// limit.
std::uint64_t body_cap(const Request& req, const Response& resp) {
    if (req.max_body) return *req.max_body;
    auto type = lib::ascii_lower(resp.header("content-type").value_or(""));
    bool document = type.starts_with("text/") || type.starts_with("application/json") || type.find("+json") != std::string::npos;
    return document ? kMaxDocumentBytes : kMaxFileBytes;
}
}  // namespace

size_t Transfer::on_write(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t len = size * n;
    // Any arriving data counts as a sign of life, even a body that is thrown away below.
    t->last_data = Clock::now();
    // Skipped bodies still return the full length, because a smaller number tells libcurl to abort
    // with a write error.
    if (t->intermediate) return len;  // the body of a redirect is not the answer
    if (t->refused()) return len;      // a refusal nobody asked to read is not the answer either
    // With a body callback nothing is stored in the response and the size limit below does not
    // apply; the callback decides when to stop.
    if (t->req->on_body) {
        if (!t->req->on_body(std::string_view(data, len))) {
            t->cancelled = true;
            return 0;  // aborts the transfer with a write error
        }
        return len;
    }
    // A body of exactly the limit still fits. The test comes before the append, so memory never
    // grows past the limit.
    if (t->resp.body.size() + len > body_cap(*t->req, t->resp)) return 0;  // a write error: the body is unusable
    t->resp.body.append(data, len);
    return len;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    // An upload that is still moving is not a server that keeps us waiting.
    if (ulnow > t->uploaded) {
        t->uploaded = ulnow;
        t->last_upload = Clock::now();
    }
    // libcurl calls this also while nothing arrives, so a stalled server cannot hold up a stop.
    return t->cancel_requested() ? 1 : 0;
}

// Once cancelled it stays cancelled, and the check is not called again.
bool Transfer::cancel_requested() {
    if (!cancelled && cancel_check && cancel_check()) cancelled = true;
    return cancelled;
}

// The request's own check comes first, else the one of the scope open on this thread. It is
// fetched here because the scope is per thread and the transfer might be driven elsewhere. Only a
// pointer to the request is kept, so the request must outlive the transfer.
Transfer::Transfer(const Request& r) : req(&r), cancel_check(r.cancelled ? r.cancelled : CancelScope::current()) {}

// The easy handle goes first since it still refers to the header list and the multipart data.
Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (slist) curl_slist_free_all(slist);
    if (mime) curl_mime_free(mime);
}

// Must succeed before the transfer is given to a loop. The handle is set up with pointers to this
// object and to data in the request, so neither may move or change until the transfer is over.
lib::Status Transfer::prepare() {
    global_init();
    // Parse the address first: a bad one is the caller's input, never a transport failure.
    CURLU* u = curl_url();
    if (!u) return lib::fail("builder error");
    bool ok = curl_url_set(u, CURLUPART_URL, req->url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* full = nullptr;
    // Each step runs only if the ones before it succeeded. The two texts start as null, which
    // curl_free accepts, so the clean-up below fits each outcome.
    if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    if (ok) ok = std::string_view(scheme) == "http" || std::string_view(scheme) == "https";
    if (ok) ok = curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK;
    if (ok) shown_url = full;
    curl_free(scheme);
    curl_free(full);
    curl_url_cleanup(u);
    if (!ok) return lib::fail("builder error");

    easy = curl_easy_init();
    if (!easy) {
        lib::diag("[net]", "failed to build HTTP client");
        std::abort();
    }
    // libcurl writes here only when it has something to say, and outcome() tests the first byte to
    // see whether it did.
    errbuf[0] = 0;
    curl_easy_setopt(easy, CURLOPT_SHARE, share_in_force());
    // HTTP/2 where the server offers it over TLS; requests then share one connection.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Waits to see whether a connection being opened can carry several requests instead of opening
    // another one. This pays off only where HTTP/2 is possible, hence the https test.
    if (std::string_view(shown_url).starts_with("https://")) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, req->url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for timeouts, which would not work in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, req->user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req->connect_timeout.count()));
    // Without this option a transfer may last as long as data keeps coming; overdue() watches for
    // silence instead.
    if (req->total_timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req->total_timeout->count()));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, req->follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Only the web: a redirect must not turn into file:// or another protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Lets the loops get from a finished libcurl handle back to its Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    // The progress function is called only when this is switched off, and both cancelling and the
    // upload clock depend on it.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

    // The list copies each text, so the temporary may go at once. The list itself must live as
    // long as the handle and is freed in the destructor.
    for (const auto& [k, v] : req->headers) slist = curl_slist_append(slist, fmt::format("{}: {}", k, v).c_str());
    if (slist) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, slist);

    const std::string& m = req->method;
    // Multipart data takes precedence, and a plain body in the same request is then not sent.
    if (!req->multipart.empty()) {
        mime = curl_mime_init(easy);
        for (const auto& p : req->multipart) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            // The data is copied with an explicit size, so it may contain zero bytes.
            curl_mime_data(part, p.data.data(), p.data.size());
            if (p.filename) curl_mime_filename(part, p.filename->c_str());
            if (p.content_type) curl_mime_type(part, p.content_type->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        // Setting the form makes the request a POST; another method only replaces the verb.
        if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
        // HEAD needs this rather than a custom verb, or libcurl would wait for a body that never
        // comes.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // A POST sets these even for an empty body, which makes it a POST of length 0. Other
        // methods, such as DELETE, send a body only if there is one.
        if (m == "POST" || !req->body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->body.size()));
            // libcurl does not copy this data, so the request's body must stay where it is until
            // the transfer ends.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req->body.data());
        }
        if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    return {};
}

// Before the head is complete the wait counts from the start or the last upload progress,
// whichever is later; after it, from the last data. With a limit of 30 s, an upload that last
// moved at 50 s gives the server until 80 s to answer.
bool Transfer::overdue(Clock::time_point now) const {
    auto since = head_done ? last_data : std::max(start, last_upload);
    return now - since > req->read_timeout;
}

std::string Transfer::send_error(std::string_view detail) const {
    return fmt::format("error sending request for url ({}): {}", shown_url, detail);
}

// True once the final head shows a 4xx or 5xx status, unless the request asked to read such
// answers. on_write then drops the body, and outcome() reports the status as the error.
bool Transfer::refused() const {
    return final_head && !req->read_error_answers && resp.status >= 400 && resp.status <= 599;
}

// Turns the state left by the loop into a response or an error text. The order of the tests
// matters, because one transfer can meet several of them. The response is moved out, so this is
// meant to be called once.
lib::Result<Response> Transfer::outcome() {
    // Comes first because a cancelled transfer also carries a libcurl error, which would otherwise
    // be reported as a network fault.
    if (cancelled) return lib::fail("cancelled");
    // The status decides before the body: a refusal cut off midway is still the refusal.
    if (refused()) {
        if (resp.url.empty()) resp.url = shown_url;
        return lib::fail(check_status(resp).error());
    }
    // The buffer usually says more than the general text for the code, so it is preferred when
    // filled.
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    // A body that stops midway names the address, as a refusal does: the user hears which host.
    auto broken_body = [&] { return lib::fail(fmt::format("error decoding response body for url ({})", shown_url)); };
    // Set by the loops when overdue() stopped the transfer. If the head was already in, it counts
    // as a broken body, otherwise as a request without an answer.
    if (read_timed_out) {
        if (final_head) return broken_body();
        return lib::fail(send_error("operation timed out"));
    }
    if (code == CURLE_OK) {
        if (resp.url.empty()) resp.url = shown_url;
        return std::move(resp);
    }
    if (final_head) {
        // The answer had begun: whatever broke, its body is unusable.
        return broken_body();
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return lib::fail(send_error("dns error: " + detail));
        case CURLE_COULDNT_CONNECT:
            return lib::fail(send_error("tcp connect error: " + detail));
        // This is libcurl's own limit, for connecting or for the whole transfer, but it reads the
        // same to the user as a missed head.
        case CURLE_OPERATION_TIMEDOUT:
            return lib::fail(send_error("operation timed out"));
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return lib::fail(send_error("tls error: " + detail));
        case CURLE_TOO_MANY_REDIRECTS:
            return lib::fail(fmt::format("error following redirect for url ({})", shown_url));
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Only a redirect can get here; the first address was checked before sending.
            return lib::fail(fmt::format("error following redirect for url ({})", shown_url));
        case CURLE_URL_MALFORMAT:
            return lib::fail("builder error");
        default:
            return lib::fail(send_error(detail));
    }
}

// ---- The transfer loop ------------------------------------------------------------------------

void run_transfers(std::span<Transfer* const> ts, bool stop_on_first_success) {
    // Drives all given transfers until each is done, or until the first success if asked. The
    // transfers must have been prepared. The results stay in them, and the caller reads them
    // through outcome().
    CURLM* multi = curl_multi_init();
    if (!multi) {
        lib::diag("[net]", "failed to build HTTP client");
        std::abort();
    }
    int active = 0;
    for (Transfer* t : ts) {
        t->start = Clock::now();
        t->last_data = t->start;
        t->last_upload = t->start;
        curl_multi_add_handle(multi, t->easy);
        ++active;
    }
    auto finish = [&](Transfer* t, CURLcode c) {
        // A transfer may be finished once only, or `active` would drop too far and end the loop
        // while others still run.
        if (t->done) return;
        t->code = c;
        t->done = true;
        curl_multi_remove_handle(multi, t->easy);
        --active;
    };
    bool stop = false;
    while (active > 0 && !stop) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            if (!t) continue;
            // The result is read before finish() because the message is no longer valid once its
            // handle is removed.
            CURLcode c = msg->data.result;
            finish(t, c);
            // Success here means that the transfer completed. An answer with an error status
            // completes with CURLE_OK as well, since libcurl is not told to fail on it.
            if (c == CURLE_OK && stop_on_first_success) stop = true;
        }
        if (stop || active == 0) break;
        auto now = Clock::now();
        for (Transfer* t : ts) {
            if (t->done) continue;
            // Checked here in addition to the progress callback, so a stop takes effect at the
            // latest on the next round.
            if (t->cancel_requested()) {
                finish(t, CURLE_ABORTED_BY_CALLBACK);
            } else if (t->overdue(now)) {
                // Marks the end as this loop's own timeout, which outcome() tells apart from one
                // reported by libcurl.
                t->read_timed_out = true;
                finish(t, CURLE_OPERATION_TIMEDOUT);
            }
        }
        if (active == 0) break;
        // Wakes early on network activity. The 50 ms bound how late a cancel or an overdue
        // transfer is noticed.
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // Whatever is still running is abandoned.
    for (Transfer* t : ts) {
        // libcurl wants handles removed before the multi handle is cleaned up. `abandoned` marks
        // transfers that have no result of their own.
        if (!t->done) {
            curl_multi_remove_handle(multi, t->easy);
            t->done = true;
            t->abandoned = true;
        }
    }
    curl_multi_cleanup(multi);
}

// Runs transfers from a source with at most `parallel` at once. `next` hands out prepared
// transfers and null at the end, after which it is not asked again; `finished` gets each one back
// when it is done.
void run_queue(const std::function<Transfer*()>& next, std::size_t parallel,
               const std::function<void(Transfer*)>& finished) {
    CURLM* multi = curl_multi_init();
    if (!multi) {
        lib::diag("[net]", "failed to build HTTP client");
        std::abort();
    }
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(parallel));
    std::vector<Transfer*> running;
    bool more = true;
    // Connections are opened a few at a time: a burst of simultaneous connects overflows the
    // listen queue of small servers, and a dropped connect costs a second or more to retry.
    constexpr std::size_t kRamp = 4;
    // The limit grows by 4 each round: with `parallel` at 16 it goes 4, 8, 12, 16.
    std::size_t cap = std::min(parallel, kRamp);
    auto finish = [&](Transfer* t, CURLcode c) {
        t->code = c;
        t->done = true;
        curl_multi_remove_handle(multi, t->easy);
        // Taken out of the list before `finished` is called, and the loop does not touch the
        // transfer afterwards, so the callback may destroy it.
        running.erase(std::find(running.begin(), running.end(), t));
        finished(t);
    };
    for (;;) {
        while (more && running.size() < cap) {
            Transfer* t = next();
            if (!t) {
                more = false;
                break;
            }
            // The clocks start when the transfer does, so time spent waiting in the queue does not
            // count against it.
            t->start = t->last_data = t->last_upload = Clock::now();
            curl_multi_add_handle(multi, t->easy);
            running.push_back(t);
        }
        if (running.empty()) break;
        int still = 0;
        curl_multi_perform(multi, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            if (t && !t->done) finish(t, msg->data.result);
        }
        auto now = Clock::now();
        // Counts down because finish() erases the element at `i`. The ones before it keep their
        // places, so none is skipped.
        for (std::size_t i = running.size(); i-- > 0;) {
            Transfer* t = running[i];
            if (t->cancel_requested()) {
                finish(t, CURLE_ABORTED_BY_CALLBACK);
            } else if (t->overdue(now)) {
                t->read_timed_out = true;
                finish(t, CURLE_OPERATION_TIMEDOUT);
            }
        }
        // Goes back for more instead of leaving: the source may still have transfers, and the test
        // at the top ends the loop when it has none.
        if (running.empty()) continue;
        // With room for more, only a short wait before the next ones are started.
        bool room = more && running.size() < parallel;
        if (cap < parallel) cap = std::min(parallel, cap + kRamp);
        // While the limit is still rising or slots are free, a 1 ms wait lets new transfers start
        // soon; otherwise 50 ms are enough to notice cancels and timeouts.
        curl_multi_poll(multi, nullptr, 0, room ? 1 : 50, nullptr);
    }
    curl_multi_cleanup(multi);
}

// ---- Cancellation scope -----------------------------------------------------------------------

namespace {
// One per thread, so a scope opened on one thread does not affect requests made on another.
thread_local CancelScope* t_scope = nullptr;
}

// Scopes nest: the new one remembers the one it covers and the destructor brings that back. They
// must therefore end in reverse order and on the thread that opened them.
CancelScope::CancelScope(std::function<bool()> check, std::function<bool(std::chrono::milliseconds)> wait)
    : check_(std::move(check)), wait_(std::move(wait)), outer_(t_scope) {
    t_scope = this;
}

CancelScope::~CancelScope() { t_scope = outer_; }

// Returns a copy of the check, so a transfer can keep it. Without a scope it is an empty function,
// which callers must test before calling.
std::function<bool()> CancelScope::current() { return t_scope ? t_scope->check_ : std::function<bool()>(); }

bool CancelScope::cancelled_now() { return t_scope && t_scope->check_ && t_scope->check_(); }

// Sleeps up to `limit` and returns true if cancelled. A scope with its own wait function takes
// over entirely.
bool CancelScope::wait(std::chrono::milliseconds limit) {
    if (t_scope && t_scope->wait_) return t_scope->wait_(limit);
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (cancelled_now()) return true;
        // Naps of at most 10 ms keep the reaction to a cancel short, and the last nap is cut so
        // that the limit is not overrun.
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), end - Clock::now()));
    }
    return cancelled_now();
}

// ---- Public operations ------------------------------------------------------------------------

std::optional<std::string> Response::header(std::string_view name) const {
    // Only the wanted name is lowered here, because the stored names already are. If a header
    // occurs more than once, the first one is returned.
    auto want = lib::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == want) return v;
    return std::nullopt;
}

// Blocks until the transfer is over. The request lives in the caller for all that time, which the
// transfer's pointers need.
lib::Result<Response> send(const Request& req) {
    Transfer t(req);
    if (auto s = t.prepare(); !s) return lib::fail(s.error());
    Transfer* one[] = {&t};
    run_transfers(one, false);
    return t.outcome();
}

lib::Result<Response> get(std::string url) {
    Request r;
    r.url = std::move(url);
    return send(r);
}

lib::Status check_status(const Response& resp) {
    // Redirects that were not followed, and other codes below 400, pass as success.
    if (resp.status >= 400 && resp.status <= 599) {
        std::string_view kind = resp.status < 500 ? "HTTP status client error" : "HTTP status server error";
        // Gives for example "HTTP status client error (404 Not Found) for url (...)". With a code
        // of unknown name the space is left out too, as in "(499)".
        std::string reason = resp.reason.empty() ? std::string(reason_phrase(resp.status)) : resp.reason;
        return lib::fail(fmt::format("{} ({}{}{}) for url ({})", kind, resp.status, reason.empty() ? "" : " ", reason,
                                     resp.url));
    }
    return {};
}

// For answers where an error status is a failure: the status is judged before the body is parsed,
// so an error page is never taken for data.
lib::Result<lib::Json> json_body(const Response& resp) {
    if (auto s = check_status(resp); !s) return lib::fail(s.error());
    auto j = error_json_body(resp);
    // An answer that is no document (a web page, nothing) names its host, as a refusal does.
    if (!j && !resp.url.empty()) return lib::fail(fmt::format("error decoding response body for url ({})", resp.url));
    return j;
}

// Parses without looking at the status, for callers that want to read the document sent along with
// an error. The parser's exception ends here and becomes an ordinary error.
lib::Result<lib::Json> error_json_body(const Response& resp) {
    try {
        return lib::Json::parse(resp.body);
    } catch (const std::exception&) {
        return lib::fail("error decoding response body");
    }
}

lib::Result<Response> send_document(Request req) {
    // Sets the document limit whatever content type the server claims; a limit the caller chose is
    // kept. The request is taken by value so that this does not change the caller's copy.
    if (!req.max_body) req.max_body = kMaxDocumentBytes;
    return send(req);
}

lib::Result<Response> get_document(std::string url) {
    Request r;
    r.url = std::move(url);
    return send_document(std::move(r));
}

lib::Result<lib::Json> get_json_checked(std::string url) {
    auto r = get_document(std::move(url));
    if (!r) return lib::fail(r.error());
    return json_body(*r);
}

// Encodes text so that it stays a single part of a path: "a/b c" becomes "a%2Fb%20c". The texts
// "." and ".." would be read as path steps, so their dots are encoded too, which they are not in
// other texts.
std::string path_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const bool dots_only = text == "." || text == "..";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a byte above 127 would be negative as a signed char and give a
    // wrong index into the digits. The letter é, two bytes in UTF-8, becomes "%C3%A9".
    for (unsigned char c : text) {
        bool plain = !dots_only && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                    c == '-' || c == '.' || c == '_' || c == '~');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The encoding of web forms, which differs from path_segment: a space becomes a plus, "*" stays
// and "~" is encoded. A real plus becomes "%2B", so the two cannot be confused.
std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Keeps the order of the fields and allows repeated names. The pairs a, 1 and b, "x y" give
// "a=1&b=x+y".
std::string form_body(std::span<const std::pair<std::string, std::string>> fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += form_encode(k);
        out += '=';
        out += form_encode(v);
    }
    return out;
}

std::string with_query(std::string base, std::span<const std::pair<std::string, std::string>> query) {
    if (query.empty()) return base;
    // An address that already has a query is extended with "&" instead of getting a second
    // question mark.
    base += base.find('?') == std::string::npos ? '?' : '&';
    base += form_body(query);
    return base;
}

// Supplies the name when the server sent none, as with HTTP/2. Unknown codes give an empty text,
// which check_status handles.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace net
