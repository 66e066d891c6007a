/*
 * Encodes NBT by appending bytes to a string, then puts such bytes on disk as gzipped level files,
 * next to plain files and ZIP archives. The usual path is to chain entries on the byte builder,
 * wrap them as a whole document and write that into a world folder. Two listing helpers return
 * sorted names, so expected results can be compared without regard to disk or archive order. The
 * environment type sets up an application whose managed state holds the default launcher profiles
 * and a process registry.
 */
#pragma once
// Builders for the worlds suites: NBT bytes, gzip files, small ZIP archives and an application
// with a launcher document and a registry of running games.
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "worlds/worlds.hpp"

namespace wk {

namespace fs = std::filesystem;

// Big-endian NBT pieces.
struct Nbt {
    std::string b;
    Nbt& u8(int v) { b.push_back(static_cast<char>(v & 0xFF)); return *this; }
    Nbt& u16(int v) { return u8(v >> 8).u8(v); }
    // The unsigned cast makes the right shift fill with zeros, and the high byte goes first: 258
    // is written as 00 00 01 02.
    Nbt& i32(std::int32_t v) { for (int s = 24; s >= 0; s -= 8) u8(static_cast<int>((static_cast<std::uint32_t>(v) >> s) & 0xFF)); return *this; }
    Nbt& i64(std::int64_t v) { for (int s = 56; s >= 0; s -= 8) u8(static_cast<int>((static_cast<std::uint64_t>(v) >> s) & 0xFF)); return *this; }
    // The length prefix counts bytes, not characters, and has 16 bits, so s must stay below 65536
    // bytes.
    Nbt& str(std::string_view s) { u16(static_cast<int>(s.size())); b.append(s); return *this; }
    Nbt& named(int tag, std::string_view name) { return u8(tag).str(name); }
    Nbt& end() { return u8(0); }
    Nbt& raw(std::string_view s) { b.append(s); return *this; }
    // Named entries of the common kinds.
    Nbt& long_(std::string_view n, std::int64_t v) { return named(4, n).i64(v); }
    Nbt& int_(std::string_view n, std::int32_t v) { return named(3, n).i32(v); }
    Nbt& byte_(std::string_view n, int v) { return named(1, n).u8(v); }
    Nbt& string_(std::string_view n, std::string_view v) { return named(8, n).str(v); }
    // Writes only the tag and name; the caller adds the entries and closes the compound with
    // end().
    Nbt& compound(std::string_view n) { return named(10, n); }
};

// A whole document: root compound "" holding a Data compound with `data` entries.
inline std::string level_doc(const std::string& data_entries) {
    Nbt n;
    n.compound("").compound("Data").raw(data_entries).end().end();
    return n.b;
}

inline void write_level_dat(const fs::path& world, const std::string& nbt) {
    fs::create_directories(world);
    kit::write_file(world / "level.dat", *worlds::gzip(nbt));
}

inline void touch(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

inline void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(path.parent_path());
    auto z = archive::ZipWriter::create(path);
    if (!z) throw std::runtime_error(z.error());
    for (const auto& [name, data] : entries) {
        // A name ending in a slash becomes a folder entry, and its data is ignored.
        auto s = name.ends_with("/") ? z->add_dir(name) : z->add_bytes(name, data);
        if (!s) throw std::runtime_error(s.error());
    }
    if (auto s = z->finish(); !s) throw std::runtime_error(s.error());
}

inline std::vector<std::string> zip_names(const fs::path& path) {
    auto z = archive::ZipReader::open(path);
    std::vector<std::string> out;
    // An archive that can't be opened gives an empty list, just like one without entries.
    if (z)
        for (const auto& e : z->entries()) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

// Relative paths of the files below a folder, sorted.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing root sets ec and yields an empty list instead of throwing.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Env {
    kit::TestApp t;
    // Shared with the application, so a test can change the registry through this pointer and the
    // application sees it.
    std::shared_ptr<activity::ProcessRegistry> running = std::make_shared<activity::ProcessRegistry>();
    const lib::AppHandle& app = t.app;

    Env() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        app.manage(running);
    }
    // Stores a profile under a fixed id (no folder is made).
    void add(const std::string& id, const std::string& name) {
        auto doc = app.state<profiles::ProfilesState>().lock();
        profiles::Profile p;
        p.name = name;
        p.created = "2024-01-01T00:00:00Z";
        p.lastVersionId = "1.20.1";
        // Adding an id again replaces its earlier profile.
        doc->profiles[id] = p;
    }
    fs::path saves(const std::string& id) const { return paths::instance_game_dir(app, id) / "saves"; }
    fs::path inst(const std::string& id) const { return paths::instance_dir(app, id); }
};

}  // namespace wk
