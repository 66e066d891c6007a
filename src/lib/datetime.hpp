#pragma once
// A UTC point in time with nanosecond resolution, read from RFC 3339 text with any offset.
//
// Two written forms: `z_text()` ("2025-03-01T18:04:05.250Z") for front-end records and session
// records, `offset_text()` ("2025-03-01T18:04:05.250+00:00") for the profile dates of
// launcher_profiles.json. The fraction is left out for whole seconds and otherwise has the fewest
// of 3, 6 or 9 digits that hold it exactly.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace lib {

struct DateTime {
    std::int64_t seconds = 0;    // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;     // 0 ..= 999'999'999

    static DateTime now();
    static DateTime from_unix(std::int64_t seconds, std::uint32_t nanos = 0);

    // RFC 3339 (relaxed): YYYY-MM-DD, then T, t or a blank, then HH:MM:SS with an optional
    // fraction, optional white space, then Z, z, UTC (any case) or a signed HH:MM offset; only
    // white space may follow. Messages: "input is out of range", "no possible date and time
    // matching input", "input is not enough for unique date and time", "input contains invalid
    // characters", "premature end of input", "trailing input".
    static Result<DateTime> parse(std::string_view text);

    std::string z_text() const;
    std::string offset_text() const;

    auto operator<=>(const DateTime&) const = default;
};

// The front-end codec: a string read by `DateTime::parse`, written in the "Z" form.
template <>
struct Codec<DateTime> {
    static Result<DateTime> read(const Json& v);
    static Json write(const DateTime& d) { return d.z_text(); }
};

}  // namespace lib
