// Log upload: the text is redacted before anything leaves the machine, then posted as a form to
// the paste service, which answers {success, url | error}.
#include <cctype>

#include <fmt/format.h>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "lib/text.hpp"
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

// Where the value of "--accessToken=X" or "--session=X" starts in a word ("[--session=X" in a
// printed argument list too); none when the word holds no such flag with a value.
std::optional<std::size_t> joined_flag_value(std::string_view word) {
    for (std::string_view flag : {"--accessToken=", "--session="}) {
        auto at = word.find(flag);
        if (at == std::string_view::npos || at + flag.size() == word.size()) continue;
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(word[at - 1])) || word[at - 1] == '-')) continue;
        return at + flag.size();
    }
    return std::nullopt;
}

bool is_bearer(std::string_view word) { return lib::ascii_iequal(word, "bearer"); }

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
            // A value a stored token already replaced keeps what followed it.
            if (word.starts_with(kRedacted)) out.append(word);
            else out.append(kRedacted);
            after_flag = false;
        } else if (auto joined = joined_flag_value(word)) {
            out.append(word.substr(0, *joined));
            out.append(kRedacted);
        } else {
            out.append(word);
            after_flag = word == "--accessToken" || word == "--session" || is_bearer(word);
        }
        i = end;
    }
    return out;
}

// JSON members that carry a secret: "accessToken":"X" (also with spaces around the colon, and
// written inside another JSON string with escaped quotes) keeps its key and loses its value.
std::string redact_json_secrets(const std::string& text) {
    static constexpr std::string_view kKeys[] = {"accessToken", "refreshToken", "access_token", "refresh_token"};
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
        std::string_view rest(text.data() + at + 1, text.size() - at - 1);
        std::size_t key_len = 0;
        for (auto k : kKeys)
            if (rest.starts_with(k)) key_len = k.size();
        if (key_len == 0) continue;
        std::size_t p = at + 1 + key_len;
        bool escaped = p < text.size() && text[p] == '\\';
        if (escaped) ++p;
        if (p >= text.size() || text[p] != '"') continue;
        ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p >= text.size() || text[p] != ':') continue;
        ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (escaped) {
            if (p >= text.size() || text[p] != '\\') continue;
            ++p;
        }
        if (p >= text.size() || text[p] != '"') continue;
        std::size_t value = p + 1, q = value;
        // The value ends at its closing quote: unescaped, or the escaped one of a nested text.
        while (q < text.size() && text[q] != '"' && text[q] != '\\' && text[q] != '\n') ++q;
        if (escaped && q < text.size() && text[q] != '\\') continue;
        if (q == value || std::string_view(text).substr(value, kRedacted.size()) == kRedacted) continue;
        out.append(text, copied, value - copied);
        out.append(kRedacted);
        copied = q;
        at = q;
    }
    if (copied == 0) return text;
    out.append(text, copied);
    return out;
}

}  // namespace

std::string redact_text(std::string text, const std::vector<std::string>& tokens, const std::string& home) {
    for (const auto& t : tokens)
        if (t.size() >= kMinToken) replace_all(text, t, kRedacted);
    text = redact_flag_values(text);
    text = redact_json_secrets(text);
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
    if (lib::trim_white(content).empty()) return lib::fail("The log is empty.");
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
    req.read_error_answers = true;  // the service's error object says why it refused
    auto resp = net::send_document(req);
    if (!resp) return lib::fail(resp.error());
    auto reply = lib::parse_text(resp->body);
    std::optional<std::string> said;
    if (reply && reply->is_object())
        if (auto err = reply->find("error"); err != reply->end() && err->is_string() && !err->get<std::string>().empty())
            said = err->get<std::string>();
    // A refusal is one whatever its body claims: the status and the host first, then its reason.
    if (auto st = net::check_status(*resp); !st) return lib::fail(said ? st.error() + ": " + *said : st.error());
    if (!reply) return lib::fail(fmt::format("error decoding response body for url ({})", resp->url));
    if (reply->is_object()) {
        auto ok = reply->find("success");
        if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) {
            auto url = reply->find("url");
            if (url != reply->end() && url->is_string()) return LogUploadResult{url->get<std::string>()};
            return lib::fail("Upload failed: no link returned");
        }
        if (said) return lib::fail("Upload failed: " + *said);
    }
    return lib::fail("Upload failed");
}

}  // namespace logs
