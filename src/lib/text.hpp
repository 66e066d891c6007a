#pragma once
#include <string>
#include <string_view>

namespace lib {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view s);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD, so
// what we hand on (file names, program output) is always valid.
std::string lossy_utf8(std::string_view s);

}  // namespace lib
