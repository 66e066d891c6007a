// The instance catalogue: list, read, create and edit the stored instances.
#include <algorithm>

#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace instance {

// The list is cleared first, so an id refused by the check leaves no mods instead of stale ones.
// The check comes before the id is used to find a folder.
void fill_mods(const lib::AppHandle& app, Instance& inst) {
    inst.mods.clear();
    if (!paths::is_safe_instance_id(inst.id)) return;
    inst.mods = load_installed_content(instance_mods_dir(app, inst.id));
}

std::vector<Instance> list_instances(const lib::AppHandle& app) {
    std::vector<Instance> out;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        out.reserve(doc->profiles.size());
        for (const auto& [id, profile] : doc->profiles) out.push_back(profiles::instance_from_profile(id, profile));
    }
    // Sidecars are read after the lock is released.
    for (auto& inst : out) fill_mods(app, inst);
    // Newest first. The stable sort keeps instances with equal creation times in the order of the
    // profile map, so the list does not shuffle between calls.
    std::stable_sort(out.begin(), out.end(),
                     [](const Instance& a, const Instance& b) { return a.createdAt > b.createdAt; });
    return out;
}

lib::Result<Instance> get_instance(const lib::AppHandle& app, std::string_view id) {
    Instance inst;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(std::string(id));
        if (it == doc->profiles.end()) return lib::fail(not_found_text(id));
        // The record is copied under the lock, and the sidecars are read from disk only after the
        // block has released it.
        inst = profiles::instance_from_profile(it->first, it->second);
    }
    fill_mods(app, inst);
    return inst;
}

namespace {

// With a null kept_mark the unfinished mark is cleared before returning. Otherwise it is handed to
// the caller, and the instance counts as unfinished until the caller clears it.
lib::Result<Instance> create_with(const lib::AppHandle& app, const CreateInstanceRequest& req,
                                  std::optional<WorkMark>* kept_mark) {
    Instance inst;
    inst.id = profiles::new_uuid_v4();
    // Built under a name of this process's own with its unfinished mark inside, then renamed into
    // place: a kill before the rename leaves a partial the next start removes, one after it a
    // marked folder the next start removes with its record.
    const fs::path dir = paths::instance_dir(app, inst.id);
    fs::path building;  // once made
    std::error_code ec;
    // Errors during removal are ignored so that the caller gets the failure that led here. An
    // empty path means the staging folder was not made and there is nothing to remove.
    auto undo = [&](const fs::path& folder) {
        std::error_code ignore;
        if (!folder.empty()) fs::remove_all(folder, ignore);
    };
    auto mark = [&]() -> lib::Result<WorkMark> {
        // Its lock file goes before the folder takes its place; the mark keeps it from then on.
        auto held = paths::StagingFolder::make(paths::partial_path(dir));
        if (!held) return lib::fail(held.error());
        // Noted before the next steps, because undo needs the path if creating the folder or
        // placing the mark fails.
        building = held->path();
        fs::create_directories(building / "minecraft", ec);
        if (ec) return lib::fail(paths::os_error_text(ec));
        return WorkMark::place(building / kImportMark);
    }();
    if (!mark) {
        undo(building);
        return lib::fail(mark.error());
    }
    fs::rename(building, dir, ec);
    if (ec) {
        undo(building);
        return lib::fail(paths::os_error_text(ec));
    }
    // The mark was placed under the staging path. It has to learn the new folder before it is
    // cleared or passed on.
    mark->moved_with(dir);
    inst.name = req.name;
    inst.minecraftVersion = req.minecraftVersion;
    inst.loader = req.loader;
    inst.loaderVersion = req.loaderVersion;
    inst.icon = req.icon;
    inst.javaSettings = req.javaSettings;
    inst.notes = req.notes;
    inst.createdAt = lib::DateTime::now();
    inst.playTimeSeconds = 0;
    auto profile = profiles::profile_from_instance(inst);
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        doc->profiles.insert_or_assign(inst.id, std::move(profile));
        // The lock is still held, so a failed save can take the record out again before anyone
        // else sees it. The folder goes as well, leaving neither half of the instance behind.
        if (auto s = doc.save(app); !s) {
            doc->profiles.erase(inst.id);
            undo(dir);
            return lib::fail(s.error());
        }
    }
    if (kept_mark) {
        kept_mark->emplace(std::move(*mark));
    } else if (auto s = mark->clear(); !s) {
        return lib::fail(s.error());  // the next start would remove it
    }
    return inst;
}

}  // namespace

lib::Result<Instance> create_instance(const lib::AppHandle& app, const CreateInstanceRequest& req) {
    return create_with(app, req, nullptr);
}

lib::Result<ImportedInstance> create_imported_instance(const lib::AppHandle& app, const CreateInstanceRequest& req) {
    std::optional<WorkMark> mark;
    auto inst = create_with(app, req, &mark);
    if (!inst) return lib::fail(inst.error());
    // The mark can be dereferenced because create_with fills it whenever it succeeds with a
    // non-null pointer.
    return ImportedInstance{std::move(*inst), std::move(*mark)};
}

// Starts from the stored record and copies over only the fields listed below. Others, such as
// createdAt and playTimeSeconds, keep their stored values whatever the caller sends.
lib::Result<Instance> update_instance(const lib::AppHandle& app, const Instance& received) {
    Instance merged;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(received.id);
        if (it == doc->profiles.end()) return lib::fail(not_found_text(received.id));
        merged = profiles::instance_from_profile(it->first, it->second);
        merged.name = received.name;
        merged.minecraftVersion = received.minecraftVersion;
        merged.loader = received.loader;
        merged.loaderVersion = received.loaderVersion;
        merged.icon = received.icon;
        merged.javaSettings = received.javaSettings;
        merged.notes = received.notes;
        const auto& w = received.window;
        // A window with no width, height or fullscreen setting is stored as no window at all, so
        // the record has one form for "nothing set".
        bool empty_window = !w || (!w->width && !w->height && !w->fullscreen);
        merged.window = empty_window ? std::nullopt : w;
        it->second = profiles::profile_from_instance(merged);
        if (auto s = doc.save(app); !s) return lib::fail(s.error());
    }
    // The mods in the answer are read from disk again; the list in received is not used.
    fill_mods(app, merged);
    return merged;
}

}  // namespace instance
