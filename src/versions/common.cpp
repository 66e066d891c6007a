/*
 * Gives the version fetchers their shared ground: getting a response body and checking its form,
 * small text parsers, and the ordering of version strings. The fetch helpers build on fetch_body
 * and turn a body of the wrong form into an error that names the URL. The ordering cuts a version
 * into release and pre-release, then compares these dot by dot. The functions keep no state, and
 * the string views they return point into the caller's text, which must outlive them.
 */
#include "versions/common.hpp"

#include <algorithm>
#include <charconv>

#include "net/net.hpp"

namespace versions::detail {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte 0x80.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        unsigned char c1 = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        // 0xC0 and 0xC1 could only encode ASCII in two bytes, an overlong form.
        if (len == 2 && c < 0xC2) return false;
        // Refuses overlong three-byte forms (E0 80 80) and the surrogates U+D800 to U+DFFF (ED A0
        // 80 onwards).
        if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return false;
        // Refuses overlong four-byte forms and anything above U+10FFFF, whose last valid sequence
        // is F4 8F BF BF.
        if (len == 4 && (c > 0xF4 || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return false;
        i += len;
    }
    return true;
}

lib::Result<std::string> fetch_body(std::string_view endpoint, std::string_view path) {
    auto r = net::get(net::url(endpoint, path));
    if (!r) return lib::fail(r.error());
    return std::move(r->body);
}

std::string undecodable(std::string_view url) { return "error decoding response body for url (" + std::string(url) + ")"; }

lib::Result<lib::Json> fetch_json(std::string_view endpoint, std::string_view path) {
    std::string at = net::url(endpoint, path);
    auto body = fetch_body(endpoint, path);
    if (!body) return lib::fail(body.error());
    auto doc = parse_body(*body);
    // The parser's own error is dropped for one that carries the URL.
    if (!doc) return lib::fail(undecodable(at));
    return doc;
}

lib::Result<std::string> fetch_maven_metadata(std::string_view endpoint, std::string_view path) {
    std::string at = net::url(endpoint, path);
    auto body = fetch_body(endpoint, path);
    if (!body) return lib::fail(body.error());
    // Only the presence of the opening tag is checked; the body goes back as unparsed text.
    if (body->find("<metadata") == std::string::npos) return lib::fail(undecodable(at));
    return body;
}

lib::Result<lib::Json> parse_body(std::string_view body) {
    try {
        return lib::Json::parse(body);
    } catch (const std::exception&) {
        return lib::fail("error decoding response body");
    }
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up and fit: "+7" gives 7, while "7a" and "4294967296" give
    // nothing.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept: "1..2" split at "." gives "1", "" and "2", and an empty text gives one
// empty piece. The separator must not be empty, because the search moves on by its length.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

void sort_versions_desc(std::vector<LoaderVersion>& v) {
    std::stable_sort(v.begin(), v.end(),
                     [](const LoaderVersion& a, const LoaderVersion& b) { return a.version > b.version; });
}

}  // namespace versions::detail

namespace versions {

namespace {

struct VersionParts {
    std::string_view release;
    std::string_view pre;  // empty: a release
};

VersionParts parts_of(std::string_view v) {
    // Build metadata goes first, so a dash inside it starts no pre-release: "1.2-beta.3+x-y"
    // becomes "1.2" and "beta.3".
    if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return {v, {}};
    return {v.substr(0, dash), v.substr(dash + 1)};
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits by value (leading zeros aside), and digits below words.
int compare_part(std::string_view a, std::string_view b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
        // Without leading zeros the longer number is the larger one, and equal lengths compare as
        // text, so no number is too long to compare.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (na != nb) return na ? -1 : 1;
    return a.compare(b);
}

int compare_dotted(std::string_view a, std::string_view b, bool missing_is_zero) {
    auto pa = detail::split(a, "."), pb = detail::split(b, ".");
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // With missing_is_zero, "1.20" equals "1.20.0"; without it, the side that runs out first
        // is lower.
        if (!missing_is_zero && (i >= pa.size() || i >= pb.size())) return i >= pa.size() ? -1 : 1;
        std::string_view x = i < pa.size() ? pa[i] : "0", y = i < pb.size() ? pb[i] : "0";
        if (int c = compare_part(x, y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
    auto x = parts_of(a), y = parts_of(b);
    if (int c = compare_dotted(x.release, y.release, true); c != 0) return c;
    // With equal releases, a version without a pre-release ranks above one that has it: "1.0" is
    // above "1.0-beta".
    if (x.pre.empty() || y.pre.empty()) return x.pre.empty() == y.pre.empty() ? 0 : x.pre.empty() ? 1 : -1;
    // beta.3 < beta.3.1: a pre-release with fewer parts comes first.
    return compare_dotted(x.pre, y.pre, false);
}

bool is_prerelease(std::string_view v) { return !parts_of(v).pre.empty(); }

}  // namespace versions

