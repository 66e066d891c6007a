// Marks of unfinished work and the start-up pass that undoes what they mark (see unfinished.hpp).
#include "instance/unfinished.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "instance/instance.hpp"
#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace instance {

namespace {

// symlink_status looks at the entry itself, so a link to a folder is not a folder here, and a
// missing path gives false.
bool is_dir_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec)) && !ec;
}

// Renamed out of the way at once (the instances folder's leftover partial folders are cleared at
// every start), then deleted in the background.
void remove_later(const lib::AppHandle& app, const fs::path& folder, const fs::path& instances) {
    // Only the rename happens on the caller's thread. If it fails, the folder is deleted in place
    // before returning, and errors of that deletion are dropped.
    auto gone = paths::rename_to_partial(folder, paths::partial_path(instances / folder.filename()));
    if (!gone) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return;
    }
    // The task gets its own copy of the path, since it can outlive this call.
    app.runtime().spawn_blocking([gone = *gone] {
        std::error_code e;
        fs::remove_all(gone, e);
    });
}

constexpr std::string_view kUpdateTargetName = ".update-target.json";

// True when the instance's record names the version its update's staging folder brings.
bool update_recorded(const lib::AppHandle& app, std::string_view id, const fs::path& staging) {
    auto text = paths::read_file(staging / std::string(kUpdateTargetName), paths::FileKind::document);
    if (!text) return false;
    auto doc = lib::parse_text(*text);
    if (!doc || !doc->is_object()) return false;
    const auto& version = lib::member(*doc, "modpackVersion");
    const auto& code = lib::member(*doc, "shareCode");
    const auto& sequence = lib::member(*doc, "shareSequence");
    const auto& setup = lib::member(*doc, "setup");
    // Locks the profiles document until the function returns, so a caller must not hold that lock
    // already.
    auto profiles = app.state<profiles::ProfilesState>().lock();
    auto it = profiles->profiles.find(std::string(id));
    if (it == profiles->profiles.end()) return false;
    const auto& rec = it->second.morvex;
    if (setup.is_string()) {
        const auto& before = lib::member(*doc, "setupBefore");
        // With equal texts the record would match both before and after the change, so a match
        // would prove nothing.
        if (before.is_string() && before.get<std::string>() == setup.get<std::string>()) return false;
        return setup.get<std::string>() == setup_target_text(it->second.lastVersionId, rec.loader, rec.loaderVersion);
    }
    if (version.is_string()) return rec.modpack && rec.modpack->versionId == version.get<std::string>();
    // The code alone is not enough, as two updates of one share can have the same code: with the
    // record at sequence 4 and the target at 5, the update was not recorded yet.
    if (code.is_string() && sequence.is_number_unsigned())
        return rec.share && rec.share->code == code.get<std::string>() && rec.share->sequence == sequence.get<std::uint64_t>();
    return false;
}

}  // namespace

std::string setup_target_text(std::string_view minecraft_version, records::ModLoader loader,
                              const std::optional<std::string>& loader_version) {
    // The result is compared as plain text with what a target file holds, so both sides must be
    // built here. A missing loader version leaves a two-element array, which differs from one
    // whose third element is an empty string.
    lib::Json doc = lib::Json::array({std::string(minecraft_version), std::string(records::loader_text(loader))});
    if (loader_version) doc.push_back(*loader_version);
    return lib::compact(doc);
}

// Fields that are not set are left out, and update_recorded tells the kind of update by which ones
// are present, trying setup first. The sequence is written only along with a share code.
lib::Status write_update_target(const fs::path& staging, const UpdateTarget& target) {
    lib::Json doc = lib::Json::object();
    if (target.setup) doc["setup"] = *target.setup;
    if (target.setupBefore) doc["setupBefore"] = *target.setupBefore;
    if (target.modpackVersion) doc["modpackVersion"] = *target.modpackVersion;
    if (target.shareCode) {
        doc["shareCode"] = *target.shareCode;
        doc["shareSequence"] = target.shareSequence;
    }
    return paths::write_atomic(staging / std::string(kUpdateTargetName), lib::compact(doc));
}

lib::Status recover_update_journals(const lib::AppHandle& app, std::string_view id, const fs::path& staging) {
    const bool settled = paths::recover_journals(
        staging, {.roots = {staging.parent_path()},
                  .decide = [&](const paths::JournalPlan&) { return update_recorded(app, id, staging); }});
    // Asked before the settled flag, because a refused journal does not go away by waiting and
    // needs its own text instead of "try again".
    if (auto refused = paths::refused_journal_in(staging)) return lib::fail(paths::refused_change_text(staging, *refused));
    if (!settled) return lib::fail("Another task is changing this instance right now. Try again when it has finished.");
    return {};
}

lib::Status check_no_refused_change(const lib::AppHandle& app, std::string_view id) {
    // The id becomes part of a path below, so it is checked before it is used.
    if (!paths::is_safe_instance_id(id)) return lib::fail(not_found_text(id));
    // The start's pass is what refuses a journal it cannot check: its answer must be in first.
    wait_for_startup_cleanup(app);
    const fs::path folder = paths::instance_dir(app, id);
    // When the instance has no folder, ec is set, the loop does not run and the check passes.
    std::error_code ec;
    // Every work folder of the instance sits at its top: stagings, markings, the journals folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_dir_no_follow(it->path())) continue;
        if (auto refused = paths::refused_journal_in(it->path()))
            return lib::fail(paths::refused_change_text(it->path(), *refused));
    }
    return {};
}

// The steps run in a fixed order: create under a partial name, lock, sync, rename, sync the parent
// folder. The lock belongs to the open file and not to its name, so it survives the rename, and
// the descriptor must stay open for as long as the mark is to count as held.
lib::Result<WorkMark> WorkMark::place(const fs::path& file) {
    using lib::fsfault::Op;
    auto made = paths::make_partial_file(paths::partial_path(file));
    if (!made) return lib::fail(made.error());
    const int fd = made->fd;
    const fs::path part = made->path;
    // Where the file system has no locks the mark still goes in; no start then takes it for
    // abandoned, since it cannot tell.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // From here on e holds the first error, and each later step runs only while it is 0. A nonzero
    // answer from fsfault::check takes the place of a failure of the real call.
    int e = lib::fsfault::check(Op::fsync, part);
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (e == 0) e = lib::fsfault::check(Op::rename, file);
    if (e == 0 && ::rename(part.c_str(), file.c_str()) != 0) e = errno;
    if (e == 0) e = paths::sync_dir(file.parent_path());
    if (e) {
        ::close(fd);
        ::unlink(part.c_str());
        return lib::fail(paths::os_error_text(e));
    }
    return WorkMark(fd, file);
}

WorkMark::~WorkMark() {
    // A moved-from mark has fd_ at -1, so only the last owner closes the file and with it gives up
    // the lock.
    if (fd_ >= 0) ::close(fd_);
}

lib::Status WorkMark::clear() {
    // A mark that is already gone counts as cleared. After its folder is renamed, moved_with must
    // have been called first: with the old path, unlink would find nothing and this would report
    // success while the mark stays.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return lib::fail(paths::os_error_text(errno));
    if (int e = paths::sync_dir(file_.parent_path())) return lib::fail(paths::os_error_text(e));
    return {};
}

lib::Result<WorkMark> make_marked_staging(const fs::path& staging) {
    fs::path part;  // once made
    // Holds part by reference, so it may run only once part has been set; the first failure below
    // returns without it.
    auto drop = [&] {
        std::error_code ec;
        lib::fsfault::remove_tree(part, ec);
    };
    std::optional<WorkMark> mark;
    {
        // The StagingFolder lives only to the end of this block. The mark is placed while it is
        // still alive, and from then on the mark's lock is what shows that the folder is in use.
        auto held = paths::StagingFolder::make(paths::partial_path(staging));
        if (!held) return lib::fail(held.error());
        part = held->path();
        auto placed = WorkMark::place(part / std::string(kUpdateMark));
        if (!placed) {
            drop();
            return lib::fail(placed.error());
        }
        mark.emplace(std::move(*placed));
    }
    int e = lib::fsfault::check(lib::fsfault::Op::rename, staging);
    if (e == 0 && ::rename(part.c_str(), staging.c_str()) != 0) e = errno;
    if (e) {
        drop();
        return lib::fail(paths::os_error_text(e));
    }
    // The tree now has its final name, so a failure here removes staging and not part.
    if (int s = paths::sync_dir(staging.parent_path())) {
        std::error_code ec;
        lib::fsfault::remove_tree(staging, ec);
        return lib::fail(paths::os_error_text(s));
    }
    // The open descriptor and its lock are not affected by the folder's rename, but the stored
    // path is, and clear needs the new one.
    mark->moved_with(staging);
    return std::move(*mark);
}

// Tests by trying to take the lock without waiting, and closing the file gives it back at once.
// Locks of two separate opens conflict even within one process, so a mark this process holds also
// reads as held. A file that cannot be opened or locked counts as not abandoned, so that nothing
// is removed on a doubt.
bool is_abandoned_mark(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Works in three steps: finish interrupted deletes, then walk the instance folders for abandoned
// imports and stagings, then drop the records of the removed imports with a single save.
void clear_unfinished_work(const lib::AppHandle& app) {
    const fs::path instances = paths::data_dir(app) / "instances";
    std::vector<std::string> dropped;
    std::error_code ec;
    // A delete renames the folder into the holding area before it drops the record: one killed
    // between the two left the instance listed without its folder. Its record goes first, and
    // the folder only once that is saved.
    std::vector<fs::path> deleted;
    paths::for_each_leftover(deleted_instances_dir(app).parent_path(), [&](const paths::LeftoverEntry& l) {
        if (!l.is(paths::Leftover::deleted_instances)) return;
        std::error_code e;
        for (fs::directory_iterator it(l.entry.path(), e), end; !e && it != end; it.increment(e))
            deleted.push_back(it->path());
    });
    if (!deleted.empty()) {
        auto doc = app.state<profiles::ProfilesState>().lock();
        bool changed = false;
        // The erase stands before the || on purpose: the other way round, the first success would
        // skip the erase for all later folders.
        for (const auto& folder : deleted) changed = doc->profiles.erase(folder.filename().string()) > 0 || changed;
        // With no record left to drop there is nothing to save, and the folders still go. After a
        // failed save they stay where they are, so the next start finds them and tries again.
        auto saved = changed ? doc.save(app) : lib::Status{};
        if (!saved) lib::diag("[instance]", "deleted instances not removed from the list: {}", saved.error());
        else for (const auto& folder : deleted) remove_later(app, folder, instances);
    }
    ec.clear();
    for (fs::directory_iterator it(instances, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string id = folder.filename().native();
        if (id.starts_with('.') || !lib::is_valid_utf8(id) || !is_dir_no_follow(folder)) continue;
        const auto leftovers = paths::list_leftovers(folder);
        // The pointer leads into the vector passed in, which must outlive its use.
        auto found = [&](const std::vector<paths::LeftoverEntry>& in, paths::Leftover kind) -> const fs::directory_entry* {
            for (const auto& l : in)
                if (l.is(kind)) return &l.entry;
            return nullptr;
        };
        // A mark still held means the import is running, so the instance is kept. For an abandoned
        // one the whole folder goes, which is why its stagings are not looked at.
        if (auto* mark = found(leftovers, paths::Leftover::import_mark); mark && is_abandoned_mark(mark->path())) {
            remove_later(app, folder, instances);
            dropped.push_back(id);
            continue;
        }
        using paths::Leftover;
        for (Leftover kind : {Leftover::update_staging, Leftover::share_staging, Leftover::setup_staging}) {
            const fs::directory_entry* entry = found(leftovers, kind);
            if (!entry || !is_dir_no_follow(entry->path())) continue;
            const fs::path staging = entry->path();
            // A staging folder without a mark was left between its creation and the mark's.
            const auto inside = paths::list_leftovers(staging);
            const fs::directory_entry* mark = found(inside, Leftover::update_mark);
            // A held mark means an update is still working in this staging folder.
            if (mark && !is_abandoned_mark(mark->path())) continue;
            // Files moved by an update cut short go back (or forward) before the folder goes.
            if (recover_update_journals(app, id, staging)) remove_later(app, staging, instances);
        }
    }
    if (dropped.empty()) return;
    // Locked only after the loop, because recover_update_journals takes the same lock through
    // update_recorded.
    auto doc = app.state<profiles::ProfilesState>().lock();
    for (const auto& id : dropped) doc->profiles.erase(id);
    if (auto s = doc.save(app); !s) lib::diag("[instance]", "unfinished imports not removed from the list: {}", s.error());
}

}  // namespace instance
