#include "lib/text.hpp"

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
            i = start + 1;
        } else {
            out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace lib
