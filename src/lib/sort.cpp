/*
 * Orders texts and version strings by reducing both sides first: the case-insensitive comparison
 * goes through the lower-case form and then byte order, and the version comparisons go through a
 * list of numbers. The list helpers share std::string's own byte order, so a vector that
 * sort_unique has prepared can be kept up to date with insert_sorted_unique.
 */
#include "lib/sort.hpp"
#include "lib/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>

namespace lib {

std::string lowercase_full(std::string_view text) {
    // ASCII needs no tables; most names are ASCII.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(text);
    // The root locale gives the language-neutral full mapping, final sigma included.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::weak_ordering compare_ignore_case(std::string_view a, std::string_view b) {
    auto c = compare_bytes(lowercase_full(a), lowercase_full(b));
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

std::vector<std::uint32_t> version_numbers(std::string_view text) {
    std::vector<std::uint32_t> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        // The whole piece must be digits, so "20-pre1" adds nothing rather than 20. Skipped pieces
        // leave no gap: "1.x.3" gives 1,3, and the 3 moves up to second place.
        if (!piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::uint32_t v = 0;
            auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
            // 4294967296 passes the digit test but overflows 32 bits, so from_chars reports an
            // error and the piece is skipped.
            if (ec == std::errc() && ptr == piece.data() + piece.size()) out.push_back(v);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b) {
    auto x = version_numbers(a), y = version_numbers(b);
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint32_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p <=> q;
    }
    return std::strong_ordering::equal;
}

std::strong_ordering compare_numeric_versions(std::string_view a, std::string_view b) {
    auto x = version_numbers(a), y = version_numbers(b);
    return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

void sort_unique(std::vector<std::string>& items) {
    std::stable_sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

void insert_sorted_unique(std::vector<std::string>& items, std::string value) {
    // The list must already be sorted, since the binary search can otherwise miss an equal entry.
    auto it = std::lower_bound(items.begin(), items.end(), value);
    if (it != items.end() && *it == value) return;
    items.insert(it, std::move(value));
}

}  // namespace lib
