#pragma once
// The path inside a PartialName, for this area's own doors and writers only: nothing outside
// src/paths includes this header (scripts/check-staging.py refuses it).
#include "paths/partial.hpp"

namespace paths {

struct PartialAccess {
    static const fs::path& path(const PartialName& n) { return n.path_; }
};

// A fresh partial name beside `target`, as a path: for the writers of this area, which create
// files there and nothing else.
inline fs::path partial_file_path(const fs::path& target) { return PartialAccess::path(partial_path(target)); }

}  // namespace paths
