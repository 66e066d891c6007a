#pragma once
// Private to the versions area.
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "versions/versions.hpp"

namespace versions::detail {

bool valid_utf8(std::string_view s);

// GET base_url(endpoint)+path; the transport's error text on failure (a status 400-599 too).
lib::Result<std::string> fetch_body(std::string_view endpoint, std::string_view path);

// "error decoding response body for url (URL)": an answer that is not the document asked for
// names its host, as a refusal does.
std::string undecodable(std::string_view url);

// fetch_body parsed as JSON, else undecodable(url).
lib::Result<lib::Json> fetch_json(std::string_view endpoint, std::string_view path);

// fetch_body of a Maven metadata file: an answer without its <metadata> element (a web page, an
// empty body) is undecodable(url), never a list with nothing in it.
lib::Result<std::string> fetch_maven_metadata(std::string_view endpoint, std::string_view path);

// The body as JSON, else "error decoding response body".
lib::Result<lib::Json> parse_body(std::string_view body);

// Unsigned 32-bit decimal: an optional "+", then ASCII digits only.
std::optional<std::uint32_t> read_u32(std::string_view s);

std::vector<std::string_view> split(std::string_view s, std::string_view sep);

// Greatest first, byte order, stable.
void sort_versions_desc(std::vector<LoaderVersion>& v);

}  // namespace versions::detail
