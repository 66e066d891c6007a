#pragma once
// The record of game files already checked against their digests, so a warm launch looks at each
// file's metadata (size, modification and change times, inode) instead of hashing it again. Kept
// in the data folder as "verified-files.json"; a file whose metadata changed is hashed again. The
// change time is in it because no program can set it back: a file rewritten in place with its
// size and modification time restored still shows.
//
// The file: {"format": 2, "files": {path: [size, mtime_ns, ctime_ns, inode, sha1] | [sha1]}}. A
// one-element entry knows the digest but no metadata: the file is hashed at its next use. An
// older record (no "format", entries without the change time) is read that way once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/app.hpp"

namespace launcher {

namespace fs = std::filesystem;

class VerifiedFiles {
public:
    // The record of the app's data folder (loaded on first use).
    static VerifiedFiles& of(const lib::AppHandle& app);

    // True when `file` has the SHA-1 `sha1`: from the record when its metadata is unchanged,
    // else by hashing it (and then recorded).
    bool has_digest(const fs::path& file, const std::string& sha1);
    // The digest recorded for `file` when its metadata is unchanged since it was checked (one
    // known without its metadata is confirmed by hashing the file).
    std::optional<std::string> recorded(const fs::path& file);
    // Records that `file` as it is now has the digest `sha1`.
    void remember(const fs::path& file, const std::string& sha1);
    // The next use of each of these files hashes it again; the digests are kept.
    void check_again(const std::vector<fs::path>& files);
    // Writes the record when it changed.
    void save();

private:
    struct Entry {
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::int64_t ctime_ns = 0;
        std::uint64_t inode = 0;
        std::string sha1;
        bool stamped = true;  // false: the digest is known, the metadata it belongs to is not
        bool same_file(const Entry& o) const {
            return stamped && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns && inode == o.inode;
        }
    };
    explicit VerifiedFiles(fs::path file);
    void load();  // under m_ held alone
    void ensure_loaded();
    // The recorded digest when the metadata matches; with `hash_unstamped`, one known without its
    // metadata is checked by hashing the file.
    std::optional<std::string> lookup(const fs::path& file, bool hash_unstamped);
    static std::optional<Entry> stat_of(const fs::path& file);

    fs::path file_;
    // Looks (many at once, from the threads of one check) share it; changes take it alone.
    std::shared_mutex m_;
    std::mutex save_m_;
    std::atomic<bool> loaded_{false};
    bool dirty_ = false;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace launcher
