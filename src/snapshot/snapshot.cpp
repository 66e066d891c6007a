// Setup snapshots: a staged copy of the mods and config trees with setup.json, swapped into place
// under a journal when complete, and the restore and undo that put one back.
#include <fmt/format.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "instance/instance.hpp"
#include "lib/text.hpp"
#include "instance/unfinished.hpp"
#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "paths/copy.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "snapshot/snapshot.hpp"

namespace snapshot {

namespace {

lib::Status fs_error(const std::error_code& ec) { return lib::fail(paths::os_error_text(ec)); }

void remove_quietly(const fs::path& p) {
    std::error_code ignore;
    fs::remove_all(p, ignore);
}

std::atomic<std::uint64_t> g_marking{0};

lib::Status copy_file_over(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fs_error(ec);
    return paths::copy_one_file(from, to);
}

struct SnapshotFile {
    std::string relative;  // "/"-joined
    fs::path path;
    std::uint64_t size = 0;
};

// The regular files below `folder`: links, pipes and partial writes are never part of a setup.
std::vector<SnapshotFile> walk_files(const fs::path& folder) {
    std::vector<SnapshotFile> out;
    (void)paths::walk_tree(folder, {.stop_on_error = false}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        if (!lib::is_valid_utf8(e.name)) return false;
        if (!e.folder) out.push_back({e.relative.generic_string(), e.path, e.size});
        return true;
    });
    return out;
}

// The configuration files a snapshot keeps (the large ones and names that are not UTF-8 stay
// out): its folders made once, then the files.
lib::Status copy_config_files(const fs::path& source, const fs::path& target) {
    paths::TreeCopyPlan copy;
    if (auto s = paths::plan_tree_copy(copy, source, target); !s) {
        std::error_code ec;
        if (fs::symlink_status(source, ec).type() != fs::file_type::not_found) return s;
    }
    auto named = [&](const fs::path& p) { return lib::is_valid_utf8(p.lexically_relative(target).string()); };
    std::erase_if(copy.directories, [&](const fs::path& d) { return d != target && !named(d); });
    std::erase_if(copy.files, [&](const paths::PlannedCopy& f) { return f.size > kMaxConfigBytes || !named(f.destination); });
    if (copy.directories.empty()) copy.directories.push_back(target);
    return paths::run_tree_copy(copy, {});
}

// Held across a snapshot's swap: swaps of one instance's snapshots go one at a time (threads
// and processes alike), so each parks the snapshot that is in place. The lock is on the instance
// folder itself; where it cannot be taken the swap goes ahead, as the journal still keeps it whole.
class SwapLock {
public:
    explicit SwapLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~SwapLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    SwapLock(const SwapLock&) = delete;
    SwapLock& operator=(const SwapLock&) = delete;

private:
    int fd_;
};

// A work folder (a marking's, a restore's) once its swap has ended: a swap that could not be
// undone keeps its journal, and the folder, for the next start; one whose journal was refused
// keeps the folder for good (what it parked may be there).
void settle(const fs::path& work) {
    if (paths::recover_journals(work, {.roots = {work.parent_path()}}) && !paths::refused_journal_in(work))
        remove_quietly(work);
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
    for (auto& f : walk_files(folder)) out.emplace_back(std::move(f.relative), std::move(f.path));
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
    for (const auto& f : walk_files(source)) {
        fs::path dest = target / f.relative;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return fs_error(ec);
        if (is_mod_archive_name(f.path.filename().string())) {
            std::error_code link_ec;
            fs::create_hard_link(f.path, dest, link_ec);
            if (!link_ec) continue;
        }
        if (auto s = paths::copy_one_file(f.path, dest); !s) return s;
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

namespace {

// Runs `body` with a work folder of its own in the instance folder, marked while it runs; the
// folder goes once its swap has ended (see settle).
lib::Status in_work_folder(const fs::path& instance_folder, std::string_view name,
                           const std::function<lib::Status(const fs::path& work)>& body) {
    const fs::path work = instance_folder / fmt::format("{}{}.{}-{}", kMarkingPrefix, name, ::getpid(), g_marking.fetch_add(1));
    std::error_code ec;
    fs::create_directories(instance_folder, ec);
    if (ec) return fs_error(ec);
    if (!fs::create_directory(work, ec)) return fs_error(ec ? ec : std::make_error_code(std::errc::file_exists));
    auto in_use = instance::WorkMark::place(work / std::string(instance::kUpdateMark));
    if (!in_use) {
        remove_quietly(work);
        return lib::fail(in_use.error());
    }
    auto s = body(work);
    settle(work);
    return s;
}

// Puts `staged` in place of the snapshot `name` under a journal in `work`, the snapshot it
// replaces parked until the new one is in place; without `staged` the snapshot is removed.
lib::Status swap_snapshot(const fs::path& instance_folder, std::string_view name, const fs::path& work,
                          const std::optional<fs::path>& staged) {
    const fs::path target = instance_folder / std::string(name);
    SwapLock one_at_a_time(instance_folder);
    paths::JournalPlan plan;
    if (staged) {
        plan = paths::swap_plan(instance_folder, target, *staged, paths::parked_path(target));
    } else {
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) return {};
        const fs::path parked = paths::parked_path(target);
        plan.roots.push_back(instance_folder);
        plan.moves.push_back({target, parked});
        plan.parking.push_back(parked);
    }
    auto journal = paths::Journal::begin(work, std::move(plan));
    if (!journal) return lib::fail(journal.error());
    if (auto s = journal->run(); !s) return s;
    return journal->commit();
}

// Removes a snapshot whole or not at all: a half-removed before-restore would undo into half a setup.
lib::Status drop_snapshot(const fs::path& instance_folder, std::string_view name) {
    std::error_code ec;
    if (fs::symlink_status(instance_folder / std::string(name), ec).type() == fs::file_type::not_found) return {};
    return in_work_folder(instance_folder, name, [&](const fs::path& work) {
        return swap_snapshot(instance_folder, name, work, std::nullopt);
    });
}

}  // namespace

lib::Status write_setup_snapshot(const fs::path& instance_folder, const fs::path& game_folder,
                                 std::string_view name, const Setup& setup) {
    return in_work_folder(instance_folder, name, [&](const fs::path& work) -> lib::Status {
        const fs::path staged = work / "snapshot";
        if (auto s = copy_mod_files(game_folder / "mods", staged / "mods"); !s) return s;
        if (auto s = copy_config_files(game_folder / "config", staged / "config"); !s) return s;
        // Written whole under a partial name; the journal's start syncs it with the rest of the copy.
        auto text = paths::write_partial(staged / "setup.json", setup_file_text(setup));
        if (!text) return lib::fail(text.error());
        std::error_code ec;
        fs::rename(*text, staged / "setup.json", ec);
        if (ec) return fs_error(ec);
        lib::fsfault::step("after copy");
        return swap_snapshot(instance_folder, name, work, staged);
    });
}

namespace {

// Whether the folder open at `fd` holds nothing a restore leaves where it is (see below), in one
// pass: types from the listing, a stat only for a file's size. Takes `fd`. With `subfolders`, the
// folders found are handed there, opened, instead of being walked.
bool folder_moves_whole(int fd, const std::string& rel, const std::set<std::string>& kept,
                        std::vector<std::pair<int, std::string>>* subfolders = nullptr) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool any = false, ok = true;
    while (ok) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        any = true;
        if (!lib::is_valid_utf8(name)) {
            ok = false;
            break;
        }
        const std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
        unsigned char type = e->d_type;
        struct stat st {};
        if (type == DT_REG || type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ok = false;
                break;
            }
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0 && subfolders)
                subfolders->push_back({sub, child});
            else
                ok = sub >= 0 && folder_moves_whole(sub, child, kept);
        } else if (type == DT_REG) {
            ok = static_cast<std::uintmax_t>(st.st_size) <= kMaxConfigBytes || kept.contains(child);
        } else {
            ok = false;
        }
    }
    ::closedir(d);
    return ok && any;
}

// Whether the game's `config` can go aside as one folder: a real folder (or none) holding nothing
// a restore leaves where it is, that is no link, no empty folder, no other kind of entry, no name
// that is not UTF-8 and no file past the size limit that the snapshot has no copy of.
bool config_moves_whole(const fs::path& config, const std::set<std::string>& kept) {
    std::error_code ec;
    const auto top = fs::symlink_status(config, ec);
    if (top.type() == fs::file_type::not_found) return true;
    if (ec || top.type() != fs::file_type::directory) return false;
    const int fd = ::open(config.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::pair<int, std::string>> subfolders;
    bool ok = fd >= 0 && folder_moves_whole(fd, "", kept, &subfolders);
    // A setup's config is a folder per mod: those are walked side by side, the stats of thousands
    // of files being most of what a restore or an undo of them costs.
    std::atomic<bool> whole{ok};
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < subfolders.size();) {
            auto& [sub, rel] = subfolders[i];
            if (!whole.load() || !folder_moves_whole(std::exchange(sub, -1), rel, kept)) whole = false;
            if (sub >= 0) ::close(std::exchange(sub, -1));
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t t = 1; t < 8 && t * 8 < subfolders.size(); ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer helpers: this thread takes what they leave.
        }
        work();
    }
    return whole.load();
}

// The moves of one part of the config tree, named by its relative path ("" for the whole tree).
struct ConfigPart {
    std::vector<paths::Move> moves;
    std::size_t bytes = 0;
};

// What a journal's text spends on a move, at most (its paths are stored relative to its folder).
std::size_t move_bytes(const paths::Move& m) { return m.from.native().size() + m.to.native().size() + 16; }

// Splits the moves of `rels` (relative path, move) into parts no larger than `budget`, each the
// moves at or below one path of the tree (`depth` components long): the moves of two parts never
// touch one path, so each part's journal is undone or finished without the others'. A file
// shares its part with a folder of its name on the other side. Answers false when a part cannot
// be split small enough.
bool split_parts(const std::vector<std::pair<std::string, paths::Move>>& rels, std::size_t depth, std::size_t budget,
                 std::vector<ConfigPart>& out) {
    std::size_t total = 0;
    for (const auto& [rel, m] : rels) total += move_bytes(m);
    if (total <= budget) {
        ConfigPart part{{}, total};
        for (const auto& [rel, m] : rels) part.moves.push_back(m);
        out.push_back(std::move(part));
        return true;
    }
    std::map<std::string, std::vector<std::pair<std::string, paths::Move>>> below;
    for (const auto& entry : rels) {
        const std::string& rel = entry.first;
        // Fewer components than the depth: a file of the name the folder being split has.
        if (static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/')) < depth) return false;
        std::size_t end = std::string::npos, from = 0;
        for (std::size_t i = 0; i <= depth; ++i) {
            end = rel.find('/', from);
            if (end == std::string::npos) break;
            from = end + 1;
        }
        below[end == std::string::npos ? rel : rel.substr(0, end)].push_back(entry);
    }
    for (const auto& [name, moves] : below)
        if (!split_parts(moves, depth + 1, budget, out)) return false;
    return true;
}

}  // namespace

namespace {

// A settled staging holds what the change replaced, thousands of files perhaps: it is renamed out
// of the way at once, under a name that carries its owner (the start removes what an ended
// process left in the instances folder), and deleted in the background.
void remove_in_background(const lib::AppHandle& app, std::string_view instance_id, const fs::path& staging) {
    const fs::path instance_folder = paths::instance_dir(app, instance_id);
    if (staging.parent_path() == instance_folder) {
        auto gone = paths::rename_to_partial(staging, paths::partial_path(instance_folder.parent_path() / staging.filename()));
        if (gone) {
            app.runtime().spawn_blocking([gone = *gone] { remove_quietly(gone); });
            return;
        }
    }
    remove_quietly(staging);
}

// Runs `body` with the instance's setup staging, marked while in use so that the start-up of
// another window leaves it alone; journals an earlier run left there are settled first.
lib::Status in_setup_staging(const lib::AppHandle& app, std::string_view instance_id, const fs::path& game_folder,
                             const std::function<lib::Status(const fs::path& staging)>& body) {
    const fs::path staging = game_folder.parent_path() / std::string(instance::kSetupStaging);
    if (auto settled = instance::recover_update_journals(app, instance_id, staging); !settled) return settled;
    remove_quietly(staging);
    auto in_use = instance::make_marked_staging(staging);
    if (!in_use) return lib::fail(in_use.error());
    auto s = body(staging);
    if (instance::recover_update_journals(app, instance_id, staging)) remove_in_background(app, instance_id, staging);
    return s;
}

// Carries out `plans` under the record naming `setup` as the one to come. The record is the one
// commit point of every journal: once it names the restored setup the next start keeps the
// restored files, before that it puts the replaced ones back.
lib::Status carry_out(const lib::AppHandle& app, std::string_view instance_id, const fs::path& staging,
                      std::vector<paths::JournalPlan> plans, const Setup& setup) {
    auto now = current_setup(app, instance_id);
    if (!now) return lib::fail(now.error());
    instance::UpdateTarget target;
    target.setup = instance::setup_target_text(setup.minecraftVersion, setup.loader, setup.loaderVersion);
    target.setupBefore = instance::setup_target_text(now->minecraftVersion, now->loader, now->loaderVersion);
    if (auto s = instance::write_update_target(staging, target); !s) return s;
    // Every journal is in place before the first move: a start finds each part's moves named.
    std::vector<paths::Journal> journals;
    for (auto& plan : plans) {
        auto journal = paths::Journal::begin(staging, std::move(plan));
        if (!journal) return lib::fail(journal.error());
        journals.push_back(std::move(*journal));
    }
    for (std::size_t k = 0; k < journals.size(); ++k) {
        if (auto s = journals[k].run(); !s) {
            for (std::size_t j = k; j-- > 0;) (void)journals[j].undo();
            return s;
        }
    }
    if (auto s = apply_setup_to_instance(app, instance_id, setup); !s) {
        for (std::size_t j = journals.size(); j-- > 0;) (void)journals[j].undo();
        return s;
    }
    for (auto& journal : journals) journal.commit_recorded();
    return {};
}

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The game's mods and config moved out as they are into `into`, and those of `from` moved in.
void swap_setup_folders(paths::JournalPlan& plan, const fs::path& game_folder, const fs::path& from, const fs::path& into) {
    for (const char* part : {"mods", "config"}) {
        if (exists_no_follow(game_folder / part)) plan.moves.push_back({game_folder / part, into / part});
        if (exists_no_follow(from / part)) plan.moves.push_back({from / part, game_folder / part});
    }
}

// True when the replaced setup can go aside whole: nothing in its config would stay.
bool setup_moves_whole(const fs::path& game_folder) { return config_moves_whole(game_folder / "config", {}); }

}  // namespace

lib::Status restore_snapshot_files(const lib::AppHandle& app, std::string_view instance_id,
                                   const fs::path& snapshot_folder, const fs::path& game_folder, const Setup& setup) {
    return in_setup_staging(app, instance_id, game_folder, [&](const fs::path& staging) -> lib::Status {
        std::error_code ec;
        // The snapshot is copied beside the game folder first; then renames put it in place, the
        // files it replaces parked until the record names the restored setup. Each journal parks
        // into a folder of its own: one finished at a start removes only what it parked.
        const fs::path fresh = staging / "new";
        auto parked = [&](std::size_t k) { return staging / "old" / std::to_string(k); };
        if (auto s = copy_mod_files(snapshot_folder / "mods", fresh / "mods"); !s) return s;
        std::vector<paths::JournalPlan> plans(1);
        plans[0].parking.push_back(parked(0));
        const fs::path mods = game_folder / "mods", config = game_folder / "config";
        if (fs::symlink_status(mods, ec).type() != fs::file_type::not_found) plans[0].moves.push_back({mods, parked(0) / "mods"});
        plans[0].moves.push_back({fresh / "mods", mods});
        std::set<std::string> kept;
        auto snap_config = walk_files(snapshot_folder / "config");
        for (const auto& f : snap_config) kept.insert(f.relative);
        fs::create_directories(fresh / "config", ec);
        if (ec) return fs_error(ec);
        for (const auto& f : snap_config)
            if (auto s = copy_file_over(f.path, fresh / "config" / f.relative); !s) return s;
        if (config_moves_whole(config, kept)) {
            // Nothing in it stays: two renames, however many files it holds.
            if (fs::symlink_status(config, ec).type() != fs::file_type::not_found)
                plans[0].moves.push_back({config, parked(0) / "config"});
            plans[0].moves.push_back({fresh / "config", config});
        } else {
            std::vector<std::pair<std::string, paths::Move>> rels;
            // A folder of the game's where the snapshot has a file of its name goes aside as one
            // move, when nothing in it stays (the file takes its name, so it could not stay either).
            std::map<std::string, bool> goes_whole;
            std::set<std::string> parked_whole;
            for (const auto& f : walk_files(config)) {
                // Large files stay unless the snapshot has its own copy.
                if (!kept.contains(f.relative) && f.size > kMaxConfigBytes) continue;
                std::string top;
                for (auto slash = f.relative.find('/'); slash != std::string::npos; slash = f.relative.find('/', slash + 1))
                    if (std::string prefix = f.relative.substr(0, slash); kept.contains(prefix)) {
                        top = std::move(prefix);
                        break;
                    }
                if (!top.empty()) {
                    auto [it, added] = goes_whole.try_emplace(top, false);
                    if (added) {
                        const int fd = ::open((config / top).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                        it->second = fd >= 0 && folder_moves_whole(fd, top, kept);
                    }
                    if (it->second) {
                        if (parked_whole.insert(top).second) rels.push_back({top, {config / top, {}}});
                        continue;
                    }
                }
                rels.push_back({f.relative, {f.path, {}}});
            }
            // A folder of the snapshot that the game's config has no folder for (nothing there, or
            // a file that goes first) comes in as one move: nothing of the game's lies below it.
            std::map<std::string, bool> game_has_folder;
            auto folder_in_game = [&](const std::string& rel) {
                auto [it, added] = game_has_folder.try_emplace(rel, false);
                if (added) {
                    std::error_code e;
                    it->second = fs::symlink_status(config / rel, e).type() == fs::file_type::directory;
                }
                return it->second;
            };
            std::set<std::string> whole_folders;
            for (const auto& f : snap_config) {
                std::string top;
                for (auto slash = f.relative.find('/'); slash != std::string::npos; slash = f.relative.find('/', slash + 1))
                    if (std::string prefix = f.relative.substr(0, slash); !folder_in_game(prefix)) {
                        top = std::move(prefix);
                        break;
                    }
                if (top.empty())
                    rels.push_back({f.relative, {fresh / "config" / f.relative, config / f.relative}});
                else if (whole_folders.insert(top).second)
                    rels.push_back({top, {fresh / "config" / top, config / top}});
            }
            std::vector<ConfigPart> parts;
            // Half a journal's limit: its text escapes what the paths hold.
            const std::size_t budget = paths::kMaxJournalBytes / 2;
            if (!split_parts(rels, 0, budget, parts))
                return lib::fail("The change touches too many files to be carried out safely; nothing was changed.");
            // Parts packed into as few journals as hold them, none split between two.
            std::size_t used = 0;
            for (const auto& part : parts) {
                if (used > 0 && used + part.bytes > budget) {
                    plans.emplace_back().parking.push_back(parked(plans.size() - 1));
                    used = 0;
                }
                used += part.bytes;
                const fs::path parking = plans.back().parking.front();
                for (auto m : part.moves) {
                    if (m.to.empty()) m.to = parking / "config" / m.from.lexically_relative(config);
                    plans.back().moves.push_back(std::move(m));
                }
            }
        }
        for (auto& plan : plans) plan.roots.push_back(game_folder.parent_path());
        return carry_out(app, instance_id, staging, std::move(plans), setup);
    });
}

namespace {

// A restore of last-good where nothing in the game's config stays: the setup it replaces is not
// copied to before-restore but goes there as it is, in the journal that moves the copy of
// last-good in, so the one copy made is the one that must be (last-good itself stays as it is).
lib::Status restore_moving_current_aside(const lib::AppHandle& app, std::string_view instance_id,
                                         const fs::path& instance_folder, const fs::path& game_folder,
                                         const Setup& good, const Setup& now) {
    return in_setup_staging(app, instance_id, game_folder, [&](const fs::path& staging) -> lib::Status {
        const fs::path snapshot = instance_folder / std::string(kLastGood);
        const fs::path fresh = staging / "new", before = staging / "before", parked = staging / "old" / "0";
        // The one copy of the setup a restore makes.
        if (auto s = copy_mod_files(snapshot / "mods", fresh / "mods"); !s) return s;
        if (auto s = copy_config_files(snapshot / "config", fresh / "config"); !s) return s;
        // A snapshot holds both folders, empty ones too.
        std::error_code ec;
        for (const char* part : {"mods", "config"})
            if (!exists_no_follow(game_folder / part)) {
                fs::create_directories(before / part, ec);
                if (ec) return fs_error(ec);
            }
        fs::create_directories(before, ec);
        if (ec) return fs_error(ec);
        auto text = paths::write_partial(before / "setup.json", setup_file_text(now));
        if (!text) return lib::fail(text.error());
        fs::rename(*text, before / "setup.json", ec);
        if (ec) return fs_error(ec);
        lib::fsfault::step("after copy");
        const fs::path kept_as = instance_folder / std::string(kBeforeRestore);
        std::vector<paths::JournalPlan> plans(1);
        auto& plan = plans[0];
        plan.roots.push_back(instance_folder);
        // What it parks is not the journal's to remove: the staging goes whole once it is settled.
        // before-restore goes in place first and the replaced folders into it: a start that finishes
        // the journal must never find a move's destination gone with a later move of its folder.
        if (exists_no_follow(kept_as)) plan.moves.push_back({kept_as, parked / std::string(kBeforeRestore)});
        plan.moves.push_back({before, kept_as});
        swap_setup_folders(plan, game_folder, fresh, kept_as);
        // Snapshot swaps of this instance wait: before-restore moves here.
        SwapLock one_at_a_time(instance_folder);
        return carry_out(app, instance_id, staging, std::move(plans), good);
    });
}

// An undo where nothing in the game's config stays: before-restore is moved back in as it is
// and goes with the journal, nothing copied.
lib::Status undo_by_moves(const lib::AppHandle& app, std::string_view instance_id, const fs::path& instance_folder,
                          const fs::path& game_folder, const Setup& before_setup) {
    return in_setup_staging(app, instance_id, game_folder, [&](const fs::path& staging) -> lib::Status {
        const fs::path before = instance_folder / std::string(kBeforeRestore), parked = staging / "old" / "0";
        std::vector<paths::JournalPlan> plans(1);
        auto& plan = plans[0];
        plan.roots.push_back(instance_folder);
        swap_setup_folders(plan, game_folder, before, parked);
        plan.moves.push_back({before, parked / std::string(kBeforeRestore)});
        SwapLock one_at_a_time(instance_folder);
        return carry_out(app, instance_id, staging, std::move(plans), before_setup);
    });
}

// A snapshot folder that can be moved back as it is: its config a folder of its own, setup.json a
// file, and its mods a folder or the user's link that a restore put aside.
bool is_plain_snapshot(const fs::path& folder) {
    std::error_code ec;
    const auto mods = fs::symlink_status(folder / "mods", ec).type();
    if (mods != fs::file_type::directory && mods != fs::file_type::symlink) return false;
    if (fs::symlink_status(folder / "config", ec).type() != fs::file_type::directory) return false;
    return fs::symlink_status(folder / "setup.json", ec).type() == fs::file_type::regular;
}

}  // namespace

namespace {

bool is_dir_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec)) && !ec;
}

}  // namespace

void recover_interrupted_markings(const fs::path& instances) {
    std::error_code ec;
    for (fs::directory_iterator it(instances, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        if (folder.filename().native().starts_with('.') || !is_dir_no_follow(folder)) continue;
        paths::for_each_leftover(folder, [&](const paths::LeftoverEntry& l) {
            const fs::path work = l.entry.path();
            if (!is_dir_no_follow(work)) return;
            // Staging folders of versions that staged under one fixed name.
            if (l.is(paths::Leftover::older_setup_staging)) {
                remove_quietly(work);
                return;
            }
            if (!l.is(paths::Leftover::setup_marking)) return;
            // Without its mark the folder is either just made by a running marking or left by
            // one killed before it placed the mark.
            const fs::path mark = work / std::string(instance::kUpdateMark);
            std::error_code me;
            const bool running = fs::symlink_status(mark, me).type() == fs::file_type::not_found
                                     ? !paths::names_ended_process(work.filename().native())
                                     : !instance::is_abandoned_mark(mark);
            if (running) return;
            lib::diag("[snapshot]", "interrupted setup marking in {}", folder.string());
            settle(work);
        });
    }
}

lib::Status save_last_good_snapshot(const lib::AppHandle& app, const std::string& instance_id) {
    if (auto s = check_id(instance_id); !s) return s;
    // A torn setup marked as working would replace the one copy of the setup that worked.
    if (auto s = instance::check_no_refused_change(app, instance_id); !s) return s;
    auto setup = current_setup(app, instance_id);
    if (!setup) return lib::fail(setup.error());
    auto [inst, game] = snapshot_base_dirs(app, instance_id);
    if (auto s = write_setup_snapshot(inst, game, kLastGood, *setup); !s) return s;
    return drop_snapshot(inst, kBeforeRestore);
}

lib::Status restore_last_good_setup(const lib::AppHandle& app, const std::string& instance_id) {
    if (auto s = check_id(instance_id); !s) return s;
    // Before before-restore is written: it would take the torn files for the setup to come back to.
    if (auto s = instance::check_no_refused_change(app, instance_id); !s) return s;
    auto [inst, game] = snapshot_base_dirs(app, instance_id);
    auto good = read_snapshot_setup(inst / std::string(kLastGood));
    if (!good) return lib::fail("There is no working setup to restore.");
    auto now = current_setup(app, instance_id);
    if (!now) return lib::fail(now.error());
    if (setup_moves_whole(game)) return restore_moving_current_aside(app, instance_id, inst, game, *good, *now);
    if (auto s = write_setup_snapshot(inst, game, kBeforeRestore, *now); !s) return s;
    return restore_snapshot_files(app, instance_id, inst / std::string(kLastGood), game, *good);
}

lib::Status undo_setup_restore(const lib::AppHandle& app, const std::string& instance_id) {
    if (auto s = check_id(instance_id); !s) return s;
    if (auto s = instance::check_no_refused_change(app, instance_id); !s) return s;
    auto [inst, game] = snapshot_base_dirs(app, instance_id);
    fs::path before = inst / std::string(kBeforeRestore);
    auto setup = read_snapshot_setup(before);
    if (!setup) return lib::fail("There is no restore to undo.");
    if (setup_moves_whole(game) && is_plain_snapshot(before)) return undo_by_moves(app, instance_id, inst, game, *setup);
    if (auto s = restore_snapshot_files(app, instance_id, before, game, *setup); !s) return s;
    return drop_snapshot(inst, kBeforeRestore);
}

}  // namespace snapshot
