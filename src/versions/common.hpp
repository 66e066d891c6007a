#pragma once
// Private to the versions area.
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "versions/versions.hpp"

namespace versions::detail {

bool valid_utf8(std::string_view s);

// GET base_url(endpoint)+path; the transport's error text on failure. Any status is read.
lib::Result<std::string> fetch_body(std::string_view endpoint, std::string_view path);

// The body as JSON, else "error decoding response body".
lib::Result<lib::Json> parse_body(std::string_view body);

// Unsigned 32-bit decimal: an optional "+", then ASCII digits only.
std::optional<std::uint32_t> read_u32(std::string_view s);

std::vector<std::string_view> split(std::string_view s, std::string_view sep);

// Greatest first, byte order, stable.
void sort_versions_desc(std::vector<LoaderVersion>& v);

}  // namespace versions::detail
