#pragma once
// Name checks for text that the front end or a pack hands us and that ends up in a path.
#include <string_view>

#include "lib/result.hpp"

namespace instance {

// A relative path ("/"-separated) that may be used below a target folder: 1..=1024 bytes, no
// empty, "." or ".." part, no part ending in a blank or a dot, no control characters or
// \ : * ? " < > |, and no Windows device name (packs travel between systems).
bool is_safe_relative_path(std::string_view path);

// One file name from the front end: "Invalid filename: {}" when it is empty, ".", or holds "/",
// "\", ".." or a NUL byte (which the system would cut the name at).
lib::Status validate_file_name(std::string_view name);

}  // namespace instance
