/*
 * Checks, parses and reads JSON so that each failure carries a message and, where the text is at
 * hand, a line and column. Text first passes a hand-written syntax check that words its own
 * errors, and only then reaches the library parser. Typed readers then work on the parsed values
 * and, on failure, note the offending node in thread-local state while a FailSpot is alive. With
 * that node, with_position walks the text again to find where the value lies and adds the
 * position. The noted node is a bare pointer, so the parsed tree must outlive its use.
 */
#include "lib/json.hpp"
#include "lib/lasting.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace lib {

namespace {

// A float as the front end's messages show it: shortest round-trip digits, never an exponent,
// and a ".0" for whole numbers so that 5.0 never reads like the integer 5.
std::string float_text(double d) {
    // Only values built in code can get here, since JSON text has no form for them. NaN is the one
    // value unequal to itself.
    if (!std::isfinite(d)) return d != d ? "NaN" : d > 0 ? "inf" : "-inf";
    // Fixed notation can run long: 5e-324 takes 326 characters, which still fits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : fmt::format("{}", d);
    // Whole numbers come out of to_chars without a point: 5.0 gives "5", which becomes "5.0" here.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

bool printable(std::uint32_t cp) { return !(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)); }

}  // namespace

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (!printable(c)) out += fmt::format("\\u{{{:x}}}", c);
            else out += static_cast<char>(c);
        }
    }
    // C1 controls (U+0080..U+009F, two bytes C2 80..C2 9F) are escaped too.
    std::string fixed;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
            fixed += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(out[i + 1]));
            ++i;
        } else {
            fixed += out[i];
        }
    }
    return fixed + "\"";
}

namespace {

// Line (from 1) and column of the byte offset `pos`: the column counts the bytes before `pos`
// on its line, which is the 1-based column of the last character read.
std::pair<std::size_t, std::size_t> line_col(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < pos; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return {line, pos - line_start};
}

std::string at(std::string_view text, std::size_t pos, std::string_view message) {
    auto [line, col] = line_col(text, pos);
    return fmt::format("{} at line {} column {}", message, line, col);
}

// ---- syntax check with the reader's messages and positions ----

constexpr int kDepthLimit = 128;

struct SyntaxError {
    std::string message;
    std::size_t pos;  // bytes read when the error was found
};

// A recursive-descent check that builds no values. Each method returns false only after err_ is
// set, and callers pass the false straight up, so the first error found is the one reported. The
// offset i_ never goes back.
class Checker {
public:
    explicit Checker(std::string_view t) : t_(t) {}

    std::optional<SyntaxError> run() {
        if (!value()) return err_;
        ws();
        // One value may be followed by whitespace only. The comma expression records the error and
        // then returns it.
        if (i_ < t_.size()) return peek_error("trailing characters"), err_;
        return std::nullopt;
    }

private:
    bool eof() const { return i_ >= t_.size(); }
    char peek() const { return t_[i_]; }
    void ws() {
        while (!eof() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++i_;
    }
    // An error at the character not yet read (its column), or at the end.
    bool peek_error(std::string_view m) {
        // One past the unread character, so that its own column comes out: in "[1 2]" the 2 is at
        // offset 3 and is reported at column 4. At the end of the text the offset is capped to the
        // length.
        err_ = SyntaxError{std::string(m), std::min(t_.size(), i_ + 1)};
        return false;
    }
    // An error after the characters read so far.
    bool error(std::string_view m) {
        err_ = SyntaxError{std::string(m), i_};
        return false;
    }

    bool value() {
        ws();
        if (eof()) return peek_error("EOF while parsing a value");
        switch (peek()) {
        case 'n': return ident("null");
        case 't': return ident("true");
        case 'f': return ident("false");
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            return number();
        case '"': return string(nullptr);
        case '[': return list();
        case '{': return object();
        default: return peek_error("expected value");
        }
    }

    bool ident(std::string_view word) {
        // value() has already matched the first letter, so only the rest is compared. A wrong
        // letter counts as read: "nulx" fails at column 4.
        ++i_;
        for (char expected : word.substr(1)) {
            if (eof()) return error("EOF while parsing a value");
            if (t_[i_++] != expected) return error("expected ident");
        }
        return true;
    }

    bool digits_at_least_one() {
        if (eof()) return peek_error("EOF while parsing a value");
        if (peek() < '0' || peek() > '9') return peek_error("invalid number");
        while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
        return true;
    }

    bool number() {
        std::size_t start = i_;
        bool is_float = false;
        if (peek() == '-') ++i_;
        if (eof()) return error("invalid number");
        char c = t_[i_++];
        if (c == '0') {
            // A leading zero must stand alone: "01" fails here, while "0", "0.5" and "0e1" go on.
            if (!eof() && peek() >= '0' && peek() <= '9') return peek_error("invalid number");
        } else if (c >= '1' && c <= '9') {
            while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
        } else {
            return error("invalid number");
        }
        if (!eof() && peek() == '.') {
            ++i_;
            is_float = true;
            if (!digits_at_least_one()) return false;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            is_float = true;
            if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
            if (eof()) return error("EOF while parsing a value");
            // The wrong character is stepped over first, so the error falls on its column, as
            // peek_error would place it.
            if (peek() < '0' || peek() > '9') return ++i_, error("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
        }
        // A plain integer of up to 18 characters cannot overflow a double, so the conversion is
        // skipped for it. Longer numbers and those with a fraction or exponent are tried, and
        // 1e400 is refused because it turns into infinity.
        if (is_float || i_ - start > 18) {
            // strtod needs a terminated string, which a view into the text does not give.
            std::string token(t_.substr(start, i_ - start));
            double d = std::strtod(token.c_str(), nullptr);
            if (std::isinf(d)) return error("number out of range");
        }
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads \uXXXX after the backslash and 'u'; returns the value or -1 after setting the error.
    long hex4() {
        // i_ never passes the end, so the subtraction cannot wrap. Too few characters count as an
        // unfinished string, reported at the very end of the text.
        if (t_.size() - i_ < 4) {
            i_ = t_.size();
            error("EOF while parsing a string");
            return -1;
        }
        long v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex(t_[i_++]);
            if (h < 0) {
                error("invalid escape");
                return -1;
            }
            // Each digit shifts the value by four bits: 00e9 runs through 0, 0, 14 and 233.
            v = v * 16 + h;
        }
        return v;
    }

    bool valid_utf8(std::string_view s) {
        std::size_t k = 0;
        while (k < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[k]);
            // The high bits of the first byte give the sequence length; 0 marks a byte that cannot
            // start one, such as a stray continuation byte.
            std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (n == 0 || k + n > s.size()) return false;
            std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t m = 1; m < n; ++m) {
                unsigned char d = static_cast<unsigned char>(s[k + m]);
                if ((d & 0xC0) != 0x80) return false;
                // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
                cp = (cp << 6) | (d & 0x3F);
            }
            static constexpr std::uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
            // The table is indexed by length and refuses forms longer than needed: C0 80 decodes
            // to 0, below the 0x80 that two bytes must reach. Surrogates and values past 0x10FFFF
            // are refused as well.
            if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            k += n;
        }
        return true;
    }

    // A string; its raw bytes (escapes undone) go to `out` when given.
    bool string(std::string* out) {
        ++i_;  // opening quote
        std::size_t start = i_;
        bool escaped = false;
        for (;;) {
            if (eof()) return error("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                break;
            }
            if (c < 0x20) return ++i_, error("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                ++i_;
                continue;
            }
            escaped = true;
            ++i_;
            if (eof()) return error("EOF while parsing a string");
            char e = t_[i_++];
            switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                long v = hex4();
                if (v < 0) return false;
                // An escape from DC00 to DFFF is only valid as the second half of a pair, and the
                // pair is read whole below, so meeting one here is an error.
                if (v >= 0xDC00 && v <= 0xDFFF) return error("lone leading surrogate in hex escape");
                if (v >= 0xD800 && v <= 0xDBFF) {
                    if (t_.size() - i_ < 2 || t_[i_] != '\\' || t_[i_ + 1] != 'u')
                        return error("lone leading surrogate in hex escape");
                    // Steps over the second backslash and u, as hex4 expects to start at the
                    // digits. D83D followed by DE00 is a complete pair.
                    i_ += 2;
                    long lo = hex4();
                    if (lo < 0) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
                }
                break;
            }
            default: return error("invalid escape");
            }
        }
        // i_ is already past the closing quote, so the raw text ends one byte earlier. UTF-8 is
        // checked on the whole string at once, which puts that error after the closing quote.
        std::string_view raw = t_.substr(start, i_ - 1 - start);
        if (!valid_utf8(raw)) return error("invalid unicode code point");
        // Only object keys ask for their text; string values are checked and dropped.
        if (out) {
            if (!escaped) {
                *out = std::string(raw);
            } else {
                // Keys with escapes are rare; let the full parser undo them.
                try {
                    *out = Json::parse(t_.substr(start - 1, i_ - start + 1)).get<std::string>();
                } catch (...) {
                    *out = std::string(raw);
                }
            }
        }
        return true;
    }

    bool enter() {
        // Bounds the recursion and so the stack used: 127 nested lists and objects pass, and the
        // 128th is refused. The count is lowered only on a clean close, which is enough because an
        // error ends the check.
        if (++depth_ >= kDepthLimit) return peek_error("recursion limit exceeded");
        ++i_;
        return true;
    }

    bool list() {
        if (!enter()) return false;
        bool first = true;
        for (;;) {
            ws();
            if (eof()) return peek_error("EOF while parsing a list");
            if (peek() == ']') break;
            // From the second element on, a comma must come first, and a closing bracket right
            // after it is an error: "[1,]" fails at column 4.
            if (!first) {
                if (peek() != ',') return peek_error("expected `,` or `]`");
                ++i_;
                ws();
                if (eof()) return peek_error("EOF while parsing a value");
                if (peek() == ']') return peek_error("trailing comma");
            }
            first = false;
            if (!value()) return false;
        }
        ++i_;
        --depth_;
        return true;
    }

    bool object() {
        if (!enter()) return false;
        std::set<std::string> keys;
        bool first = true;
        for (;;) {
            ws();
            if (eof()) return peek_error("EOF while parsing an object");
            if (peek() == '}') break;
            if (!first) {
                if (peek() != ',') return peek_error("expected `,` or `}`");
                ++i_;
                ws();
                if (eof()) return peek_error("EOF while parsing a value");
                if (peek() == '}') return peek_error("trailing comma");
            }
            first = false;
            if (peek() != '"') return peek_error("key must be a string");
            std::string key;
            if (!string(&key)) return false;
            // The library parser alone would let a repeated key through, so it has to be caught
            // here. The error lies just after the second key's closing quote.
            if (!keys.insert(key).second) return error(fmt::format("duplicate field `{}`", key));
            ws();
            if (eof()) return peek_error("EOF while parsing an object");
            if (peek() != ':') return peek_error("expected `:`");
            ++i_;
            if (!value()) return false;
        }
        ++i_;
        --depth_;
        return true;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    int depth_ = 0;
    SyntaxError err_;
};

// ---- where a parsed value lies in its text ----

struct Span {
    std::size_t begin = 0, end = 0;  // the value's first byte and one past its last
    bool found = false;
};

// Walks valid JSON text and its parsed value side by side until `target` is met.
class Locator {
public:
    // The target is recognised by address, so it must be a node inside the very tree given to
    // find(); an equal copy is never met.
    Locator(std::string_view t, const Json* target) : t_(t), target_(target) {}

    std::optional<Span> find(const Json& root) {
        walk(root);
        if (!span_.found) return std::nullopt;
        return span_;
    }

private:
    void ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    }
    void skip_string() {
        // Steps over the opening quote, then takes a backslash together with the character after
        // it, so an escaped quote does not end the string.
        ++i_;
        while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
        ++i_;
    }
    void skip_scalar() {
        if (t_[i_] == '"') return skip_string();
        while (i_ < t_.size() && std::string_view(",]} \n\t\r").find(t_[i_]) == std::string_view::npos) ++i_;
    }

    // Returns true once the target was found (stop walking).
    bool walk(const Json& v) {
        // Nothing in the text is checked, so it must already have passed the parser. Members are
        // matched to the text by position alone, which holds only while iteration gives them in
        // the order they were written.
        ws();
        std::size_t begin = i_;
        bool is_target = &v == target_;
        if (v.is_object()) {
            ++i_;
            for (auto it = v.begin(); it != v.end(); ++it) {
                ws();
                if (t_[i_] == ',') ++i_;
                ws();
                skip_string();
                ws();
                ++i_;  // ':'
                ws();
                if (walk(it.value())) return true;
            }
            ws();
            ++i_;  // '}'
        } else if (v.is_array()) {
            ++i_;
            for (const auto& e : v) {
                ws();
                if (t_[i_] == ',') ++i_;
                ws();
                if (walk(e)) return true;
            }
            ws();
            ++i_;  // ']'
        } else {
            skip_scalar();
        }
        // Tested after the value has been walked, because only then is its end known.
        if (is_target) {
            span_ = Span{begin, i_, true};
            return true;
        }
        return false;
    }

    std::string_view t_;
    const Json* target_;
    std::size_t i_ = 0;
    Span span_;
};

// Last noted failure on this thread. It points into a parsed tree and owns nothing.
thread_local const Json* t_fail_node = nullptr;
// Set while a FailSpot is alive; without one, notes are dropped and no pointer is left behind.
thread_local bool t_fail_active = false;

}  // namespace

std::string describe(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    // Strings are shown quoted and escaped, so a line break in the value cannot split the message.
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

// For a value of the wrong kind. The number 5 where text is wanted gives "invalid type: integer
// `5`, expected a string". The node is noted first so that a position can be added later.
std::string invalid_type(const Json& found, std::string_view expected) {
    detail::note_failure(found);
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// For the right kind of value outside the allowed range, as 4294967296 is for a u32.
std::string invalid_value(const Json& found, std::string_view expected) {
    detail::note_failure(found);
    return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

Result<Json> parse_text(std::string_view text) {
    if (auto e = Checker(text).run()) return fail(at(text, e->pos, e->message));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // The check above accepts only what the parser accepts; keep a readable text regardless.
        return fail(fmt::format("{} at line 1 column 0", e.what()));
    }
}

namespace detail {

// Opens a fresh scope and keeps the outer one's state, so scopes can nest as long as they end in
// reverse order. The destructor puts the outer note back.
FailSpot::FailSpot() : saved_(t_fail_node), saved_active_(t_fail_active) {
    t_fail_node = nullptr;
    t_fail_active = true;
}
FailSpot::~FailSpot() {
    t_fail_node = saved_;
    t_fail_active = saved_active_;
}
const Json* FailSpot::node() const { return t_fail_node; }

void note_failure(const Json& v) {
    // A later note replaces an earlier one, so the node kept is that of the latest failure.
    if (t_fail_active) t_fail_node = &v;
}

std::string with_position(std::string_view text, const Json& root, const Json* node, const std::string& message) {
    // Without a noted node the whole document is taken as the value that failed. If the node is
    // not found in the text, the message goes back without a position.
    if (!node) node = &root;
    auto span = Locator(text, node).find(root);
    if (!span) return message;
    // A reader that is handed a list or map of the wrong kind fails before reading into it; every
    // other failure comes after the value was read.
    std::size_t pos = span->end;
    std::string msg = message;
    bool container = node->is_array() || node->is_object();
    // In `{"a": [1]}` with text wanted for a, the list begins at byte 6 and the error is put at
    // column 6. In `{"a": 5}` the position is after the value, at column 7.
    if (container && msg.starts_with("invalid type: ")) pos = span->begin;
    // This ending, and the one tested below, are produced by read_variant and Record::done.
    // Changing the words there without changing them here would silently lose the special
    // positions.
    if (msg.ends_with(", expected string or map") && !node->is_object()) {
        // An enumeration is read straight from the text: anything but a string is no value for it.
        msg = "expected value";
        pos = span->begin + 1;
    }
    if (msg.ends_with("expected fewer elements in array")) {
        // Read from text, reading stops at the first element beyond the record's (the noted one).
        msg = "trailing characters";
        pos = span->begin + 1;
    }
    return at(text, pos, msg);
}

}  // namespace detail

// Invalid UTF-8 in a string is written as the replacement character; the library's default handler
// would throw. Other non-ASCII text stays as it is.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

Result<std::string> Codec<std::string>::read(const Json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<bool> Codec<bool>::read(const Json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

namespace {
template <class U>
Result<U> read_unsigned(const Json& v, std::string_view name) {
    // The unsigned test must come first, since the library also counts unsigned numbers as
    // integers.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Compared at full width before the cast, which would otherwise wrap: 4294967296 would
        // turn into 0 as a u32.
        if (n > std::numeric_limits<U>::max()) return fail(invalid_value(v, name));
        return static_cast<U>(n);
    }
    if (v.is_number_integer()) {
        // Values built in code hold non-negative numbers as signed, and "-0" in a text is a signed
        // zero; both are valid unsigned numbers.
        auto n = v.get<std::int64_t>();
        // The sign is tested first, because -1 cast to unsigned would become a huge number and be
        // judged by the wrong rule.
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) return fail(invalid_value(v, name));
        return static_cast<U>(n);
    }
    return fail(invalid_type(v, name));
}
}  // namespace

Result<std::uint32_t> Codec<std::uint32_t>::read(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }

Result<std::uint64_t> Codec<std::uint64_t>::read(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Result<std::int64_t> Codec<std::int64_t>::read(const Json& v) {
    // is_number_integer() holds for both kinds of integer, so the unsigned ones are kept out and
    // range-checked below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // The largest accepted value is 9223372036854775807; one more would not fit the signed
        // type.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(invalid_value(v, "i64"));
        return static_cast<std::int64_t>(n);
    }
    return fail(invalid_type(v, "i64"));
}

Result<double> Codec<double>::read(const Json& v) {
    // Integers are accepted too, so 5 reads as 5.0; beyond 2^53 they may be rounded.
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    return v.get<double>();
}

// Returns the position of the matching name, so the order of `names` is part of the contract with
// the caller. The comparison is exact, including case.
Result<std::size_t> read_variant(const Json& v, std::string_view enum_name,
                                 std::span<const std::string_view> names) {
    (void)enum_name;
    if (!v.is_string()) return fail(invalid_type(v, "string or map"));
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return i;
    // This message is not built by invalid_type or invalid_value, so the node has to be noted by
    // hand.
    detail::note_failure(v);
    std::string list;
    // The wording depends on the number of names: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
    if (names.size() == 1) {
        list = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        list = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) list += ", ";
            list += fmt::format("`{}`", names[i]);
        }
    }
    return fail(fmt::format("unknown variant `{}`, expected {}", s, list));
}

// Runs the registered field readers over an object by key, or over an array by position where that
// is allowed. The first failure ends it, and fields read before that have already been handled by
// their readers.
Status Record::done() {
    // A field's reader that fails without naming the value it failed on is taken to have failed
    // on the field's whole value.
    auto read_field = [](const Field& f, const Json& val) -> Status {
        // Clears a note left by an earlier reader, which would otherwise be mistaken for this
        // field's failure.
        if (t_fail_active) t_fail_node = nullptr;
        auto s = f.read(val);
        if (!s && t_fail_active && !t_fail_node) t_fail_node = &val;
        return s;
    };
    if (v_.is_array()) {
        if (!allow_array_) return fail(invalid_type(v_, fmt::format("struct {}", name_)));
        // A minimum length lets trailing fields be left out. With 3 fields and a minimum of 2, an
        // array of 2 passes and the third reader is not called, while an array of 1 fails with
        // "invalid length 1".
        std::size_t need = min_len_.value_or(fields_.size());
        auto expected = fmt::format("struct {} with {} elements", name_, fields_.size());
        // Elements are read first; only then does a longer list fail.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i >= v_.size()) {
                if (i < need) {
                    detail::note_failure(v_);
                    return fail(fmt::format("invalid length {}, expected {}", i, expected));
                }
                break;
            }
            const Json& e = v_[i];
            // A null leaves an optional field unread, as if it were absent; for other kinds the
            // reader gets the null and decides.
            if (e.is_null() && fields_[i].kind == Kind::Optional) continue;
            if (auto s = read_field(fields_[i], e); !s) return s;
        }
        if (v_.size() > fields_.size()) {
            // The first surplus element is noted, since with_position places its "trailing
            // characters" error there.
            detail::note_failure(v_[fields_.size()]);
            return fail(fmt::format("invalid length {}, expected fewer elements in array", v_.size()));
        }
        return {};
    }
    if (!v_.is_object()) return fail(invalid_type(v_, fmt::format("struct {}", name_)));
    // Runs parallel to fields_. Keys that match no field are passed over without an error.
    std::vector<bool> seen(fields_.size(), false);
    for (auto it = v_.begin(); it != v_.end(); ++it) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key != it.key()) continue;
            seen[i] = true;
            const Json& val = it.value();
            if (val.is_null() && fields_[i].kind == Kind::Optional) break;
            if (auto s = read_field(fields_[i], val); !s) return s;
            break;
        }
    }
    // Missing fields are looked for only after the present ones were read, so a bad value is
    // reported before a missing key. The whole object is noted, as there is no value to point at.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!seen[i] && fields_[i].kind == Kind::Required) {
            detail::note_failure(v_);
            return fail(fmt::format("missing field `{}`", fields_[i].key));
        }
    }
    return {};
}

// Skips the syntax check used by parse_text, so repeated keys are accepted here, and a failure
// gives no message, only an empty result.
std::optional<Json> parse_lenient(std::string_view text) {
    // Raw control characters inside strings (a line break in a description, say) are what the
    // mod loaders' own readers accept; they become escapes before the strict parser sees them.
    std::string escaped;
    escaped.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (in_string && c < 0x20) {
            escaped += fmt::format("\\u{:04x}", c);
            continue;
        }
        escaped.push_back(static_cast<char>(c));
        if (c == '"') {
            in_string = !in_string;
        } else if (c == '\\' && in_string && i + 1 < text.size()) {
            // Copies the character after a backslash at once, so that an escaped quote does not
            // flip in_string.
            escaped.push_back(text[++i]);
        }
    }
    try {
        return Json::parse(escaped.begin(), escaped.end());
    } catch (...) {
        return std::nullopt;
    }
}

// Lookups can be chained without tests between them: a missing key, or a value that is no object,
// gives a shared null, and looking inside that gives null again. A found member is returned by
// reference into `v`, so `v` must outlive it.
const Json& member(const Json& v, std::string_view key) {
    static const Lasting<Json> null_value;
    if (!v.is_object()) return *null_value;
    auto it = v.find(key);
    return it == v.end() ? *null_value : *it;
}

}  // namespace lib
