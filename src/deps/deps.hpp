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

// The text helpers and the jar metadata scan live in the instance area; the names stay here for
// the report and identification.
using instance::JarDependencies;
using instance::list_nested_jars;
using instance::parse_fabric_mod_json;
using instance::parse_forge_mods_toml;
using instance::parse_quilt_mod_json;
using instance::read_jar_entry;
using instance::read_nested_jar_entry;
using instance::scan_jar_dependencies;
using instance::SharedDependencies;
using instance::split_lines;
using instance::trim;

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
    // Set when the catalogue could not be asked about this file: why (naming the address). Its
    // catalogue links and library mark are then unknown, not absent.
    std::optional<std::string> unchecked;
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
// A batch that fails is left out and its text goes to `failure` (when given).
std::unordered_set<std::string> fetch_library_project_ids(const std::vector<std::string>& project_ids,
                                                          lib::Status* failure = nullptr);
std::vector<VersionDependency> fetch_catalogue_dependencies(const std::vector<std::string>& version_ids,
                                                            lib::Status* failure = nullptr);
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
