// World backups: a ZIP of the world folder in backups/worlds/<world>, and the restore that swaps
// a backup's content in for the world without ever leaving the world missing.
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "archive/archive.hpp"
#include "instance/fsutil.hpp"
#include "instance/instance.hpp"
#include "records/names.hpp"
#include "activity/activity.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "worlds/worlds.hpp"

namespace worlds {

namespace {

constexpr int kMaxFolderDepth = 128;

// Backups and restores of one world run one at a time: two backups in the same second share a
// file name, and a restore must not read a backup that is being replaced.
std::shared_ptr<std::mutex> world_lock(const fs::path& world_backups) {
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard g(m);
    auto& slot = locks[world_backups.lexically_normal().string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

lib::Status zip_world_folder(archive::ZipWriter& zip, const fs::path& folder, const std::string& prefix,
                             std::int64_t stamp, int depth = 0) {
    if (depth > kMaxFolderDepth) return lib::fail(instance::os_error_text(ELOOP));
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return lib::fail(instance::os_error_text(ec));
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = instance::path_text(it->path().filename());
        if (name == "session.lock") continue;
        std::string entry = prefix + "/" + name;
        std::error_code e2;
        if (fs::is_directory(it->path(), e2)) {
            if (auto s = zip_world_folder(zip, it->path(), entry, stamp, depth + 1); !s) return s;
            continue;
        }
        if (auto s = zip.add_file(entry, it->path(), archive::Compression::Deflate, stamp); !s)
            return lib::fail(fmt::format("{}: {}", entry, s.error()));
    }
    return {};
}

lib::Status check_names(std::string_view world, std::string_view backup) {
    if (auto v = records::validate_file_name(world); !v) return v;
    return records::validate_file_name(backup);
}

}  // namespace

fs::path world_backups_dir(const lib::AppHandle& app, std::string_view instance_id, std::string_view world) {
    return paths::instance_dir(app, instance_id) / "backups" / "worlds" / fs::path(std::string(world));
}

std::string backup_file_name(std::string_view world, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return fmt::format("{}_{}.zip", paths::sanitize_file_name(world), stamp);
}

lib::Result<WorldBackup> backup_world(const lib::AppHandle& app, const std::string& instance_id,
                                      const std::string& world) {
    if (auto s = check_instance_id(instance_id); !s) return lib::fail(s.error());
    auto folder = world_dir(app, instance_id, world);
    if (!folder) return lib::fail(folder.error());
    fs::path dir = world_backups_dir(app, instance_id, world);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return lib::fail(instance::os_error_text(ec));
    instance::wait_for_startup_cleanup(app);
    auto lock = world_lock(dir);
    auto work = [=, src = *folder]() -> lib::Result<WorldBackup> {
        std::lock_guard g(*lock);
        std::string name = backup_file_name(world, std::time(nullptr));
        fs::path final_path = dir / name;
        fs::path partial = dir / (name + ".part");
        auto attempt = [&]() -> lib::Status {
            {
                std::ofstream create(partial, std::ios::binary | std::ios::trunc);
                if (!create) return lib::fail(instance::os_error_text(errno));
            }
            auto zip = archive::ZipWriter::create(partial);
            if (!zip) return lib::fail(zip.error());
            std::int64_t stamp = archive::utc_entry_time(std::time(nullptr));
            if (auto s = zip_world_folder(*zip, src, world, stamp); !s) return s;
            if (auto s = zip->finish(); !s) return s;
            std::error_code e;
            fs::rename(partial, final_path, e);
            if (e) return lib::fail(instance::os_error_text(e));
            return {};
        };
        if (auto s = attempt(); !s) {
            std::error_code ignore;
            fs::remove(partial, ignore);
            return lib::fail(s.error());
        }
        std::error_code e;
        auto size = fs::file_size(final_path, e);
        return WorldBackup{name, e ? 0 : size, now_millis()};
    };
    return app.runtime().run_blocking(std::move(work));
}

lib::Result<std::vector<WorldBackup>> list_world_backups(const lib::AppHandle& app, const std::string& instance_id,
                                                         const std::string& world) {
    if (auto v = records::validate_file_name(world); !v) return lib::fail(v.error());
    if (!paths::is_safe_instance_id(instance_id)) return std::vector<WorldBackup>{};
    return records::list_world_backups(world_backups_dir(app, instance_id, world));
}

lib::Status delete_world_backup(const lib::AppHandle& app, const std::string& instance_id,
                                const std::string& world, const std::string& backup) {
    if (auto s = check_names(world, backup); !s) return s;
    if (auto s = check_instance_id(instance_id); !s) return s;
    fs::path file = world_backups_dir(app, instance_id, world) / backup;
    std::error_code ec;
    auto st = fs::symlink_status(file, ec);
    if (ec || st.type() == fs::file_type::not_found) return lib::fail(instance::os_error_text(ENOENT));
    if (st.type() == fs::file_type::directory) return lib::fail(instance::os_error_text(EISDIR));
    fs::remove(file, ec);
    if (ec) return lib::fail(instance::os_error_text(ec));
    return {};
}

lib::Status restore_world_swap(const fs::path& staging, const fs::path& backup, const fs::path& world_folder,
                               const fs::path& parking) {
    std::error_code ignore;
    fs::remove_all(staging, ignore);
    if (auto s = extract_world_archive(backup, staging); !s) {
        fs::remove_all(staging, ignore);
        return s;
    }
    // Journaled: a restore cut short between its renames is finished or undone by the next start.
    auto journal = paths::Journal::begin(world_folder.parent_path(), paths::swap_plan(world_folder, staging, parking));
    if (!journal) {
        fs::remove_all(staging, ignore);
        return lib::fail(journal.error());
    }
    if (auto s = journal->run(); !s) return s;
    return journal->commit();
}

lib::Status restore_world_backup(const lib::AppHandle& app, const std::string& instance_id,
                                 const std::string& world, const std::string& backup) {
    if (auto s = check_instance_id(instance_id); !s) return s;
    if (activity::is_instance_active(app, instance_id)) return lib::fail("Stop the instance first.");
    if (auto s = check_names(world, backup); !s) return s;
    fs::path dir = world_backups_dir(app, instance_id, world);
    fs::path file = dir / backup;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return lib::fail("Backup not found");
    fs::path saves = saves_dir(app, instance_id);
    fs::path world_folder = saves / world;
    fs::path staging = partial_sibling_path(saves, world);
    fs::path parking = paths::parked_path(world_folder);
    instance::wait_for_startup_cleanup(app);
    auto lock = world_lock(dir);
    return app.runtime().run_blocking([=] {
        std::lock_guard g(*lock);
        return restore_world_swap(staging, file, world_folder, parking);
    });
}

}  // namespace worlds
