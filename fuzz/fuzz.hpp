#pragma once
// Small helpers shared by the fuzz targets: a scratch folder per process and cutting one input
// into several parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fuzz {

namespace fs = std::filesystem;

// One folder per process, removed at exit: in /dev/shm when there is one, since the file targets
// write every input and a disk's inode work would cost more than the reading under test.
inline const fs::path& scratch() {
    static const fs::path dir = [] {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                            : fs::temp_directory_path();
        std::string tmpl = (base / "morvex-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return fs::path(tmpl);
    }();
    return dir;
}

// An empty folder of that name inside the scratch folder.
inline fs::path fresh_dir(std::string_view name) {
    fs::path d = scratch() / name;
    std::error_code ec;
    // Entries may have come out without write or search permission.
    for (auto it = fs::recursive_directory_iterator(d, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(d, ec);
    fs::create_directories(d, ec);
    return d;
}

inline void write_file(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Parts of the input between separator bytes sequences ("\n---\n" by default), so a seed can hold
// several documents; at most `max` parts, the last keeps the rest.
inline std::vector<std::string_view> split(std::string_view in, std::size_t max, std::string_view sep = "\n---\n") {
    std::vector<std::string_view> out;
    while (out.size() + 1 < max) {
        auto at = in.find(sep);
        if (at == std::string_view::npos) break;
        out.push_back(in.substr(0, at));
        in.remove_prefix(at + sep.size());
    }
    out.push_back(in);
    return out;
}

inline std::string_view view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

namespace fuzz {

// After an extraction into `box/out`: nothing but `out` and `keep` was made in `box`, and every
// link below `out` resolves inside it. A breach stops the run.
inline void check_confined(const fs::path& box, std::string_view keep) {
    std::error_code ec;
    for (fs::directory_iterator it(box, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name != "out" && name != keep) __builtin_trap();
    }
    fs::path out = fs::canonical(box / "out", ec);
    if (ec) return;
    for (auto it = fs::recursive_directory_iterator(out, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        std::error_code e2;
        fs::path to = fs::weakly_canonical(it->path(), e2);
        if (e2) continue;  // a loop of links resolves nowhere
        auto rel = to.lexically_relative(out);
        if (rel.empty() || *rel.begin() == "..") __builtin_trap();
    }
}

}  // namespace fuzz
