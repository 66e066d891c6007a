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
#include "instance/instance.hpp"
#include "records/names.hpp"
#include "activity/activity.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "paths/world_hold.hpp"
#include "worlds/worlds.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"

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

// Every file below the world, links followed wherever they lead (a region folder on another
// disk is the world's terrain); a link that would take in a folder twice, the whole disk or a
// system folder refuses the backup by name.
lib::Status zip_world_folder(archive::ZipWriter& zip, const fs::path& folder, const std::string& prefix,
                             std::int64_t stamp) {
    auto entry_name = [&](const fs::path& relative) {
        std::string name = prefix;
        for (const auto& part : relative) name += "/" + paths::path_text(part);
        return name;
    };
    return paths::walk_tree(folder, {.follow_links = true}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        if (e.name == "session.lock") return false;
        if (e.folder) return true;
        std::string entry = entry_name(e.relative);
        if (auto s = zip.add_file(entry, e.path, archive::Compression::Deflate, stamp); !s)
            return lib::fail(fmt::format("{}: {}", entry, s.error()));
        return true;
    });
}

// Takes the first free backup name of this second: its "<name>.part" reservation is created
// exclusively, so a second backup (in this process or another) moves on to "-2", "-3", ... The
// reservation stays locked while the backup runs, which tells a start-up clean-up it is live.
struct Reserved {
    std::string name;
    paths::FileLock hold;
};
lib::Result<Reserved> reserve_backup_name(const fs::path& dir, std::string_view world, std::time_t when) {
    for (int seq = 1; seq < 10000; ++seq) {
        std::string name = backup_file_name(world, when, seq);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dir / name, ec))) continue;
        auto held = paths::reserve_locked_file(dir / (name + ".part"));
        if (!held) return lib::fail(held.error());
        if (*held) return Reserved{std::move(name), std::move(**held)};
    }
    return lib::fail(paths::os_error_text(EEXIST));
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
    if (ec) return lib::fail(paths::os_error_text(ec));
    instance::wait_for_startup_cleanup(app);
    auto lock = world_lock(dir);
    auto work = [=, src = *folder]() -> lib::Result<WorldBackup> {
        // Before the lock of this process's backups: a change of the world holds it first.
        auto reading = paths::hold_world_for_backup(src);
        std::lock_guard g(*lock);
        auto reserved = reserve_backup_name(dir, world, std::time(nullptr));
        if (!reserved) return lib::fail(reserved.error());
        std::string name = reserved->name;
        fs::path partial = dir / (name + ".part");
        // The archive is written under a name of its own (the writer replaces the file it
        // writes at its end, which would drop the reservation's lock).
        auto made = paths::make_partial_file(paths::partial_path(dir / name));
        if (!made) {
            std::error_code ignore;
            fs::remove(partial, ignore);
            return lib::fail(made.error());
        }
        ::close(made->fd);
        const fs::path written = made->path;
        auto attempt = [&]() -> lib::Status {
            auto zip = archive::ZipWriter::create(written);
            if (!zip) return lib::fail(zip.error());
            std::int64_t stamp = archive::utc_entry_time(std::time(nullptr));
            if (auto s = zip_world_folder(*zip, src, world, stamp); !s) return s;
            if (auto s = zip->finish(); !s) return s;
            std::error_code e;
            fs::rename(written, dir / name, e);
            if (e) return lib::fail(paths::os_error_text(e));
            if (int e = paths::sync_dir(dir)) return lib::fail(paths::os_error_text(e));
            return {};
        };
        auto done = attempt();
        std::error_code ignore;
        if (!done) fs::remove(written, ignore);
        // Removed while still held, so no other backup takes the name in between.
        fs::remove(partial, ignore);
        if (!done) return lib::fail(done.error());
        std::error_code e;
        auto size = fs::file_size(dir / name, e);
        return WorldBackup{name, e ? 0 : size, now_millis()};
    };
    return app.runtime().run_blocking(std::move(work));
}

bool backup_running(const fs::path& backups) {
    std::error_code ec;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part" && paths::is_held(it->path())) return true;
    return false;
}

void sort_world_backups(std::vector<WorldBackup>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.created > b.created; });
}

std::vector<WorldBackup> list_world_backups(const fs::path& folder) {
    std::vector<WorldBackup> rows;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!lib::is_valid_utf8(name) || !name.ends_with(".zip")) continue;
        WorldBackup row{name};
        std::error_code e2;
        if (it->is_regular_file(e2)) {
            auto sz = it->file_size(e2);
            if (!e2) row.size = sz;
        }
        auto t = it->last_write_time(e2);
        if (!e2) {
            auto sys = std::chrono::file_clock::to_sys(t);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
            row.created = ms < 0 ? 0 : ms;
        }
        rows.push_back(std::move(row));
    }
    sort_world_backups(rows);
    return rows;
}

lib::Result<std::vector<WorldBackup>> list_world_backups(const lib::AppHandle& app, const std::string& instance_id,
                                                         const std::string& world) {
    if (auto v = records::validate_file_name(world); !v) return lib::fail(v.error());
    if (!paths::is_safe_instance_id(instance_id)) return std::vector<WorldBackup>{};
    return list_world_backups(world_backups_dir(app, instance_id, world));
}

lib::Status delete_world_backup(const lib::AppHandle& app, const std::string& instance_id,
                                const std::string& world, const std::string& backup) {
    if (auto s = check_names(world, backup); !s) return s;
    if (auto s = check_instance_id(instance_id); !s) return s;
    fs::path file = world_backups_dir(app, instance_id, world) / backup;
    std::error_code ec;
    auto st = fs::symlink_status(file, ec);
    if (ec || st.type() == fs::file_type::not_found) return lib::fail(paths::os_error_text(ENOENT));
    if (st.type() == fs::file_type::directory) return lib::fail(paths::os_error_text(EISDIR));
    fs::remove(file, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    return {};
}

lib::Status restore_world_swap(const paths::PartialName& name, const fs::path& backup, const fs::path& world_folder,
                               const fs::path& parking) {
    std::error_code ignore;
    auto filled = fill_staging(name, [&](const fs::path& staging) { return extract_world_archive(backup, staging); });
    if (!filled) return lib::fail(filled.error());
    const fs::path staging = *filled;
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
    const paths::PartialName staging = partial_sibling_path(saves, world);
    fs::path parking = paths::parked_path(world_folder);
    instance::wait_for_startup_cleanup(app);
    auto lock = world_lock(dir);
    return app.runtime().run_blocking([=]() -> lib::Status {
        auto changing = paths::hold_world_for_change(world_folder);
        if (!changing) return lib::fail(changing.error());
        std::lock_guard g(*lock);
        return restore_world_swap(staging, file, world_folder, parking);
    });
}

}  // namespace worlds
