/*
 * Turns the MemTotal line of /proc/meminfo into whole megabytes, with the parsing kept apart from
 * the reading. A failed read, a missing line and a line that cannot be parsed all come out as 0.
 */
#include <charconv>

#include "paths/files.hpp"
#include "shortcut/shortcut.hpp"

namespace shortcut {

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with("MemTotal:")) continue;
        line.remove_prefix(9);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
        if (ec != std::errc()) return std::nullopt;
        std::string_view unit(p, line.data() + line.size() - p);
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        if (unit.starts_with("kB")) {
            // Checked before the multiplication, which would otherwise wrap round to a small
            // number.
            if (v > UINT64_MAX / 1024) return std::nullopt;
            return v * 1024;
        }
        // A bare number is taken as bytes; another unit gives no answer.
        return unit.empty() ? std::optional<std::uint64_t>(v) : std::nullopt;
    }
    return std::nullopt;
}

std::uint64_t system_ram_mb() {
    // MemTotal is its first line; the read stays far short of anything large.
    auto text = paths::read_head("/proc/meminfo", 64u << 10);
    if (!text) return 0;
    // For example, 16384 kB becomes 16777216 bytes and then 16; a fraction is dropped.
    return meminfo_total_bytes(*text).value_or(0) >> 20;
}

}  // namespace shortcut
