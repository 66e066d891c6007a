// World backups: a ZIP of the world folder in backups/worlds/<world>, and the restore that swaps
// a backup's content in for the world without ever leaving the world missing.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "archive/archive.hpp"
#include "instance/fsutil.hpp"
#include "instance/instance.hpp"
#include "records/names.hpp"
#include "activity/activity.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "worlds/worlds.hpp"
#include "lib/lasting.hpp"

namespace worlds {

namespace {

// Backups and restores of one world run one at a time: two backups in the same second share a
// file name, and a restore must not read a backup that is being replaced.
std::shared_ptr<std::mutex> world_lock(const fs::path& world_backups) {
    static std::mutex m;
    static lib::Lasting<std::map<std::string, std::shared_ptr<std::mutex>>> locks;
    std::lock_guard g(m);
    auto& slot = (*locks)[world_backups.lexically_normal().string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every file below the world, links into the world followed, links out of it and loops never.
lib::Status zip_world_folder(archive::ZipWriter& zip, const fs::path& folder, const std::string& prefix,
                             std::int64_t stamp) {
    auto entry_name = [&](const fs::path& relative) {
        std::string name = prefix;
        for (const auto& part : relative) name += "/" + instance::path_text(part);
        return name;
    };
    return paths::walk_tree(folder, {.follow_inner_links = true}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        if (e.name == "session.lock") return false;
        if (e.folder) return true;
        std::string entry = entry_name(e.relative);
        if (auto s = zip.add_file(entry, e.path, archive::Compression::Deflate, stamp); !s)
            return lib::fail(fmt::format("{}: {}", entry, s.error()));
        return true;
    });
}

// Takes the first free backup name of this second: the partial is created exclusively, so a
// second backup (in this process or another) moves on to "-2", "-3", ...
lib::Result<std::string> reserve_backup_name(const fs::path& dir, std::string_view world, std::time_t when) {
    for (int seq = 1; seq < 10000; ++seq) {
        std::string name = backup_file_name(world, when, seq);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dir / name, ec))) continue;
        fs::path partial = dir / (name + ".part");
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return lib::fail(instance::os_error_text(errno));
    }
    return lib::fail(instance::os_error_text(EEXIST));
}

lib::Status check_names(std::string_view world, std::string_view backup) {
    if (auto v = records::validate_file_name(world); !v) return v;
    return records::validate_file_name(backup);
}

}  // namespace

fs::path world_backups_dir(const lib::AppHandle& app, std::string_view instance_id, std::string_view world) {
    return paths::instance_dir(app, instance_id) / "backups" / "worlds" / fs::path(std::string(world));
}

std::string backup_file_name(std::string_view world, std::time_t when, int sequence) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    if (sequence > 1) return fmt::format("{}_{}-{}.zip", paths::sanitize_file_name(world), stamp, sequence);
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
        auto reserved = reserve_backup_name(dir, world, std::time(nullptr));
        if (!reserved) return lib::fail(reserved.error());
        std::string name = *reserved;
        fs::path partial = dir / (name + ".part");
        auto attempt = [&]() -> lib::Status {
            auto zip = archive::ZipWriter::create(partial);
            if (!zip) return lib::fail(zip.error());
            std::int64_t stamp = archive::utc_entry_time(std::time(nullptr));
            if (auto s = zip_world_folder(*zip, src, world, stamp); !s) return s;
            if (auto s = zip->finish(); !s) return s;
            std::error_code e;
            fs::rename(partial, dir / name, e);
            if (e) return lib::fail(instance::os_error_text(e));
            if (int e = paths::sync_dir(dir)) return lib::fail(instance::os_error_text(e));
            return {};
        };
        if (auto s = attempt(); !s) {
            std::error_code ignore;
            fs::remove(partial, ignore);
            return lib::fail(s.error());
        }
        std::error_code e;
        auto size = fs::file_size(dir / name, e);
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
    // The journal goes in the instance's own journal folder (saves/ takes what imports bring).
    const fs::path inst = world_folder.parent_path().parent_path().parent_path();
    auto journal = paths::Journal::begin(inst / std::string(paths::kJournalFolderName),
                                         paths::swap_plan(inst, world_folder, staging, parking));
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
