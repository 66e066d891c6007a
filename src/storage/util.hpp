#pragma once
// Path comparisons shared by the storage files (private to this area).
#include <filesystem>
#include <string>
#include <vector>

namespace storage::detail {

namespace fs = std::filesystem;

// Components without empty or "." parts, so "/a//b/" and "/a/b" compare equal.
inline std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        const std::string& s = c.native();
        if (s.empty() || s == ".") continue;
        out.push_back(s);
    }
    return out;
}

inline bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// True when `p` is `prefix` or lies below it, comparing whole components.
inline bool starts_with_path(const fs::path& p, const fs::path& prefix) {
    auto pc = components(p);
    auto qc = components(prefix);
    if (qc.size() > pc.size()) return false;
    for (std::size_t i = 0; i < qc.size(); ++i)
        if (pc[i] != qc[i]) return false;
    return true;
}

}  // namespace storage::detail
