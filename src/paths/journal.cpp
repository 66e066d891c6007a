#include "paths/journal.hpp"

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

#include <fmt/format.h>

#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "lib/json.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"

namespace paths {

namespace {

std::atomic<std::uint64_t> g_counter{0};

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Whether `from` is taken for a move back: an empty folder there that later moves made for their
// files does not hold the place of a file coming back.
bool taken_for(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    auto here = fs::symlink_status(from, ec);
    if (ec || here.type() == fs::file_type::not_found) return false;
    if (here.type() != fs::file_type::directory || fs::symlink_status(to, ec).type() == fs::file_type::directory) return true;
    return !fs::is_empty(from, ec) || ec;
}

// Through the seam, so every unlink and rmdir of a removal is a step a test can kill before.
bool remove_quietly(const fs::path& p) {
    std::error_code ec;
    lib::fsfault::remove_tree(p, ec);
    if (ec) lib::diag("[paths]", "could not remove {}: {}", p.string(), ec.message());
    return !ec;
}

int rename_entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!present(to.parent_path())) {
        if (int e = lib::fsfault::check(lib::fsfault::Op::mkdir, to.parent_path())) return e;
        fs::create_directories(to.parent_path(), ec);
    }
    if (int e = lib::fsfault::check(lib::fsfault::Op::rename, from)) return e;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    if (errno != EISDIR) return errno;
    // A file going back where the moves made a folder for others: the folder goes while empty.
    if (int e = lib::fsfault::check(lib::fsfault::Op::rmdir, to)) return e;
    if (::rmdir(to.c_str()) != 0) return EISDIR;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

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

FolderId folder_id(const fs::path& folder) {
    FolderId id;
    fs::path at = normal(folder);
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0 && at.has_relative_path()) {
        at = at.parent_path();
        ++id.up;
    }
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

// The folder is the one the journal was written for: its recorded ancestor is still that folder
// (followed, as a linked `saves` or `mods` was when recorded) or gone, and nothing between that
// ancestor and the folder has become a link since.
bool same_folder(const fs::path& folder, const FolderId& id) {
    std::vector<fs::path> below;
    fs::path at = normal(folder);
    for (int i = 0; i < id.up && at.has_relative_path(); ++i) {
        below.push_back(at);
        at = at.parent_path();
    }
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT;
    if (::stat(at.c_str(), &st) != 0 || st.st_dev != id.dev || st.st_ino != id.ino) return false;
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        if (::lstat(it->c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

bool parents_unchanged(const JournalPlan& plan) {
    if (plan.parents.empty()) return true;
    if (plan.parents.size() != plan.moves.size()) return false;
    for (std::size_t i = 0; i < plan.moves.size(); ++i)
        if (!same_folder(plan.moves[i].from.parent_path(), plan.parents[i].first) ||
            !same_folder(plan.moves[i].to.parent_path(), plan.parents[i].second))
            return false;
    return true;
}

lib::Json id_json(const FolderId& id) { return lib::Json::array({id.dev, id.ino, id.up}); }
FolderId id_from(const lib::Json& v) { return {v.at(0).get<std::uint64_t>(), v.at(1).get<std::uint64_t>(), v.at(2).get<int>()}; }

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
    if (!plan.parents.empty()) {
        lib::Json parents = lib::Json::array();
        for (const auto& [from, to] : plan.parents) parents.push_back(lib::Json::array({id_json(from), id_json(to)}));
        doc["parents"] = std::move(parents);
    }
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
        if (auto parents = doc->find("parents"); parents != doc->end()) {
            for (const auto& p : *parents) plan.parents.push_back({id_from(p.at(0)), id_from(p.at(1))});
            if (plan.parents.size() != plan.moves.size()) return std::nullopt;
        }
        State state = doc->at("done").get<bool>() ? State::done : State::moving;
        if (auto u = doc->find("undone"); u != doc->end() && u->is_boolean() && u->get<bool>()) state = State::undone;
        return std::pair{std::move(plan), state};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every path of the plan lies strictly below one of its roots, and it has roots.
bool within_roots(const JournalPlan& plan) {
    if (plan.roots.empty()) return false;
    auto inside = [&](const fs::path& p) {
        return std::any_of(plan.roots.begin(), plan.roots.end(), [&](const fs::path& r) { return lies_below(p, r); });
    };
    return every_path(plan, inside);
}

// Writes `text` under `name` in `folder` through a locked partial file, so the journal is never
// seen torn nor unheld. `first` (what must be on disk before the journal names it) runs before
// the partial file's sync, so that one journal commit of the file system carries both. Answers
// the locked descriptor.
lib::Result<int> write_locked(const fs::path& file, const std::string& text, const std::function<int()>& first = {}) {
    fs::path part = partial_path(file);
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
        if (present(f))
            if (int e = sync_dir(f)) return e;
    return 0;
}

void sync_parents(const std::vector<Move>& moves) {
    std::set<fs::path> folders;
    for (const auto& m : moves) {
        folders.insert(m.from.parent_path());
        folders.insert(m.to.parent_path());
    }
    for (const auto& f : folders)
        if (present(f)) (void)sync_dir(f);
}

// Every move put back, newest first. True when no move is left in place.
bool undo_moves(const std::vector<Move>& moves) {
    bool whole = true;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        if (!present(it->to) || taken_for(it->from, it->to)) continue;
        if (int e = rename_entry(it->to, it->from)) {
            lib::diag("[paths]", "could not move {} back: {}", it->to.string(), os_error_text(e));
            whole = false;
        }
    }
    sync_parents(moves);
    return whole;
}

// The moves not yet made, oldest first. True when every destination is in place. Only for a
// change whose own record says it is complete while its journal is not yet marked done: its
// parking is then untouched, so a missing destination is a move not yet made.
bool redo_moves(const std::vector<Move>& moves) {
    bool whole = true;
    for (const auto& m : moves) {
        if (present(m.from) && !present(m.to))
            if (int e = rename_entry(m.from, m.to))
                lib::diag("[paths]", "could not move {} in: {}", m.from.string(), os_error_text(e));
        if (!present(m.to)) whole = false;
    }
    sync_parents(moves);
    return whole;
}

// Every move's destination is there, but for those into the parking (which a commit removes).
bool destinations_in_place(const JournalPlan& plan) {
    for (const auto& m : plan.moves) {
        const bool parked = std::any_of(plan.parking.begin(), plan.parking.end(),
                                        [&](const fs::path& p) { return at_or_below(m.to, p); });
        if (!parked && !present(m.to)) {
            lib::diag("[paths]", "{} is missing; what the change parked stays", m.to.string());
            return false;
        }
    }
    return true;
}

bool remove_all_of(const std::vector<fs::path>& paths) {
    bool whole = true;
    for (const auto& p : paths) whole = remove_quietly(p) && whole;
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
    if (present(target)) plan.moves.push_back({target, parking});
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
    if (!present(folder)) {
        if (int e = lib::fsfault::check(lib::fsfault::Op::mkdir, folder)) return lib::fail(os_error_text(e));
        fs::create_directories(folder, ec);
        if (ec) return lib::fail(ec.message());
    }
    plan.parents.clear();
    for (const auto& m : plan.moves) plan.parents.push_back({folder_id(m.from.parent_path()), folder_id(m.to.parent_path())});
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
        if (int e = rename_entry(m.from, m.to)) {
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
        sync_parents(plan_.moves);
        return 0;
    });
    if (!fd) return lib::fail(fd.error());
    ::close(fd_);
    fd_ = *fd;
    open_ = false;
    if (remove_all_of(plan_.parking)) (void)drop_journal(file_);
    lib::fsfault::step("after commit");
    return {};
}

void Journal::commit_recorded() {
    if (!open_) return;
    lib::fsfault::step("before commit");
    open_ = false;
    auto fd = write_locked(file_, journal_text(file_.parent_path(), plan_, State::done), [&] {
        sync_parents(plan_.moves);
        return 0;
    });
    if (!fd) {
        lib::diag("[paths]", "change complete, its clean-up left for the next start: {}", fd.error());
        return;
    }
    ::close(fd_);
    fd_ = *fd;
    if (remove_all_of(plan_.parking)) (void)drop_journal(file_);
    lib::fsfault::step("after commit");
}

lib::Status Journal::undo() {
    if (!open_) return {};
    open_ = false;
    if (!undo_moves(plan_.moves)) return lib::fail("The change could not be undone; the next start tries again.");
    // Marked undone before staging goes: a staging path already removed must not be taken for a
    // destination to move back from. Unmarked, the staging stays for the next start.
    auto fd = write_locked(file_, journal_text(file_.parent_path(), plan_, State::undone));
    if (!fd) return {};
    ::close(fd_);
    fd_ = *fd;
    if (remove_all_of(plan_.staging)) (void)drop_journal(file_);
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
        } else if (!parents_unchanged(parsed->first)) {
            refuse(file, "a folder it names is no longer the one it was written in");
        } else {
            auto& [plan, state] = *parsed;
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
                if (redo_moves(plan.moves)) (void)settle_as(State::done);
            } else if (state == State::moving) {
                if (undo_moves(plan.moves)) (void)settle_as(State::undone);
            }
            bool whole = false;
            if (state == State::done) whole = destinations_in_place(plan) && remove_all_of(plan.parking);
            else if (state == State::undone) whole = remove_all_of(plan.staging);
            if (whole && drop_journal(file))
                lib::diag("[paths]", "interrupted change {} in {}", state == State::done ? "finished" : "undone",
                          folder.string());
            else
                clear = false;
        }
        ::close(fd);
    }
    return clear;
}

std::optional<fs::path> refused_journal_in(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().native().starts_with(kRefusedJournalPrefix)) return it->path();
    return std::nullopt;
}

}  // namespace paths
