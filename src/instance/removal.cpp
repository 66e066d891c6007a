// Removing instances, and the start-up clean-up of what interrupted work left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>

#include "instance/instance.hpp"
#include "activity/activity.hpp"
#include "lib/background.hpp"
#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "lib/text.hpp"
#include "paths/world_hold.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace instance {

namespace {

// Open until the start-up clean-up has finished its pass.
class StartupCleanupGate {
public:
    void finish() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return done_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

using paths::Leftover;

// A partial name the sweeps may act on: an invalid one is nobody's known staging.
bool is_valid_partial(const paths::LeftoverEntry& e) {
    return e.is(Leftover::partial) && lib::is_valid_utf8(e.entry.path().filename().native());
}

bool is_dir_no_follow(const fs::directory_entry& e) {
    std::error_code ec;
    return fs::is_directory(e.symlink_status(ec)) && !ec;
}

bool is_file_no_follow(const fs::directory_entry& e) {
    std::error_code ec;
    return fs::is_regular_file(e.symlink_status(ec)) && !ec;
}

template <class F>
void for_each_entry(const fs::path& dir, F&& fn) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        fn(*it);
    }
}

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The world a parked name stands for: ".morvex-parked-<world>.<pid>-<n>" (whose process must have
// ended) or the last release's ".morvex-partial-replaced-<world>".
std::optional<std::string> parked_world(const paths::LeftoverEntry& e) {
    if (auto world = e.stem(Leftover::replaced_world); !world.empty()) return world;
    const std::string name = e.entry.path().filename().native();
    if (!e.is(Leftover::parked_world) || !paths::names_ended_process(name)) return std::nullopt;
    const std::size_t prefix = name.size() - e.stem(Leftover::parked_world).size();
    auto dot = name.rfind('.', name.rfind('-'));
    if (dot == std::string::npos || dot <= prefix) return std::nullopt;
    return name.substr(prefix, dot - prefix);
}

// A world an interrupted restore parked, with no journal left to put it back and nothing in its
// place, goes back under its own name before anything sweeps the saves folder.
void unpark_worlds(const fs::path& saves) {
    paths::for_each_leftover(saves, [&](const paths::LeftoverEntry& l) {
        const fs::directory_entry& e = l.entry;
        if (!is_dir_no_follow(e)) return;
        auto world = parked_world(l);
        if (!world || world->empty() || paths::has_reserved_name(*world) || *world == "." || *world == "..") return;
        const fs::path target = saves / *world;
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return;
        fs::rename(e.path(), target, ec);
        lib::diag("[instance]", "parked world {} {}", *world, ec ? "could not be put back: " + ec.message() : "put back");
    });
}

}  // namespace

fs::path deleted_instances_dir(const lib::AppHandle& app) { return paths::data_dir(app) / "temp" / "deleted-instances"; }

lib::Status delete_instance(const lib::AppHandle& app, std::string_view id) {
    if (activity::is_instance_active(app, id)) return lib::fail("Stop the instance before deleting it.");
    // A folder without a record (left by an interrupted write, say) is removed like an instance.
    auto has_folder = [&] {
        std::error_code ec;
        return paths::is_safe_instance_id(id) && fs::exists(fs::symlink_status(paths::instance_dir(app, id), ec));
    };
    if (!instance_exists(app, id) && !has_folder()) return lib::fail(not_found_text(id));
    // Emptied only once the record is gone: a start finds the record of an id it holds and drops
    // it before the folder goes, so a delete cut short never leaves an instance listed without it.
    std::optional<fs::path> held;
    if (paths::is_safe_instance_id(id)) {
        // The holding area is the start-up clean-up's: let its pass end first.
        wait_for_startup_cleanup(app);
        fs::path dir = paths::instance_dir(app, id);
        // Not while a backup reads one of its worlds, in this process or another.
        auto worlds = paths::hold_worlds_for_change(dir / "minecraft" / "saves");
        if (!worlds) return lib::fail(worlds.error());
        std::error_code ec;
        auto st = fs::symlink_status(dir, ec);
        if (!ec && st.type() != fs::file_type::not_found) {
            fs::path holding = deleted_instances_dir(app);
            fs::create_directories(holding, ec);
            fs::path target = holding / std::string(id);
            remove_tree_quietly(target);
            std::error_code rec;
            if (int e = lib::fsfault::check(lib::fsfault::Op::rename, dir))
                rec = std::error_code(e, std::generic_category());
            else
                fs::rename(dir, target, rec);
            if (!rec) {
                held = target;
            } else {
                auto removed = app.runtime().run_blocking([dir]() -> lib::Status {
                    std::error_code e;
                    fs::remove_all(dir, e);
                    if (e) return lib::fail(paths::os_error_text(e));
                    return {};
                });
                if (!removed) return lib::fail(removed.error());
            }
        }
    }
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        doc->profiles.erase(std::string(id));
        if (auto s = doc.save(app); !s) return lib::fail(s.error());
    }
    if (held) {
        // The delete goes on after the answer: it keeps a hold of its own on the data folder, so a
        // move never copies the holding area while it empties.
        auto hold = paths::begin_maintenance(app, paths::Maintenance::shared);
        auto kept = hold ? std::make_shared<paths::MaintenanceGuard>(std::move(*hold)) : nullptr;
        std::thread([target = *held, kept] { remove_tree_quietly(target); }).detach();
    }
    // The instance's lock file goes with it, while the delete still holds it (a taker that opened
    // it meanwhile sees it unlinked and makes a new one).
    std::error_code ec;
    fs::remove(activity::instance_lock_file(app, id), ec);
    return {};
}

namespace {

// Staging that its owner left: the owner named in it has ended. A name without an owner comes
// from an older build, which staged under fixed names, and is taken for left as it always was.
bool left_by_ended_owner(const fs::path& staging) {
    return !paths::names_an_owner(staging.filename().native()) || paths::partial_owner_ended(staging);
}

}  // namespace

void clean_partial_leftovers(const fs::path& holding_area, const fs::path& instances_root) {
    if (!holding_area.empty()) remove_tree_quietly(holding_area);
    // Staging of ended owners goes; every other folder is an instance (whatever its name).
    paths::for_each_leftover(instances_root, [](const paths::LeftoverEntry& l) {
        if (is_valid_partial(l) && is_dir_no_follow(l.entry) && left_by_ended_owner(l.entry.path()))
            remove_tree_quietly(l.entry.path());
    });
    for_each_entry(instances_root, [](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().native();
        if (paths::is_leftover(name, Leftover::partial) && lib::is_valid_utf8(name)) return;
        // A world restore cut short is finished or undone first; while one runs in another
        // process its staging copy is not a leftover. Its journal is in the instance's own folder.
        const fs::path saves = entry.path() / "minecraft" / "saves";
        const bool settled = paths::recover_journals(entry.path() / std::string(paths::kJournalFolderName),
                                                     {.roots = {entry.path()}});
        if (settled) unpark_worlds(saves);
        // Only the launcher's own staging: a world named like an older build's staging
        // (".restore-...") is the user's, and the walk never hands it on.
        if (settled) paths::for_each_leftover(saves, [](const paths::LeftoverEntry& world) {
            if (!is_dir_no_follow(world.entry)) return;
            if (is_valid_partial(world) && left_by_ended_owner(world.entry.path())) remove_tree_quietly(world.entry.path());
        });
        for_each_entry(entry.path() / "backups" / "worlds", [](const fs::directory_entry& world) {
            paths::for_each_leftover(world.path(), [](const paths::LeftoverEntry& l) {
                const fs::directory_entry& f = l.entry;
                if (!is_file_no_follow(f)) return;
                if (paths::names_an_owner(f.path().filename().native())) {
                    if (paths::partial_owner_ended(f.path())) {
                        std::error_code ec;
                        fs::remove(f.path(), ec);
                    }
                    return;
                }
                // A reservation is removed only when no backup holds it.
                if (l.is(Leftover::reservation)) paths::remove_if_unheld(f.path());
            });
        });
    });
}

namespace {

// The folders the launcher's own partial writes land in (downloads, documents, installs, level
// names), below the data folder; "*" stands for each folder at that level. Only these are swept
// at start: the rest of the data folder is the game's and the user's, and walking it all made
// every start read the whole tree. A world's top level is not here: its staging copies belong to
// the clean-up above, which settles their journals first.
struct SweptFolder {
    std::string_view path;
    bool below;      // the folders inside it too
    bool download;   // large and written only by downloads: swept after an unclean end only
};
constexpr SweptFolder kSweptFolders[] = {
    {"", false, false},
    {"libraries", true, true},
    {"versions", true, true},
    {"assets/indexes", false, false},
    {"assets/objects", true, true},
    {"runtimes", false, false},
    {"loader-profiles", true, false},
    {"installer-cache", false, false},
    {"share-keys", false, false},
    {"shortcut-icons", false, false},
    {"skin-cache", false, false},
    {"locales", false, false},
    {"running", false, false},
    {"temp", false, false},
    {"instances", false, false},
    {"instances/*", false, false},
    {"instances/*/minecraft", false, false},
    {"instances/*/minecraft/mods", true, false},
    {"instances/*/minecraft/resourcepacks", false, false},
    {"instances/*/minecraft/shaderpacks", false, false},
    {"instances/*/minecraft/config", true, false},
    {"instances/*/minecraft/saves/*", false, false},
    {"instances/*/minecraft/saves/*/datapacks", false, false},
};

// The table as one tree, so that each folder is listed once however many rows pass through it,
// and a folder is opened only when its parent's listing holds it.
struct SweepNode {
    std::string name;  // "*": each folder whose name does not start with a dot
    bool swept = false;  // its own entries are swept (a row names it)
    bool below = false;  // and everything below it
    std::vector<SweepNode> children;
};

SweepNode sweep_tree(bool downloads) {
    SweepNode root;
    for (const auto& row : kSweptFolders) {
        if (row.download && !downloads) continue;
        SweepNode* node = &root;
        std::string_view rest = row.path;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            std::string part(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            auto it = std::find_if(node->children.begin(), node->children.end(), [&](const SweepNode& n) { return n.name == part; });
            if (it == node->children.end()) {
                node->children.push_back({part});
                it = std::prev(node->children.end());
            }
            node = &*it;
        }
        node->swept = true;
        node->below = node->below || row.below;
    }
    return root;
}

const SweepNode* child_for(const SweepNode& node, std::string_view name) {
    const SweepNode* any = nullptr;
    for (const auto& c : node.children) {
        if (c.name == name) return &c;
        if (c.name == "*" && !name.starts_with('.')) any = &c;
    }
    return any;
}

// One listing of `dir`: the partial entries of ended owners go when the node is swept, and the
// folders the tree names below it are walked in turn.
void sweep_folder(int dirfd, const fs::path& dir, const SweepNode& node, std::uint64_t& removed) {
    if (node.below && node.children.empty()) {
        ::close(dirfd);
        removed += paths::clear_stale_partials_below(dir, true);
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(dirfd), ::closedir);
    if (!d) {
        ::close(dirfd);
        return;
    }
    std::vector<std::pair<std::string, const SweepNode*>> inside;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (node.swept && paths::names_an_owner(name)) {
            fs::path p = dir / std::string(name);
            if (paths::partial_owner_ended(p)) {
                std::error_code ec;
                if (fs::remove_all(p, ec) > 0 && !ec) ++removed;
            }
            continue;
        }
        if (paths::is_leftover(name, Leftover::partial)) continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        if (node.below) {
            inside.push_back({std::string(name), nullptr});
        } else if (const SweepNode* c = child_for(node, name)) {
            inside.push_back({std::string(name), c});
        }
    }
    for (const auto& [name, c] : inside) {
        fs::path p = dir / name;
        if (!c) {
            removed += paths::clear_stale_partials_below(p, true);
            continue;
        }
        int fd = ::openat(::dirfd(d.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) sweep_folder(fd, p, *c, removed);
    }
}

// A mark per process in the data folder, held locked while it runs and removed at its clean end.
// One that nobody holds was left by a process that ended unclean (killed, a power cut): only then
// can a download have been cut off and its partial file left in the download folders, which hold
// most of the data folder's files.
constexpr std::string_view kSessionsFolder = "temp/sessions";

class SessionMark {
public:
    explicit SessionMark(const fs::path& data) {
        folder_ = data / std::string(kSessionsFolder);
        // Before ours goes in: an older build left no marks, so a first start sweeps everything.
        std::error_code ec;
        unclean_ = !fs::is_directory(fs::symlink_status(folder_, ec));
        paths::for_each_leftover(folder_, [&](const paths::LeftoverEntry& l) {
            const fs::directory_entry& e = l.entry;
            if (!paths::names_an_owner(e.path().filename().native())) return;
            const bool clean = says_clean(e.path());
            if (paths::remove_if_unheld(e.path()) && !clean) unclean_ = true;
        });
        if (int e = lib::fsfault::check(lib::fsfault::Op::mkdir, folder_); e == 0) fs::create_directories(folder_, ec);
        auto held = paths::reserve_locked_file(paths::partial_path(folder_ / "session"));
        if (held && *held) {
            file_ = (*held)->path;
            lock_.emplace(std::move((*held)->lock));
        }
    }
    ~SessionMark() { end(); }
    SessionMark(const SessionMark&) = delete;
    SessionMark& operator=(const SessionMark&) = delete;

    bool found_unclean_end() const { return unclean_; }
    void end() {
        std::lock_guard l(m_);
        if (file_.empty()) return;
        // Not a step of any change: a kill before it is the unclean end the mark is there to tell.
        // The mark says so in place rather than going, so that no file goes away after the
        // command's answer; the next start removes it.
        int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            (void)!::pwrite(fd, kClean, sizeof kClean - 1, 0);
            ::close(fd);
        }
        file_.clear();
        lock_.reset();
    }

private:
    static constexpr char kClean[] = "clean";
    // A mark of an ended process that ended cleanly; anything else (a FIFO or a folder planted
    // there included) counts as an unclean end, which costs only a longer sweep.
    static bool says_clean(const fs::path& p) {
        int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        struct stat st {};
        char buf[sizeof kClean] = {};
        const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        ::pread(fd, buf, sizeof buf, 0) == static_cast<ssize_t>(sizeof kClean - 1) &&
                        std::string_view(buf, sizeof kClean - 1) == kClean;
        ::close(fd);
        return ok;
    }
    std::mutex m_;
    fs::path folder_, file_;
    std::optional<paths::FileLock> lock_;
    bool unclean_ = false;
};

}  // namespace

std::uint64_t sweep_stale_partials(const fs::path& root, bool downloads) {
    std::uint64_t removed = 0;
    const SweepNode tree = sweep_tree(downloads);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) sweep_folder(fd, root, tree, removed);
    return removed;
}

void spawn_deleted_instances_cleanup(const lib::AppHandle& app) {
    auto gate = std::make_shared<StartupCleanupGate>();
    app.manage<StartupCleanupGate>(gate);
    // Nothing to clear on a disk that is not there, and nothing may be made in its place.
    if (!paths::data_dir_available(app)) {
        gate->finish();
        return;
    }
    auto mark = std::make_shared<SessionMark>(paths::data_dir(app));
    app.manage<SessionMark>(mark);
    // A clean end takes the mark away; the end of a process that leaves work running does not.
    lib::at_clean_end([weak = std::weak_ptr<SessionMark>(mark)] {
        if (auto m = weak.lock()) m->end();
    });
    const bool downloads = mark->found_unclean_end();
    fs::path root = paths::data_dir(app) / "instances";
    std::vector<fs::path> written = {paths::data_dir(app)};
    if (paths::data_dir_is_custom(app)) written.push_back(paths::app_data_dir(app));
    // Counted as background work from here, so a clean end waits for the sweep before it takes
    // the mark away.
    auto work = std::make_shared<lib::BackgroundWork>();
    app.runtime().spawn_blocking([gate, root, written, downloads, work] {
        try {
            // The holding area is emptied by clear_unfinished_work, once the records of what it
            // holds are dropped.
            clean_partial_leftovers({}, root);
        } catch (const std::exception& e) {
            lib::diag("[instance]", "start-up clean-up stopped: {}", e.what());
        }
        gate->finish();
        // Partial files of killed writes where the launcher writes; those of live processes stay,
        // so nothing needs to wait for this.
        for (const auto& folder : written) sweep_stale_partials(folder, downloads);
    });
}

void wait_for_startup_cleanup(const lib::AppHandle& app) {
    if (auto* gate = app.try_state<StartupCleanupGate>()) gate->wait();
}

}  // namespace instance
