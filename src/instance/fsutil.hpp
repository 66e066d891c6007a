#pragma once
// Small file-system helpers shared by the instance, local-file and configuration areas.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/result.hpp"
#include "lib/sort.hpp"
#include "lib/text.hpp"

namespace instance {

// The system's message for a failed operation: "<message> (os error <code>)".
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// Last-write time in milliseconds since the Unix epoch; a time before the epoch gives 0.
// Follows links. Fails with the system error text.
lib::Result<std::int64_t> modified_millis(const std::filesystem::path& p);
// The same from a raw stat time.
std::int64_t millis_from_timespec(std::int64_t sec, std::int64_t nsec);

// Trims Unicode white space from both ends.
std::string_view trim_white(std::string_view s);

// The path as text, invalid characters replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace instance
