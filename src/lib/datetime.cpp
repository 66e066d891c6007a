/*
 * Reads relaxed RFC 3339 text into seconds and nanoseconds since 1970 in UTC, and writes such a
 * point back as text. Parsing moves one Scanner cursor from left to right through date, time,
 * fraction and offset, leaves at the first mismatch with a fixed message, and computes the day
 * count only once the whole text is accepted. Writing goes the other way: base_text splits the
 * seconds into a day and a time of day, and the two written forms differ only in their suffix.
 */
#include "lib/datetime.hpp"
#include "lib/text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

namespace lib {

namespace {

constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, so the leap day falls at
    // the end of the counted year and needs no case of its own.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
    // shifted first to round down: year -1 belongs to era -1 with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01: for the latter, era 4, yoe 369
    // and doy 306 give doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, through the same March-based years. Day 0 becomes 719468, which
// is era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01 once the last line moves
// January into the next year.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table unchecked; parse has tested the month before it
// calls this.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : k[m - 1];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Scanner {
    std::string_view s;
    std::size_t i = 0;

    bool end() const { return i >= s.size(); }
    // Has no bounds check, so end() must be tested first.
    char peek() const { return s[i]; }
    void skip_space() {
        while (!end() && is_space(peek())) ++i;
    }
    // 1..max digits.
    Result<std::int64_t> number(std::size_t max) {
        if (end()) return fail(std::string(kTooShort));
        if (!is_digit(peek())) return fail(std::string(kInvalid));
        std::int64_t n = 0;
        std::size_t k = 0;
        // Stops after `max` digits and leaves the rest to the next step, so an unsigned year
        // "20250" fails at the '-' expected in place of its fifth digit. Callers here ask for at
        // most 9 digits, so `n` cannot overflow.
        while (!end() && k < max && is_digit(peek())) {
            n = n * 10 + (peek() - '0');
            ++i;
            ++k;
        }
        return n;
    }
    Status literal(char c) {
        if (end()) return fail(std::string(kTooShort));
        if (peek() != c) return fail(std::string(kInvalid));
        ++i;
        return {};
    }
};

void append_fraction(std::string& out, std::uint32_t nanos) {
    if (nanos == 0) return;
    // 250'000'000 gives .250, 250'000 gives .000250 and 1 gives .000000001.
    if (nanos % 1'000'000 == 0)
        out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
        out += fmt::format(".{:06}", nanos / 1'000);
    else
        out += fmt::format(".{:09}", nanos);
}

std::string base_text(const DateTime& d) {
    std::int64_t days = d.seconds / 86400;
    std::int64_t rem = d.seconds % 86400;
    // The remainder has the sign of the seconds, so times before 1970 move to the day below:
    // second -1 becomes day -1 with 86399 left, written 1969-12-31T23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, day;
    civil_from_days(days, y, m, day);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, day, rem / 3600, rem / 60 % 60, rem % 60);
    append_fraction(out, d.nanos);
    return out;
}

}  // namespace

DateTime DateTime::now() {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Keeps nanos non-negative for clock values before 1970: -1 ns becomes second -1 with
    // 999'999'999 nanos. The defaulted comparison, seconds first and then nanos, relies on this.
    if (rem < 0) {
        rem += 1'000'000'000;
        --secs;
    }
    return {secs, static_cast<std::uint32_t>(rem)};
}

DateTime DateTime::from_unix(std::int64_t seconds, std::uint32_t nanos) { return {seconds, nanos}; }

Result<DateTime> DateTime::parse(std::string_view text) {
    Scanner sc{text};
    // Date.
    bool negative = false;
    std::int64_t year;
    // Only a signed year may have more than four digits.
    if (!sc.end() && (sc.peek() == '+' || sc.peek() == '-')) {
        negative = sc.peek() == '-';
        ++sc.i;
        auto y = sc.number(9);
        if (!y) return fail(y.error());
        year = negative ? -*y : *y;
    } else {
        auto y = sc.number(4);
        if (!y) return fail(y.error());
        year = *y;
    }
    // This bound also keeps the later days * 86400 far inside 64 bits.
    if (year < -262143 || year > 262142) return fail(std::string(kOutOfRange));
    if (auto s = sc.literal('-'); !s) return fail(s.error());
    auto month = sc.number(2);
    if (!month) return fail(month.error());
    if (*month < 1 || *month > 12) return fail(std::string(kOutOfRange));
    if (auto s = sc.literal('-'); !s) return fail(s.error());
    auto day = sc.number(2);
    if (!day) return fail(day.error());
    if (*day < 1 || *day > 31) return fail(std::string(kOutOfRange));

    if (sc.end()) return fail(std::string(kTooShort));
    if (char c = sc.peek(); c == 'T' || c == 't' || c == ' ')
        ++sc.i;
    else
        return fail(std::string(kInvalid));

    // Time.
    auto hour = sc.number(2);
    if (!hour) return fail(hour.error());
    if (*hour > 23) return fail(std::string(kOutOfRange));
    if (auto s = sc.literal(':'); !s) return fail(s.error());
    auto minute = sc.number(2);
    if (!minute) return fail(minute.error());
    if (*minute > 59) return fail(std::string(kOutOfRange));
    if (auto s = sc.literal(':'); !s) return fail(s.error());
    auto second = sc.number(2);
    if (!second) return fail(second.error());
    if (*second > 60) return fail(std::string(kOutOfRange));  // 60: a leap second

    std::uint32_t nanos = 0;
    if (!sc.end() && sc.peek() == '.') {
        ++sc.i;
        if (sc.end()) return fail(std::string(kTooShort));
        if (!is_digit(sc.peek())) return fail(std::string(kInvalid));
        std::size_t k = 0;
        while (!sc.end() && is_digit(sc.peek())) {
            // Digits past the ninth are read and dropped.
            if (k < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(sc.peek() - '0');
            ++k;
            ++sc.i;
        }
        // Scales a short fraction up to nanoseconds: ".25" leaves 25 with k at 2, and seven more
        // factors of ten make 250'000'000. With nine or more digits nothing is left to scale.
        for (; k < 9; ++k) nanos *= 10;
    }

    // Offset.
    sc.skip_space();
    std::int64_t offset = 0;
    if (sc.end()) return fail(std::string(kTooShort));
    if (sc.s.size() - sc.i >= 3) {
        if (ascii_iequal(sc.s.substr(sc.i, 3), "utc")) {
            sc.i += 3;
            // Jumps over the sign and digits with offset still 0. A variable initialised between
            // here and the label, in the label's own scope, would not compile.
            goto offset_done;
        }
    }
    if (sc.peek() == 'Z' || sc.peek() == 'z') {
        ++sc.i;
    } else {
        int sign;
        if (sc.peek() == '+') {
            sign = 1;
            ++sc.i;
        } else if (sc.peek() == '-') {
            sign = -1;
            ++sc.i;
        } else if (sc.s.substr(sc.i).starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
            sign = -1;
            sc.i += 3;
        } else {
            return fail(std::string(kInvalid));
        }
        // Exactly two digits each for hours and minutes, an optional colon between.
        auto two = [&]() -> Result<std::int64_t> {
            if (sc.s.size() - sc.i < 2) return fail(std::string(kTooShort));
            if (!is_digit(sc.s[sc.i]) || !is_digit(sc.s[sc.i + 1])) return fail(std::string(kInvalid));
            std::int64_t n = (sc.s[sc.i] - '0') * 10 + (sc.s[sc.i + 1] - '0');
            sc.i += 2;
            return n;
        };
        auto oh = two();
        if (!oh) return fail(oh.error());
        // "+0530" and "+05:30" both give 19800 seconds.
        if (!sc.end() && sc.peek() == ':') ++sc.i;
        auto om = two();
        if (!om) return fail(om.error());
        if (*om > 59) return fail(std::string(kOutOfRange));
        offset = sign * (*oh * 3600 + *om * 60);
    }
offset_done:
    sc.skip_space();
    if (!sc.end()) return fail(std::string(kTooLong));

    // The day was only held to 31 so far; the month's real length is tested after the syntax, so
    // 2025-02-30 followed by stray text reports the trailing input instead.
    if (static_cast<unsigned>(*day) > days_in_month(year, static_cast<unsigned>(*month)))
        return fail(std::string(kOutOfRange));
    // A leap second (:60) reads as the first second of the next minute.
    std::int64_t days = days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // Local time minus its offset is UTC: 12:00:00+05:30 becomes 06:30:00.
    std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return DateTime{secs, nanos};
}

std::string DateTime::z_text() const { return base_text(*this) + "Z"; }

std::string DateTime::offset_text() const { return base_text(*this) + "+00:00"; }

Result<DateTime> Codec<DateTime>::read(const Json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "an RFC 3339 formatted date and time string"));
    return DateTime::parse(v.get_ref<const std::string&>());
}

}  // namespace lib
