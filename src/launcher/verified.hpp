#pragma once
// The record of game files already checked against their digests, so a warm launch looks at each
// file's metadata (size, modification time, inode) instead of hashing it again. Kept in the data
// folder as "verified-files.json"; a file whose metadata changed is hashed again.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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
    // The digest recorded for `file` when its metadata is unchanged since it was checked.
    std::optional<std::string> recorded(const fs::path& file);
    // Records that `file` as it is now has the digest `sha1`.
    void remember(const fs::path& file, const std::string& sha1);
    // Forgets everything: the next launch hashes every file again (after a failed launch).
    void forget_all();
    // Writes the record when it changed.
    void save();

private:
    struct Entry {
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::uint64_t inode = 0;
        std::string sha1;
    };
    explicit VerifiedFiles(fs::path file);
    void load();
    static std::optional<Entry> stat_of(const fs::path& file);

    fs::path file_;
    std::mutex m_;
    std::mutex save_m_;
    bool loaded_ = false;
    bool dirty_ = false;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace launcher
