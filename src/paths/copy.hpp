#pragma once
// Folder copies (a planned copy with progress and cancellation, and a direct one) and folder size.
// Symbolic links, special files and partial writes are neither followed nor copied, and a copy
// into its own source is refused (the walk of paths/files.hpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "paths/files.hpp"

namespace paths {

struct PlannedCopy {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::uint64_t size = 0;  // from the listing at planning time
};

struct TreeCopyPlan {
    std::vector<std::filesystem::path> directories;  // each planning call's top folder first
    std::vector<PlannedCopy> files;
};

// Called with (bytes copied so far, total bytes of the plan); answers false to stop the run.
using CopyProgress = std::function<bool(std::uint64_t copied, std::uint64_t total)>;

// Adds the tree below `source` to the plan. `leave_out` names are compared only with the entries
// directly inside `source`. Error: the system error text (the plan is unchanged when the source
// itself cannot be read).
lib::Status plan_tree_copy(TreeCopyPlan& plan, const std::filesystem::path& source,
                           const std::filesystem::path& destination,
                           const std::vector<std::string>& leave_out = {});

// Creates the planned folders and copies the planned files. Errors: "cancelled" when the callback
// answered false, otherwise the system error text. What was created stays.
lib::Status run_tree_copy(const TreeCopyPlan& plan, const CopyProgress& progress);

// Copies one regular file (created or truncated, with the source's permission bits).
lib::Status copy_one_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies at once, without plan, progress or cancellation. `leave_out` as for planning.
lib::Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::vector<std::string>& leave_out = {});

}  // namespace paths
