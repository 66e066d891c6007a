#pragma once
// Partial names: where a write or a staging folder lives until it is renamed into place.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace paths {

namespace fs = std::filesystem;

class PartialName;

// A name beside `target` that no other writer (thread or process) uses: kPartialPrefix, the
// target's name, the process id and a counter.
PartialName partial_path(const fs::path& target);

// A name partial_path gave. A clean-up in another process tells by such a name whether its owner
// still works on it, which for a folder only StagingFolder's lock can answer; so the name does not
// turn into a path that a folder maker, a copy or a rename takes. Only the doors of this area
// (StagingFolder::make, make_partial_file, rename_to_partial, link_to_partial, PartialFile,
// reserve_locked_file, the writers) put something there, and answer its path once it exists.
class PartialName {
public:
    PartialName(const PartialName&) = default;
    PartialName& operator=(const PartialName&) = default;
    // For logs and comparisons: the whole name as text, and its last component.
    std::string display() const;
    std::string filename() const;
    bool operator==(const PartialName&) const = default;

private:
    explicit PartialName(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
    friend PartialName partial_path(const fs::path& target);
    friend struct PartialAccess;
};

}  // namespace paths
