#pragma once
// Name checks for text that the front end or a pack hands us and that ends up in a path.
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace records {

// A relative path ("/"-separated) that may be used below a target folder: 1..=1024 bytes, no
// empty, "." or ".." part, no part ending in a blank or a dot, no control characters or
// \ : * ? " < > |, and no Windows device name (packs travel between systems).
bool is_safe_relative_path(std::string_view path);

// One file name from the front end: "Invalid filename: {}" when it is empty, ".", or holds "/",
// "\", ".." or a NUL byte (which the system would cut the name at).
lib::Status validate_file_name(std::string_view name);

// 1 to 64 bytes, no "..", only ASCII letters, digits, space and ". _ + -" (version and loader
// names that end up in paths).
bool is_valid_simple_name(std::string_view name);

// Cuts at white space outside quotes; quotes open and close stretches and are dropped.
std::vector<std::string> split_jvm_arguments(std::string_view text);

}  // namespace records
