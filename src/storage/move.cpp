// Moving the data folder: checks, rename-or-copy of the nine entries, and the switch-over.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "paths/files.hpp"
#include "paths/maintenance.hpp"
#include "activity/activity.hpp"
#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "lib/lasting.hpp"
#include "paths/durable.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "storage/storage.hpp"
#include "storage/util.hpp"

namespace storage {

namespace {

using lib::fsfault::Op;
using detail::same_path;
using detail::starts_with_path;

constexpr std::uint64_t kProgressEvery = 200;

std::string os_text(const std::error_code& ec) { return paths::os_error_text(ec.value()); }

lib::Status os_fail(const std::error_code& ec) { return lib::fail(os_text(ec)); }
lib::Status os_fail(int err) { return lib::fail(paths::os_error_text(err)); }

std::string cant_write(int err) { return "Can't write to that folder: " + paths::os_error_text(err); }

bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool has_any_item(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    return it != fs::directory_iterator();
}

// Regular files and links below a folder, and the bytes of the regular files: what a faithful
// copy must reproduce.
struct Figures {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Figures&) const = default;
};

Figures tree_figures(const fs::path& folder) {
    Figures f;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return f;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto st = it->symlink_status(ec);
        if (ec) continue;
        if (st.type() == fs::file_type::directory) {
            auto sub = tree_figures(it->path());
            f.files += sub.files;
            f.bytes += sub.bytes;
        } else if (st.type() == fs::file_type::symlink) {
            ++f.files;
        } else if (st.type() == fs::file_type::regular) {
            ++f.files;
            auto n = it->file_size(ec);
            if (!ec) f.bytes += n;
        }
    }
    return f;
}

// The bytes and permissions of a regular file. fs::copy_file turns a write that the full disk
// cut short into "Input/output error"; this keeps the system's own error.
int copy_bytes(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    int err = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; err == 0 && done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) err = errno;
            else done += w;
        }
        if (err) break;
    }
    if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    if (err == 0) paths::note_unsynced(out);
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    return err;
}

// Copies one non-folder item: a link as a link (so nothing outside the data folder is pulled in
// and nothing is lost), a regular file with its permissions and modification time. Other kinds
// (sockets, pipes) carry no data and are left behind.
lib::Status copy_item(const fs::path& from, const fs::path& to, fs::file_type type) {
    std::error_code ec;
    if (type == fs::file_type::symlink) {
        if (int e = lib::fsfault::check(Op::copy, to)) return os_fail(e);
        auto target = fs::read_symlink(from, ec);
        if (ec) return os_fail(ec);
        fs::create_symlink(target, to, ec);
        if (ec) return os_fail(ec);
        return {};
    }
    if (type != fs::file_type::regular) return {};
    if (int e = lib::fsfault::check(Op::copy, to)) return os_fail(e);
    if (int e = copy_bytes(from, to)) return os_fail(e);
    auto when = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, when, ec);
    return {};
}

void count_and_report(std::atomic<std::uint64_t>& counter, std::uint64_t total, const lib::AppHandle& app) {
    std::uint64_t n = ++counter;
    if (n == total || n % kProgressEvery == 0) (void)app.emit("storage:progress", lib::write(StorageProgress{n, total}));
}

// Puts back what a move did so far: copies go, renamed entries come home. Best effort: the
// originals of copied entries were never touched, so the old folder is whole again.
// A copy is made under this name and renamed only when whole, so a move killed halfway leaves
// nothing that looks like data; the next move clears such leftovers.
const lib::Lasting<std::string> kStagingPrefixText{std::string(paths::kMoveStagingPrefix)};
const std::string& kStagingPrefix = *kStagingPrefixText;

fs::path staging_of(const fs::path& new_dir, const std::string& entry) { return new_dir / (kStagingPrefix + entry); }

void clear_staging_leftovers(const fs::path& new_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(new_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().native().starts_with(kStagingPrefix)) continue;
        std::error_code rec;
        fs::remove_all(it->path(), rec);
        if (rec) lib::diag("[storage]", "could not clear {}: {}", it->path().string(), os_text(rec));
    }
}

// Free bytes for an unprivileged writer on the file system of `dir`.
std::optional<std::uint64_t> free_bytes(const fs::path& dir) {
    std::error_code ec;
    auto info = fs::space(dir, ec);
    if (ec) return std::nullopt;
    return info.available;
}

// Every entry the move may rename or copy: undone, each goes home and its copy goes; done, the
// originals of copies go, and only once every entry is in the new folder.
paths::JournalPlan move_plan(const fs::path& old_dir, const fs::path& new_dir) {
    paths::JournalPlan plan;
    plan.roots = {old_dir, new_dir};
    for (auto name : kEntries) {
        std::string e(name);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(old_dir / e, ec))) continue;
        plan.moves.push_back({old_dir / e, new_dir / e});
        plan.staging.push_back(new_dir / e);
        plan.staging.push_back(staging_of(new_dir, e));
        plan.parking.push_back(old_dir / e);
    }
    // The record of checked files, rewritten for the new folder (move_verified_record), goes
    // again with an undone move.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(old_dir / kVerifiedRecord, ec))) plan.staging.push_back(new_dir / kVerifiedRecord);
    return plan;
}

// The copies this move wrote into the new folder, and the new folder's entries; what was renamed
// was on disk already. Never the whole file system, which would wait for every other writer.
int sync_copies(const fs::path& new_dir) {
    for (auto name : kEntries)
        if (int e = paths::sync_noted_below(new_dir / std::string(name))) return e;
    return paths::sync_dir(new_dir);
}

// A move's journal names the old and the new data folder as its roots, one of them the folder
// storage.json names, and only the entries a move carries (or their copies' staging) below them.
bool is_move_plan(const lib::AppHandle& app, const paths::JournalPlan& plan) {
    if (plan.roots.size() != 2) return false;
    const fs::path& a = plan.roots[0];
    const fs::path& b = plan.roots[1];
    const fs::path in_force = paths::data_dir(app).lexically_normal();
    if (!same_path(a, in_force) && !same_path(b, in_force)) return false;
    auto entry_of = [&](const fs::path& p) {
        if (!same_path(p.parent_path(), a) && !same_path(p.parent_path(), b)) return false;
        const std::string n = p.filename().string();
        for (auto e : kEntries)
            if (n == e || n == kStagingPrefix + std::string(e)) return true;
        return false;
    };
    return paths::every_path(plan, entry_of);
}

void roll_back(const std::vector<std::string>& moved, const std::vector<std::string>& copies, const fs::path& old_dir,
               const fs::path& new_dir) {
    std::error_code ec;
    for (const auto& e : copies) {
        fs::remove_all(staging_of(new_dir, e), ec);
        fs::remove_all(new_dir / e, ec);
    }
    for (const auto& e : moved) {
        fs::rename(new_dir / e, old_dir / e, ec);
        if (ec) lib::diag("[storage]", "could not move {} back: {}", e, os_text(ec));
    }
}

}  // namespace

std::uint64_t count_files_recursive(const fs::path& folder) {
    std::uint64_t n = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto st = it->symlink_status(ec);
        if (ec) continue;
        if (st.type() == fs::file_type::directory)
            n += count_files_recursive(it->path());
        else
            ++n;
    }
    return n;
}

lib::Status copy_dir_with_progress(const fs::path& source, const fs::path& target, std::atomic<std::uint64_t>& counter,
                                   std::uint64_t total, const lib::AppHandle& app) {
    if (int e = lib::fsfault::check(Op::mkdir, target)) return os_fail(e);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return os_fail(ec);
    fs::directory_iterator it(source, ec), end;
    if (ec) return os_fail(ec);
    for (; it != end; it.increment(ec)) {
        if (ec) return os_fail(ec);
        auto st = it->symlink_status(ec);
        if (ec) return os_fail(ec);
        fs::path dest = target / it->path().filename();
        if (st.type() == fs::file_type::directory) {
            if (auto s = copy_dir_with_progress(it->path(), dest, counter, total, app); !s) return s;
            continue;
        }
        if (auto s = copy_item(it->path(), dest, st.type()); !s) return s;
        count_and_report(counter, total, app);
    }
    if (ec) return os_fail(ec);
    return {};
}

lib::Result<MovePlan> move_data_dir_entries(const lib::AppHandle& app, const fs::path& old_dir,
                                            const fs::path& new_dir) {
    MovePlan plan;
    std::vector<std::string> to_copy;
    for (auto name : kEntries) {
        std::string e(name);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(old_dir / e, ec))) continue;
        // An empty folder of the same name would make the rename fail.
        if (is_real_dir(new_dir / e)) fs::remove(new_dir / e, ec);
        int err = lib::fsfault::check(Op::rename, old_dir / e);
        if (err == 0) {
            fs::rename(old_dir / e, new_dir / e, ec);
            err = ec.value();
        }
        if (err == 0)
            plan.moved.push_back(e);
        else
            to_copy.push_back(e);
    }

    std::uint64_t total = 0, bytes = 0;
    for (const auto& e : to_copy) {
        total += is_real_dir(old_dir / e) ? count_files_recursive(old_dir / e) : 1;
        std::error_code ec;
        bytes += is_real_dir(old_dir / e) ? tree_figures(old_dir / e).bytes : fs::file_size(old_dir / e, ec);
    }
    // A copy that cannot fit fails before it fills the disk.
    if (auto avail = free_bytes(new_dir); !to_copy.empty() && avail && *avail < bytes) {
        roll_back(plan.moved, {}, old_dir, new_dir);
        return lib::fail(fmt::format("Copying {} failed: {}", to_copy.front(), paths::os_error_text(ENOSPC)));
    }
    std::atomic<std::uint64_t> counter{0};

    for (const auto& e : to_copy) {
        const fs::path from = old_dir / e, to = staging_of(new_dir, e);
        lib::Status s;
        if (is_real_dir(from)) {
            s = copy_dir_with_progress(from, to, counter, total, app);
            // A copy that silently dropped or shortened a file must not replace the original.
            if (s && tree_figures(from) != tree_figures(to)) s = lib::fail("the copy does not match the original");
        } else {
            std::error_code ec;
            auto st = fs::symlink_status(from, ec);
            s = copy_item(from, to, st.type());
            if (s) count_and_report(counter, total, app);
        }
        if (!s) {
            auto copies = plan.copied;
            copies.push_back(e);
            roll_back(plan.moved, copies, old_dir, new_dir);
            return lib::fail(fmt::format("Copying {} failed: {}", e, s.error()));
        }
        plan.copied.push_back(e);
    }
    lib::fsfault::step("after copy");
    for (const auto& e : plan.copied) {
        int err = lib::fsfault::check(Op::rename, new_dir / e);
        std::error_code ec;
        if (err == 0) {
            fs::rename(staging_of(new_dir, e), new_dir / e, ec);
            err = ec.value();
        }
        if (err) {
            roll_back(plan.moved, plan.copied, old_dir, new_dir);
            return lib::fail(fmt::format("Copying {} failed: {}", e, paths::os_error_text(err)));
        }
    }
    return plan;
}

lib::Status move_verified_record(const fs::path& old_dir, const fs::path& new_dir) {
    const fs::path from = old_dir / kVerifiedRecord, to = new_dir / kVerifiedRecord;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) return {};
    auto text = paths::read_file_capped(from, kVerifiedRecordCap);
    if (!text) return lib::fail(text.error());
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(*text);
    } catch (const std::exception&) {
        return {};  // a damaged record only costs a full check in the new folder
    }
    if (!doc.is_object()) return {};
    // Today's format, or the older one without "format" (path -> [..., sha1] at the top). A newer
    // format is not understood here; the new folder starts without it.
    const nlohmann::json* files = &doc;
    if (auto f = doc.find("format"); f != doc.end()) {
        if (!f->is_number_unsigned() || f->get<std::uint64_t>() != kVerifiedRecordFormat) return {};
        auto it = doc.find("files");
        if (it == doc.end() || !it->is_object()) return {};
        files = &*it;
    }
    const std::string old_prefix = (old_dir / "").native(), new_prefix = (new_dir / "").native();
    // The inodes and times belong to the old files (a copy has others): each file is hashed at
    // its next use and its digest, which may be the only proof a library has, is kept.
    nlohmann::json moved = nlohmann::json::object();
    for (auto it = files->begin(); it != files->end(); ++it) {
        const auto& v = it.value();
        if (!v.is_array() || v.empty() || !v.back().is_string()) continue;
        const std::string& key = it.key();
        if (!key.starts_with(old_prefix)) continue;
        moved[new_prefix + key.substr(old_prefix.size())] = nlohmann::json::array({v.back()});
    }
    nlohmann::json out{{"format", kVerifiedRecordFormat}, {"files", std::move(moved)}};
    return paths::write_atomic(to, out.dump());
}

void finish_move(const MovePlan& plan, const fs::path& old_dir) {
    for (const auto& e : plan.copied) {
        std::error_code ec;
        fs::remove_all(old_dir / e, ec);
        if (ec) lib::diag("[storage]", "could not remove the old {}: {}", e, os_text(ec));
    }
}

void undo_move(const MovePlan& plan, const fs::path& old_dir, const fs::path& new_dir) {
    roll_back(plan.moved, plan.copied, old_dir, new_dir);
}

void rebase_runtime_path(std::optional<std::string>& value, const fs::path& old_runtimes, const fs::path& new_dir) {
    if (!value) return;
    fs::path p(*value);
    if (!starts_with_path(p, old_runtimes)) return;
    auto pc = detail::components(p);
    auto prefix = detail::components(old_runtimes).size();
    fs::path out = new_dir / "runtimes";
    for (std::size_t i = prefix; i < pc.size(); ++i) out /= pc[i];
    *value = paths::path_text(out);
}

void relocate_java_paths(const lib::AppHandle& app, const fs::path& old_dir, const fs::path& new_dir) {
    const fs::path old_runtimes = old_dir / "runtimes";
    auto doc = app.state<profiles::ProfilesState>().lock();
    rebase_runtime_path(doc->settings.java.javaPath, old_runtimes, new_dir);
    for (auto& [id, profile] : doc->profiles) {
        auto& js = profile.morvex.javaSettings;
        if (js) rebase_runtime_path(js->javaPath, old_runtimes, new_dir);
        profile.javaDir = js && js->javaPath ? js->javaPath : std::nullopt;
    }
    (void)doc.save(app);
}

namespace {
// A move the start-up finished, whose Java paths wait for the launcher document.
struct FinishedMove {
    fs::path from, to;
};
}  // namespace

void recover_interrupted_move(const lib::AppHandle& app) {
    paths::Recovery how;
    how.accept = [&](const paths::JournalPlan& plan) { return is_move_plan(app, plan); };
    how.decide = [&](const paths::JournalPlan& plan) {
        if (plan.moves.empty()) return false;
        const fs::path from = plan.moves.front().from.parent_path(), to = plan.moves.front().to.parent_path();
        if (!same_path(paths::data_dir(app), to)) return false;
        app.manage(std::make_shared<FinishedMove>(FinishedMove{from, to}));
        return true;
    };
    (void)paths::recover_journals(paths::app_data_dir(app), how);
}

void finish_recovered_move(const lib::AppHandle& app) {
    if (auto* done = app.try_state<FinishedMove>()) relocate_java_paths(app, done->from, done->to);
}

lib::Result<std::string> set_data_dir(const lib::AppHandle& app, const std::optional<std::string>& path) {
    if (activity::is_any_game_active(app)) return lib::fail("Stop all running instances before moving the data folder.");
    auto busy = paths::begin_maintenance(app, paths::Maintenance::exclusive);
    if (!busy) return lib::fail(busy.error());

    const fs::path old_dir = paths::data_dir(app);
    const fs::path new_dir = path ? fs::path(*path) : paths::app_data_dir(app);
    const std::string answer = path ? *path : paths::path_text(new_dir);
    // An earlier move whose journal was refused may have left the only copy of some entries
    // where this move would remove or overwrite them.
    if (auto refused = paths::refused_journal_in(paths::app_data_dir(app)))
        return lib::fail(paths::refused_change_text(paths::app_data_dir(app), *refused));

    if (!new_dir.is_absolute()) return lib::fail("Choose a full folder path.");

    // A refusal after this step leaves no folder that the step made: each goes, deepest first,
    // while it is still empty (another process may have put something in it since).
    std::vector<fs::path> made;
    struct RemoveMade {
        std::vector<fs::path>& made;
        bool keep = false;
        ~RemoveMade() {
            if (keep) return;
            for (const auto& f : made)
                if (::rmdir(f.c_str()) != 0) break;
        }
    } remove_made{made};
    {
        std::error_code ec;
        for (fs::path f = new_dir.lexically_normal(); f.has_relative_path(); f = f.parent_path()) {
            if (f.filename().empty()) continue;
            if (fs::symlink_status(f, ec).type() != fs::file_type::not_found) break;
            made.push_back(f);
        }
        int err = lib::fsfault::check(Op::mkdir, new_dir);
        if (err == 0) {
            fs::create_directories(new_dir, ec);
            err = ec.value();
            if (err == 0 && !fs::is_directory(new_dir, ec)) err = ENOTDIR;
        }
        if (err) return lib::fail(cant_write(err));
    }

    std::error_code ec_old, ec_new;
    fs::path old_canon = fs::canonical(old_dir, ec_old);
    fs::path new_canon = fs::canonical(new_dir, ec_new);
    bool same = (!ec_old && !ec_new) ? same_path(old_canon, new_canon) : same_path(old_dir, new_dir);
    if (same) return answer;
    if (ec_new) new_canon = new_dir;

    clear_staging_leftovers(new_dir);
    for (auto name : kEntries) {
        std::string e(name);
        std::error_code ec;
        fs::path entry_canon = fs::canonical(old_dir / e, ec);
        if (!ec && starts_with_path(new_canon, entry_canon))
            return lib::fail("The new folder can't be inside the current data folder's contents.");
        if (has_any_item(new_dir / e))
            return lib::fail(fmt::format("The chosen folder already contains Morvex data ({}). Pick an empty folder.", e));
    }

    {
        const fs::path probe = new_dir / ".morvex-write-test";
        int err = lib::fsfault::check(Op::open, probe);
        if (err == 0) {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            if (!out) err = errno ? errno : EIO;
            else if (!out.write("ok", 2) || !out.flush()) err = errno ? errno : EIO;
        }
        std::error_code ec;
        if (err) {
            fs::remove(probe, ec);
            return lib::fail(cant_write(err));
        }
        fs::remove(probe, ec);
    }

    // Journaled beside storage.json, outside the folders that move: a move cut short is finished
    // by the next start when storage.json names the new folder, else undone.
    auto journal = paths::Journal::begin(paths::app_data_dir(app), move_plan(old_dir, new_dir));
    if (!journal) return lib::fail(journal.error());
    auto moved = app.runtime().run_blocking([&] { return move_data_dir_entries(app, old_dir, new_dir); });
    if (!moved) {
        (void)journal->undo();
        return lib::fail(moved.error());
    }
    // The record of checked files is keyed by where the files were: a step of its own, written
    // whole in the new folder before the switch-over, and gone again when the move is undone.
    auto undo = [&] { return journal->undo(); };
    if (auto s = app.runtime().run_blocking([&] { return move_verified_record(old_dir, new_dir); }); !s) {
        (void)app.runtime().run_blocking(undo);
        return lib::fail(s.error());
    }
    if (int e = sync_copies(new_dir)) {
        (void)app.runtime().run_blocking(undo);
        return lib::fail(paths::os_error_text(e));
    }

    // The originals of copied entries are removed only once the new folder is recorded, so a
    // failure to record it leaves the old folder in force and whole.
    if (auto s = paths::save_data_dir_setting(app, new_dir); !s) {
        (void)app.runtime().run_blocking(undo);
        return lib::fail(s.error());
    }
    relocate_java_paths(app, old_dir, new_dir);
    remove_made.keep = true;
    // storage.json is the commit point: nothing written after it may fail the move.
    (void)app.runtime().run_blocking([&] {
        journal->commit_recorded();
        return lib::Status{};
    });
    return answer;
}

}  // namespace storage
