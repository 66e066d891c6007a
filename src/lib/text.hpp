#pragma once
#include <string>
#include <string_view>

namespace lib {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view s);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD, so
// what we hand on (file names, program output) is always valid.
std::string lossy_utf8(std::string_view s);

// The text with each ill-formed sequence, as ICU's decoder reads it (a cut-off sequence counts
// once), replaced by one U+FFFD.
std::string lossy_utf8_by_sequence(std::string_view s);

// ASCII letters lowered, every other byte kept (hex digests, header names, hosts, extensions).
std::string ascii_lower(std::string_view s);
// Equal when ASCII letters are compared without case.
bool ascii_iequal(std::string_view a, std::string_view b);

// Decodes one UTF-8 code point at `i` (advancing it); a broken byte stands for itself.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// Trims Unicode white space from both ends.
std::string_view trim_white(std::string_view s);

}  // namespace lib
