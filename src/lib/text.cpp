/*
 * Checks, repairs, lowers and trims UTF-8 text. The validation, the two repairs and the trimming
 * walk the bytes with ICU's U8_NEXT, which moves the index past what it read and yields a negative
 * code point for an ill-formed sequence; next_code_point decodes by hand instead. The ASCII
 * helpers change single bytes below 0x80, so multi-byte characters pass through them intact.
 */
#include "lib/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace lib {

bool is_valid_utf8(std::string_view s) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(b, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::string out;
    out.reserve(s.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(b, i, n, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
            // U8_NEXT may have read several bytes of a broken sequence; going back to the byte
            // after start gives each its own mark. A text ending in E2 82 gets two marks here and
            // one from lossy_utf8_by_sequence.
            i = start + 1;
        } else {
            out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::string lossy_utf8_by_sequence(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::string out;
    out.reserve(s.size() + 8);
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(b, i, n, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.substr(start, i - start));
    }
    return out;
}

namespace {

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_lower_char(c);
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    return true;
}

// The index must be below the text's size on entry; each call moves it by at least one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: C3 starts with 110, so two bytes, and C3 A9
    // decodes to (3 << 6) | 0x29 = E9.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) {
            // Falls back to the first byte alone, so the byte that broke the sequence is decoded
            // by the next call.
            len = 1;
            cp = b;
            break;
        }
        cp = (cp << 6) | (c & 0x3f);
    }
    i += len;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_white(std::string_view s) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    int32_t n = static_cast<int32_t>(s.size());
    int32_t i = 0, first = -1, last = 0;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(b, i, n, c);
        // An ill-formed sequence counts as text and stops the trimming; last is the index just
        // past the latest kept character.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            if (first < 0) first = start;
            last = i;
        }
    }
    if (first < 0) return {};
    return s.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
}

}  // namespace lib
