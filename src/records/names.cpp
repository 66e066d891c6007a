/*
 * Checks names and relative paths taken as text before they are used, and splits a line of JVM
 * arguments. The path check cuts at "/" and hands each part to the part check, which scans its
 * code points and then compares its stem with the Windows device names. The two file and simple
 * name checks work on bytes alone and share nothing with that chain. No state is kept between
 * calls.
 */
#include "records/names.hpp"

#include "lib/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

namespace records {

namespace {

// Decodes one code point; invalid UTF-8 yields U+FFFD so it is judged like any other letter.
UChar32 next_cp(std::string_view s, std::size_t& i) {
    // U8_NEXT works on int32_t offsets, needs i below the size, and moves at least one byte even
    // on malformed input, so the callers' loops end.
    UChar32 c = 0;
    int32_t idx = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(idx);
    return c < 0 ? 0xFFFD : c;
}

bool is_device_name(std::string_view part) {
    // Only the text before the first dot counts: "nul.tar.gz" is judged as "nul". Without a dot,
    // substr takes the whole part.
    auto stem = part.substr(0, part.find('.'));
    // Drop trailing Unicode white space.
    std::size_t end = 0, i = 0;
    while (i < stem.size()) {
        UChar32 c = next_cp(stem, i);
        // end stays just past the last code point that is not white space, so inner blanks
        // survive: "aux .txt" gives the stem "aux " and then "aux".
        if (!u_isUWhiteSpace(c)) end = i;
    }
    std::string up(stem.substr(0, end));
    for (auto& ch : up)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    static constexpr std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto f : fixed)
        if (up == f) return true;
    // The length test comes first so that up[3] exists; "COM1" matches, "COM10" does not.
    if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9')
        return true;
    return false;
}

bool is_safe_part(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.back() == ' ' || part.back() == '.') return false;
    std::size_t i = 0;
    while (i < part.size()) {
        UChar32 c = next_cp(part, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        switch (c) {
            case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                return false;
            default:
                break;
        }
    }
    return !is_device_name(part);
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.size() > 1024) return false;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A leading, trailing or doubled slash yields an empty part and fails here: "a//b" splits
        // into "a", "" and "b".
        if (!is_safe_part(part)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

lib::Status validate_file_name(std::string_view name) {
    // "." would name the folder itself.
    if (name.empty() || name == "." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos)
        return lib::fail(fmt::format("Invalid filename: {}", name));
    return {};
}

bool is_valid_simple_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.find("..") != std::string_view::npos) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '.' || c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Quotes may sit inside an argument: -Da="x y" becomes the single argument -Da=x y. An unclosed
// quote runs to the end of the text.
std::vector<std::string> split_jvm_arguments(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    // Tells an empty quoted argument from no argument at all: '' yields one empty string, while a
    // run of blanks yields nothing.
    bool have = false;
    char quote = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t c = lib::next_code_point(text, i);
        if (quote) {
            // Only the same quote character closes, so the other kind is kept as text.
            if (c == static_cast<char32_t>(quote))
                quote = 0;
            else
                cur.append(text.substr(start, i - start));
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = static_cast<char>(c);
            have = true;
            continue;
        }
        if (lib::is_unicode_space(c)) {
            if (have) out.push_back(std::move(cur));
            // Brings the moved-from string back to a known empty state before it is reused.
            cur.clear();
            have = false;
            continue;
        }
        cur.append(text.substr(start, i - start));
        have = true;
    }
    if (have) out.push_back(std::move(cur));
    return out;
}

}  // namespace records
