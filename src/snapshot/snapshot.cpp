// Setup snapshots: a staged copy of the mods and config trees with setup.json, renamed into place
// when complete, and the restore and undo that put one back.
#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <set>

#include "instance/fsutil.hpp"
#include "instance/instance.hpp"
#include "lib/text.hpp"
#include "instance/unfinished.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "snapshot/snapshot.hpp"

namespace snapshot {

namespace {

lib::Status fs_error(const std::error_code& ec) { return lib::fail(instance::os_error_text(ec)); }

void remove_quietly(const fs::path& p) {
    std::error_code ignore;
    fs::remove_all(p, ignore);
}

lib::Status copy_file_over(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fs_error(ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fs_error(ec);
    return {};
}

// The regular files below `folder`: links, pipes and partial writes are never part of a setup.
void walk_into(const fs::path& folder, std::vector<std::pair<std::string, fs::path>>& out) {
    (void)paths::walk_tree(folder, {.stop_on_error = false}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        if (!lib::is_valid_utf8(e.name)) return false;
        if (!e.folder) out.emplace_back(e.relative.generic_string(), e.path);
        return true;
    });
}

// An unsafe identifier would put snapshot folders outside the instances folder.
lib::Status check_id(std::string_view id) {
    if (!paths::is_safe_instance_id(id)) return lib::fail(instance::not_found_text(id));
    return {};
}

}  // namespace

std::string setup_file_text(const Setup& s) { return lib::pretty(lib::Codec<Setup>::write(s)); }

std::optional<Setup> read_snapshot_setup(const fs::path& snapshot_folder) {
    auto text = paths::read_file(snapshot_folder / "setup.json", paths::FileKind::document);
    if (!text) return std::nullopt;
    auto s = lib::read_text<Setup>(*text);
    if (!s) return std::nullopt;
    return std::move(*s);
}

std::pair<fs::path, fs::path> snapshot_base_dirs(const lib::AppHandle& app, std::string_view instance_id) {
    return {paths::instance_dir(app, instance_id), paths::instance_game_dir(app, instance_id)};
}

std::vector<std::pair<std::string, fs::path>> walk_snapshot_files(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> out;
    walk_into(folder, out);
    return out;
}

bool is_mod_archive_name(std::string_view name) {
    if (name.size() >= 9 && name.ends_with(".disabled")) name.remove_suffix(9);
    return name.size() >= 4 && (name.ends_with(".jar") || name.ends_with(".zip"));
}

lib::Status copy_mod_files(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fs_error(ec);
    for (const auto& [rel, full] : walk_snapshot_files(source)) {
        fs::path dest = target / rel;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return fs_error(ec);
        if (is_mod_archive_name(full.filename().string())) {
            std::error_code link_ec;
            fs::create_hard_link(full, dest, link_ec);
            if (!link_ec) continue;
        }
        fs::copy_file(full, dest, fs::copy_options::overwrite_existing, ec);
        if (ec) return fs_error(ec);
    }
    return {};
}

lib::Result<Setup> current_setup(const lib::AppHandle& app, std::string_view instance_id) {
    auto doc = app.state<profiles::ProfilesState>().lock();
    auto it = doc->profiles.find(std::string(instance_id));
    if (it == doc->profiles.end()) return lib::fail(instance::not_found_text(instance_id));
    auto inst = profiles::instance_from_profile(it->first, it->second);
    return Setup{lib::DateTime::now(), inst.minecraftVersion, inst.loader, inst.loaderVersion};
}

lib::Status apply_setup_to_instance(const lib::AppHandle& app, std::string_view instance_id, const Setup& setup) {
    auto doc = app.state<profiles::ProfilesState>().lock();
    auto it = doc->profiles.find(std::string(instance_id));
    if (it == doc->profiles.end()) return lib::fail(instance::not_found_text(instance_id));
    // Only the three setup fields change: rebuilding the whole profile from an Instance would drop
    // what the record does not carry (gameDir, an unparsable created date, ...).
    auto& profile = it->second;
    profile.lastVersionId = setup.minecraftVersion;
    profile.morvex.loader = setup.loader;
    profile.morvex.loaderVersion = setup.loaderVersion;
    return doc.save(app);
}

lib::Status write_setup_snapshot(const fs::path& instance_folder, const fs::path& game_folder,
                                 std::string_view name, const Setup& setup) {
    fs::path staging = instance_folder / (std::string(name) + ".part");
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return fs_error(ec);
    auto fill = [&]() -> lib::Status {
        if (auto s = copy_mod_files(game_folder / "mods", staging / "mods"); !s) return s;
        std::error_code e;
        fs::create_directories(staging / "config", e);
        if (e) return fs_error(e);
        for (const auto& [rel, full] : walk_snapshot_files(game_folder / "config")) {
            auto size = fs::file_size(full, e);
            if (e || size > kMaxConfigBytes) continue;
            if (auto s = copy_file_over(full, staging / "config" / rel); !s) return s;
        }
        std::ofstream out(staging / "setup.json", std::ios::binary | std::ios::trunc);
        std::string text = setup_file_text(setup);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) return lib::fail(instance::os_error_text(errno));
        return {};
    };
    if (auto s = fill(); !s) {
        remove_quietly(staging);
        return s;
    }
    fs::path final_folder = instance_folder / std::string(name);
    if (fs::symlink_status(final_folder, ec).type() != fs::file_type::not_found) {
        fs::remove_all(final_folder, ec);
        if (ec) return fs_error(ec);
    }
    fs::rename(staging, final_folder, ec);
    if (ec) return fs_error(ec);
    return {};
}

lib::Status restore_snapshot_files(const fs::path& snapshot_folder, const fs::path& game_folder,
                                   const std::function<lib::Status()>& record) {
    const fs::path staging = game_folder.parent_path() / std::string(instance::kSetupStaging);
    if (!paths::recover_journals(staging))
        return lib::fail("Another task is changing this instance right now. Try again when it has finished.");
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return fs_error(ec);
    // Held while the staging folder is in use, so the start-up of another window leaves it alone.
    auto in_use = instance::WorkMark::place(staging / std::string(instance::kUpdateMark));
    if (!in_use) {
        remove_quietly(staging);
        return lib::fail(in_use.error());
    }
    auto run = [&]() -> lib::Status {
        // The snapshot is copied beside the game folder first; then renames put it in place, the
        // files it replaces parked until the record names the restored setup.
        const fs::path fresh = staging / "new", old = staging / "old";
        if (auto s = copy_mod_files(snapshot_folder / "mods", fresh / "mods"); !s) return s;
        paths::JournalPlan plan;
        plan.parking.push_back(old);
        const fs::path mods = game_folder / "mods";
        if (fs::symlink_status(mods, ec).type() != fs::file_type::not_found) plan.moves.push_back({mods, old / "mods"});
        plan.moves.push_back({fresh / "mods", mods});
        std::set<std::string> kept;
        auto snap_config = walk_snapshot_files(snapshot_folder / "config");
        for (const auto& [rel, full] : snap_config) kept.insert(rel);
        for (const auto& [rel, full] : walk_snapshot_files(game_folder / "config")) {
            // Large files stay unless the snapshot has its own copy.
            auto size = fs::file_size(full, ec);
            if (!ec && (kept.contains(rel) || size <= kMaxConfigBytes)) plan.moves.push_back({full, old / "config" / rel});
        }
        for (const auto& [rel, full] : snap_config) {
            if (auto s = copy_file_over(full, fresh / "config" / rel); !s) return s;
            plan.moves.push_back({fresh / "config" / rel, game_folder / "config" / rel});
        }
        auto journal = paths::Journal::begin(staging, std::move(plan));
        if (!journal) return lib::fail(journal.error());
        if (auto s = journal->run(); !s) return s;
        if (auto s = record(); !s) return s;
        return journal->commit();
    };
    auto s = run();
    remove_quietly(staging);
    return s;
}

lib::Status save_last_good_snapshot(const lib::AppHandle& app, const std::string& instance_id) {
    if (auto s = check_id(instance_id); !s) return s;
    auto setup = current_setup(app, instance_id);
    if (!setup) return lib::fail(setup.error());
    auto [inst, game] = snapshot_base_dirs(app, instance_id);
    if (auto s = write_setup_snapshot(inst, game, kLastGood, *setup); !s) return s;
    remove_quietly(inst / std::string(kBeforeRestore));
    return {};
}

lib::Status restore_last_good_setup(const lib::AppHandle& app, const std::string& instance_id) {
    if (auto s = check_id(instance_id); !s) return s;
    auto [inst, game] = snapshot_base_dirs(app, instance_id);
    auto good = read_snapshot_setup(inst / std::string(kLastGood));
    if (!good) return lib::fail("There is no working setup to restore.");
    auto now = current_setup(app, instance_id);
    if (!now) return lib::fail(now.error());
    if (auto s = write_setup_snapshot(inst, game, kBeforeRestore, *now); !s) return s;
    return restore_snapshot_files(inst / std::string(kLastGood), game,
                                  [&] { return apply_setup_to_instance(app, instance_id, *good); });
}

lib::Status undo_setup_restore(const lib::AppHandle& app, const std::string& instance_id) {
    if (auto s = check_id(instance_id); !s) return s;
    auto [inst, game] = snapshot_base_dirs(app, instance_id);
    fs::path before = inst / std::string(kBeforeRestore);
    auto setup = read_snapshot_setup(before);
    if (!setup) return lib::fail("There is no restore to undo.");
    if (auto s = restore_snapshot_files(before, game, [&] { return apply_setup_to_instance(app, instance_id, *setup); }); !s)
        return s;
    std::error_code ec;
    fs::remove_all(before, ec);
    if (ec) return fs_error(ec);
    return {};
}

}  // namespace snapshot
