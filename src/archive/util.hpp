#pragma once
// Private helpers of the archive area.
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace archive {

// The system's message for an error code: "<message> (os error <code>)".
inline std::string os_error_text(int code) {
    char buf[256];
    return fmt::format("{} (os error {})", ::strerror_r(code, buf, sizeof buf), code);
}
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace archive
