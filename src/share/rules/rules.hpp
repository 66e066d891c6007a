#pragma once
// The sharing rules: one definition of a safe pack path, a bounded read, a verified hash, an
// allowed download address, an allowed JVM flag, a safe version name and an all-or-nothing file
// replacement inside an instance; and which configuration files may travel with a share, with
// the secret scan that keeps a publisher from sending a password by accident.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "instance/records.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace share::rules {

namespace fs = std::filesystem;

// ---- Pack file safety --------------------------------------------------------------------------

// The instance area's definition (one for the whole program).
bool is_safe_relative_path(std::string_view path);

// is_safe_relative_path, and no part named ".meta" in any letter case (sidecars are ours).
bool is_safe_pack_path(std::string_view path);

inline constexpr std::uint64_t kShareFileLimit = 2'097'152;          // one file of a files archive
inline constexpr std::uint64_t kPackMetadataLimit = 67'108'864;      // modrinth.index.json, instance.json
inline constexpr std::uint64_t kPackEntryLimit = 2'147'483'648ull;   // cap for pack entries

// All bytes of the source, or "The pack contains a file that is too large." when it holds more
// than `limit` bytes; a read failure passes its own text through.
lib::Result<std::string> read_with_size_limit(std::istream& in, std::uint64_t limit);
// The same for a file on disk (the system's error text when it cannot be opened).
lib::Result<std::string> read_file_with_size_limit(const fs::path& path, std::uint64_t limit);

// "sha512" when it is a text, else "sha1" when it is a text; without either, false.
bool verify_file_hashes(std::string_view bytes, const lib::Json& hashes);

// Moves the listed files out of `target` (into staging/old), then every file below staging/new
// into place, backing up files it replaces. On the first failure every move is undone and the
// error returned, so the target ends as it was.
lib::Status install_pack_file(const fs::path& staging, const fs::path& target, const std::vector<fs::path>& remove);

// The catalogue's file host and three public code-hosting hosts (no subdomains); an address under
// the catalogue file endpoint in force counts as the catalogue's too.
inline constexpr std::string_view kCatalogueFileHost = "cdn.modrinth.com";
bool is_allowed_download_url(std::string_view url);

// -XX:+Name, -XX:-Name, -XX:Name=Size, -XssSize, -XmnSize; nothing else.
bool is_allowed_jvm_flag(std::string_view arg);

// 1..=64 bytes of letters, digits, space and . _ + -, without "..".
bool is_valid_simple_name(std::string_view name);

// No executable from a pack; extra arguments split and filtered to the allowed flags.
instance::JavaSettings java_settings_from_shared(const instance::JavaSettings& in);

// Bytes of the index entries the client downloads (env.client not "unsupported").
std::uint64_t client_download_bytes(const lib::Json& files);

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

}  // namespace share::rules
