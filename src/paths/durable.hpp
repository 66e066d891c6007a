#pragma once
// Durable commits shared by every area that writes many files or a shared document:
//
// - sync_then_commit: files or whole folders are first written under a partial name (see
//   partial_path) WITHOUT a sync of their own; one file-system sync then makes all of them
//   durable at once, and only after it the renames put them in place. A crash before the renames
//   leaves only partial names (cleared at the next start); a crash after them leaves complete
//   files. Use it instead of write_atomic when a step writes more than a handful of files.
//
//     auto part = paths::write_partial(dest, bytes);          // no sync yet
//     ...
//     if (auto s = paths::sync_then_commit({{*part, dest}}); !s) return s;
//
// - DocumentLock: an advisory lock (flock on "<document>.lock" beside the document) that one
//   process holds across the read, change and write of a document that other processes (a second
//   window, morvex-invoke) may change as well. Together with FileStamp, a holder can tell whether
//   another process replaced the document since it last read it, and read it again.
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace paths {

namespace fs = std::filesystem;

struct Commit {
    fs::path staged;  // a file or folder under a partial name, on the same file system as target
    fs::path target;  // replaced when it is a file; a folder target must not exist yet
};

// One sync of the file system holding the staged entries, then each rename in the given order,
// then a sync of the folder that received the entries (of their file system when several did). Stops at the first failed rename and
// removes the staged entries not yet committed. Error: the system error text.
lib::Status sync_then_commit(std::span<const Commit> commits);
inline lib::Status sync_then_commit(std::initializer_list<Commit> commits) {
    return sync_then_commit(std::span<const Commit>(commits.begin(), commits.size()));
}

// Entries put in place inside a folder that a work mark covers (a crash before the work is
// complete removes the whole folder at the next start, see instance/unfinished.hpp): each rename
// at once, and one sync at the end makes the contents and the names durable together, where
// sync_then_commit syncs twice.
class MarkedPlacement {
public:
    // Each rename in the given order. Stops at the first failed one and removes the staged
    // entries not yet placed. Error: the system error text.
    lib::Status place(std::span<const Commit> commits);
    // Entries written in place under `folder` without a rename: the sync covers its file system too.
    void include(const fs::path& folder) { folders_.insert(folder); }
    // One sync per file system of the folders that received entries. Error: the system error text.
    lib::Status sync();

private:
    std::set<fs::path> folders_;
};

// Syncs one folder (its entries: creations, renames, removals). 0 or the errno.
int sync_dir(const fs::path& folder);
// One syncfs of the file system holding `folder`: every file and name written there so far is
// durable after it. For a folder a work mark covers, after a great many files. 0 or the errno.
int sync_file_system(const fs::path& folder);

// Files this process wrote and has not synced, by identity (a staged file keeps it when renamed):
// a journaled change syncs those it moves, and only those, before its first rename, so it never
// waits for what other programs write to the same disk. `fd` is the written file, still open.
void note_unsynced(int fd);
// fsyncs each noted regular file at or below `top` (not following links) and the folders that
// hold them, and forgets them. 0 or the errno. Costs nothing while nothing is noted.
int sync_noted_below(const fs::path& top);

// Starts writing a staged file out to disk without waiting for it, so the one sync of a later
// sync_then_commit has little left to wait for. Only a hint: nothing is reported.
void start_write_out(const fs::path& file);

// Writes `bytes` to a fresh partial file beside `target` without syncing it; the result is the
// partial file, to be committed with sync_then_commit. Nothing is left behind on failure.
lib::Result<fs::path> write_partial(const fs::path& target, std::string_view bytes);

// The same, piece by piece, for content too large to hold whole. Dropped before `finish`, or after
// a failed write, the partial file is removed.
class PartialFile {
public:
    static lib::Result<PartialFile> create(const fs::path& target);
    PartialFile(PartialFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    PartialFile& operator=(PartialFile&&) = delete;
    PartialFile(const PartialFile&) = delete;
    ~PartialFile();

    // Error: the system error text.
    lib::Status write(std::string_view piece);
    // Closes the file and answers it, to be committed with sync_then_commit.
    lib::Result<fs::path> finish();

private:
    PartialFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    void drop();
    int fd_ = -1;
    fs::path path_;
};

// What identifies one version of a file: replacing it by rename or rewriting it changes the stamp.
struct FileStamp {
    bool exists = false;
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const fs::path& file);

// Exclusive across processes and threads for one document path. Blocks until taken. When the lock
// file cannot be made (read-only folder), the lock is held only within this process, which is
// what the document's own in-process lock already gives.
class DocumentLock {
public:
    explicit DocumentLock(const fs::path& document);
    ~DocumentLock();
    DocumentLock(DocumentLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    DocumentLock& operator=(DocumentLock&&) = delete;
    DocumentLock(const DocumentLock&) = delete;

private:
    int fd_ = -1;
};

// True for a name made by partial_path whose writer has ended (or that names no process): a
// leftover of an interrupted write. A partial of a process still running (another window,
// morvex-invoke) is its write in progress and is not a leftover.
bool is_stale_partial(const fs::path& p);
// True for a name ending in ".<pid>-<counter>" (as partial_path ends them) whose process has
// ended, or that names no process.
bool names_ended_process(const std::string& name);

// Removes the stale partial files and folders directly inside `folder`; the start-up clean-up.
void clear_stale_partials(const fs::path& folder);

// The lock file's name for a document ("<name>.lock"); the start-up clean-up leaves these alone.
fs::path document_lock_path(const fs::path& document);

}  // namespace paths
