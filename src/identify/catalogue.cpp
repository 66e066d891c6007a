// Catalogue requests of identification and linking: one send loop that waits out the catalogue's
// rate limit (HTTP 429), and the project and version-list lookups.
#include <thread>

#include "identify/identify.hpp"
#include "lib/diag.hpp"

namespace identify {

namespace {

// Waits run on the calling thread, so this count and kLongestWait together bound how long one
// request can hold it.
constexpr int kAttempts = 5;
constexpr int kDefaultWait = 5;
constexpr int kLongestWait = 60;

// Ids and slugs come from jar metadata: keep them to one path segment.
std::optional<std::string> path_segment(std::string_view s) {
    // A "." or ".." would climb or stay put in the address instead of naming a project, and an
    // empty id would turn "/project/" + id into a different path.
    if (s.empty() || s == "." || s == "..") return std::nullopt;
    return net::path_segment(s);
}

}  // namespace

// The function object is created on the first call and lives until the process ends. The reference
// is assignable, so a replacement takes effect for every later wait of the send loop.
std::function<void(std::chrono::seconds)>& rate_limit_sleep() {
    static std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    return sleep;
}

// Header names are compared exactly, in lower case, and the first match wins even if its value
// turns out to be unreadable.
int rate_limit_wait_seconds(const net::Response& resp) {
    std::optional<std::string> value;
    for (const auto& [k, v] : resp.headers)
        if (k == "x-ratelimit-reset") {
            value = v;
            break;
        }
    if (!value || value->empty()) return kDefaultWait;
    for (unsigned char c : *value)
        if ((c < 32 || c > 126) && c != '\t') return kDefaultWait;
    std::string_view digits = *value;
    // One leading plus is accepted: "+7" gives 7, while "+" alone leaves no digits and gives the
    // default.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return kDefaultWait;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultWait;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n never wraps. 18446744073709551615 still fits and is then
        // capped to 60; one more overflows and gives the default of 5 instead.
        if (n > (UINT64_MAX - d) / 10) return kDefaultWait;
        n = n * 10 + d;
    }
    // A zero still waits one second, so that the loop does not resend at once.
    if (n == 0) return 1;
    // The comparison is made in 64 bits and the narrowing happens only for values up to the cap,
    // so the cast to int cannot lose anything.
    return n > static_cast<std::uint64_t>(kLongestWait) ? kLongestWait : static_cast<int>(n);
}

lib::Result<net::Response> send_catalogue(const RequestRecipe& recipe) {
    // Result needs a value before the loop; the first attempt overwrites this text.
    lib::Result<net::Response> resp = lib::fail("no attempt");
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        net::Request req;  // a fresh request and transfer every attempt
        req.read_error_answers = true;  // a 429 is waited out, another 4xx means "no match"
        req.method = recipe.method;
        req.url = recipe.url;
        if (recipe.json_body) {
            req.body = lib::compact(*recipe.json_body);
            req.headers.emplace_back("content-type", "application/json");
        }
        resp = net::send_document(req);
        // Only a 429 is retried. A transport failure and every other status, 5xx included, go
        // straight back to the caller.
        if (!resp || resp->status != 429) return resp;
        auto wait = rate_limit_wait_seconds(*resp);
        lib::diag("[identify]", "catalogue rate limit, waiting {} s (attempt {})", wait, attempt);
        rate_limit_sleep()(std::chrono::seconds(wait));
    }
    // Reached only when every attempt was answered with 429, so the caller gets that last 429 as
    // an ordinary response.
    return resp;
}

std::optional<net::Response> send_with_rate_limit_wait(const RequestRecipe& recipe) {
    auto r = send_catalogue(recipe);
    // Transport failure, a 404 and a rate limit that outlasted the attempts all become nullopt; a
    // caller that must tell them apart needs send_catalogue.
    if (!r || r->status < 200 || r->status > 299) return std::nullopt;
    return std::move(*r);
}

std::string api_url(std::string_view path) { return net::url("MODRINTH_API", "/v2") + std::string(path); }

std::optional<lib::Json> fetch_project_for_identify(std::string_view id_or_slug) {
    auto seg = path_segment(id_or_slug);
    if (!seg) return std::nullopt;
    auto resp = send_with_rate_limit_wait({"GET", api_url("/project/" + *seg), std::nullopt});
    if (!resp) return std::nullopt;
    auto body = net::json_body(*resp);
    if (!body) return std::nullopt;
    return std::move(*body);
}

// An empty list can mean a project without versions, a rejected id, a failed request or a body
// that is not an array.
std::vector<lib::Json> fetch_project_versions_for_identify(std::string_view project_id) {
    std::vector<lib::Json> out;
    auto seg = path_segment(project_id);
    if (!seg) return out;
    auto resp = send_with_rate_limit_wait({"GET", api_url("/project/" + *seg + "/version"), std::nullopt});
    if (!resp) return out;
    auto body = net::json_body(*resp);
    if (!body || !body->is_array()) return out;
    // The parsed body is local to this call, so its elements can be moved out rather than copied.
    for (auto& v : *body) out.push_back(std::move(v));
    return out;
}

void emit_identify_progress(const lib::AppHandle& app, const std::string& instance_id, std::uint64_t done,
                            std::uint64_t total) {
    lib::Json payload = lib::Json::object();
    payload["instanceId"] = instance_id;
    payload["done"] = done;
    payload["total"] = total;
    (void)app.emit("identify:progress", payload);
}

}  // namespace identify
