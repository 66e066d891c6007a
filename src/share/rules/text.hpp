#pragma once
// Small UTF-8 helpers for the rules (private to the area).
#include <cstdint>
#include <string_view>

namespace share::rules::text {

// Unicode White_Space.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one code point at `i` (advancing it); a broken sequence yields U+FFFD for one byte.
inline char32_t next(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = n == 0 ? b : (b & (0x3F >> n));
    for (int k = 1; k <= n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += n + 1;
    return c;
}

// Removes Unicode white space at both ends.
inline std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t j = b;
        if (!is_white_space(next(s, j))) break;
        b = j;
    }
    s = s.substr(b);
    // Walk forward and remember the end of the last non-blank character.
    std::size_t i = 0, end = 0;
    while (i < s.size()) {
        char32_t c = next(s, i);
        if (!is_white_space(c)) end = i;
    }
    return s.substr(0, end);
}

inline std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace share::rules::text
