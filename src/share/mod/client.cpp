/*
 * Talks to the share service and the session server over HTTP and turns each answer into a value
 * or an error text that begins with "share:". Requests go through one send helper, whose Answer
 * tells apart no answer, a status with a broken body and a complete answer. Callers look at the
 * head first, then the status, then the body where they need it; get_challenge alone ignores the
 * status. Codes are checked before they enter a request path, and a fetched manifest is returned
 * only after its signature check.
 */
#include <fmt/format.h>

#include <set>

#include "lib/diag.hpp"
#include "lib/lasting.hpp"
#include "net/net.hpp"
#include "share/mod/mod.hpp"

namespace share::mod {

namespace {

// With `head` false nothing usable arrived. With `head` true and `failure` set, only the status in
// `resp` is filled in, because the body did not come through.
struct Answer {
    bool head = false;  // a status line arrived
    net::Response resp;
    std::optional<std::string> failure;  // transport or body failure
};

// One request on its own client; never redirected and never retried.
Answer send(const ClientOptions& client, net::Request req) {
    req.connect_timeout = client.connect_timeout;
    req.read_timeout = client.read_timeout;
    req.follow_redirects = false;
    // Every status of the share service has its meaning (404, 410, 429, the challenge, an error
    // object); each caller reads it.
    req.read_error_answers = true;
    Answer a;
    // Saves the status as soon as it arrives, so it can still be read when the body breaks off
    // later. The callback refers to the local answer, which lives until the request is done.
    req.on_head = [&a](const net::Response& r) {
        a.head = true;
        a.resp.status = r.status;
    };
    auto r = net::send_document(req);
    if (r) {
        a.head = true;
        a.resp = std::move(*r);
    } else {
        a.failure = r.error();
    }
    return a;
}

// Keys are sorted and white space is left out, so equal values give equal body bytes whatever
// order the caller lists them in.
net::Request json_request(std::string method, std::string url, const lib::Json& body) {
    net::Request req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.body = sorted_compact(body);
    req.headers.emplace_back("Content-Type", "application/json");
    return req;
}

bool ok_status(int s) { return s >= 200 && s <= 299; }

// 404, 410 and 429 have their own texts; any other status is "unreachable".
std::string status_error(int status) {
    switch (status) {
        case 404: return "share:not_found";
        case 410: return "share:removed";
        case 429: return "share:rate_limited";
        default: return "share:unreachable";
    }
}

// A refusal body: {"error": X} -> "share:X"; anything else -> unreachable.
std::string refusal(const net::Response& resp) {
    // Parsing without exceptions gives a discarded value for text that is not JSON. That value is
    // not an object, so it ends as unreachable.
    auto j = lib::Json::parse(resp.body, nullptr, false);
    if (j.is_object()) {
        auto e = j.find("error");
        if (e != j.end() && e->is_string()) return "share:" + e->get<std::string>();
    }
    return "share:unreachable";
}

// Holds the answer as it was read, before verify_signed_manifest has looked at it.
struct ResponseRecord {
    std::uint64_t sequence = 0;
    std::string publicKey, owner, manifest, signature;
};

// The fetch answer: exactly one object, each of the five keys once and of its type.
std::optional<ResponseRecord> read_response(std::string_view body) {
    static const lib::Lasting<std::set<std::string, std::less<>>> known(
        std::set<std::string, std::less<>>{"sequence", "publicKey", "owner", "manifest", "signature"});
    bool repeated = false;
    std::set<std::string, std::less<>> seen;
    // The parsed object holds one value per name, so a repeated key would go unnoticed afterwards;
    // it is caught here while parsing. Depth 1 means the keys of the outer object: an "owner"
    // inside a nested object does not count, and unknown keys may repeat.
    nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
        if (ev == nlohmann::json::parse_event_t::key && depth == 1 && v.is_string()) {
            auto k = v.get<std::string>();
            if (known->contains(k) && !seen.insert(k).second) repeated = true;
        }
        return true;
    };
    // The parser would skip a leading byte order mark by itself, so it has to be refused before
    // parsing.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // only white space may surround it
    nlohmann::json j;
    try {
        // The whole body must be one JSON value; text after it throws, and the catch below turns
        // that into an empty result.
        j = nlohmann::json::parse(body.begin(), body.end(), cb, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (repeated || !j.is_object()) return std::nullopt;
    ResponseRecord r;
    auto seq = j.find("sequence");
    // Only a whole number without a sign passes: 7 is taken, while -7, 7.0 and "7" are refused.
    if (seq == j.end() || !seq->is_number_unsigned()) return std::nullopt;
    r.sequence = seq->get<std::uint64_t>();
    for (auto [key, out] : {std::pair{"publicKey", &r.publicKey}, std::pair{"owner", &r.owner},
                            std::pair{"manifest", &r.manifest}, std::pair{"signature", &r.signature}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *out = it->get<std::string>();
    }
    return r;
}

// Codes go into request paths; only the canonical ten symbols ever do.
bool is_canonical(std::string_view code) {
    return code.size() == 10 && code.find_first_not_of(kShareAlphabet) == std::string_view::npos;
}

// The first `n` Unicode scalar values.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t count = 0, i = 0;
    for (; i < s.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character, so only the other bytes are counted
        // and the cut never falls inside a character. For "aéb" with n = 2, a and é are counted, b
        // stops the loop at i = 3, and the first three bytes are returned.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
    }
    return std::string(s.substr(0, i));
}

}  // namespace

// Writes the object out and reads it back into the sorting type, so nested objects are sorted too:
// {"b":1,"a":2} becomes {"a":2,"b":1}. Invalid UTF-8 is replaced instead of throwing.
std::string sorted_compact(const lib::Json& object) {
    // nlohmann::json keeps its keys in a sorted map: byte order of the names.
    nlohmann::json sorted =
        nlohmann::json::parse(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `held` is the sequence the caller already has; without it the request is unconditional.
lib::Result<FetchOutcome> fetch_share(const ClientOptions& client, std::string_view code,
                                      std::optional<std::uint64_t> held) {
    if (!is_canonical(code)) return lib::fail("share:bad_code");
    net::Request req;
    req.url = share_api_url("/shares/" + std::string(code));
    // Sent as a quoted entity tag, so a held 7 becomes "7" with the quotes included.
    if (held) req.headers.emplace_back("If-None-Match", fmt::format("\"{}\"", *held));
    auto a = send(client, std::move(req));
    if (!a.head) return lib::fail("share:unreachable");
    // Has to come before the status check, because 304 lies outside 200 to 299 and would end as
    // unreachable.
    if (a.resp.status == 304) return FetchOutcome{Unchanged{}};
    if (!ok_status(a.resp.status)) return lib::fail(status_error(a.resp.status));
    // The head came but the body broke off.
    if (a.failure) return lib::fail("share:invalid");
    auto rec = read_response(a.resp.body);
    if (!rec) return lib::fail("share:invalid");
    auto m = verify_signed_manifest(code, rec->publicKey, rec->manifest, rec->signature);
    if (!m) return lib::fail(m.error());
    // The sequence beside the manifest is not passed to the signature check, so it counts only if
    // it equals the one inside the verified manifest.
    if (m->sequence != rec->sequence) return lib::fail("share:invalid");
    return FetchOutcome{FetchedShare{std::move(*m), std::move(rec->publicKey), std::move(rec->owner)}};
}

lib::Status report_share(const ClientOptions& client, std::string_view code, std::string_view reason) {
    if (!is_canonical(code)) return lib::fail("share:bad_code");
    // The limit is 1000 characters, not bytes, and the cut keeps whole characters, so the JSON
    // text stays valid.
    lib::Json body = {{"reason", first_chars(reason, 1000)}};
    auto a = send(client, json_request("POST", share_api_url("/shares/" + std::string(code) + "/report"), body));
    if (!a.head) return lib::fail("share:unreachable");
    // The status alone decides; a body that broke off does not turn an accepted report into an
    // error.
    if (!ok_status(a.resp.status)) return lib::fail(status_error(a.resp.status));
    return {};
}

// Sends the timestamp and signature as given; making a matching pair is up to the caller.
lib::Status stop_share(const ClientOptions& client, std::string_view code, std::int64_t timestamp,
                       std::string_view signature_b64) {
    if (!is_canonical(code)) return lib::fail("share:bad_code");
    lib::Json body = {{"signature", std::string(signature_b64)}, {"timestamp", timestamp}};
    auto a = send(client, json_request("DELETE", share_api_url("/shares/" + std::string(code)), body));
    if (!a.head) return lib::fail("share:unreachable");
    // Already gone is what was asked for.
    if (ok_status(a.resp.status) || a.resp.status == 410) return {};
    return lib::fail(status_error(a.resp.status));
}

lib::Result<std::string> get_challenge(const ClientOptions& client) {
    net::Request req;
    req.method = "POST";
    req.url = share_api_url("/challenge");
    auto a = send(client, std::move(req));
    // Unlike in the calls that need only a status, a broken body is fatal here, since the
    // challenge is in it.
    if (!a.head || a.failure) return lib::fail("share:unreachable");
    // The status is not looked at: only a usable challenge counts.
    auto j = lib::Json::parse(a.resp.body, nullptr, false);
    if (!j.is_object()) return lib::fail("share:unreachable");
    auto c = j.find("challenge");
    if (c == j.end() || !c->is_string()) return lib::fail("share:unreachable");
    return c->get<std::string>();
}

lib::Status session_join(const ClientOptions& client, std::string_view access_token, std::string_view profile_id,
                         std::string_view server_id) {
    // The profile id is sent without its dashes: 12ab-34cd becomes 12ab34cd.
    std::string profile;
    for (char ch : profile_id)
        if (ch != '-') profile.push_back(ch);
    lib::Json body = {{"accessToken", std::string(access_token)},
                      {"selectedProfile", profile},
                      {"serverId", std::string(server_id)}};
    auto a = send(client, json_request("POST", session_server_url("/session/minecraft/join"), body));
    if (!a.head) return lib::fail("share:mojang_unreachable");
    if (ok_status(a.resp.status)) return {};
    // Stays empty when the body has no text under "error". A 403 with "Forbidden" gives
    // "share:mojang_refused:403 Forbidden"; without that text the message ends after the space.
    std::string error;
    auto j = lib::Json::parse(a.resp.body, nullptr, false);
    if (j.is_object())
        if (auto e = j.find("error"); e != j.end() && e->is_string()) error = e->get<std::string>();
    return lib::fail(fmt::format("share:mojang_refused:{} {}", a.resp.status, error));
}

lib::Result<std::string> create_share(const ClientOptions& client, std::string_view public_key_b64,
                                      std::string_view username, std::string_view challenge,
                                      std::string_view signature_b64) {
    lib::Json body = {{"challenge", std::string(challenge)},
                      {"publicKey", std::string(public_key_b64)},
                      {"signature", std::string(signature_b64)},
                      {"username", std::string(username)}};
    auto a = send(client, json_request("POST", share_api_url("/shares"), body));
    if (!a.head) return lib::fail("share:unreachable");
    if (!ok_status(a.resp.status)) return lib::fail(refusal(a.resp));
    if (a.failure) return lib::fail("share:unreachable");
    auto j = lib::Json::parse(a.resp.body, nullptr, false);
    if (!j.is_object()) return lib::fail("share:unreachable");
    auto c = j.find("code");
    // Later calls put this code into request paths, so one that is not canonical is refused here
    // as unreachable.
    if (c == j.end() || !c->is_string() || !is_canonical(c->get_ref<const std::string&>()))
        return lib::fail("share:unreachable");
    return c->get<std::string>();
}

lib::Status publish_version(const ClientOptions& client, std::string_view code, std::string_view manifest_text,
                            std::string_view signature_raw, const std::optional<std::string>& files_archive) {
    if (!is_canonical(code)) return lib::fail("share:bad_code");
    net::Request req;
    req.method = "PUT";
    req.url = share_api_url("/shares/" + std::string(code) + "/versions");
    req.multipart.push_back({"manifest", std::string(manifest_text), std::nullopt, std::nullopt});
    // A multipart field can carry raw bytes, so the signature goes in as it is, while the JSON
    // calls send theirs as text.
    req.multipart.push_back({"signature", std::string(signature_raw), std::nullopt, std::nullopt});
    // Without an archive the field is left out altogether; it is not sent empty.
    if (files_archive) req.multipart.push_back({"files", *files_archive, std::nullopt, std::nullopt});
    auto a = send(client, std::move(req));
    if (!a.head) return lib::fail("share:unreachable");
    if (!ok_status(a.resp.status)) return lib::fail(refusal(a.resp));
    return {};
}

// Fetches the archive of one sequence. The bytes are not compared with a manifest here, so the
// caller has to check them before use.
lib::Result<std::string> download_files(const ClientOptions& client, std::string_view code, std::uint64_t sequence) {
    if (!is_canonical(code)) return lib::fail("share:bad_code");
    net::Request req;
    req.url = share_api_url(fmt::format("/shares/{}/files/{}", code, sequence));
    auto a = send(client, std::move(req));
    if (!a.head) return lib::fail("share:unreachable");
    if (!ok_status(a.resp.status)) return lib::fail(status_error(a.resp.status));
    // A body that broke off is an error, so a shortened archive is not returned as a whole one.
    if (a.failure) return lib::fail("share:unreachable");
    return std::move(a.resp.body);
}

}  // namespace share::mod
