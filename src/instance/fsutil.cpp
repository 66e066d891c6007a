/*
 * Turns error codes, file times, paths and raw text into plain values for callers. Both error
 * overloads use the same wording from paths, and modified_millis builds on them and on the
 * timespec conversion.
 */
#include "instance/fsutil.hpp"
#include "lib/sort.hpp"
#include "paths/paths.hpp"
#include "lib/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace instance {

std::string os_error_text(const std::error_code& ec) {
    // Values in these two categories are errno numbers here; another category's number would get
    // the wrong message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return paths::os_error_text(ec.value());
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string os_error_text(int errno_value) { return paths::os_error_text(errno_value); }

std::int64_t millis_from_timespec(std::int64_t sec, std::int64_t nsec) {
    if (sec < 0) return 0;
    // Nanoseconds are cut, not rounded: 5 s and 7,900,000 ns give 5007.
    return sec * 1000 + nsec / 1'000'000;
}

lib::Result<std::int64_t> modified_millis(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return lib::fail(os_error_text(errno));
    return millis_from_timespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

std::string_view trim_white(std::string_view s) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    int32_t n = static_cast<int32_t>(s.size());
    int32_t i = 0, first = -1, last = 0;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(b, i, n, c);
        // A malformed byte decodes as negative and counts as text, so it is kept. For " a b "
        // first is 1 and last is 4, giving "a b".
        if (c < 0 || !u_isUWhiteSpace(c)) {
            if (first < 0) first = start;
            last = i;
        }
    }
    if (first < 0) return {};
    return s.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
}

std::string path_text(const std::filesystem::path& p) { return lib::lossy_utf8_by_sequence(p.native()); }

}  // namespace instance
