#pragma once
// A journal for a change made of several renames (a folder swapped for a restored copy, a pack's
// files moved in with the files they replace parked aside). Before the first rename the change's
// plan is written and synced to a small file, locked by the process doing the change; the next
// start finds a journal no live process holds and finishes the change (when it was recorded as
// done) or undoes it (otherwise). Nothing parked is removed unless every move's destination is
// in place, so an original is never lost to a crash. Once done (or undone) is recorded, the next
// start only removes what is left of the parking (or the staging): a path already removed is
// never taken for a move not yet made.
//
// Journals live only in folders of the launcher's own that nothing brought in from outside writes
// into, and each names the roots it may touch: a journal that names a path outside them is never
// carried out (see recover_journals).
//
//     auto j = paths::Journal::begin(journals, paths::swap_plan(instance, world, staging, parking));
//     if (!j) return lib::fail(j.error());
//     if (auto s = j->run(); !s) return s;       // undone on failure
//     return j->commit();                        // parking removed, journal gone
//
// A Journal dropped before commit undoes its moves (an early return leaves the target as it was).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace paths {

namespace fs = std::filesystem;

// Name prefix of journal files; the start-up clean-up of partial names leaves them alone.
inline constexpr std::string_view kJournalPrefix = ".morvex-journal-";
// Name prefix for an original moved aside by a journaled change; only its journal removes it.
inline constexpr std::string_view kParkedPrefix = ".morvex-parked-";
// What a journal that broke the rules is renamed to (with its own name after it); nothing reads it.
// The folder that holds one is kept as it is: what the change parked may still be in it.
inline constexpr std::string_view kRefusedJournalPrefix = ".morvex-refused-";
// The largest journal written or read back. A change whose plan does not fit is refused before
// anything moves, so no start ever finds a journal it cannot read whole.
inline constexpr std::size_t kMaxJournalBytes = 8u << 20;

struct Move {
    fs::path from, to;
};

// A link below a root that a change's paths cross (a user's `saves` or `mods` kept elsewhere),
// with the folder it led to when the journal was written.
struct Link {
    fs::path at, is;
};

struct JournalPlan {
    std::vector<fs::path> roots;    // every path below lies below one of these
    std::vector<Move> moves;        // in order; each `from` exists and each `to` does not
    std::vector<fs::path> staging;  // removed once the change is undone
    std::vector<fs::path> parking;  // removed once the change is done
    // Filled by Journal::begin, which names every path without the links it crosses: those whose
    // folder lies outside every root, the paths below them named through that folder.
    std::vector<Link> links;
    // Read back from a journal of an earlier release, which named paths through links unresolved.
    bool unresolved = false;
};

// `target` replaced by `staging`, the original (when there is one) parked at `parking`; all of
// them below `root`.
JournalPlan swap_plan(const fs::path& root, const fs::path& target, const fs::path& staging, const fs::path& parking);

// True when `ok` holds for every path the plan names (both ends of each move, staging, parking).
bool every_path(const JournalPlan& plan, const std::function<bool(const fs::path&)>& ok);

// True when `p` lies strictly below `root`, comparing them part by part after normalising both
// (so "a/b/../../x" is not below "a"). Both must be absolute.
bool lies_below(const fs::path& p, const fs::path& root);

// A name beside `target` for its parked original, unique to this process and call.
fs::path parked_path(const fs::path& target);

class Journal {
public:
    // Syncs what this process wrote below the moves' sources and the folders they leave (what is
    // moved in is on disk before anything is moved out), then writes the journal durably into
    // `folder`. A plan with a path outside its roots, or one whose journal would be larger than
    // kMaxJournalBytes, is refused with nothing moved. Error: the system error text.
    static lib::Result<Journal> begin(const fs::path& folder, JournalPlan plan);
    Journal(Journal&& o) noexcept;
    Journal& operator=(Journal&&) = delete;
    Journal(const Journal&) = delete;
    ~Journal();

    // The moves in order (creating the destinations' folders). On a failure every move made is
    // undone and the error answered.
    lib::Status run();
    // The change is complete: recorded as done, parking removed, the journal removed.
    lib::Status commit();
    // The same for a change whose own record, written after run, tells the next start that it is
    // complete (its journal is recovered with a `decide` that reads that record): marked done,
    // parking and journal removed. Nothing can fail once the record is in place: when the mark
    // cannot be written, parking and journal stay for the next start.
    void commit_recorded();
    // Puts back what run moved and removes staging and the journal.
    lib::Status undo();

private:
    Journal(fs::path file, int fd, JournalPlan plan) : file_(std::move(file)), fd_(fd), plan_(std::move(plan)) {}
    fs::path file_;
    int fd_ = -1;
    JournalPlan plan_;
    bool open_ = true;
};

// How the journals of one folder are recovered.
struct Recovery {
    // A journal's roots must each lie at or below one of these (none: `accept` alone judges them).
    std::vector<fs::path> roots;
    // A further check of a journal's plan (its roots against the data folder's setting, say).
    std::function<bool(const JournalPlan&)> accept;
    // For a change whose commit point is a record of its own, asked for each journal not recorded
    // as done: true finishes it.
    std::function<bool(const JournalPlan&)> decide;
};

// Start-up: finishes or undoes every journal in `folder` that no live process holds. Each path is
// reached from its root without following a link on the way (see JournalPlan::links), and a
// journal whose path would cross one is refused; a journal of an earlier release may cross one
// only where a user may keep a folder elsewhere (a content folder of the game folder, a world in
// `saves`). The folders' device and inode numbers are not compared: a remount changes them. Answers
// false when a journal remains (held by a running process, its recovery failed, or refused and
// renamed aside, at this call or an earlier one), in which case
// the caller must leave that change's staging and parking alone. A journal that cannot be read,
// names a root `how` does not allow or a path outside its roots is renamed aside (to
// kRefusedJournalPrefix + its name) and logged, never carried out; it blocks no other journal, and
// the caller keeps the folder that holds it (see refused_journal_in). So is one whose moves' folders
// are no longer those the journal was written in (one swapped for a link since, say).
bool recover_journals(const fs::path& folder, const Recovery& how);

// The first journal in `folder` that a recovery refused and renamed aside, if any.
std::optional<fs::path> refused_journal_in(const fs::path& folder);

// What an operation answers when `folder` holds the refused journal `refused`: what its change
// parked may be the only copy of the user's files, so nothing may act beside it.
std::string refused_change_text(const fs::path& folder, const fs::path& refused);

}  // namespace paths
