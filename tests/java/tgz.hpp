#pragma once
// Builds small .tar.gz packages for the download suites.
#include <filesystem>
#include <string>
#include <vector>

namespace tgz {

struct Entry {
    enum Kind { File, Dir, Symlink };
    std::string name;
    std::string data;  // file content, or the link target
    unsigned mode = 0644;
    Kind kind = File;
};

// The archive's bytes.
std::string build(const std::vector<Entry>& entries);

}  // namespace tgz
