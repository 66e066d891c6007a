// What changed since the last-good snapshot: mods by catalogue project or file name and size,
// config files by content, and the game version and loader.
#include <algorithm>
#include <set>

#include "instance/instance.hpp"
#include "lib/sort.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "snapshot/snapshot.hpp"

namespace snapshot {

namespace {

std::string_view loader_display_name(records::ModLoader l) {
    switch (l) {
        case records::ModLoader::Vanilla: return "Vanilla";
        case records::ModLoader::Fabric: return "Fabric";
        case records::ModLoader::Forge: return "Forge";
        case records::ModLoader::Quilt: return "Quilt";
        case records::ModLoader::Neoforge: return "NeoForge";
    }
    // Reached only by a value outside the cases above.
    return "Vanilla";
}

}  // namespace

// Joins name and version, so Fabric with version 0.15.7 gives "Fabric 0.15.7"; without a version
// the name stands alone.
std::string loader_label(const Setup& s) {
    std::string label(loader_display_name(s.loader));
    if (s.loaderVersion) label += " " + *s.loaderVersion;
    return label;
}

// Indexes a mods folder by a key that can outlive a file rename, which is what lets two folders be
// matched entry by entry. Metadata is looked up by file name; a file without any still gets an
// entry, with a default display name.
std::map<std::string, ModEntry> mod_entries_of_folder(const fs::path& mods_folder) {
    std::map<std::string, records::InstalledMod> sidecars;
    for (auto& m : instance::read_content_meta_dir(mods_folder)) sidecars.insert_or_assign(m.filename, m);
    std::map<std::string, ModEntry> out;
    for (const auto& item : instance::scan_content_folder(mods_folder)) {
        ModEntry e;
        e.filename = item.name;
        e.enabled = item.enabled;
        auto sc = sidecars.find(item.name);
        if (sc != sidecars.end()) {
            // With a project identifier as key, replacing a-1.jar by a-2.jar is one "updated" row;
            // keyed by file name it would be one "removed" and one "added".
            e.key = sc->second.modrinth ? sc->second.projectId : item.name;
            e.name = sc->second.name;
        } else {
            e.key = item.name;
            e.name = records::default_content_meta(item.name).name;
        }
        if (auto file = instance::resolve_content_file(mods_folder, item.name)) {
            std::error_code ec;
            auto size = fs::file_size(*file, ec);
            // An unreadable size counts as 0 and does not stop the comparison.
            e.size = ec ? 0 : size;
        }
        // Items come in ascending name order, so for a shared key the last file name wins.
        out.insert_or_assign(e.key, std::move(e));
    }
    return out;
}

// Walks the snapshot's entries for removed, changed and toggled mods, then the current ones for
// additions. A key on both sides gives at most one row.
std::vector<ModChange> diff_snapshot_mods(const fs::path& snapshot_mods, const fs::path& current_mods) {
    auto a = mod_entries_of_folder(snapshot_mods);
    auto b = mod_entries_of_folder(current_mods);
    std::vector<ModChange> rows;
    for (const auto& [key, old] : a) {
        auto it = b.find(key);
        if (it == b.end()) {
            rows.push_back({old.name, "removed", old.filename, std::nullopt});
            continue;
        }
        const auto& now = it->second;
        // File contents are not read here: the same name and size count as the same file. The
        // enabled state is compared only then, so a mod both updated and disabled shows just
        // "updated".
        if (old.filename == now.filename && old.size == now.size) {
            if (old.enabled != now.enabled)
                rows.push_back({now.name, now.enabled ? "enabled" : "disabled", std::nullopt, std::nullopt});
        } else {
            rows.push_back({now.name, "updated", old.filename, now.filename});
        }
    }
    for (const auto& [key, now] : b)
        if (!a.contains(key)) rows.push_back({now.name, "added", std::nullopt, now.filename});
    // Rows were gathered in key order with additions last; sorting by display name mixes them for
    // the reader.
    lib::stable_sort_ignore_case(rows, &ModChange::name);
    return rows;
}

std::vector<std::string> diff_snapshot_configs(const fs::path& snapshot_config, const fs::path& current_config) {
    std::map<std::string, fs::path> a, b;
    for (auto& [rel, full] : walk_snapshot_files(snapshot_config)) a.emplace(rel, full);
    for (auto& [rel, full] : walk_snapshot_files(current_config)) b.emplace(rel, full);
    // The union of both sides visits each relative path once, in sorted order, so the result needs
    // no further sorting.
    std::set<std::string> all;
    for (auto& [k, v] : a) all.insert(k);
    for (auto& [k, v] : b) all.insert(k);
    std::vector<std::string> out;
    for (const auto& rel : all) {
        auto ia = a.find(rel), ib = b.find(rel);
        // Present on one side only: added or deleted since the snapshot, listed without reading
        // it.
        if (ia == a.end() || ib == b.end()) {
            out.push_back(rel);
            continue;
        }
        auto x = paths::read_file(ia->second, paths::FileKind::content);
        auto y = paths::read_file(ib->second, paths::FileKind::content);
        // A file readable on just one side counts as changed; if neither side can be read there is
        // nothing to compare and it is left out.
        if (x.has_value() != y.has_value() || (x && *x != *y)) out.push_back(rel);
    }
    return out;
}

// An empty optional means there is nothing to compare with: an unsafe identifier, or a snapshot
// whose setup.json is missing or does not parse. An error is returned when the current setup
// cannot be obtained.
lib::Result<std::optional<LastGoodDiff>> diff_last_good_setup(const lib::AppHandle& app, const std::string& instance_id) {
    // Checked before the identifier is used to build a path.
    if (!paths::is_safe_instance_id(instance_id)) return std::optional<LastGoodDiff>{};
    auto [inst, game] = snapshot_base_dirs(app, instance_id);
    fs::path snap = inst / std::string(kLastGood);
    auto good = read_snapshot_setup(snap);
    if (!good) return std::optional<LastGoodDiff>{};
    auto now = current_setup(app, instance_id);
    if (!now) return lib::fail(now.error());
    LastGoodDiff d;
    d.takenAt = good->takenAt;
    d.mods = diff_snapshot_mods(snap / "mods", game / "mods");
    d.configs = diff_snapshot_configs(snap / "config", game / "config");
    if (good->minecraftVersion != now->minecraftVersion) d.minecraft = SetupChange{good->minecraftVersion, now->minecraftVersion};
    // Comparing labels catches a version change under the same loader too: "Fabric 0.15.7" to
    // "Fabric 0.16.0" is reported.
    if (auto from = loader_label(*good), to = loader_label(*now); from != to) d.loader = SetupChange{from, to};
    std::error_code ec;
    // Looks only for an entry of that name, without following a link; the undo itself still needs
    // a setup.json it can read. A status error other than "not found" also leaves this true.
    d.canUndo = fs::symlink_status(inst / std::string(kBeforeRestore), ec).type() != fs::file_type::not_found;
    return std::optional<LastGoodDiff>(std::move(d));
}

}  // namespace snapshot
