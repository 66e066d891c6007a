// Instance duplication: a staged copy of the instance folder, moved into place whole, then a new
// record derived from the source.
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "instance/unfinished.hpp"
#include "activity/activity.hpp"
#include "lib/fsfault.hpp"
#include "lib/text.hpp"
#include "paths/copy.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace instance {

namespace {

constexpr std::chrono::milliseconds kProgressGap{100};

lib::Json duplicate_progress(std::string_view source, std::uint64_t copied, std::uint64_t total) {
    lib::Json p = lib::Json::object();
    p["copied"] = copied;
    p["instanceId"] = std::string(source);
    p["total"] = total;
    return p;
}

lib::Status copy_instance_folder(const lib::AppHandle& app, const fs::path& source, const fs::path& temp,
                                 const std::string& source_id,
                                 const std::shared_ptr<cancel::TaskCancelGuard>& guard) {
    paths::TreeCopyPlan plan;
    // A folder that is not there plans nothing; the copy still gets its own (empty) folders.
    auto plan_if_present = [&](const fs::path& from, const fs::path& to, const std::vector<std::string>& skip) {
        std::error_code ec;
        if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) return lib::Status{};
        return paths::plan_tree_copy(plan, from, to, skip);
    };
    if (auto s = plan_if_present(source, temp,
                                 {"minecraft", "backups", "last-good", "before-restore", "last-good.part",
                                  "before-restore.part"});
        !s)
        return s;
    if (auto s = plan_if_present(source / "minecraft", temp / "minecraft", {"logs", "crash-reports"}); !s) return s;
    std::error_code ec;
    fs::create_directories(temp / "minecraft", ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    std::uint64_t total = 0;
    for (const auto& f : plan.files) total += f.size;
    app.emit("duplicate:progress", duplicate_progress(source_id, 0, total));
    auto last = std::chrono::steady_clock::now();
    return paths::run_tree_copy(plan, [&](std::uint64_t copied, std::uint64_t all) {
        auto now = std::chrono::steady_clock::now();
        if (copied == all || now - last >= kProgressGap) {
            last = now;
            app.emit("duplicate:progress", duplicate_progress(source_id, copied, all));
        }
        return !cancel::is_cancelled(*guard);
    });
}

// Deletes a failed copy without holding up the answer.
void remove_in_background(fs::path folder) {
    auto remove = [folder] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    };
    try {
        std::thread(remove).detach();
    } catch (const std::system_error&) {
        remove();  // no thread to be had: do it here rather than leave the staged copy
    }
}

}  // namespace

lib::Result<Instance> duplicate_instance(const lib::AppHandle& app, std::string_view id,
                                         const std::optional<std::string>& name) {
    if (activity::is_instance_active(app, id)) return lib::fail("Stop the instance before duplicating it.");
    Instance source;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(std::string(id));
        if (it == doc->profiles.end() || !paths::is_safe_instance_id(id)) return lib::fail(not_found_text(id));
        source = profiles::instance_from_profile(it->first, it->second);
    }
    std::string new_id = profiles::new_uuid_v4();
    fs::path root = paths::data_dir(app) / "instances";
    fs::path src_dir = root / std::string(id);
    fs::path dest_dir = root / new_id;
    // Under a name of this process's own, with the unfinished mark inside from the start: a kill
    // before the rename leaves a partial that the next start removes; one after it, a marked
    // folder that the next start removes with its record.
    const paths::PartialName temp_name = paths::partial_path(root / new_id);
    fs::path temp_dir;  // once made

    auto guard = std::make_shared<cancel::TaskCancelGuard>();
    cancel::track_cancellable_task(*guard, "duplicate:" + std::string(id));
    // The start-up clean-up removes ".morvex-partial-" folders; it must be done before we stage one.
    wait_for_startup_cleanup(app);

    std::string source_id(id);
    std::optional<WorkMark> mark;
    lib::Status copied = app.runtime().run_blocking([&app, &mark, &temp_dir, src_dir, temp_name, source_id, guard]() -> lib::Status {
        auto staging = paths::StagingFolder::make(temp_name);
        if (!staging) return lib::fail(staging.error());
        temp_dir = staging->path();
        auto placed = WorkMark::place(temp_dir / kImportMark);
        if (!placed) return lib::fail(placed.error());
        mark.emplace(std::move(*placed));
        if (auto s = copy_instance_folder(app, src_dir, temp_dir, source_id, guard); !s) return s;
        return staging->check();
    });
    std::string failure;
    if (!copied) {
        failure = copied.error() == cancel::kCancelled ? std::string(cancel::kCancelled)
                                                       : fmt::format("Could not copy the instance files: {}", copied.error());
    } else {
        std::error_code ec;
        if (int e = lib::fsfault::check(lib::fsfault::Op::rename, temp_dir)) ec.assign(e, std::generic_category());
        else fs::rename(temp_dir, dest_dir, ec);
        if (ec) failure = fmt::format("Could not copy the instance files: {}", paths::os_error_text(ec));
        else mark->moved_with(dest_dir);
    }
    if (!failure.empty()) {
        if (!temp_dir.empty()) remove_in_background(temp_dir);
        return lib::fail(failure);
    }

    Instance copy = source;
    copy.id = new_id;
    std::string_view trimmed = name ? lib::trim_white(*name) : std::string_view{};
    copy.name = trimmed.empty() ? fmt::format("{} (copy)", source.name) : std::string(trimmed);
    copy.createdAt = lib::DateTime::now();
    copy.lastPlayed.reset();
    copy.playTimeSeconds = 0;
    copy.share.reset();
    copy.published.reset();
    copy.lastSession.reset();
    copy.mods.clear();
    lib::Status saved;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        doc->profiles.insert_or_assign(new_id, profiles::profile_from_instance(copy));
        saved = doc.save(app);
        if (!saved) doc->profiles.erase(new_id);
    }
    if (!saved) {
        // Removed before the answer: a copy without its record must not outlive the failure.
        std::error_code ec;
        fs::remove_all(dest_dir, ec);
        return lib::fail(saved.error());
    }
    // A mark that stays makes the next start remove the copy: answered as the failure it is.
    if (auto s = mark->clear(); !s) return lib::fail(s.error());
    copy.mods = load_installed_content(instance_mods_dir(app, new_id));
    return copy;
}

}  // namespace instance
