#include "config_files/config_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "lib/sort.hpp"
#include "instance/instance.hpp"
#include "lib/text.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace config_files {

namespace {

constexpr std::array<std::string_view, 3> kOptionFiles = {"options.txt", "optionsof.txt", "optionsshaders.txt"};
constexpr std::array<std::string_view, 2> kConfigDirs = {"config", "defaultconfigs"};
constexpr std::array<std::string_view, 13> kExtensions = {"cfg",  "txt",  "yml",   "ini",   "toml",
                                                          "json", "conf", "yaml",  "snbt",  "json5",
                                                          "jsonc", "hocon", "properties"};

std::vector<std::string_view> split_slash(std::string_view rel) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto slash = rel.find('/', start);
        if (slash == std::string_view::npos) {
            parts.push_back(rel.substr(start));
            return parts;
        }
        parts.push_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
}

bool well_formed(const std::vector<std::string_view>& parts) {
    for (auto p : parts) {
        if (p.empty() || p == "." || p == "..") return false;
        if (p.find(':') != std::string_view::npos || p.find('\\') != std::string_view::npos) return false;
        // A NUL byte would cut the name short at the system call.
        if (p.find('\0') != std::string_view::npos) return false;
    }
    return true;
}

bool inside(const fs::path& file, const fs::path& root) {
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (f == file.end() || *f != *r) return false;
    }
    return f != file.end();
}

// The first `max` code points of `s`, or nothing when it is not longer.
std::optional<std::string_view> prefix_if_longer(std::string_view s, std::size_t max) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    int32_t n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    std::size_t count = 0;
    while (i < n && count < max) {
        U8_FWD_1(b, i, n);
        ++count;
    }
    if (i >= n) return std::nullopt;
    return s.substr(0, static_cast<std::size_t>(i));
}

fs::path game_dir_of(const lib::AppHandle& app, std::string_view instance_id) {
    return paths::instance_game_dir(app, std::string(instance_id));
}

}  // namespace

bool is_config_text_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    std::string ext = lib::ascii_lower(name.substr(dot + 1));
    return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

void walk_config_dir(const fs::path& folder, const std::string& prefix, std::vector<ConfigFileEntry>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::string name = entry.path().filename().native();
        if (!lib::is_valid_utf8(name)) continue;
        std::string rel = prefix + "/" + name;
        std::error_code sec;
        auto st = entry.symlink_status(sec);
        if (sec || fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) {
            walk_config_dir(entry.path(), rel, out);
        } else if (fs::is_regular_file(st)) {
            auto size = entry.file_size(sec);
            if (sec) continue;
            if (is_config_text_extension(name) && size <= kMaxListedSize) out.push_back({std::move(rel), size});
        }
    }
}

std::vector<ConfigFileEntry> list_config_files(const fs::path& game_dir) {
    std::vector<ConfigFileEntry> out;
    for (auto name : kOptionFiles) {
        std::error_code ec;
        auto p = game_dir / name;
        auto st = fs::status(p, ec);
        if (ec || !fs::is_regular_file(st)) continue;
        auto size = fs::file_size(p, ec);
        if (ec) continue;
        out.push_back({std::string(name), size});
    }
    for (auto dir : kConfigDirs) walk_config_dir(game_dir / dir, std::string(dir), out);
    lib::stable_sort_ignore_case(out, &ConfigFileEntry::path);
    return out;
}

lib::Result<fs::path> resolve_config_path(const fs::path& game_dir, std::string_view rel) {
    auto refuse = [&] { return lib::fail(fmt::format("Not a config file: {}", rel)); };
    auto parts = split_slash(rel);
    if (!well_formed(parts)) return refuse();
    if (parts.size() == 1) {
        if (std::find(kOptionFiles.begin(), kOptionFiles.end(), parts[0]) == kOptionFiles.end()) return refuse();
    } else {
        if (std::find(kConfigDirs.begin(), kConfigDirs.end(), parts[0]) == kConfigDirs.end()) return refuse();
        if (!is_config_text_extension(parts.back())) return refuse();
    }
    fs::path joined = game_dir;
    for (auto p : parts) joined /= std::string(p);
    std::error_code ec;
    auto file = fs::canonical(joined, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    auto root = fs::canonical(game_dir, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    if (!inside(file, root)) return refuse();
    // A folder, a pipe or a device under an accepted name is no configuration file (a pipe would
    // block the read for ever).
    auto st = fs::status(file, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    if (!fs::is_regular_file(st)) return refuse();
    return file;
}

lib::Result<std::uint64_t> file_modified_time(const fs::path& p) {
    auto r = paths::modified_millis(p);
    if (!r) return lib::fail(r.error());
    return static_cast<std::uint64_t>(*r);
}

ConfigSearchResult search_config_files(const fs::path& game_dir, std::string_view query) {
    ConfigSearchResult res;
    std::string q = lib::lowercase_full(query);
    for (const auto& entry : list_config_files(game_dir)) {
        auto bytes = paths::read_file(game_dir / entry.path, paths::FileKind::document);
        if (!bytes) continue;
        std::string text = lib::lossy_utf8_by_sequence(*bytes);
        std::string_view rest = text;
        std::uint64_t line_no = 0;
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            ++line_no;
            if (lib::lowercase_full(line).find(q) == std::string::npos) continue;
            if (res.matches.size() >= kMaxMatches) {
                res.truncated = true;
                return res;
            }
            auto trimmed = lib::trim_white(line);
            std::string shown;
            if (auto head = prefix_if_longer(trimmed, kMaxMatchChars))
                shown = std::string(*head) + "...";
            else
                shown = std::string(trimmed);
            res.matches.push_back({entry.path, line_no, std::move(shown)});
        }
    }
    return res;
}

lib::Result<std::vector<ConfigFileEntry>> list_configs(const lib::AppHandle& app, std::string_view instance_id) {
    if (!paths::is_safe_instance_id(instance_id)) return std::vector<ConfigFileEntry>{};
    auto game = game_dir_of(app, instance_id);
    return app.runtime().run_blocking([game] { return list_config_files(game); });
}

lib::Result<ConfigSearchResult> search_configs(const lib::AppHandle& app, std::string_view instance_id,
                                               std::string_view query) {
    if (!paths::is_safe_instance_id(instance_id)) return ConfigSearchResult{};
    auto game = game_dir_of(app, instance_id);
    return app.runtime().run_blocking([game, q = std::string(query)] { return search_config_files(game, q); });
}

lib::Result<ConfigText> read_config(const lib::AppHandle& app, std::string_view instance_id, std::string_view rel) {
    auto game = instance::checked_game_dir(app, instance_id);
    if (!game) return lib::fail(game.error());
    auto file = resolve_config_path(*game, rel);
    if (!file) return lib::fail(file.error());
    auto bytes = paths::read_file(*file, paths::FileKind::document);
    if (!bytes) return lib::fail(bytes.error());
    if (!lib::is_valid_utf8(*bytes)) return lib::fail("This file isn't plain text.");
    auto t = file_modified_time(*file);
    if (!t) return lib::fail(t.error());
    return ConfigText{std::move(*bytes), *t};
}

lib::Result<std::uint64_t> write_config(const lib::AppHandle& app, std::string_view instance_id,
                                        std::string_view rel, std::string_view text, std::uint64_t modified) {
    auto dir = instance::existing_instance_dir(app, instance_id);
    if (!dir) return lib::fail(dir.error());
    auto file = resolve_config_path(*dir / "minecraft", rel);
    if (!file) return lib::fail(file.error());
    auto t = file_modified_time(*file);
    if (!t) return lib::fail(t.error());
    if (*t != modified) return lib::fail("changed");
    if (auto w = paths::write_atomic(*file, text); !w) return lib::fail(w.error());
    return file_modified_time(*file);
}

}  // namespace config_files
