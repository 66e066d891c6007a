/*
 * Decides which configuration files of a game folder go into a share and looks for credentials in
 * their text. A path passes the folder and type rule first, then the size limit, and only then is
 * its content read, checked as text and scanned line by line. The findings and the publisher's
 * three path sets together settle whether the row is included and enforced. The scan is a
 * heuristic on key names and value shapes, so placeholders and numbers are filtered out to keep
 * false alarms down. Nothing is kept between calls.
 */
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "pack_rules/pack_rules.hpp"
#include "share/rules/rules.hpp"
#include "share/rules/text.hpp"
#include "lib/text.hpp"

namespace share::rules {

namespace {


bool is_word_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

bool is_token_part(std::string_view p, std::size_t min) {
    return p.size() >= min && std::all_of(p.begin(), p.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
           });
}

// A bot token: three dot-separated parts of at least 20, 6 and 25 bytes.
bool has_bot_token(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (!is_word_byte(line[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < line.size() && is_word_byte(line[j])) ++j;
        auto word = line.substr(i, j - i);
        // Moves past the whole word before the tests, so each `continue` below still makes
        // progress.
        i = j;
        auto d1 = word.find('.');
        if (d1 == std::string_view::npos) continue;
        auto d2 = word.find('.', d1 + 1);
        // Exactly two dots are required: "a.b" and "a.b.c.d" are both passed over, whatever the
        // length of their parts.
        if (d2 == std::string_view::npos || word.find('.', d2 + 1) != std::string_view::npos) continue;
        if (is_token_part(word.substr(0, d1), 20) && is_token_part(word.substr(d1 + 1, d2 - d1 - 1), 6) &&
            is_token_part(word.substr(d2 + 1), 25))
            return true;
    }
    return false;
}

// Letters and digits only, lower-cased by the full Unicode mapping.
std::string normalize_key(std::string_view key) {
    // Dropping separators lets one key word cover many spellings: "API-Key", "api_key" and "api
    // key" all become "apikey". A broken UTF-8 byte decodes to U+FFFD, which is neither letter nor
    // digit, and so disappears as well.
    icu::UnicodeString kept;
    std::size_t i = 0;
    while (i < key.size()) {
        char32_t c = text::next(key, i);
        if (u_isalnum(static_cast<UChar32>(c))) kept.append(static_cast<UChar32>(c));
    }
    kept.toLower(icu::Locale::getRoot());
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// What a floating-point reader accepts: [+-] then inf, infinity, nan, or digits with an optional
// fraction and exponent.
bool reads_as_float(std::string_view s) {
    // Expects lower-case input for the words, which `value_counts` provides. "1.5e-3", "5." and
    // ".5" are accepted; "1e", "." and "5 s" are not.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s == "inf" || s == "infinity" || s == "nan") return true;
    std::size_t i = 0, digits = 0;
    auto isd = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    while (isd(i)) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (isd(i)) ++i, ++digits;
    }
    // At least one digit is needed before or after the point, which rejects "", "+" and ".".
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!isd(i)) return false;
        while (isd(i)) ++i;
    }
    return i == s.size();
}

// Takes off any run of either quote mark at each end, without asking for a matching pair. The
// result is a view into the caller's text.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    return s;
}

// Tells whether a value looks like a real credential rather than an empty, numeric or sample one.
// The raw text `"hunter22",` loses its comma and then its quotes, leaving hunter22, which counts;
// "123456" reads as a number and `<your key>` holds a "<", so neither does.
bool value_counts(std::string_view raw) {
    auto v = text::trim(raw);
    while (!v.empty() && v.back() == ',') v.remove_suffix(1);
    // Trimmed again because removing the comma can uncover a blank, as in `"abc" ,`, which would
    // hide the closing quote.
    v = strip_quotes(text::trim(v));
    if (v.empty()) return false;
    auto low = lib::ascii_lower(v);
    // The length is in bytes, after quotes and commas are gone.
    if (low.size() < 6 || reads_as_float(low)) return false;
    for (std::string_view w : {"disabled", "changeme", "password", "default", "enabled"})
        if (low == w) return false;
    for (std::string_view p : {"your", "insert", "enter", "put_"})
        if (low.starts_with(p)) return false;
    if (low.find('<') != std::string::npos) return false;
    for (std::string_view w : {"example", "placeholder", "xxxx"})
        if (low.find(w) != std::string::npos) return false;
    return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) { return text::trim(s); }

std::string file_extension_lower(std::string_view path) {
    // Cut to the last part first, so that a full stop in a folder name, as in "config/a.b/readme",
    // is not taken for an extension.
    if (auto s = path.rfind('/'); s != std::string_view::npos) path = path.substr(s + 1);
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    return lib::ascii_lower(path.substr(dot + 1));
}

bool is_shareable_config(std::string_view path) {
    // Without a slash `find` gives npos and the whole path is compared; a bare "config" passes
    // here but has no extension and fails further down.
    auto first = path.substr(0, path.find('/'));
    if (first != "config" && first != "defaultconfigs" && first != "kubejs") return false;
    if (!pack_rules::is_safe_pack_path(path)) return false;
    auto ext = file_extension_lower(path);
    for (std::string_view e : {"ini", "cfg", "txt", "yml", "toml", "json", "conf", "yaml", "snbt", "json5", "jsonc",
                               "properties"})
        if (ext == e) return true;
    // Scripts are accepted in this one folder only; "config/x.js" is refused.
    return path.starts_with("kubejs/") && ext == "js";
}

std::vector<std::string> scan_config_secrets(std::string_view all) {
    // The rule looks for either Discord web domain directly followed by the webhook path.
    constexpr std::string_view webhooks[] = {"discord.com/api/webhooks/", "discordapp.com/api/webhooks/"};
    // Compared with the output of `normalize_key`, so a new entry must be lower-case letters and
    // digits without separators, or it can never match.
    constexpr std::string_view key_words[] = {"token",  "password",   "passwd",     "secret",
                                              "apikey", "privatekey", "webhookurl", "credential"};
    std::vector<std::string> found;
    std::size_t pos = 0;
    while (pos < all.size()) {
        auto nl = all.find('\n', pos);
        auto line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? all.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line.starts_with("//")) continue;
        // The two fixed shapes are tested before the key and value, and each ends the line's turn,
        // so a line adds at most one finding.
        if (std::any_of(std::begin(webhooks), std::end(webhooks),
                        [&](std::string_view w) { return line.find(w) != std::string_view::npos; })) {
            found.emplace_back("Discord webhook");
            continue;
        }
        if (has_bot_token(line)) {
            found.emplace_back("Discord token");
            continue;
        }
        // The earliest of the two separators splits the line. With `"db.password": "hunter22",`
        // the key normalizes to dbpassword, which contains "password", the value counts, and
        // db.password is reported: the key's name, never its value.
        auto sep = line.find_first_of("=:");
        if (sep == std::string_view::npos) continue;
        auto key = normalize_key(line.substr(0, sep));
        if (std::none_of(std::begin(key_words), std::end(key_words),
                         [&](std::string_view w) { return key.find(w) != std::string::npos; }))
            continue;
        if (!value_counts(line.substr(sep + 1))) continue;
        found.emplace_back(strip_quotes(text::trim(line.substr(0, sep))));
    }
    // `unique` drops only neighbouring duplicates, so the sort has to come first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

lib::Json draft_file_json(const DraftFile& f) {
    lib::Json o = lib::Json::object();
    o["path"] = f.path;
    o["size"] = f.size;
    o["script"] = f.script;
    // The key is always present: null for a file that is not blocked, otherwise the reason.
    o["blocked"] = f.blocked ? lib::Json(*f.blocked) : lib::Json(nullptr);
    o["secrets"] = f.secrets;
    o["included"] = f.included;
    o["enforced"] = f.enforced;
    return o;
}

namespace {
bool valid_utf8(std::string_view s) { return lib::is_valid_utf8(s); }
}  // namespace

DraftFile build_draft_file(const fs::path& game_dir, std::string_view path, const ConfigChoices& choices) {
    DraftFile f;
    f.path = std::string(path);
    // Going through `u8string` makes the path be read as UTF-8 instead of the platform's narrow
    // encoding.
    const auto full = game_dir / fs::path(std::u8string(path.begin(), path.end()));
    std::error_code ec;
    auto size = fs::file_size(full, ec);
    // A size that cannot be read is shown as 0 and does not block by itself; if the read below
    // fails too, the row is marked "binary".
    f.size = ec ? 0 : size;
    // The first reason wins, and a file of the wrong type or size is never opened.
    if (!is_shareable_config(path)) f.blocked = "type";
    else if (f.size > pack_rules::kShareFileLimit) f.blocked = "size";
    else {
        auto bytes = pack_rules::read_file_with_size_limit(full, pack_rules::kShareFileLimit);
        if (!bytes || bytes->find('\0') != std::string::npos || !valid_utf8(*bytes)) f.blocked = "binary";
        else f.secrets = scan_config_secrets(*bytes);
    }
    // Order matters: a block beats every choice, and an exclusion beats an allowed secret. A file
    // with findings stays out until its path is in `allowedSecrets`; one without findings is in by
    // default.
    if (f.blocked) f.included = false;
    else if (choices.excluded.contains(path)) f.included = false;
    else if (!f.secrets.empty()) f.included = choices.allowedSecrets.contains(path);
    else f.included = true;
    // A file that stays out is never enforced, even if the choices still list its path.
    f.enforced = f.included && choices.enforced.contains(path);
    f.script = path.size() >= 7 && path.starts_with("kubejs/") && file_extension_lower(path) == "js";
    return f;
}

}  // namespace share::rules
