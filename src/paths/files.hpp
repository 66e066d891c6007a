#pragma once
// The file kernel: the one way the launcher reads a file it is pointed at (a path argument, a
// document or file of the data folder), walks a folder tree, measures one, and delivers a file
// to a place outside the data folder. Files are not always files: a FIFO, a device, a link out
// of the tree or a link loop must never hold a command up, grow the process or widen a walk.
//
//   auto text = paths::read_file(dir / "skins.json", paths::FileKind::document);
//   paths::walk_tree(world, {.follow_inner_links = true}, [&](const paths::TreeEntry& e) { ... });
//   paths::deliver_bytes(dest, text, paths::kPrivateFileMode);
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "paths/partial.hpp"

namespace paths {

namespace fs = std::filesystem;

// What a file is read for; each kind has its own size cap (a larger file is refused whole).
enum class FileKind {
    key,       // keys and key files: a few hundred bytes
    document,  // JSON documents, sidecars, presets, locale files, level.dat
    image,     // skins and icons
    content,   // files taken into memory whole from the user's disk (shared files, added files)
    report,    // crash reports and logs the game writes: their beginning is shown (read_head)
};
std::uint64_t size_cap(FileKind kind);

// The error of a path that is not a regular file (a FIFO, a device, a socket).
inline constexpr std::string_view kNotRegularFile = "Not a regular file";
// The error of a file past its kind's cap.
inline constexpr std::string_view kFileTooLarge = "The file is too large.";

// An open regular file, closed on destruction.
class RegularFile {
public:
    RegularFile() = default;
    RegularFile(int fd, std::uint64_t size, mode_t mode) : fd_(fd), size_(size), mode_(mode) {}
    ~RegularFile();
    RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_), mode_(o.mode_) { o.fd_ = -1; }
    RegularFile& operator=(RegularFile&& o) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }  // at opening
    mode_t mode() const { return mode_; }
    // Hands the descriptor over; the object no longer closes it.
    int release();
    // The rest of the file, at most `cap` bytes (more: kFileTooLarge).
    lib::Result<std::string> read_all(std::uint64_t cap);
    // The next `limit` bytes at most (fewer at the end of the file).
    lib::Result<std::string> read_some(std::uint64_t limit);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    mode_t mode_ = 0;
};

// Opens `p` for reading when it is a regular file (links followed). The open itself never
// waits: it is non-blocking, and what it opened is checked before a byte is read. Errors: the
// system error text ("Is a directory (os error 21)" for a folder), or kNotRegularFile.
lib::Result<RegularFile> open_regular(const fs::path& p);

// The whole of a regular file, refused past the cap of its kind.
lib::Result<std::string> read_file(const fs::path& p, FileKind kind);
lib::Result<std::string> read_file_capped(const fs::path& p, std::uint64_t cap);
// The first `limit` bytes of a regular file at most, the rest left unread, whatever size the
// file's status gives: for files the system makes up as they are read (/proc, whose size shows
// as 0) and for reports whose beginning is what matters.
lib::Result<std::string> read_head(const fs::path& p, std::uint64_t limit);

// ---- Tree walks ------------------------------------------------------------------------------

struct TreeEntry {
    fs::path path;      // as reached from the root (through an inner link when one was followed)
    fs::path relative;  // below the root
    std::string name;   // the last component, raw bytes
    bool folder = false;
    std::uint64_t size = 0;  // files: their length
    int depth = 0;           // 0 for the root's own entries
};

struct WalkOptions {
    // A link whose target lies inside the tree is walked as what it points to; a link out of the
    // tree, a dangling one and a loop are always passed over. Off: every link is passed over.
    bool follow_inner_links = false;
    // Every link is walked as what it points to, wherever it leads (a world whose region folder
    // lies on another disk); a folder that links reach again is walked again at each place. A
    // link that leads to a folder holding it (a loop), to "/", the home folder, /proc, /sys or
    // /dev, or to anything but a folder or a regular file, and a folder entered more than 8
    // times (links that meet as a lattice), end the walk with a text naming it (kLinkRefused).
    bool follow_links = false;
    // The links passed over are named in the log under this prefix; empty: not logged.
    std::string_view log_left_out = "[files]";
    // Entries by name bytes instead of listing order.
    bool sorted = false;
    // A folder that cannot be listed ends the walk with its error; off: it is passed over.
    bool stop_on_error = true;
    // Refuses the walk up front when this lies at or below the root (a copy into itself).
    std::optional<fs::path> destination;
};

// Answer of a visit: for a folder, whether to go into it. An error ends the walk with it.
using TreeVisit = std::function<lib::Result<bool>(const TreeEntry&)>;

// Visits the files and folders below `root`, depth first (a folder before what it holds). Only
// regular files and folders are visited: pipes, devices and sockets never are, nor are names
// of partial writes (kPartialPrefix). Without follow_links, each folder (device and inode) is
// entered through a link once at most, so links that meet (a lattice, a loop) cost one visit per
// folder; a folder met
// again without a link (a bind mount) is passed over. Error: the system error text of the root,
// the first listing failure (with stop_on_error), kDestinationInsideSource, a refused link
// (follow_links), or what the visit answered.
lib::Status walk_tree(const fs::path& root, const WalkOptions& options, const TreeVisit& visit);

// The start of the text that refuses a followed link: "The link <relative path> <reason>."
inline constexpr std::string_view kLinkRefused = "The link ";

inline constexpr std::string_view kDestinationInsideSource = "Cannot copy a folder into itself.";
// kDestinationInsideSource when `destination` lies at or below `source` (links resolved).
lib::Status refuse_copy_into_itself(const fs::path& source, const fs::path& destination);

// Byte size of the regular files below `folder` (their lengths), links, partial writes and
// special files left out; what cannot be listed counts as 0.
std::uint64_t dir_size(const fs::path& folder);

// ---- Delivery outside the data folder ---------------------------------------------------------

inline constexpr mode_t kPrivateFileMode = 0600;   // keys
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kSharedFileMode = 0644;    // exports

// Writes to a partial file beside `dest`, created with exactly `mode` (whatever the umask);
// `write` gets its descriptor. Then fsync, rename over `dest`, and a sync of its folder. On any
// failure the partial file is removed and `dest` is untouched. Error: the system error text.
// `before_rename` runs once the new file is whole on disk, just before it replaces `dest` (where
// a save that keeps a backup of the old file makes it).
lib::Status deliver_file(const fs::path& dest, mode_t mode, const std::function<lib::Status(int fd)>& write,
                         const std::function<void()>& before_rename = {});
lib::Status deliver_bytes(const fs::path& dest, std::string_view bytes, mode_t mode,
                          const std::function<void()>& before_rename = {});
// Delivers a finished file `from` (which is removed after, whatever the outcome): by rename
// when it is on dest's file system, else by copy.
lib::Status deliver_move(const fs::path& from, const fs::path& dest, mode_t mode);
// Delivers a copy of the regular file `from`, streamed (any size, never held whole; holes of a
// sparse file stay holes).
lib::Status deliver_copy(const fs::path& from, const fs::path& dest, mode_t mode);

// Makes `folder` (and its missing parents) and gives the folder itself exactly `mode`.
lib::Status make_private_dir(const fs::path& folder, mode_t mode = kPrivateFolderMode);

// ---- Partial writes left by ended processes --------------------------------------------------

// Staging folders and partial files carry their owner in the name partial_path gives them; a
// clean-up removes one only once its owner has ended, so a second process never deletes the
// live work of a first. A staging folder made by StagingFolder holds a lock file of its own
// (kOwnerLockName), locked by its owner for as long as it works on it: that lock, not the
// owner's process number (which the system gives again), tells a live owner from an ended one.
//
// True when `name` carries an owner (partial_path made it).
bool names_an_owner(std::string_view name);
// True when the owner of the partial at `partial` has ended (owner_ended with the owner its name
// gives). False for a name without one.
bool partial_owner_ended(const fs::path& partial);
// True when the staging or partial at `entry`, made by process `owner`, is no longer worked on:
// - a folder holding kOwnerLockName: that lock is free (whatever runs under the number now);
//   held, or where the file system has no locks, it is kept;
// - otherwise (a partial file, a folder not yet locked or let go before its rename into place):
//   no process runs under `owner`. One that does may be the owner: kept.
bool owner_ended(const fs::path& entry, pid_t owner);

// The lock file inside a staging folder that StagingFolder makes.
inline constexpr std::string_view kOwnerLockName = ".morvex-owner";

// A staging folder made for one operation, the only way the launcher makes one: created with its
// lock file inside, which appears already locked (so no clean-up ever sees it free while the
// operation runs), and held open, so that before moving it into place the operation can tell it
// is still the folder it made: one removed meanwhile (and perhaps made again by a later write
// below it) fails the operation instead of passing for whole. Dropping the object removes the
// lock file and lets go; do that before the folder is renamed into place, so the lock file never
// ends up in what the user sees (until the rename, the owner's live process keeps it).
class StagingFolder {
public:
    // Makes the folder at `name` (and its parents); the only way to make one at a partial name.
    // On failure nothing is left at the name. Error: the system error text.
    static lib::Result<StagingFolder> make(const PartialName& name);
    // The same for an operation's own name that ends in ".<pid>-<counter>" or "-<pid>-<counter>"
    // of this process.
    static lib::Result<StagingFolder> make(const fs::path& path);
    StagingFolder(StagingFolder&& o) noexcept : fd_(o.fd_), lock_fd_(o.lock_fd_), path_(std::move(o.path_)) {
        o.fd_ = -1;
        o.lock_fd_ = -1;
    }
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    ~StagingFolder();
    const fs::path& path() const { return path_; }
    // kStagingRemoved when the folder at the path is no longer the one made.
    lib::Status check() const;

private:
    StagingFolder(int fd, int lock_fd, fs::path path) : fd_(fd), lock_fd_(lock_fd), path_(std::move(path)) {}
    int fd_ = -1;
    int lock_fd_ = -1;  // -1 where the file system has no locks
    fs::path path_;
};
inline constexpr std::string_view kStagingRemoved = "The staging copy was removed before it was finished.";

// The other ways to put something at a partial name; each answers the path of what is there now.
//
// A new file (O_EXCL, `mode` under the umask) and its descriptor, open for reading and writing,
// which the caller closes. A writer that makes its own file (an archive writer, a download
// renamed over it) gets its name this way too, and replaces the empty file.
struct MadeFile {
    int fd = -1;
    fs::path path;
};
lib::Result<MadeFile> make_partial_file(const PartialName& name, mode_t mode = 0666);
// Renames the file or folder `from` to `name`: out of its place in one step, to be removed or
// kept aside. Error: the system error text.
lib::Result<fs::path> rename_to_partial(const fs::path& from, const PartialName& name);
// A second name for the regular file `from` at `name`: a hard link when `link` and the file
// system has them, else a copy (with the mode of `from`, or `copy_mode`). Error: the system error text.
lib::Result<fs::path> link_to_partial(const fs::path& from, const PartialName& name, bool link = true,
                                      std::optional<mode_t> copy_mode = std::nullopt);

// Removes every partial file or folder that partial_path named for a process that has ended, in
// `root` and, with `below`, anywhere below it (links not followed). Names with the prefix in
// another form belong to their operations' own clean-up and stay. Returns how many were removed.
std::uint64_t clear_stale_partials_below(const fs::path& root, bool below = true);

}  // namespace paths
