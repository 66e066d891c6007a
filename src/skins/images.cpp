// Skin images: the PNG check, Base64, the download cache, local files.
#include <openssl/evp.h>

#include <fstream>
#include <system_error>

#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "skins/skins.hpp"

namespace skins {

namespace {
// The eight bytes that begin a PNG file. None of them is zero, so the view built from the literal
// covers the full signature.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// A skin file, refused past the skin cap before it is read.
Result<std::string> read_whole(const std::filesystem::path& p) {
    auto data = paths::read_file_capped(p, kMaxSkinBytes);
    // The size error alone is reworded, to match the text of check_skin_png; other read errors
    // pass through unchanged.
    if (!data && data.error() == paths::kFileTooLarge) return lib::fail("The skin file is too large.");
    return data;
}
}  // namespace

// Looks at the size and the first eight bytes without decoding the image. Exactly 2 MiB still
// passes; empty or shorter input fails the signature test.
Status check_skin_png(std::string_view bytes) {
    if (bytes.size() > kMaxSkinBytes) return lib::fail("The skin file is too large.");
    if (!bytes.starts_with(kPngSignature)) return lib::fail("The skin is not a PNG image.");
    return {};
}

std::string base64_encode(std::string_view bytes) {
    // Every started group of three bytes becomes four characters: 5 bytes give 4 * (7 / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return lib::fail("The skin data is not valid Base64.");
    // Sized for the unpadded case, three bytes for four characters; the padding is taken off at
    // the end.
    std::string out(3 * (text.size() / 4), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return lib::fail("The skin data is not valid Base64.");
    // EVP_DecodeBlock counts padding as decoded zero bytes. For "QQ==" it returns 3, pad is 2, and
    // one byte remains; without this step the image would gain trailing zeros.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::filesystem::path skin_cache_dir(const lib::AppHandle& app) { return app.app_data_dir() / "skin-cache"; }

Result<std::string> fetch_skin(const lib::AppHandle& app, const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return lib::fail("Not a skin link.");
    // Hashing turns a link of any length and characters into a fixed-length file name.
    auto file = skin_cache_dir(app) / (lib::sha1_hex(url) + ".png");
    std::error_code ec;
    // If file_size fails it returns the largest possible value, so the comparison also rejects
    // that case. A cached file that cannot be read or fails the PNG check falls through to a new
    // download, which replaces it.
    if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) <= kMaxSkinBytes) {
        if (auto cached = read_whole(file); cached && check_skin_png(*cached)) return base64_encode(*cached);
    }

    // Stop reading once the body passes the limit instead of holding whatever a server sends.
    std::string body;
    bool too_large = false;
    net::Request req;
    req.url = url;
    req.on_body = [&](std::string_view chunk) {
        // Tested before appending, so body never exceeds the cap: with 2,097,000 bytes held, a
        // chunk of 152 fits and one of 153 stops the transfer.
        if (body.size() + chunk.size() > kMaxSkinBytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto resp = net::send(req);
    // Comes before the look at resp, so that a transfer stopped by the callback is reported as too
    // large and not as a network error.
    if (too_large) return lib::fail("The skin file is too large.");
    if (!resp) return lib::fail(resp.error());
    // The status goes first, otherwise an error page would be reported as an image that is not a
    // PNG.
    if (auto s = net::check_status(*resp); !s) return lib::fail(s.error());
    if (auto s = check_skin_png(body); !s) return lib::fail(s.error());

    std::filesystem::create_directories(file.parent_path(), ec);
    // A cache that cannot be written only costs a download next time.
    if (auto w = paths::write_atomic(file, body); !w) lib::diag("[skins]", "could not cache a skin: {}", w.error());
    return base64_encode(body);
}

namespace {
// A blocking task that ends abnormally reads to its caller as a failed file operation.
constexpr std::string_view kTaskFailed = "background task failed";

// Rewords a cancelled task's error, such as "task 7 was cancelled", and returns other outcomes as
// they are. It is a template because reading yields a Result with data and exporting a bare
// Status.
template <class R>
R file_task_outcome(R r) {
    if (!r && r.error().starts_with("task ") && r.error().ends_with(" was cancelled")) return lib::fail(std::string(kTaskFailed));
    return r;
}
}  // namespace

Result<std::string> read_skin_file(const lib::AppHandle& app, const std::string& path) {
    // The path is captured by value, so the task owns its copy. Exceptions are turned into an
    // error result inside the task.
    auto data = file_task_outcome(app.runtime().run_blocking([path]() -> Result<std::string> {
        try {
            return read_whole(path);
        } catch (...) {
            return lib::fail(std::string(kTaskFailed));
        }
    }));
    if (!data) return lib::fail(data.error());
    if (auto s = check_skin_png(*data); !s) return lib::fail(s.error());
    return base64_encode(*data);
}

Status export_skin(const lib::AppHandle& app, const std::string& dest, const std::string& skin_b64) {
    auto bytes = base64_decode(skin_b64);
    if (!bytes) return lib::fail(bytes.error());
    // Decoding has already succeeded here, so bad Base64 never touches the destination. The bytes
    // are moved into the task to avoid a second copy of the image.
    return file_task_outcome(app.runtime().run_blocking([dest, data = std::move(*bytes)]() -> Status {
        try {
            return paths::write_atomic(dest, data);
        } catch (...) {
            return lib::fail(std::string(kTaskFailed));
        }
    }));
}

}  // namespace skins
