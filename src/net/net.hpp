#pragma once
// The HTTP client every network operation uses, the table of outside services, downloads, the
// online check and the `network:failed` event.
//
// Client settings (one way for every request): user agent "morvex-launcher", 10 s to connect,
// 30 s from the start to the response head, then 30 s per wait for body data, no limit on the
// whole transfer, certificate checks on, redirects followed. Each call builds its own transfer;
// DNS answers and TLS sessions are kept for the whole process; the files of one batch
// (net/files.hpp) share one pool of keep-alive connections (HTTP/2 over TLS where offered).
//
// Error texts follow what the front end recognises:
//   "error sending request for url (URL): DETAIL"   nothing answered (DETAIL holds "dns error: ...",
//                                                    "tcp connect error: ...", "operation timed out",
//                                                    "tls error: ...")
//   "HTTP status client error (404 Not Found) for url (URL)"   (`check_status`, 400-499)
//   "HTTP status server error (503 Service Unavailable) for url (URL)"   (500-599)
//   "error decoding response body[ for url (URL)]"   body broken, stalled or not the expected JSON
//   "error following redirect for url (URL)"         too many or unusable redirects
//   "builder error"                                  an address that cannot be parsed
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace net {

// ---- Outside services -------------------------------------------------------------------------

// One outside service: its name, the variable that overrides it, and its real public base address
// (no trailing "/").
struct Endpoint {
    std::string_view name;
    std::string_view env_var;      // "MORVEX_" + name + "_URL"
    std::string_view default_url;
};

// Every outside service the launcher talks to.
std::span<const Endpoint> endpoints();

// The base address in force for a service: the override variable when it is set and not empty
// (a trailing "/" removed), else the default. An unknown name is a build mistake and stops the
// program.
std::string base_url(std::string_view name);

// base_url(name) + path.
std::string url(std::string_view name, std::string_view path);

// One line per service: name, variable, default, value in force.
std::string endpoints_table_text();

// The launcher's own web service also carries the share service and the update manifest.
inline constexpr std::string_view kShareApiPath = "/api/share/v1";
inline constexpr std::string_view kUpdateManifestPath = "/updates/latest.json";

// ---- Requests ---------------------------------------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body. Without `filename` and `content_type` the part carries
// only its name.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

inline constexpr std::string_view kUserAgent = "morvex-launcher";

// Caps of what an answer may put into memory, by kind: documents (JSON, text) and files fetched
// whole (a mod, a modpack). A server that never stops sending cannot grow the process past them.
inline constexpr std::uint64_t kMaxDocumentBytes = 32ull << 20;
inline constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

struct Response {
    int status = 0;
    std::string reason;       // the server's own phrase, else the standard one
    Headers headers;          // of the final response; names in lower case
    std::string body;
    std::string url;          // the final address after redirects
    std::optional<std::uint64_t> content_length;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;                  // sent as is (set a content-type header yourself)
    std::vector<FormPart> multipart;   // when not empty: a multipart/form-data body instead
    std::string user_agent = std::string(kUserAgent);
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};    // to the head, then per body wait
    std::optional<std::chrono::milliseconds> total_timeout;  // none unless a caller asks
    bool follow_redirects = true;
    // When set, body data go here instead of into Response::body; answering false stops the
    // transfer and `send` fails with "cancelled".
    std::function<bool(std::string_view chunk)> on_body;
    // The most body bytes kept in Response::body; past it the answer fails with "error decoding
    // response body". Unset: kMaxDocumentBytes for a JSON or text answer, else kMaxFileBytes.
    std::optional<std::uint64_t> max_body;
    // Called once the response head has arrived, before any body data (status and headers set).
    std::function<void(const Response&)> on_head;
    // Asked while the request waits, with or without data; answering true stops it with
    // "cancelled". Unset: the CancelScope of the sending thread, if any.
    std::function<bool()> cancelled;
    // Off: a status 400-599 fails the request with the check_status text and its body reaches
    // neither Response::body nor on_body. On: for a caller that reads a service's refusals on
    // purpose (its error object, a 404 that means "none", a 429's wait); it then checks the status
    // itself.
    bool read_error_answers = false;
};

// Makes every request sent from this thread (and every download it starts) answer to `check`
// for the life of the object; scopes nest, the innermost wins. `wait` (optional) blocks until
// cancelled or the time is up and answers whether it was cancelled; without it waits poll.
class CancelScope {
public:
    explicit CancelScope(std::function<bool()> check,
                         std::function<bool(std::chrono::milliseconds)> wait = {});
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // The check in force on this thread (empty when none).
    static std::function<bool()> current();
    // True when the scope in force says so.
    static bool cancelled_now();
    // Waits up to `limit` for a cancel of the scope in force; true when cancelled.
    static bool wait(std::chrono::milliseconds limit);

private:
    std::function<bool()> check_;
    std::function<bool(std::chrono::milliseconds)> wait_;
    CancelScope* outer_;
};


// Sends one request and reads the whole answer. A status 400-599 fails with the check_status text
// unless the request reads error answers; any other status is a success here.
lib::Result<Response> send(const Request& req);

// GET with the default settings.
lib::Result<Response> get(std::string url);

// `send` and `get` for an answer that is read as a document (JSON): its body is held to
// kMaxDocumentBytes whatever content type the server gives it, unless max_body says otherwise.
lib::Result<Response> send_document(Request req);
lib::Result<Response> get_document(std::string url);

// Status 400-599 -> the "HTTP status ... error" text; anything else passes.
lib::Status check_status(const Response& resp);

// The body parsed as JSON: a status 400-599 is refused first with the check_status text (an error
// object is never read as an answer), then "error decoding response body for url (URL)" when it is
// not JSON (without the address when the response carries none).
lib::Result<lib::Json> json_body(const Response& resp);

// The body parsed as JSON whatever the status, for a caller that reads a service's error object
// on purpose.
lib::Result<lib::Json> error_json_body(const Response& resp);

// GET, refuse statuses 400-599, then parse the body as JSON.
lib::Result<lib::Json> get_json_checked(std::string url);

// The standard reason phrase of a status ("Not Found"), or "" for an unknown code.
std::string_view reason_phrase(int status);

// application/x-www-form-urlencoded: letters, digits and "*-._" unchanged, space as "+", every other
// byte as "%XX" (upper-case hex).
std::string form_encode(std::string_view text);
std::string form_body(std::span<const std::pair<std::string, std::string>> fields);

// One path segment of an address built from outside text (catalogue ids, slugs from jars): every
// byte but letters, digits and "-._~" as "%XX", and "." or ".." fully escaped, so the text can
// neither add a segment, a query or a fragment nor climb to another endpoint.
std::string path_segment(std::string_view text);

// `base` with "?k=v&..." appended (form-encoded); `base` unchanged when the list is empty.
std::string with_query(std::string base, std::span<const std::pair<std::string, std::string>> query);

// ---- Downloads --------------------------------------------------------------------------------

struct DownloadOptions {
    // Expected digests (lower- or upper-case hex); checked before the file gets its final name.
    std::optional<std::string> sha1;
    std::optional<std::string> sha256;
    std::optional<std::string> sha512;
    std::optional<std::uint64_t> size;  // expected byte count
    // Called after every piece with bytes so far and the total (the content length, else `size`,
    // else 0). Answering false stops the download with "cancelled".
    std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
    bool check_status = true;  // refuse 400-599 with the status text
    Headers headers;
    std::optional<std::chrono::milliseconds> read_timeout;  // tests shorten it
};

// Downloads `url` to a partial file of its own beside `dest` (creating parent folders), checks
// the size and digests on the written file, then renames it to `dest`. On any failure the partial
// file is removed and `dest` is untouched. Returns the number of bytes written. A digest that does
// not match fails with "Downloaded file is damaged: {file name} ({algorithm} mismatch)".
// Goes through the process-wide coordinator (net/files.hpp): a second caller for the same `dest`
// waits for the first transfer and shares its outcome.
lib::Result<std::uint64_t> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const DownloadOptions& opts = {});

// ---- Online check and failure event -----------------------------------------------------------

// Tells the front end that a fetch failed and cached or installed data are shown instead.
// Event "network:failed" with a null payload; a failed emission is ignored.
void emit_network_failed(const lib::AppHandle& app);

// The probe addresses of the online check, in order: the Modrinth API root, then the root of the
// launcher's own web service.
std::vector<std::string> online_probe_urls();

// HEADs every address concurrently, each within `limit`; true as soon as any response head arrives
// (any status, a refusal too: the host answered), false when all have failed.
bool probe_any(std::span<const std::string> urls, std::chrono::milliseconds limit);

// The online check: probe_any(online_probe_urls(), 5 s).
bool check_online();

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace net
