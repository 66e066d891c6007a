#include "paths/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) lib::diag("[paths]", "could not remove {}: {}", p.string(), ec.message());
}

int rename_entry(const fs::path& from, const fs::path& to) {
    if (int e = lib::fsfault::check(lib::fsfault::Op::rename, from)) return e;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    // A file going back where the moves made a folder for others: the folder goes while empty.
    if (errno == EISDIR && ::rmdir(to.c_str()) == 0 && ::rename(from.c_str(), to.c_str()) == 0) return 0;
    return errno;
}

// Stored relative to the journal's folder, so a data folder that was moved as a whole still
// recovers.
std::string stored(const fs::path& folder, const fs::path& p) {
    auto rel = p.lexically_relative(folder);
    return (rel.empty() ? p : rel).string();
}

fs::path loaded(const fs::path& folder, const lib::Json& v) {
    return (folder / fs::path(v.get<std::string>())).lexically_normal();
}

std::string journal_text(const fs::path& folder, const JournalPlan& plan, bool done) {
    lib::Json moves = lib::Json::array(), staging = lib::Json::array(), parking = lib::Json::array();
    for (const auto& m : plan.moves) moves.push_back(lib::Json::array({stored(folder, m.from), stored(folder, m.to)}));
    for (const auto& p : plan.staging) staging.push_back(stored(folder, p));
    for (const auto& p : plan.parking) parking.push_back(stored(folder, p));
    lib::Json doc = lib::Json::object();
    doc["done"] = done;
    doc["moves"] = std::move(moves);
    doc["staging"] = std::move(staging);
    doc["parking"] = std::move(parking);
    return lib::compact(doc);
}

std::optional<std::pair<JournalPlan, bool>> parse_journal(const fs::path& folder, const std::string& text) {
    auto doc = lib::parse_text(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    try {
        JournalPlan plan;
        for (const auto& m : doc->at("moves")) plan.moves.push_back({loaded(folder, m.at(0)), loaded(folder, m.at(1))});
        for (const auto& p : doc->at("staging")) plan.staging.push_back(loaded(folder, p));
        for (const auto& p : doc->at("parking")) plan.parking.push_back(loaded(folder, p));
        return std::pair{std::move(plan), doc->at("done").get<bool>()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes `text` under `name` in `folder` through a locked partial file, so the journal is never
// seen torn nor unheld. Answers the locked descriptor.
lib::Result<int> write_locked(const fs::path& file, const std::string& text) {
    fs::path part = partial_path(file);
    int fd = -1;
    if (int e = lib::fsfault::check(lib::fsfault::Op::open, part))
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
    if (e == 0) e = lib::fsfault::check(lib::fsfault::Op::fsync, part);
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (e == 0 && ::rename(part.c_str(), file.c_str()) != 0) e = errno;
    if (e == 0) e = sync_dir(file.parent_path());
    if (e) {
        ::close(fd);
        ::unlink(part.c_str());
        return lib::fail(os_error_text(e));
    }
    return fd;
}

// One syncfs per file system that holds a source of the moves.
int sync_sources(const JournalPlan& plan) {
    std::set<dev_t> done;
    for (const auto& m : plan.moves) {
        fs::path at = m.from.parent_path();
        if (int e = lib::fsfault::check(lib::fsfault::Op::fsync, m.from)) return e;
        int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat st {};
        int e = 0;
        if (::fstat(fd, &st) == 0 && !done.contains(st.st_dev)) {
            e = ::syncfs(fd) == 0 ? 0 : errno;
            done.insert(st.st_dev);
        }
        ::close(fd);
        if (e) return e;
    }
    return 0;
}

void sync_parents(const std::vector<Move>& moves) {
    std::set<fs::path> folders;
    for (const auto& m : moves) {
        folders.insert(m.from.parent_path());
        folders.insert(m.to.parent_path());
    }
    for (const auto& f : folders) (void)sync_dir(f);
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

// The moves not yet made, oldest first. True when every destination is in place.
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

bool drop_journal(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return false;
    (void)sync_dir(file.parent_path());
    return true;
}

}  // namespace

JournalPlan swap_plan(const fs::path& target, const fs::path& staging, const fs::path& parking) {
    JournalPlan plan;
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
    if (int e = sync_sources(plan)) return lib::fail(os_error_text(e));
    fs::path file = folder / fmt::format("{}{}-{}", kJournalPrefix, ::getpid(), g_counter.fetch_add(1));
    auto fd = write_locked(file, journal_text(folder, plan, false));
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
    sync_parents(plan_.moves);
    const fs::path folder = file_.parent_path();
    auto fd = write_locked(file_, journal_text(folder, plan_, true));
    if (!fd) return lib::fail(fd.error());
    ::close(fd_);
    fd_ = *fd;
    open_ = false;
    for (const auto& p : plan_.parking) remove_quietly(p);
    (void)drop_journal(file_);
    lib::fsfault::step("after commit");
    return {};
}

void Journal::commit_recorded() {
    if (!open_) return;
    lib::fsfault::step("before commit");
    open_ = false;
    sync_parents(plan_.moves);
    for (const auto& p : plan_.parking) remove_quietly(p);
    (void)drop_journal(file_);
    lib::fsfault::step("after commit");
}

lib::Status Journal::undo() {
    if (!open_) return {};
    open_ = false;
    if (!undo_moves(plan_.moves)) return lib::fail("The change could not be undone; the next start tries again.");
    for (const auto& p : plan_.staging) remove_quietly(p);
    (void)drop_journal(file_);
    return {};
}

bool recover_journals(const fs::path& folder, const std::function<bool(const JournalPlan&)>& decide) {
    bool clear = true;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        if (!file.filename().native().starts_with(kJournalPrefix)) continue;
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            clear = false;
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Held: its change is running in another process.
            ::close(fd);
            clear = false;
            continue;
        }
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < (8u << 20);) text.append(buf, n);
        auto parsed = parse_journal(folder, text);
        bool whole = false;
        if (parsed && !parsed->second && decide) parsed->second = decide(parsed->first);
        if (!parsed) {
            lib::diag("[paths]", "unreadable journal {} left in place", file.string());
        } else if (parsed->second) {
            whole = redo_moves(parsed->first.moves);
            if (whole)
                for (const auto& p : parsed->first.parking) remove_quietly(p);
        } else {
            whole = undo_moves(parsed->first.moves);
            if (whole)
                for (const auto& p : parsed->first.staging) remove_quietly(p);
        }
        if (whole && drop_journal(file))
            lib::diag("[paths]", "interrupted change {} in {}", parsed->second ? "finished" : "undone", folder.string());
        else
            clear = false;
        ::close(fd);
    }
    return clear;
}

}  // namespace paths
