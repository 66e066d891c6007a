#pragma once
// The front end compiled into the program: Brotli-compressed files looked up by their URL path in
// a perfect-hash table, and how a request path becomes an asset.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace shell {

struct EmbeddedAsset {
    std::string_view key;  // URL path, begins with "/"
    const unsigned char* data;
    std::size_t size;      // compressed bytes
    std::size_t raw_size;
    std::span<const std::string_view> script_hashes;  // inline scripts of a page, "'sha256-...'"
};

struct AssetTable {
    std::span<const EmbeddedAsset> entries;
    const int* slots;
    std::size_t slot_count;  // a power of two
    std::uint64_t seed;

    const EmbeddedAsset* find(std::string_view key) const;
};

// The program's own front end (the UI build, or the fixture page when there is none) and the
// fixture page that the shell's tests drive.
const AssetTable& app_assets();
const AssetTable& fixture_assets();
// The extension the page's process loads.
const AssetTable& page_extension_assets();

// The request path of the page's origin -> the asset served: "" means index.html; then the key,
// the key + ".html", the key + "/index.html", and finally index.html itself.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path);

lib::Result<std::string> decompress(const EmbeddedAsset& asset);

// The content type by the key's extension.
std::string_view content_type(std::string_view key);

}  // namespace shell
