/*
 * Writes a desktop entry that starts one instance, together with its icon file. Candidate images
 * are decoded, checked as PNG and reduced to the largest, while a file name is chosen that is
 * either free or already belongs to the same instance. The entry carries the instance id under a
 * key of its own, and reading that key back is how a later run recognises its file and overwrites
 * it. The icon has to be settled before the entry's text, which names it; the permission and trust
 * steps need the entry in place.
 */
#include "paths/files.hpp"
#include "shortcut/shortcut.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "paths/paths.hpp"
#include "shortcut/util.hpp"
#include "lib/text.hpp"

namespace shortcut {

namespace {

constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";
// Written into the entry and searched for by entry_instance_id. With another key, entries already
// on desktops would no longer be recognised, and a second, numbered shortcut would appear beside
// them.
constexpr std::string_view kInstanceKey = "X-Morvex-Instance";

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Reads four bytes, highest first; the caller makes sure that at + 4 is within the text. The casts
// to unsigned char keep bytes from 0x80 up from being sign-extended over the others.
std::uint32_t be32(std::string_view s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24 | std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

std::optional<std::string> read_whole(const fs::path& p) {
    auto text = paths::read_file(p, paths::FileKind::document);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A value of the entry's string type: backslashes and control characters escaped.
std::string entry_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Reverses entry_string, so an id compares equal after a round trip. It also takes \s as a space;
// an unknown escape yields its second character, and a lone backslash at the end stays.
std::string entry_unstring(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n == 's' ? ' ' : n);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// One Exec argument: always quoted, with the characters the format reserves inside quotes escaped
// and % doubled, so the program receives it exactly.
std::string exec_arg(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::uint64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 gives 0, not a huge unsigned number.
    return ms < 0 ? 0 : std::uint64_t(ms);
}

}  // namespace

std::string os_error(int err) { return paths::os_error_text(err); }

std::string lossy(std::string_view s) { return lib::lossy_utf8(s); }

// Strict decoding: the length must be a multiple of four, and line breaks or spaces are refused.
// Empty text decodes to an empty string, which is a success.
std::optional<std::string> decode_base64(std::string_view t) {
    if (t.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(t.size() / 4 * 3);
    for (std::size_t i = 0; i < t.size(); i += 4) {
        bool last = i + 4 == t.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t[i + k];
            // Padding counts just in the last two places of the last group; an = elsewhere falls
            // through to b64_value and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = b64_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits. "TQ==" gives 19 and 16, so n is 0x4D0000 and one byte,
        // "M", comes out; "TR==" gives 0x4D1000, whose leftover bits are not zero, and is refused.
        std::uint32_t n = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
        // The bits the padding leaves over must be zero (one text per byte string).
        if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
        out.push_back(char(n >> 16));
        if (pad < 2) out.push_back(char((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(char(n & 0xFF));
    }
    return out;
}

std::optional<IconImage> accepted_icon(std::string png) {
    static constexpr unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The 24 bytes cover the signature and the width and height at offsets 16 and 20, so both be32
    // reads stay inside. The rest of the image is not examined.
    if (png.size() < 24 || std::memcmp(png.data(), sig, 8) != 0) return std::nullopt;
    std::uint32_t w = be32(png, 16), h = be32(png, 20);
    if (w < 1 || w > 256 || h < 1 || h > 256) return std::nullopt;
    return IconImage{std::move(png), w, h};
}

std::vector<std::string> collect_icon_images(const std::optional<std::vector<std::string>>& icon_pngs,
                                             const std::optional<std::string>& profile_icon) {
    std::vector<std::string> out;
    if (icon_pngs)
        for (const auto& e : *icon_pngs)
            if (auto d = decode_base64(e)) out.push_back(std::move(*d));
    // The profile's icon is a fallback for when no supplied image decoded. One that decoded but
    // later fails accepted_icon still keeps it out.
    if (out.empty() && profile_icon && profile_icon->starts_with(kPngDataPrefix))
        if (auto d = decode_base64(std::string_view(*profile_icon).substr(kPngDataPrefix.size())))
            out.push_back(std::move(*d));
    return out;
}

std::optional<IconImage> pick_icon(const std::vector<std::string>& images) {
    std::optional<IconImage> best;
    for (const auto& img : images) {
        auto a = accepted_icon(img);
        if (!a) continue;
        // Compares areas, and a tie keeps the earlier image: after 64x64, a 128x32 one changes
        // nothing.
        if (!best || std::uint64_t(a->width) * a->height > std::uint64_t(best->width) * best->height)
            best = std::move(a);
    }
    return best;
}

std::optional<std::string> entry_instance_id(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The = must follow the key directly, so a longer key with the same beginning does not
        // match. The first match decides.
        if (line.starts_with(kInstanceKey) && line.substr(kInstanceKey.size()).starts_with('='))
            return entry_unstring(line.substr(kInstanceKey.size() + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

// Tries "Name", then "Name (2)", "Name (3)" and so on. The base is returned with the path because
// the entry shows it as its name.
ShortcutName choose_shortcut_name(const fs::path& desktop, const std::string& name, const std::string& instance_id) {
    for (std::uint64_t n = 1;; ++n) {
        std::string base = n == 1 ? name : fmt::format("{} ({})", name, n);
        fs::path file = desktop / (base + ".desktop");
        std::error_code ec;
        // Looks at the link itself, so a dangling link counts as a taken name.
        auto st = fs::symlink_status(file, ec);
        if (ec || !fs::exists(st)) return {file, base};
        auto text = read_whole(file);
        // A file that cannot be read has no known owner, so it is left alone and the next number
        // is tried.
        if (!text) continue;
        // Only an entry that starts exactly this instance is ours to overwrite.
        if (!instance_id.empty() && entry_instance_id(*text) == instance_id) return {file, base};
    }
}

std::string desktop_entry_text(const EntryFields& f) {
    std::string exe = lossy(f.exe.native());
    std::string dir = f.exe.has_parent_path() ? lossy(f.exe.parent_path().native()) : std::string();
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.0\n";
    out += "Name=" + entry_string(f.base) + "\n";
    out += "Comment=" + entry_string(fmt::format("Play {} with Morvex", f.base)) + "\n";
    // Two layers of escaping, in this order, because a reader undoes the string escapes first and
    // the quoting second. A $ in the path becomes \$ from exec_arg and \\$ in the file.
    out += "Exec=" + entry_string(exec_arg(exe) + " --launch " + exec_arg(f.instance_id)) + "\n";
    out += "Path=" + entry_string(dir) + "\n";
    out += "Icon=" + entry_string(f.icon) + "\n";
    out += "Terminal=false\n";
    out += "Categories=Game;\n";
    out += std::string(kInstanceKey) + "=" + entry_string(f.instance_id) + "\n";
    return out;
}

lib::Result<std::string> create_desktop_shortcut(const ShortcutTarget& target,
                                                 const std::optional<std::vector<std::string>>& icon_pngs,
                                                 const ShortcutPlaces& places) {
    // What an earlier shortcut killed before its rename left on the desktop, once its owner ended.
    (void)paths::clear_stale_partials_below(places.desktop, false);
    auto images = collect_icon_images(icon_pngs, target.icon);
    auto chosen = choose_shortcut_name(places.desktop, paths::sanitize_file_name(target.name), target.instance_id);

    // The program's own icon unless an image qualifies and its file could be written.
    std::string icon = std::string(lib::kIdentifier);
    if (auto img = pick_icon(images)) {
        std::error_code ec;
        fs::create_directories(places.icons, ec);
        fs::directory_iterator it(places.icons, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string n = lossy(it->path().filename().native());
            if (n.starts_with("shortcut") && n.ends_with(".png")) {
                // A separate error code, so that one icon that cannot be removed does not end the
                // loop through ec.
                std::error_code rec;
                fs::remove(it->path(), rec);
            }
        }
        // A new name each time, so desktops that cache icons by file show the new one.
        fs::path file = places.icons / fmt::format("shortcut-{}.png", now_ms());
        // If the write fails, icon keeps the program's identifier and the shortcut is still made.
        if (paths::write_atomic(file, img->png)) icon = lossy(file.native());
    }

    std::string text = desktop_entry_text({places.exe, target.instance_id, chosen.base, icon});
    if (auto w = paths::write_atomic(chosen.file, text); !w)
        return lib::fail(fmt::format("Could not create the shortcut: {}", w.error()));
    // The execute bit is set on the final file, after the write; a failure is reported although
    // the entry is already on the desktop.
    if (::chmod(chosen.file.c_str(), 0755) != 0)
        return lib::fail(fmt::format("Could not create the shortcut: {}", os_error(errno)));
    // Runs another program on the entry's path and may wait up to five seconds for it. Its outcome
    // is not reported, so a shortcut without the mark still counts as created.
    mark_trusted(chosen.file);
    std::error_code ec;
    if (!fs::exists(chosen.file, ec))
        return lib::fail("Could not create the shortcut: the file is missing after writing it");
    return lossy(chosen.file.native());
}

}  // namespace shortcut
