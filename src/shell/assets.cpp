/*
 * Looks up files embedded in the program, unpacks them and names their MIME type. A request path
 * is resolved to a table entry through a seeded hash, whose compressed bytes are then expanded
 * with Brotli.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "shell/asset_hash.hpp"

namespace shell {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
    if (slot_count == 0) return nullptr;
    // The mask works as a modulo only for a power-of-two `slot_count`: with 8 slots it keeps the
    // low three bits.
    int i = slots[asset_hash(key, seed) & (slot_count - 1)];
    // A negative slot is empty. Unknown keys also land on some slot, so the key itself must be
    // compared; no further slot is probed.
    if (i < 0 || entries[std::size_t(i)].key != key) return nullptr;
    return &entries[std::size_t(i)];
}

// "/settings" tries "/settings", "/settings.html", "/settings/index.html", then "/index.html";
// null is returned only if that is absent too.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path) {
    if (path.starts_with("/")) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    std::string key = "/" + std::string(path);
    if (auto* a = table.find(key)) return a;
    if (auto* a = table.find(key + ".html")) return a;
    std::string dir = key;
    if (!dir.ends_with("/")) dir += "/";
    if (auto* a = table.find(dir + "index.html")) return a;
    return table.find("/index.html");
}

lib::Result<std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.raw_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written, so a short result is
    // caught below.
    std::size_t len = out.size();
    auto rc = BrotliDecoderDecompress(asset.size, asset.data, &len, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || len != asset.raw_size)
        return lib::fail("embedded asset " + std::string(asset.key) + " is damaged");
    return out;
}

std::string_view content_type(std::string_view key) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},        {".js", "text/javascript"},      {".mjs", "text/javascript"},
        {".css", "text/css"},          {".svg", "image/svg+xml"},       {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".webp", "image/webp"},         {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},          {".json", "application/json"},
        {".ttf", "font/ttf"},          {".txt", "text/plain"},          {".wasm", "application/wasm"},
    };
    for (const auto& k : kinds)
        if (key.ends_with(k.ext)) return k.type;
    return "application/octet-stream";
}

}  // namespace shell
