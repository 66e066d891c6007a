#pragma once
// Content identification: which catalogue project and version each local content file is, by its
// SHA-1, by the links and mod id in its own metadata, or by search; and linking a confirmed match
// into the file's sidecar (or unlinking it).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel/cancel.hpp"
#include "instance/instance.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "net/net.hpp"

namespace identify {

namespace fs = std::filesystem;

// ---- Records -----------------------------------------------------------------------------------

struct IdentifyCandidate {
    std::string folder;  // "mods", "shaderpacks" or "resourcepacks"
    std::string filename;  // enabled form
    fs::path path;         // as it exists on disk
};

struct JarModMetadata {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::vector<std::string> urls;
    bool operator==(const JarModMetadata&) const = default;
};

struct ContentFileScan {
    std::string folder;
    std::string filename;
    std::string sha1;
    JarModMetadata metadata;
};

struct IdentifyMatch {
    std::string projectId;
    std::string versionId;
    std::string title;
    std::optional<std::string> iconUrl;
    std::string method;  // "hash" or "version"
    bool operator==(const IdentifyMatch&) const = default;
};

struct IdentifySuggestion {
    std::string id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> iconUrl;
    std::string reason;  // "url", "modId" or "name"
    std::optional<std::string> versionId;
    bool operator==(const IdentifySuggestion&) const = default;
};

struct IdentifyResult {
    std::string folder;
    std::string filename;
    std::optional<IdentifyMatch> matched;
    std::string query;
    std::vector<IdentifySuggestion> suggestions;
};

lib::Json to_json(const IdentifyMatch& m);
lib::Json to_json(const IdentifySuggestion& s);
lib::Json to_json(const IdentifyResult& r);

// ---- Local pass: hashes and jar metadata ---------------------------------------------------------

std::optional<ContentFileScan> identify_scan_file(const IdentifyCandidate& c, bool quick);
std::optional<std::string> hash_content_file(const fs::path& path);
JarModMetadata read_jar_mod_metadata(const fs::path& path);
std::optional<std::string> mods_toml_value(std::string_view text, std::string_view key);
void collect_web_links(const lib::Json& value, std::vector<std::string>& out);
std::optional<std::string> find_implementation_version(std::string_view manifest);
// The web host of the catalogue's project pages.
inline constexpr std::string_view kCatalogueWebHost = "modrinth.com";
std::optional<std::string> modrinth_slug_from_url(std::string_view link);

// ---- Catalogue requests with the rate-limit wait ------------------------------------------------

struct RequestRecipe {
    std::string method = "GET";
    std::string url;
    std::optional<lib::Json> json_body;  // POST only
};

// Whole seconds, 1..60, from the first "x-ratelimit-reset" header (5 when missing or unreadable).
int rate_limit_wait_seconds(const net::Response& resp);
// Tries up to five times while the catalogue answers 429; a 2xx answer, or nothing.
std::optional<net::Response> send_with_rate_limit_wait(const RequestRecipe& recipe);
// The same loop: the last answer whatever its status, or the client's text when nothing answered.
lib::Result<net::Response> send_catalogue(const RequestRecipe& recipe);
// How the send loop sleeps between attempts; tests replace it to keep time.
std::function<void(std::chrono::seconds)>& rate_limit_sleep();

// The catalogue API (version 2) address of a path.
std::string api_url(std::string_view path);
std::optional<lib::Json> fetch_project_for_identify(std::string_view id_or_slug);
std::vector<lib::Json> fetch_project_versions_for_identify(std::string_view project_id);
void emit_identify_progress(const lib::AppHandle& app, const std::string& instance_id, std::uint64_t done,
                            std::uint64_t total);

// ---- Matching ------------------------------------------------------------------------------------

bool is_search_query_word(std::string_view word);
std::string search_query_from_filename(std::string_view file_name);
std::optional<std::string> core_version_token(std::string_view text, const std::optional<std::string>& game_version);
bool version_number_matches(const lib::Json& version, std::string_view jar_version,
                            const std::optional<std::string>& jar_core, const std::optional<std::string>& game_version);
std::optional<std::string> pick_matching_version(const std::vector<lib::Json>& versions, std::string_view file_name,
                                                 const std::optional<std::string>& jar_version,
                                                 const std::optional<std::string>& loader,
                                                 const std::optional<std::string>& game_version);
bool title_matches(std::string_view title, const std::optional<std::string>& display_name);
std::optional<IdentifyMatch> build_identify_match(const lib::Json& project, std::string version_id, std::string method);
std::optional<IdentifySuggestion> build_identify_suggestion(const lib::Json& project, std::string reason,
                                                            std::optional<std::string> version_id);

// ---- The run -------------------------------------------------------------------------------------

// Always answers the results gathered (also when cancelled); fails only when the local pass does.
lib::Result<std::vector<IdentifyResult>> identify_content(const lib::AppHandle& app,
                                                          const std::vector<IdentifyCandidate>& candidates,
                                                          const std::optional<std::string>& loader,
                                                          const std::string& game_version,
                                                          const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                                          const cancel::TaskCancelGuard& guard, bool quick);

// The command: "Instance not found" for an unknown instance.
lib::Result<std::vector<IdentifyResult>> identify_instance_content(const lib::AppHandle& app, const std::string& instance_id,
                                                                   const std::optional<std::string>& folder,
                                                                   const std::optional<std::string>& filename, bool quick);

// ---- Linking -------------------------------------------------------------------------------------

lib::Status build_link_meta(const fs::path& folder, const std::string& filename, const lib::Json& project,
                            const std::string& version_id);
lib::Result<std::uint64_t> link_content(const lib::AppHandle& app, const std::string& instance_id,
                                        const std::vector<records::LinkRequest>& links);
lib::Status unlink_content(const lib::AppHandle& app, const std::string& instance_id, const std::string& folder,
                           const std::string& filename);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace identify
