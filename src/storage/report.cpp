// The storage report: where the data folder is and what its parts and instances take.
#include <algorithm>

#include "paths/copy.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "storage/storage.hpp"
#include "storage/util.hpp"

namespace storage {

namespace {

// The configuration snapshots keep a copy of the instance's mods; those copies are not what the
// user thinks of as the instance's size.
constexpr std::string_view kSnapshotFolders[] = {"last-good", "before-restore", "last-good.part", "before-restore.part"};

}  // namespace

InstanceStorage instance_storage(const std::string& id, const std::string& name, const fs::path& instances_dir) {
    InstanceStorage row{id, name, 0, 0};
    // A stored id that would lead out of the instances folder is measured as a missing folder.
    if (!paths::is_safe_instance_id(id)) return row;
    const fs::path folder = instances_dir / id;
    row.bytes = paths::dir_size(folder);
    for (auto snap : kSnapshotFolders) {
        std::uint64_t mods = paths::dir_size(folder / std::string(snap) / "mods");
        row.bytes = mods > row.bytes ? 0 : row.bytes - mods;
    }
    row.backupBytes = paths::dir_size(folder / "backups");
    return row;
}

DataDirInfo measure_data_dir(const std::vector<std::pair<std::string, std::string>>& instances,
                             const fs::path& instances_dir, const fs::path& data_dir, const fs::path& app_data_dir,
                             bool is_custom) {
    DataDirInfo info;
    info.dataDir = paths::path_text(data_dir);
    info.defaultDir = paths::path_text(app_data_dir);
    info.isCustom = is_custom;
    info.instances.reserve(instances.size());
    for (const auto& [id, name] : instances) info.instances.push_back(instance_storage(id, name, instances_dir));
    // A folder without a record still takes room (and can be removed): it is shown under its name.
    std::error_code ec;
    for (fs::directory_iterator it(instances_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string folder = it->path().filename().string();
        std::error_code kind;
        if (folder.starts_with('.') || !paths::is_safe_instance_id(folder) || !it->is_directory(kind)) continue;
        bool stored = std::any_of(instances.begin(), instances.end(), [&](const auto& row) { return row.first == folder; });
        if (!stored) info.instances.push_back(instance_storage(folder, folder, instances_dir));
    }
    std::stable_sort(info.instances.begin(), info.instances.end(),
                     [](const InstanceStorage& a, const InstanceStorage& b) { return a.bytes > b.bytes; });

    auto size = [&](std::string_view entry) { return paths::dir_size(data_dir / std::string(entry)); };
    info.gameFiles = size("versions") + size("libraries") + size("assets") + size("natives");
    info.javaRuntimes = size("runtimes");
    info.caches = size("installer-cache") + size("loader-profiles") + size("temp");
    info.total = info.gameFiles + info.javaRuntimes + info.caches;
    for (const auto& row : info.instances) info.total += row.bytes;
    return info;
}

lib::Result<DataDirInfo> get_storage_info(const lib::AppHandle& app) {
    const fs::path data = paths::data_dir(app);
    const fs::path app_data = paths::app_data_dir(app);
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        rows.reserve(doc->profiles.size());
        for (const auto& [id, profile] : doc->profiles) rows.emplace_back(id, profile.name);
    }
    // Compared with the same folders that are measured, so the flag and the paths always agree.
    const bool custom = !detail::same_path(data, app_data);
    return app.runtime().run_blocking(
        [&] { return measure_data_dir(rows, data / "instances", data, app_data, custom); });
}

}  // namespace storage
