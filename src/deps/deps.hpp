#pragma once
// The dependency scan of mod jars (which mod ids a file provides, requires and can use) and the
// dependency report of an instance's mods folder, joined with the catalogue's dependency lists.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace deps {

namespace fs = std::filesystem;

// ---- Small text helpers shared with identification ------------------------------------------------

// White space at both ends removed (Unicode White_Space, not only ASCII).
std::string_view trim(std::string_view s);
// Lines split at "\n", one "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// ---- Reading jar entries ---------------------------------------------------------------------------

// The whole text of the entry of exactly that name, invalid UTF-8 replaced by U+FFFD; nothing
// when it is missing, unreadable or fails its checksum.
std::optional<std::string> read_jar_entry(const archive::ZipReader& zip, std::string_view name);
// The same for an archive held in memory.
std::optional<std::string> read_nested_jar_entry(const archive::ZipReader& zip, std::string_view name);
// Entries ending in ".jar" under "META-INF/jars/" or "META-INF/jarjar/", in archive order.
std::vector<std::string> list_nested_jars(const archive::ZipReader& zip);

// ---- The scan --------------------------------------------------------------------------------------

struct JarDependencies {
    std::set<std::string> provides;
    std::set<std::string> required;
    std::set<std::string> optional;
    bool operator==(const JarDependencies&) const = default;
};
using SharedDependencies = std::shared_ptr<const JarDependencies>;

void parse_fabric_mod_json(std::string_view text, JarDependencies& out);
void parse_quilt_mod_json(std::string_view text, JarDependencies& out);
void parse_forge_mods_toml(std::string_view text, JarDependencies& out);

// Never fails; results are cached per (path, loader) while size and modification time hold.
SharedDependencies scan_jar_dependencies(const fs::path& path, records::ModLoader loader);

struct ScannedJar {
    std::string filename;  // enabled form
    bool enabled = false;
    SharedDependencies dependencies;
};

// Nothing when neither form of the file exists.
std::optional<ScannedJar> scan_content_entry(const fs::path& mods_dir, records::ModLoader loader,
                                             const instance::ScannedContentFile& entry);

// ---- The report ------------------------------------------------------------------------------------

struct ModDependencyEntry {
    std::string filename;
    std::vector<std::string> requires_;  // "requires"
    std::vector<std::string> requiredBy;
    std::vector<std::string> usedBy;
    std::vector<std::string> missing;
    bool library = false;
    bool operator==(const ModDependencyEntry&) const = default;
};

// Mod ids of the game, Java and the loaders: never reported.
bool is_ignored_dependency_id(std::string_view id);

std::vector<ModDependencyEntry> build_dependency_report(const std::vector<ScannedJar>& jars);

struct VersionDependency {
    std::string version_id;
    std::string project_id;
    bool required = false;
};

struct DependencyEdge {
    std::string from;
    std::string to;
    bool required = false;
};

void merge_modrinth_dependencies(std::vector<ModDependencyEntry>& entries, const std::vector<DependencyEdge>& edges);
std::unordered_set<std::string> fetch_library_project_ids(const std::vector<std::string>& project_ids);
std::vector<VersionDependency> fetch_catalogue_dependencies(const std::vector<std::string>& version_ids);
std::optional<DependencyEdge> map_dependency_edge(const std::unordered_map<std::string, std::string>& by_version,
                                                  const std::unordered_map<std::string, std::string>& by_project,
                                                  const VersionDependency& dep);
lib::Json serialize_mod_dependency_entry(const ModDependencyEntry& e);

// The report of an instance's mods folder: "Instance {id} not found" for an unknown instance.
lib::Result<std::vector<ModDependencyEntry>> mod_dependencies(const lib::AppHandle& app, const std::string& instance_id);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace deps
