// Downloads into memory with a status check, a byte cap and `download:progress`.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "lib/digest.hpp"
#include "lib/text.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"

namespace modrinth {

namespace {
constexpr std::string_view kTooLarge = "The file is larger than expected.";

// Hex digests may be written in either case, so the comparison ignores it.
bool same_hex(std::string_view a, std::string_view b) { return lib::ascii_iequal(a, b); }
}  // namespace

// Checks status and size but no hash; callers pass the returned bytes to check_file_hashes.
// start_count shifts the progress figures alone: starting at 500, a first piece of 100 bytes
// reports 600.
lib::Result<std::string> download_verified(const lib::AppHandle& app, const std::string& url,
                                           std::optional<std::uint64_t> expected_total,
                                           std::uint64_t start_count, std::uint64_t max_bytes,
                                           std::function<bool()> stop) {
    std::string buffer;
    std::uint64_t downloaded = start_count;
    std::optional<std::uint64_t> total = expected_total;
    bool error_status = false;
    bool too_large = false;

    net::Request req;
    req.url = url;
    req.on_head = [&](const net::Response& head) {
        error_status = head.status >= 400 && head.status <= 599;
        if (error_status) return;
        if (head.content_length) {
            if (*head.content_length > max_bytes) too_large = true;
            // A total given by the caller wins over the length the server declares.
            if (!total) total = head.content_length;
            // Reserved after the size check, so a declared length above the cap allocates nothing.
            if (!too_large) buffer.reserve(static_cast<std::size_t>(*head.content_length));
        }
    };
    req.on_body = [&](std::string_view piece) {
        if (stop && stop()) return false;
        if (error_status) return true;  // an error page is not kept
        // Counts the bytes that really arrive, since the declared length may be missing or wrong.
        // With a cap of 100 and 90 held, a piece of 20 is refused and a piece of 10 still fits.
        if (too_large || buffer.size() + piece.size() > max_bytes) {
            too_large = true;
            return false;
        }
        downloaded += piece.size();
        buffer.append(piece);
        (void)app.emit("download:progress",
                       Json{{"downloaded", downloaded}, {"total", total ? Json(*total) : Json(nullptr)}});
        return true;
    };
    auto resp = net::send(req);
    // Tested before resp, because stopping the transfer here may also surface as a send error that
    // would hide the real reason.
    if (too_large) return lib::fail(std::string(kTooLarge));
    if (!resp) return lib::fail(resp.error());
    if (auto st = net::check_status(*resp); !st) return lib::fail(st.error());
    return buffer;
}

lib::Result<std::string> download_with_progress(const lib::AppHandle& app, const std::string& url) {
    return download_verified(app, url, std::nullopt, 0, kMaxDownloadBytes);
}

lib::Status check_file_hashes(std::string_view bytes, const std::optional<std::string>& sha1,
                              const std::optional<std::string>& sha512, std::string_view name) {
    // A sha512 decides alone when there is one, and sha1 is compared only in its absence. An empty
    // string counts as no hash.
    if (sha512 && !sha512->empty()) {
        if (!same_hex(lib::sha512_hex(bytes), *sha512))
            return lib::fail(fmt::format("Downloaded file is damaged: {} (sha512 mismatch)", name));
        return {};
    }
    if (sha1 && !sha1->empty()) {
        if (!same_hex(lib::sha1_hex(bytes), *sha1))
            return lib::fail(fmt::format("Downloaded file is damaged: {} (sha1 mismatch)", name));
    }
    return {};
}

}  // namespace modrinth
