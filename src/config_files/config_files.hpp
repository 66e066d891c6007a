#pragma once
// The text configuration files of an instance: the option files at the top of the game folder
// and the text files under "config" and "defaultconfigs".
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace config_files {

namespace fs = std::filesystem;

struct ConfigFileEntry {
    std::string path;  // relative to the game folder, "/"-separated
    std::uint64_t size = 0;
    bool operator==(const ConfigFileEntry&) const = default;
};

struct ConfigMatch {
    std::string path;
    std::uint64_t line = 0;  // counted from 1
    std::string text;        // trimmed, at most 200 characters plus "..."
    bool operator==(const ConfigMatch&) const = default;
};

struct ConfigSearchResult {
    std::vector<ConfigMatch> matches;
    bool truncated = false;
};

struct ConfigText {
    std::string text;
    std::uint64_t modified = 0;
};

inline constexpr std::uint64_t kMaxListedSize = 2'097'152;
inline constexpr std::size_t kMaxMatches = 300;
inline constexpr std::size_t kMaxMatchChars = 200;

bool is_config_text_extension(std::string_view file_name);

// Sorted by path ignoring case; never fails.
std::vector<ConfigFileEntry> list_config_files(const fs::path& game_dir);
void walk_config_dir(const fs::path& folder, const std::string& prefix, std::vector<ConfigFileEntry>& out);

// The canonical path of an accepted configuration file, or "Not a config file: {}" / the
// system error text.
lib::Result<fs::path> resolve_config_path(const fs::path& game_dir, std::string_view rel);

ConfigSearchResult search_config_files(const fs::path& game_dir, std::string_view query);

lib::Result<std::uint64_t> file_modified_time(const fs::path& p);

// Command operations.
lib::Result<std::vector<ConfigFileEntry>> list_configs(const lib::AppHandle& app, std::string_view instance_id);
lib::Result<ConfigSearchResult> search_configs(const lib::AppHandle& app, std::string_view instance_id,
                                               std::string_view query);
lib::Result<ConfigText> read_config(const lib::AppHandle& app, std::string_view instance_id, std::string_view rel);
lib::Result<std::uint64_t> write_config(const lib::AppHandle& app, std::string_view instance_id,
                                        std::string_view rel, std::string_view text, std::uint64_t modified);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace config_files

namespace lib {
template <>
struct Codec<config_files::ConfigFileEntry> : ViewCodec<Codec<config_files::ConfigFileEntry>, config_files::ConfigFileEntry> {
    using V = config_files::ConfigFileEntry;
    static constexpr auto fields = std::make_tuple(required("path", &V::path), required("size", &V::size));
};
template <>
struct Codec<config_files::ConfigMatch> : ViewCodec<Codec<config_files::ConfigMatch>, config_files::ConfigMatch> {
    using V = config_files::ConfigMatch;
    static constexpr auto fields = std::make_tuple(required("path", &V::path), required("line", &V::line), required("text", &V::text));
};
template <>
struct Codec<config_files::ConfigSearchResult> : ViewCodec<Codec<config_files::ConfigSearchResult>, config_files::ConfigSearchResult> {
    using V = config_files::ConfigSearchResult;
    static constexpr auto fields = std::make_tuple(required("matches", &V::matches), required("truncated", &V::truncated));
};
template <>
struct Codec<config_files::ConfigText> : ViewCodec<Codec<config_files::ConfigText>, config_files::ConfigText> {
    using V = config_files::ConfigText;
    static constexpr auto fields = std::make_tuple(required("text", &V::text), required("modified", &V::modified));
};
}  // namespace lib
