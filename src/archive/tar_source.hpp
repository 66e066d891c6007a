#pragma once
// Private to the archive area: tar reading on libarchive, kept in its own namespace because
// libarchive's global `struct archive` would clash with the area's namespace.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarsrc {

struct Entry {
    enum Type { File, Dir, Symlink, Hardlink, Other };
    std::string name;
    Type type = Other;
    std::uint32_t perm = 0;
    std::string link;  // symlink target or hard-link target name
};

class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens a gzip-compressed tar file; false with error() set on failure.
    bool open(const char* path);
    // 1: an entry, 0: the end, -1: a failure (error()).
    int next(Entry& e);
    // Streams the current entry's data; the sink answers false to stop. False on failure or stop.
    bool read(const std::function<bool(std::string_view)>& sink);
    const std::string& error() const { return error_; }

private:
    void* a_;
    std::string error_;
};

}  // namespace tarsrc
