// The modpack update: stage the new pack version beside the game folder, then commit it in one
// self-undoing move.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "instance/instance.hpp"
#include "lib/diag.hpp"
#include "instance/unfinished.hpp"
#include "activity/activity.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace modrinth {

namespace {

const std::string* jstr(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The file a listed pack file is now: the listed name, unless the listed catalogue project's
// sidecar names another file (the user updated that one mod since).
std::string current_pack_file_name(const fs::path& folder, const std::string& listed,
                                   const std::optional<std::string>& project) {
    if (!project) return listed;
    auto records = instance::read_content_meta_dir(folder);
    for (const auto& r : records)
        if (r.filename == listed && (!r.modrinth || r.projectId == *project)) return listed;
    for (const auto& r : records)
        if (r.modrinth && r.projectId == *project && instance::resolve_content_file(folder, r.filename)) return r.filename;
    return listed;
}

}  // namespace

lib::Result<records::Instance> update_modpack(const lib::AppHandle& app, std::string_view instance_id,
                                               std::string_view version_id) {
    if (activity::is_instance_active(app, instance_id)) return lib::fail("Stop the instance before updating the modpack.");
    auto source = require_modpack_source(app, instance_id);
    if (!source) return lib::fail(source.error());
    auto inst_dir = instance::checked_instance_dir(app, instance_id);
    if (!inst_dir) return lib::fail(inst_dir.error());
    fs::path staging = *inst_dir / std::string(instance::kUpdateStaging);
    std::error_code ec;
    // An earlier update cut short during its moves is undone before its staging folder goes.
    if (auto settled = instance::recover_update_journals(app, instance_id, staging); !settled)
        return lib::fail(settled.error());
    fs::remove_all(staging, ec);
    // Held while the staging folder is in use, so the start-up of another window leaves it alone.
    auto in_use = instance::make_marked_staging(staging);
    if (!in_use) return lib::fail(in_use.error());

    auto run = [&]() -> lib::Result<records::Instance> {
        auto version = net::get_json_checked(api_v2("/version/" + path_segment(version_id)));
        if (!version) return lib::fail(version.error());
        auto* project = jstr(*version, "project_id");
        if (!project || *project != source->projectId) return lib::fail("That version belongs to a different project.");
        cancel::TaskCancelGuard never;
        // Read where it lies; it goes with the staging folder.
        auto pack = download_modpack_file(*version, never, paths::partial_path(staging / "pack.mrpack"));
        if (!pack) return lib::fail(pack.error());
        auto zip = archive::ZipReader::open(*pack);
        if (!zip) return lib::fail(zip.error());
        auto index = read_mrpack_index(*zip);
        if (!index) return lib::fail(index.error());
        auto needs = read_mrpack_requirements(*index);
        if (!needs) return lib::fail(needs.error());
        fs::path game = *inst_dir / "minecraft";

        std::set<std::string> disabled;
        std::set<std::string> disabled_paths;
        for (std::string folder : {"mods", "shaderpacks", "resourcepacks"}) {
            for (const auto& rec : instance::load_installed_content(game / folder))
                if (rec.modrinth && !rec.enabled) disabled.insert(rec.projectId);
            // Overrides and files from other hosts stay disabled by their path.
            for (const auto& f : instance::scan_content_folder(game / folder))
                if (!f.enabled) disabled_paths.insert(folder + "/" + f.name);
        }
        (void)app.emit("import:started", Json(std::string(instance_id)));

        MrpackInstall opts{std::string(instance_id), staging / "new", game, disabled, true, disabled_paths};
        auto outcome = install_mrpack_files(app, opts, *zip, *index, never);
        if (!outcome) return lib::fail(outcome.error());
        if (!outcome->refused.empty())
            return lib::fail(fmt::format("The update has files that were refused, so nothing was changed: {}",
                                         fmt::join(outcome->refused, ", ")));
        if (!outcome->failed.empty())
            return lib::fail(fmt::format("The update needs files that could not be downloaded, so nothing was changed: {}",
                                         fmt::join(outcome->failed, ", ")));

        std::set<std::string> fresh(outcome->installed_paths.begin(), outcome->installed_paths.end());
        std::vector<fs::path> removals;
        std::vector<std::pair<fs::path, std::string>> sidecars;
        const auto old_files = instance::read_pack_files(app, instance_id);
        std::set<std::string> pack_projects;
        for (const auto& old : old_files)
            if (old.projectId) pack_projects.insert(*old.projectId);
        auto user_owned = [](const fs::path& folder, const std::string& name) {
            for (const auto& r : instance::read_content_meta_dir(folder))
                if (r.filename == name) return r.userOwned;
            return false;
        };
        for (const auto& old : old_files) {
            auto content = pack_path_top_folder(old.path);
            if (!content) continue;
            fs::path folder = game / content->first;
            std::string name = current_pack_file_name(folder, content->second, old.projectId);
            if (fresh.contains(content->first + "/" + name)) continue;
            // A project the user had before the pack shipped it stays the user's.
            if (user_owned(folder, name)) continue;
            // A path listed twice must be moved only once.
            if (auto file = instance::resolve_content_file(folder, name);
                file && std::find(removals.begin(), removals.end(), *file) == removals.end())
                removals.push_back(*file);
            sidecars.emplace_back(folder, name);
        }
        // A project the new version ships keeps one file: a copy of it the user installed goes,
        // as a plain install would replace it (its disabled state went into `disabled`).
        std::map<fs::path, std::vector<InstalledMod>> records;
        for (auto& [folder_name, rec] : outcome->metas) {
            if (!rec.modrinth || rec.projectId.empty()) continue;
            fs::path folder = game / folder_name;
            auto [at, fresh_folder] = records.try_emplace(folder);
            if (fresh_folder) at->second = instance::read_content_meta_dir(folder);
            for (const auto& r : at->second) {
                if (!r.modrinth || r.projectId != rec.projectId) continue;
                // The user's copy was there first: the pack's file that replaces it is remembered
                // as the user's, so that a version dropping the project leaves it.
                if (r.userOwned || !pack_projects.contains(rec.projectId)) rec.userOwned = true;
                if (fresh.contains(folder_name + "/" + r.filename)) continue;
                auto file = instance::resolve_content_file(folder, r.filename);
                if (!file) continue;
                if (std::find(removals.begin(), removals.end(), *file) == removals.end()) removals.push_back(*file);
                sidecars.emplace_back(folder, r.filename);
            }
        }
        // Sidecars and the file list move with their files, under the same journal: the new ones
        // staged, the old ones parked, so an update undone at the next start puts back all of it.
        write_pack_file_metas(staging / "new", outcome->metas);
        for (const auto& [folder, name] : sidecars)
            if (auto meta = records::content_meta_path(folder, name); fs::exists(fs::symlink_status(meta, ec)))
                if (std::find(removals.begin(), removals.end(), meta) == removals.end()) removals.push_back(meta);
        const std::string list_name(instance::kPackFilesName);
        if (auto s = paths::write_atomic(staging / list_name, instance::pack_files_text(pack_files_of(*outcome))); !s)
            return lib::fail(s.error());
        if (auto s = instance::write_update_target(staging, {std::string(version_id)}); !s) return lib::fail(s.error());
        auto moved = install_pack_file(staging, game, removals, {{staging / list_name, *inst_dir / list_name}});
        if (!moved) return lib::fail(moved.error());

        records::ModpackSource next = *source;
        next.versionId = std::string(version_id);
        next.versionNumber.reset();
        if (auto* n = jstr(*version, "version_number")) next.versionNumber = *n;
        records::Instance updated;
        {
            auto doc = app.state<profiles::ProfilesState>().lock();
            auto it = doc->profiles.find(std::string(instance_id));
            if (it == doc->profiles.end()) return lib::fail(instance::not_found_text(instance_id));
            auto before = it->second;
            it->second.lastVersionId = needs->game_version;
            it->second.morvex.loader = needs->loader;
            it->second.morvex.loaderVersion = needs->loader_version;
            it->second.morvex.modpack = next;
            updated = profiles::instance_from_profile(it->first, it->second);
            // The commit point: once the record names the new version, the next start keeps the
            // new files; unsaved, the moves are undone.
            if (auto s = doc.save(app); !s) {
                it->second = std::move(before);
                return lib::fail(s.error());
            }
        }
        moved->commit_recorded();
        updated.mods = instance::load_installed_content(game / "mods");
        return updated;
    };
    auto result = run();
    fs::remove_all(staging, ec);
    // A refused update changed nothing: what the import left to fetch is still to fetch. A done
    // one put every file of the new version in place.
    Json failed = Json::array(), refused = Json::array();
    if (result) {
        if (auto s = instance::write_missing_pack_files(app, instance_id, {}); !s)
            lib::diag("[modrinth]", "could not clear the missing files of {}: {}", instance_id, s.error());
    } else {
        auto left = instance::import_leftovers(app, instance_id);
        failed = left.failed;
        refused = left.refused;
    }
    (void)app.emit("import:done", Json{{"instanceId", std::string(instance_id)}, {"failed", failed}, {"refused", refused}});
    return result;
}

}  // namespace modrinth
