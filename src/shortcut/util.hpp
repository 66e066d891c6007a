#pragma once
// Helpers shared by the shortcut area's files (not part of its interface).
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace shortcut {

std::string os_error(int err);
// `s` with ill-formed UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view s);
// Marks a written desktop entry as one the desktop may start (best effort).
void mark_trusted(const std::filesystem::path& entry);
lib::Result<std::filesystem::path> executable_path();

}  // namespace shortcut
