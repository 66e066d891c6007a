// Screenshots, image files for display, and opening the instance's folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "instance/instance.hpp"
#include "lib/sort.hpp"
#include "lib/text.hpp"
#include "paths/paths.hpp"

namespace instance {

namespace {

// Only the ending counts, and case does not: "Shot.PNG" passes, "shot.png.txt" does not.
bool is_screenshot_name(std::string_view name) {
    std::string low = lib::ascii_lower(name);
    return low.ends_with(".png") || low.ends_with(".jpg") || low.ends_with(".jpeg");
}

// Compares whole path components, not characters: with root /a/b, the file /a/b/c lies within,
// while /a/bc fails at "bc" against "b". A file equal to the root also counts as within. No link
// or ".." is resolved here, so both paths must come in already resolved.
bool lies_within(const fs::path& file, const fs::path& root) {
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f)
        if (f == file.end() || *f != *r) return false;
    return true;
}

// PNG, JPEG, GIF, WebP, BMP or ICO by the first bytes.
bool looks_like_image(std::string_view b) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes: as a plain C string the last pattern would end at its
    // first zero and match everything. RIFF is a container for other formats too, so WebP also
    // needs its name at offset 8, and the size test comes first because substr throws when its
    // start is past the end.
    return b.starts_with("\x89PNG\r\n\x1a\n"sv) || b.starts_with("\xFF\xD8\xFF"sv) || b.starts_with("GIF87a"sv) ||
           b.starts_with("GIF89a"sv) || (b.size() >= 12 && b.starts_with("RIFF"sv) && b.substr(8, 4) == "WEBP"sv) ||
           b.starts_with("BM"sv) || b.starts_with("\0\0\1\0"sv);
}

// weakly_canonical resolves the part of the path that exists and keeps the rest, so a root that
// has not been created yet can still be compared.
fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

// A missing instance or screenshots folder gives an empty list, not an error. An error part way
// through ends the walk and keeps what was collected so far.
std::vector<ScreenshotEntry> list_screenshots(const lib::AppHandle& app, std::string_view id) {
    std::vector<ScreenshotEntry> out;
    auto game = checked_game_dir(app, id);
    if (!game) return out;
    std::error_code ec;
    fs::directory_iterator it(*game / "screenshots", ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().native();
        if (!lib::is_valid_utf8(name) || !is_screenshot_name(name)) continue;
        struct stat st {};
        // lstat does not follow links, so a link named like a screenshot is left out, as is a
        // folder called "x.png".
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({name, paths::path_text(it->path()), static_cast<std::uint64_t>(st.st_size),
                       paths::millis_from_timespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
    }
    // Newest first; files with the same time keep the order the directory gave them.
    std::stable_sort(out.begin(), out.end(),
                     [](const ScreenshotEntry& a, const ScreenshotEntry& b) { return a.modified > b.modified; });
    return out;
}

namespace {
lib::Result<fs::path> screenshot_in(const fs::path& game, std::string_view name) {
    if (auto s = validate_file_name(name); !s) return lib::fail(s.error());
    fs::path p = game / "screenshots" / std::string(name);
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(p, ec))) return lib::fail(fmt::format("{} not found", name));
    return p;
}
}  // namespace

lib::Result<fs::path> resolve_screenshot_path(const lib::AppHandle& app, std::string_view id, std::string_view name) {
    // Checked before the instance is looked up, so a bad name gets its own error even when the
    // instance is missing too.
    if (auto s = validate_file_name(name); !s) return lib::fail(s.error());
    auto game = checked_game_dir(app, id);
    if (!game) return lib::fail(fmt::format("{} not found", name));
    return screenshot_in(*game, name);
}

lib::Status delete_screenshot(const lib::AppHandle& app, std::string_view id, std::string_view name) {
    if (auto s = validate_file_name(name); !s) return lib::fail(s.error());
    auto dir = existing_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    auto p = screenshot_in(*dir / "minecraft", name);
    if (!p) return lib::fail(p.error());
    std::error_code ec;
    // remove sets no error when the file has vanished since the check, so that counts as deleted.
    fs::remove(*p, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    return {};
}

lib::Status reveal_screenshot(const lib::AppHandle& app, std::string_view id, std::string_view name) {
    auto p = resolve_screenshot_path(app, id, name);
    if (!p) return lib::fail(p.error());
    return paths::reveal_in_explorer(*p, true);
}

lib::Status open_screenshots_folder(const lib::AppHandle& app, std::string_view id) {
    auto dir = existing_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    fs::path shots = *dir / "minecraft" / "screenshots";
    std::error_code ec;
    fs::create_directories(shots, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    return paths::reveal_in_explorer(shots, false);
}

lib::Status open_instance_folder(const lib::AppHandle& app, std::string_view id) {
    auto dir = existing_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    fs::path game = *dir / "minecraft";
    std::error_code ec;
    fs::create_directories(game, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    return paths::reveal_in_explorer(game, false);
}

// Goes by the name alone: "a.JPG" gives "JPG", then "jpg", then image/jpeg. A missing, non-UTF-8
// or unlisted extension ends as image/png.
std::string image_media_type(const fs::path& path) {
    std::string ext = path.extension().native();
    if (!ext.empty()) ext.erase(0, 1);
    if (ext.empty() || !lib::is_valid_utf8(ext)) ext = "png";
    ext = lib::lowercase_full(ext);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    return "image/png";
}

std::string base64_encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 = 2 groups,
    // so 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (!bytes.empty()) {
        // EVP_EncodeBlock also writes a closing zero after the text, which lands on the string's
        // own terminator. The length is passed as an int, so the input must fit in one.
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        out.resize(static_cast<std::size_t>(n));
    }
    return out;
}

lib::Result<std::string> read_image_b64(const lib::AppHandle& app, const fs::path& path) {
    // The page may read images from where images belong: below the instances folder (screenshots,
    // icons), the launcher's own icon folder, or a file the user picked in a dialog this run.
    // Anything else, tokens and keys above all, stays out of its reach.
    std::error_code ec;
    // Links are resolved before the folder test, so a link inside an instance is judged by where
    // it leads. A file that does not exist fails here already.
    fs::path real = fs::canonical(path, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    auto below = [&](const fs::path& root) {
        fs::path r = canonical_or_self(root);
        // The root itself is not below itself.
        return lies_within(real, r) && real != r;
    };
    if (!below(paths::data_dir(app) / "instances") && !below(paths::app_data_dir(app) / "shortcut-icons") &&
        !paths::was_chosen(app, real))
        return lib::fail("This file cannot be shown.");
    // The resolved path has no link at its end, so O_NOFOLLOW refuses one put there since the
    // check. O_NONBLOCK keeps the open from waiting for a writer if the path is a pipe; the type
    // test below then turns it away.
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return lib::fail(paths::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so it is kept first.
        int e = errno;
        ::close(fd);
        return lib::fail(paths::os_error_text(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return lib::fail("Not an image file.");
    }
    // Refuses a large file before any memory is reserved for it; a file of exactly kMaxImageBytes
    // passes.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) {
        ::close(fd);
        return lib::fail("The image is too large.");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return lib::fail(paths::os_error_text(e));
        }
        if (r == 0) break;
        bytes.append(buf, static_cast<std::size_t>(r));
        // The file may grow while it is read.
        if (bytes.size() > kMaxImageBytes) {
            ::close(fd);
            return lib::fail("The image is too large.");
        }
    }
    ::close(fd);
    // The content decides whether the file is shown at all; the media type then follows the
    // extension of the path as the caller gave it, not the resolved one.
    if (!looks_like_image(bytes)) return lib::fail("Not an image file.");
    return fmt::format("data:{};base64,{}", image_media_type(path), base64_encode(bytes));
}

}  // namespace instance
