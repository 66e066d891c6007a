#include "paths/journal.hpp"
#include "paths/partial_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "lib/json.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"

namespace paths {

namespace {

std::atomic<std::uint64_t> g_counter{0};

// Normal, without a trailing separator.
fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

bool at_or_below(const fs::path& p, const fs::path& root) {
    const fs::path a = normal(p), r = normal(root);
    if (!a.is_absolute() || !r.is_absolute()) return false;
    auto mis = std::mismatch(r.begin(), r.end(), a.begin(), a.end());
    return mis.first == r.end();
}

// Stored relative to the journal's folder, so a data folder that was moved as a whole still
// recovers.
std::string stored(const fs::path& folder, const fs::path& p) {
    auto rel = p.lexically_relative(folder);
    return (rel.empty() ? p : rel).string();
}

fs::path loaded(const fs::path& folder, const lib::Json& v) { return normal(folder / fs::path(v.get<std::string>())); }

enum class State { moving, done, undone };

// Whether `p` is there, not following a link at its end. For the paths of a plan not yet begun.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The folder an entry is in, held open, and the entry's name there; or why it cannot be reached.
struct Place {
    Fd dir;
    std::string name;
    int error = 0;
    explicit operator bool() const { return error == 0; }
};

// Where a user may keep a folder elsewhere behind a link: a content folder of the game folder
// (`minecraft/mods`) or a world (`minecraft/saves/W`). `parts[i]` is the component looked at.
bool user_may_link(const std::vector<std::string>& parts, std::size_t i) {
    return (i >= 1 && parts[i - 1] == "minecraft") || (i >= 2 && parts[i - 1] == "saves" && parts[i - 2] == "minecraft");
}

// Reaches a plan's paths from the base each lies below (a root, or the folder a link recorded
// with the journal led to when it was written) one component at a time, following no link on the
// way: a folder swapped for a link since is never walked through, whatever the journal says, and
// what moves or goes is acted on through the folder the walk holds, so a linked world moves as
// the link. A journal written before links were recorded had nothing resolved: there a link is
// followed only where a user may keep a folder elsewhere, resolved now.
class Walk {
public:
    explicit Walk(const JournalPlan& plan) : unresolved_(plan.unresolved) {
        for (const auto& r : plan.roots) bases_.push_back(normal(r));
        for (const auto& l : plan.links) bases_.push_back(normal(l.is));
    }

    // The folder holding `p`, the folders missing on the way made when `make`.
    Place parent(const fs::path& p, bool make) const {
        Place out;
        const fs::path n = normal(p);
        const fs::path* base = nullptr;
        for (const auto& b : bases_)
            if (lies_below(n, b) && (!base || b.native().size() > base->native().size())) base = &b;
        if (!base) {
            out.error = EPERM;
            return out;
        }
        out.dir = Fd(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (out.dir.fd < 0) {
            out.error = errno;
            return out;
        }
        std::vector<std::string> parts;
        for (const auto& c : n.lexically_relative(*base)) parts.push_back(c.native());
        fs::path so_far = *base;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            so_far /= parts[i];
            struct stat st {};
            if (::fstatat(out.dir.fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT || !make) {
                    out.error = errno;
                    return out;
                }
                if (int e = lib::fsfault::check(lib::fsfault::Op::mkdir, so_far)) {
                    out.error = e;
                    return out;
                }
                if (::mkdirat(out.dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                    out.error = errno;
                    return out;
                }
            }
            int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
            if (S_ISLNK(st.st_mode)) {
                if (!unresolved_ || !user_may_link(parts, i)) {
                    out.error = ELOOP;
                    return out;
                }
                flags &= ~O_NOFOLLOW;
            }
            Fd next(::openat(out.dir.fd, parts[i].c_str(), flags));
            if (next.fd < 0) {
                out.error = errno;
                return out;
            }
            out.dir = std::move(next);
        }
        out.name = parts.back();
        return out;
    }

    // The folder `p` itself (a base, or below one), held open.
    Fd folder(const fs::path& p) const {
        const fs::path n = normal(p);
        for (const auto& b : bases_)
            if (n == b) return Fd(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto at = parent(n, false);
        if (!at) return Fd();
        return Fd(::openat(at.dir.fd, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    }

private:
    std::vector<fs::path> bases_;
    bool unresolved_ = false;
};

std::optional<struct stat> entry_stat(const Walk& w, const fs::path& p) {
    auto at = w.parent(p, false);
    struct stat st {};
    if (!at || ::fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

bool present(const Walk& w, const fs::path& p) { return entry_stat(w, p).has_value(); }

bool empty_folder(const Walk& w, const fs::path& p) {
    Fd fd = w.folder(p);
    if (fd.fd < 0) return false;
    DIR* d = ::fdopendir(fd.fd);
    if (!d) return false;
    fd.fd = -1;
    bool empty = true;
    while (auto* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// Whether `from` is taken for a move back: an empty folder there that later moves made for their
// files does not hold the place of a file coming back.
bool taken_for(const Walk& w, const fs::path& from, const fs::path& to) {
    auto here = entry_stat(w, from);
    if (!here) return false;
    if (!S_ISDIR(here->st_mode)) return true;
    if (auto there = entry_stat(w, to); there && S_ISDIR(there->st_mode)) return true;
    return !empty_folder(w, from);
}

// `name` in `dir` and everything below it, not following links, each unlink and rmdir a checked
// call (so a kill can fall between any two of them). `shown` is its path, for the seam.
int remove_below(int dir, const std::string& name, const fs::path& shown) {
    using lib::fsfault::Op;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    const bool is_folder = S_ISDIR(st.st_mode);
    if (is_folder) {
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        DIR* d = ::fdopendir(fd);
        if (!d) {
            int e = errno;
            ::close(fd);
            return e;
        }
        std::vector<std::string> inside;
        while (auto* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") inside.emplace_back(n);
        }
        int e = 0;
        for (const auto& n : inside)
            if ((e = remove_below(::dirfd(d), n, shown / n))) break;
        ::closedir(d);
        if (e) return e;
    }
    if (int e = lib::fsfault::check(is_folder ? Op::rmdir : Op::unlink, shown)) return e;
    if (::unlinkat(dir, name.c_str(), is_folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) return errno;
    return 0;
}

bool remove_quietly(const Walk& w, const fs::path& p) {
    auto at = w.parent(p, false);
    int e = at ? remove_below(at.dir.fd, at.name, normal(p)) : (at.error == ENOENT ? 0 : at.error);
    if (e) lib::diag("[paths]", "could not remove {}: {}", p.string(), os_error_text(e));
    return e == 0;
}

int rename_entry(const Walk& w, const fs::path& from, const fs::path& to) {
    auto src = w.parent(from, false);
    if (!src) return src.error;
    auto dst = w.parent(to, true);
    if (!dst) return dst.error;
    if (int e = lib::fsfault::check(lib::fsfault::Op::rename, from)) return e;
    if (::renameat(src.dir.fd, src.name.c_str(), dst.dir.fd, dst.name.c_str()) == 0) return 0;
    if (errno != EISDIR) return errno;
    // A file going back where the moves made a folder for others: the folder goes while empty.
    if (int e = lib::fsfault::check(lib::fsfault::Op::rmdir, to)) return e;
    if (::unlinkat(dst.dir.fd, dst.name.c_str(), AT_REMOVEDIR) != 0) return EISDIR;
    return ::renameat(src.dir.fd, src.name.c_str(), dst.dir.fd, dst.name.c_str()) == 0 ? 0 : errno;
}

// The base a path lies below: the longest of the plan's roots and the folders its links led to.
std::optional<fs::path> base_of(const JournalPlan& plan, const fs::path& n) {
    std::optional<fs::path> best;
    auto consider = [&](const fs::path& b) {
        if (lies_below(n, b) && (!best || normal(b).native().size() > best->native().size())) best = normal(b);
    };
    for (const auto& r : plan.roots) consider(r);
    for (const auto& l : plan.links) consider(l.is);
    return best;
}

// `p` named without the links below its root that it crosses: each is recorded with the folder it
// leads to, unless that folder lies in a root, where it is named by its path there. The last
// component is never resolved (a linked world moves as the link). False when a link cannot be
// resolved.
bool resolve_path(JournalPlan& plan, fs::path& p) {
    fs::path n = normal(p);
    for (int hops = 0; hops < 40; ++hops) {
        auto base = base_of(plan, n);
        if (!base) return false;
        const fs::path rel = n.lexically_relative(*base);
        std::vector<fs::path> parts(rel.begin(), rel.end());
        fs::path at = *base;
        bool moved = false;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            at /= parts[i];
            struct stat st {};
            if (::lstat(at.c_str(), &st) != 0) break;  // made by the moves
            if (!S_ISLNK(st.st_mode)) continue;
            std::error_code ec;
            const fs::path target = fs::canonical(at, ec);
            if (ec) return false;
            fs::path now;
            for (const auto& r : plan.roots) {
                const fs::path cr = fs::weakly_canonical(r, ec);
                if (!ec && at_or_below(target, cr)) {
                    now = normal(r / target.lexically_relative(cr));
                    break;
                }
            }
            if (now.empty()) {
                now = target;
                if (std::none_of(plan.links.begin(), plan.links.end(), [&](const Link& l) { return normal(l.is) == target; }))
                    plan.links.push_back({at, target});
            }
            for (std::size_t j = i + 1; j < parts.size(); ++j) now /= parts[j];
            n = normal(now);
            moved = true;
            break;
        }
        if (!moved) {
            p = n;
            return true;
        }
    }
    return false;
}

bool resolve_plan(JournalPlan& plan) {
    plan.links.clear();
    plan.unresolved = false;
    for (auto& m : plan.moves)
        if (!resolve_path(plan, m.from) || !resolve_path(plan, m.to)) return false;
    for (auto& p : plan.staging)
        if (!resolve_path(plan, p)) return false;
    for (auto& p : plan.parking)
        if (!resolve_path(plan, p)) return false;
    return true;
}

// Every path of the plan can be walked to from its base without meeting a link (but where an
// unresolved journal allows one); a folder not there yet is no obstacle.
bool walkable(const JournalPlan& plan) {
    Walk w(plan);
    return every_path(plan, [&](const fs::path& p) {
        auto at = w.parent(p, false);
        return at || at.error == ENOENT;
    });
}

// Each link the journal recorded lies in one of its roots and still leads where it led.
bool links_unchanged(const JournalPlan& plan) {
    for (const auto& l : plan.links) {
        if (std::none_of(plan.roots.begin(), plan.roots.end(), [&](const fs::path& r) { return lies_below(l.at, r); }))
            return false;
        std::error_code ec;
        const fs::path now = fs::canonical(l.at, ec);
        if (ec || normal(now) != normal(l.is)) return false;
    }
    return true;
}

std::string journal_text(const fs::path& folder, const JournalPlan& plan, State state) {
    lib::Json roots = lib::Json::array(), moves = lib::Json::array(), staging = lib::Json::array(),
              parking = lib::Json::array();
    for (const auto& r : plan.roots) roots.push_back(stored(folder, r));
    for (const auto& m : plan.moves) moves.push_back(lib::Json::array({stored(folder, m.from), stored(folder, m.to)}));
    for (const auto& p : plan.staging) staging.push_back(stored(folder, p));
    for (const auto& p : plan.parking) parking.push_back(stored(folder, p));
    lib::Json doc = lib::Json::object();
    doc["done"] = state == State::done;
    if (state == State::undone) doc["undone"] = true;
    doc["roots"] = std::move(roots);
    doc["moves"] = std::move(moves);
    doc["staging"] = std::move(staging);
    doc["parking"] = std::move(parking);
    // Outside every root, so named in full.
    lib::Json links = lib::Json::array();
    for (const auto& l : plan.links) links.push_back(lib::Json::array({stored(folder, l.at), l.is.string()}));
    doc["links"] = std::move(links);
    return lib::compact(doc);
}

std::optional<std::pair<JournalPlan, State>> parse_journal(const fs::path& folder, const std::string& text) {
    auto doc = lib::parse_text(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    try {
        JournalPlan plan;
        // Journals of earlier releases name no roots; the caller's stand for them.
        if (auto roots = doc->find("roots"); roots != doc->end())
            for (const auto& r : *roots) plan.roots.push_back(loaded(folder, r));
        for (const auto& m : doc->at("moves")) plan.moves.push_back({loaded(folder, m.at(0)), loaded(folder, m.at(1))});
        for (const auto& p : doc->at("staging")) plan.staging.push_back(loaded(folder, p));
        for (const auto& p : doc->at("parking")) plan.parking.push_back(loaded(folder, p));
        // Journals of earlier releases resolved no links (the folder identities of the last one
        // are not read: a remount renumbers them).
        if (auto links = doc->find("links"); links != doc->end()) {
            for (const auto& l : *links) {
                const fs::path is(l.at(1).get<std::string>());
                if (!is.is_absolute()) return std::nullopt;
                plan.links.push_back({loaded(folder, l.at(0)), normal(is)});
            }
        } else {
            plan.unresolved = true;
        }
        State state = doc->at("done").get<bool>() ? State::done : State::moving;
        if (auto u = doc->find("undone"); u != doc->end() && u->is_boolean() && u->get<bool>()) state = State::undone;
        return std::pair{std::move(plan), state};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every path of the plan lies strictly below one of its roots (or a folder a link of it led to),
// and it has roots.
bool within_roots(const JournalPlan& plan) {
    if (plan.roots.empty()) return false;
    return every_path(plan, [&](const fs::path& p) { return base_of(plan, normal(p)).has_value(); });
}

// Writes `text` under `name` in `folder` through a locked partial file, so the journal is never
// seen torn nor unheld. `first` (what must be on disk before the journal names it) runs before
// the partial file's sync, so that one journal commit of the file system carries both. Answers
// the locked descriptor.
lib::Result<int> write_locked(const fs::path& file, const std::string& text, const std::function<int()>& first = {}) {
    fs::path part = partial_file_path(file);
    int fd = -1;
    if (int e = lib::fsfault::check(lib::fsfault::Op::create, part))
        errno = e;
    else
        fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return lib::fail(os_error_text(errno));
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    int e = lib::fsfault::check(lib::fsfault::Op::write, part);
    for (std::size_t done = 0; e == 0 && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) e = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
    if (e == 0 && first) e = first();
    if (e == 0) e = lib::fsfault::check(lib::fsfault::Op::fsync, part);
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (e == 0) e = lib::fsfault::check(lib::fsfault::Op::rename, part);
    if (e == 0 && ::rename(part.c_str(), file.c_str()) != 0) e = errno;
    if (e == 0) e = sync_dir(file.parent_path());
    if (e) {
        ::close(fd);
        ::unlink(part.c_str());
        return lib::fail(os_error_text(e));
    }
    return fd;
}

// What this process wrote below each source and has not synced, then the folders the moves leave
// (those they enter are synced once the moves are made). Never the whole file system: that would
// wait for everything other programs write to the same disk.
int sync_sources(const JournalPlan& plan) {
    std::set<fs::path> folders;
    for (const auto& m : plan.moves) {
        if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, m.from)) return e;
        if (int e = sync_noted_below(m.from)) return e;
        folders.insert(m.from.parent_path());
    }
    for (const auto& f : folders)
        if (exists_no_follow(f))
            if (int e = sync_dir(f)) return e;
    return 0;
}

void sync_parents(const Walk& w, const std::vector<Move>& moves) {
    std::set<fs::path> folders;
    for (const auto& m : moves) {
        folders.insert(m.from.parent_path());
        folders.insert(m.to.parent_path());
    }
    for (const auto& f : folders) {
        Fd fd = w.folder(f);
        if (fd.fd < 0 || lib::fsfault::check(lib::fsfault::Op::fsync, f)) continue;
        while (::fsync(fd.fd) != 0 && errno == EINTR) {
        }
    }
}

// Every move put back, newest first. True when no move is left in place.
bool undo_moves(const Walk& w, const std::vector<Move>& moves) {
    bool whole = true;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        if (!present(w, it->to) || taken_for(w, it->from, it->to)) continue;
        if (int e = rename_entry(w, it->to, it->from)) {
            lib::diag("[paths]", "could not move {} back: {}", it->to.string(), os_error_text(e));
            whole = false;
        }
    }
    sync_parents(w, moves);
    return whole;
}

// The moves not yet made, oldest first. True when every destination is in place. Only for a
// change whose own record says it is complete while its journal is not yet marked done: its
// parking is then untouched, so a missing destination is a move not yet made.
bool redo_moves(const Walk& w, const std::vector<Move>& moves) {
    bool whole = true;
    for (const auto& m : moves) {
        if (present(w, m.from) && !present(w, m.to))
            if (int e = rename_entry(w, m.from, m.to))
                lib::diag("[paths]", "could not move {} in: {}", m.from.string(), os_error_text(e));
        if (!present(w, m.to)) whole = false;
    }
    sync_parents(w, moves);
    return whole;
}

// Every move's destination is there, but for those into the parking (which a commit removes).
bool destinations_in_place(const Walk& w, const JournalPlan& plan) {
    for (const auto& m : plan.moves) {
        const bool parked = std::any_of(plan.parking.begin(), plan.parking.end(),
                                        [&](const fs::path& p) { return at_or_below(m.to, p); });
        if (!parked && !present(w, m.to)) {
            lib::diag("[paths]", "{} is missing; what the change parked stays", m.to.string());
            return false;
        }
    }
    return true;
}

bool remove_all_of(const Walk& w, const std::vector<fs::path>& paths) {
    bool whole = true;
    for (const auto& p : paths) whole = remove_quietly(w, p) && whole;
    return whole;
}

// Not synced: a journal marked done or undone that comes back after a power cut only has its
// clean-up, already made, made again.
bool drop_journal(const fs::path& file) {
    if (int e = lib::fsfault::check(lib::fsfault::Op::unlink, file)) return e == ENOENT;
    return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

// Out of every recovery's way, kept for whoever wants to look at it.
void refuse(const fs::path& file, std::string_view why) {
    const fs::path aside = file.parent_path() / fmt::format("{}{}", kRefusedJournalPrefix, file.filename().string());
    std::error_code ec;
    if (int e = lib::fsfault::check(lib::fsfault::Op::rename, file))
        ec.assign(e, std::generic_category());
    else
        fs::rename(file, aside, ec);
    lib::diag("[paths]", "journal {} not carried out ({}); {}", file.string(), why,
              ec ? "it could not be renamed aside: " + ec.message() : "renamed to " + aside.filename().string());
}

}  // namespace

bool every_path(const JournalPlan& plan, const std::function<bool(const fs::path&)>& ok) {
    for (const auto& m : plan.moves)
        if (!ok(m.from) || !ok(m.to)) return false;
    for (const auto& p : plan.staging)
        if (!ok(p)) return false;
    for (const auto& p : plan.parking)
        if (!ok(p)) return false;
    return true;
}

bool lies_below(const fs::path& p, const fs::path& root) { return at_or_below(p, root) && normal(p) != normal(root); }

JournalPlan swap_plan(const fs::path& root, const fs::path& target, const fs::path& staging, const fs::path& parking) {
    JournalPlan plan;
    plan.roots.push_back(root);
    if (exists_no_follow(target)) plan.moves.push_back({target, parking});
    plan.moves.push_back({staging, target});
    plan.staging.push_back(staging);
    plan.parking.push_back(parking);
    return plan;
}

fs::path parked_path(const fs::path& target) {
    return target.parent_path() /
           fmt::format("{}{}.{}-{}", kParkedPrefix, target.filename().string(), ::getpid(), g_counter.fetch_add(1));
}

lib::Result<Journal> Journal::begin(const fs::path& folder, JournalPlan plan) {
    if (!within_roots(plan)) return lib::fail("The change names a path outside the folders it may change.");
    std::error_code ec;
    // Named as they are now, so the next start walks to them without following a link.
    if (!resolve_plan(plan)) return lib::fail("The change names a path outside the folders it may change.");
    if (!exists_no_follow(folder)) {
        if (int e = lib::fsfault::check(lib::fsfault::Op::mkdir, folder)) return lib::fail(os_error_text(e));
        fs::create_directories(folder, ec);
        if (ec) return lib::fail(ec.message());
    }
    std::string text = journal_text(folder, plan, State::moving);
    // Marked done or undone later, it grows by a few bytes.
    if (text.size() + 64 > kMaxJournalBytes)
        return lib::fail("The change touches too many files to be carried out safely; nothing was changed.");
    fs::path file = folder / fmt::format("{}{}-{}", kJournalPrefix, ::getpid(), g_counter.fetch_add(1));
    auto fd = write_locked(file, text, [&] { return sync_sources(plan); });
    if (!fd) return lib::fail(fd.error());
    lib::fsfault::step("before swap");
    return Journal(std::move(file), *fd, std::move(plan));
}

Journal::Journal(Journal&& o) noexcept
    : file_(std::move(o.file_)), fd_(o.fd_), plan_(std::move(o.plan_)), open_(o.open_) {
    o.fd_ = -1;
    o.open_ = false;
}

Journal::~Journal() {
    if (open_) (void)undo();
    if (fd_ >= 0) ::close(fd_);
}

lib::Status Journal::run() {
    const std::size_t n = plan_.moves.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& m = plan_.moves[i];
        if (int e = rename_entry(Walk(plan_), m.from, m.to)) {
            (void)undo();
            return lib::fail(os_error_text(e));
        }
        if (i == 0) lib::fsfault::step("after park");
        if (i >= 1 && i == n / 2) lib::fsfault::step("during commit");
    }
    return {};
}

lib::Status Journal::commit() {
    if (!open_) return {};
    lib::fsfault::step("before commit");
    auto fd = write_locked(file_, journal_text(file_.parent_path(), plan_, State::done), [&] {
        sync_parents(Walk(plan_), plan_.moves);
        return 0;
    });
    if (!fd) return lib::fail(fd.error());
    ::close(fd_);
    fd_ = *fd;
    open_ = false;
    if (remove_all_of(Walk(plan_), plan_.parking)) (void)drop_journal(file_);
    lib::fsfault::step("after commit");
    return {};
}

void Journal::commit_recorded() {
    if (!open_) return;
    lib::fsfault::step("before commit");
    open_ = false;
    auto fd = write_locked(file_, journal_text(file_.parent_path(), plan_, State::done), [&] {
        sync_parents(Walk(plan_), plan_.moves);
        return 0;
    });
    if (!fd) {
        lib::diag("[paths]", "change complete, its clean-up left for the next start: {}", fd.error());
        return;
    }
    ::close(fd_);
    fd_ = *fd;
    if (remove_all_of(Walk(plan_), plan_.parking)) (void)drop_journal(file_);
    lib::fsfault::step("after commit");
}

lib::Status Journal::undo() {
    if (!open_) return {};
    open_ = false;
    if (!undo_moves(Walk(plan_), plan_.moves)) return lib::fail("The change could not be undone; the next start tries again.");
    // Marked undone before staging goes: a staging path already removed must not be taken for a
    // destination to move back from. Unmarked, the staging stays for the next start.
    auto fd = write_locked(file_, journal_text(file_.parent_path(), plan_, State::undone));
    if (!fd) return {};
    ::close(fd_);
    fd_ = *fd;
    if (remove_all_of(Walk(plan_), plan_.staging)) (void)drop_journal(file_);
    return {};
}

bool recover_journals(const fs::path& folder, const Recovery& how) {
    bool clear = true;
    std::error_code ec;
    std::vector<fs::path> files;
    const std::string unwritten = std::string(kPartialPrefix) + std::string(kJournalPrefix);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name.starts_with(kJournalPrefix)) files.push_back(it->path());
        // A journal its process never put in place: nothing was changed under it.
        else if (name.starts_with(unwritten) && is_stale_partial(it->path())) ::unlink(it->path().c_str());
    }
    for (const fs::path& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            if (errno == ELOOP) refuse(file, "a link");
            else clear = false;
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            refuse(file, "not a file");
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Held: its change is running in another process.
            ::close(fd);
            clear = false;
            continue;
        }
        std::string text;
        char buf[65536];
        for (ssize_t n; text.size() <= kMaxJournalBytes && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
        if (text.size() > kMaxJournalBytes) {
            ::close(fd);
            refuse(file, "larger than a journal can be");
            continue;
        }
        auto parsed = parse_journal(folder, text);
        if (parsed && parsed->first.roots.empty()) {
            auto& plan = parsed->first;
            if (!how.roots.empty()) plan.roots = how.roots;
            else if (!plan.moves.empty()) plan.roots = {plan.moves.front().from.parent_path(), plan.moves.front().to.parent_path()};
        }
        const bool roots_allowed =
            parsed && std::all_of(parsed->first.roots.begin(), parsed->first.roots.end(), [&](const fs::path& r) {
                return how.roots.empty() ||
                       std::any_of(how.roots.begin(), how.roots.end(), [&](const fs::path& a) { return at_or_below(r, a); });
            });
        if (!parsed) {
            refuse(file, "unreadable");
        } else if (!roots_allowed || !within_roots(parsed->first) || (how.accept && !how.accept(parsed->first)) ||
                   (how.roots.empty() && !how.accept)) {
            refuse(file, "it names a path outside the folders it may change");
        } else if (!links_unchanged(parsed->first)) {
            refuse(file, "a link it crosses no longer leads where it led");
        } else if (!walkable(parsed->first)) {
            refuse(file, "a folder it names is reached through a link");
        } else {
            auto& [plan, state] = *parsed;
            const Walk w(plan);
            // Moves finished or undone are marked so before anything goes, as a running change
            // marks them: a kill during the removal must not make the next start take a removed
            // path for a move not yet made.
            auto settle_as = [&](State to) {
                auto marked = write_locked(file, journal_text(folder, plan, to));
                if (!marked) return false;
                ::close(fd);
                fd = *marked;
                state = to;
                return true;
            };
            if (state == State::moving && how.decide && how.decide(plan)) {
                // Complete by its own record, not yet marked: nothing parked has gone.
                if (redo_moves(w, plan.moves)) (void)settle_as(State::done);
            } else if (state == State::moving) {
                if (undo_moves(w, plan.moves)) (void)settle_as(State::undone);
            }
            bool whole = false;
            if (state == State::done) whole = destinations_in_place(w, plan) && remove_all_of(w, plan.parking);
            else if (state == State::undone) whole = remove_all_of(w, plan.staging);
            if (whole && drop_journal(file))
                lib::diag("[paths]", "interrupted change {} in {}", state == State::done ? "finished" : "undone",
                          folder.string());
            else
                clear = false;
        }
        ::close(fd);
    }
    // What a refused change parked may be here: nothing may clear this folder beside it.
    return clear && !refused_journal_in(folder);
}

std::optional<fs::path> refused_journal_in(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().native().starts_with(kRefusedJournalPrefix)) return it->path();
    return std::nullopt;
}

std::string refused_change_text(const fs::path& folder, const fs::path& refused) {
    return fmt::format("The folder {} holds an interrupted change that could not be checked ({}), and may hold files it "
                       "moved aside. Move what you need out of it and remove it, then try again.",
                       folder.string(), refused.filename().string());
}

}  // namespace paths
