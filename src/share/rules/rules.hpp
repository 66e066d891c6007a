#pragma once
// The sharing rules: which configuration files may travel with a share, with the secret scan that
// keeps a publisher from sending a password by accident.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace share::rules {

namespace fs = std::filesystem;

// ---- Shareable files and secret scan -----------------------------------------------------------

// Unicode White_Space removed at both ends.
std::string_view trim_white_space(std::string_view s);

// Extension of the last part, ASCII lower-case; "" without a full stop.
std::string file_extension_lower(std::string_view path);

// Under config/, defaultconfigs/ or kubejs/, a safe pack path, and a text configuration type
// (or a KubeJS script).
bool is_shareable_config(std::string_view path);

// Findings in byte order without duplicates: "Discord webhook", "Discord token", or the key of a
// credential-looking entry as written.
std::vector<std::string> scan_config_secrets(std::string_view text);

// The three path sets of the publish choices that decide a configuration row.
struct ConfigChoices {
    std::set<std::string, std::less<>> excluded;
    std::set<std::string, std::less<>> allowedSecrets;
    std::set<std::string, std::less<>> enforced;
};

// One configuration row of a share draft.
struct DraftFile {
    std::string path;
    std::uint64_t size = 0;
    bool script = false;
    std::optional<std::string> blocked;  // "type", "size" or "binary"
    std::vector<std::string> secrets;
    bool included = false;
    bool enforced = false;
    bool operator==(const DraftFile&) const = default;
};
lib::Json draft_file_json(const DraftFile& f);

DraftFile build_draft_file(const fs::path& game_dir, std::string_view path, const ConfigChoices& choices);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace share::rules
