// Log upload: the text is redacted before anything leaves the machine, then posted as a form to
// the paste service, which answers {success, url | error}.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "instance/fsutil.hpp"
#include "logs/logs.hpp"
#include "net/net.hpp"
#include "profiles/profiles.hpp"

namespace logs {

namespace {

constexpr std::size_t kMinToken = 9;
constexpr std::size_t kMinHome = 4;

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto at = text.find(what, pos);
        if (at == std::string::npos) break;
        out.append(text, pos, at - pos);
        out.append(with);
        pos = at + what.size();
    }
    if (pos == 0) return;
    out.append(text, pos);
    text = std::move(out);
}

// Separators between words: White_Space characters and ",".
bool is_separator(UChar32 c) { return c == ',' || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::string redact_flag_values(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    bool after_flag = false;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(b, i, n, c);
        if (c >= 0 && is_separator(c)) {
            out.append(text, start, i - start);
            continue;
        }
        // A word: up to the next separator.
        int32_t end = i;
        while (end < n) {
            int32_t next = end;
            UChar32 d;
            U8_NEXT(b, next, n, d);
            if (d >= 0 && is_separator(d)) break;
            end = next;
        }
        std::string_view word(text.data() + start, static_cast<std::size_t>(end - start));
        if (after_flag) {
            out.append(kRedacted);
            after_flag = false;
        } else {
            out.append(word);
            after_flag = word == "--accessToken" || word == "--session";
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string redact_text(std::string text, const std::vector<std::string>& tokens, const std::string& home) {
    for (const auto& t : tokens)
        if (t.size() >= kMinToken) replace_all(text, t, kRedacted);
    text = redact_flag_values(text);
    if (home.size() >= kMinHome) {
        replace_all(text, home, "~");
        std::string forward = home;
        std::replace(forward.begin(), forward.end(), '\\', '/');
        replace_all(text, forward, "~");
    }
    return text;
}

std::string redact_log_text(const lib::AppHandle& app, std::string text) {
    std::vector<std::string> tokens;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        for (const auto& [key, entry] : doc->authenticationDatabase) {
            tokens.push_back(entry.accessToken);
            tokens.push_back(entry.refreshToken);
        }
    }
    return redact_text(std::move(text), tokens, app.roots().home.string());
}

lib::Result<LogUploadResult> upload_log(const lib::AppHandle& app, const std::string& content) {
    if (instance::trim_white(content).empty()) return lib::fail("The log is empty.");
    std::string redacted = redact_log_text(app, content);
    net::Request req;
    req.method = "POST";
    req.url = net::url("PASTE_SERVICE", "/1/log");
    std::pair<std::string, std::string> field{"content", std::move(redacted)};
    req.body = net::form_body(std::span(&field, 1));
    req.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
    req.user_agent = std::string(kUploadUserAgent);
    req.read_timeout = std::chrono::seconds(60);
    req.total_timeout = std::chrono::seconds(60);
    auto resp = net::send(req);
    if (!resp) return lib::fail(resp.error());
    auto reply = lib::parse_text(resp->body);
    if (!reply) return lib::fail(reply.error());
    if (reply->is_object()) {
        auto ok = reply->find("success");
        if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) {
            auto url = reply->find("url");
            if (url != reply->end() && url->is_string()) return LogUploadResult{url->get<std::string>()};
            return lib::fail("Upload failed: no link returned");
        }
        auto err = reply->find("error");
        if (err != reply->end() && err->is_string()) return lib::fail(err->get<std::string>());
    }
    return lib::fail("Upload failed");
}

}  // namespace logs
