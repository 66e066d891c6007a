#pragma once
// Desktop shortcuts that start the launcher and launch one instance at once (a `.desktop` entry on
// the user's desktop running this program with `--launch <id>`), and the machine's memory size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"

namespace shortcut {

namespace fs = std::filesystem;

// Standard Base64 (RFC 4648 alphabet, "=" padding required); none for anything else.
std::optional<std::string> decode_base64(std::string_view text);

struct IconImage {
    std::string png;  // the PNG file, unchanged
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A PNG (signature, header) whose width and height both lie in 1..256.
std::optional<IconImage> accepted_icon(std::string png);

// The decoded `iconPngs`; when none decodes, the profile's icon if it is a PNG data address.
std::vector<std::string> collect_icon_images(const std::optional<std::vector<std::string>>& icon_pngs,
                                             const std::optional<std::string>& profile_icon);

// The accepted image the shortcut shows: the largest, the first of equals.
std::optional<IconImage> pick_icon(const std::vector<std::string>& images);

// The user's desktop folder: `xdg-user-dir DESKTOP`, else ~/Desktop; it must exist.
// Error: "Could not find the desktop folder."
lib::Result<fs::path> desktop_folder(const fs::path& home);

// The instance a desktop entry file starts, when it is one of ours.
std::optional<std::string> entry_instance_id(std::string_view entry_text);

struct ShortcutName {
    fs::path file;     // <desktop>/<base>.desktop
    std::string base;  // the sanitised name, with " (n)" when the plain name is another's
};
// The plain name unless a file of that name starts another instance (or cannot be read); then
// "name (2)", "name (3)", ... A file of this instance is reused.
ShortcutName choose_shortcut_name(const fs::path& desktop, const std::string& name, const std::string& instance_id);

struct EntryFields {
    fs::path exe;
    std::string instance_id;
    std::string base;
    std::string icon;  // a file path or an icon name
};
std::string desktop_entry_text(const EntryFields& f);

// What the command works from, copied out of the launcher document.
struct ShortcutTarget {
    std::string instance_id;
    std::string name;
    std::optional<std::string> icon;
};

struct ShortcutPlaces {
    fs::path desktop;
    fs::path exe;
    fs::path icons;  // the instance's icon folder under the application data
};

// Writes the entry (and its icon) and returns the entry's full path.
// Error: "Could not create the shortcut: {}".
lib::Result<std::string> create_desktop_shortcut(const ShortcutTarget& target,
                                                 const std::optional<std::vector<std::string>>& icon_pngs,
                                                 const ShortcutPlaces& places);

// The command: looks the instance up ("Instance {} not found"), finds the desktop and the program.
lib::Result<std::string> cmd_create_desktop_shortcut(const lib::AppHandle& app, const std::string& instance_id,
                                                     const std::optional<std::vector<std::string>>& icon_pngs);

// MemTotal of /proc/meminfo in whole MiB, read anew each call; 0 when it cannot be read.
std::uint64_t system_ram_mb();
// The MemTotal line of a meminfo text in bytes; none when missing or unreadable.
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view text);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace shortcut
