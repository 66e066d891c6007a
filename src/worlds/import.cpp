// World import: find the world's level.dat inside a ZIP, unpack that folder's contents into a
// staging folder and move it into the saves folder with one rename.
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "lib/diag.hpp"
#include "instance/instance.hpp"
#include "lib/fsfault.hpp"
#include "paths/copy.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "worlds/worlds.hpp"

namespace worlds {

namespace {

// The components of an entry name with "." and empty parts dropped and ".." resolved, or none
// when the name is absolute, has a drive or NUL, or climbs above the archive's top. Resolving
// ".." before the world root is taken off keeps a name like "World/../x" from leaving the root.
std::optional<std::vector<std::string>> entry_components(std::string_view name) {
    // A NUL would cut the path short when it is handed to the system as a C string.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
    // A drive is refused even with no slash after it: "C:x" fails, while "1:x" and "ab:x" are
    // ordinary names.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    // "World/../x" pushes World, drops it again and yields just x; "a/../../b" finds the list
    // empty at the second ".." and is refused.
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound includes size() itself, where substr still gives a valid empty part, so "a/" ends
    // with an empty piece that is dropped. An empty name yields an empty list, not a refusal.
    while (i <= name.size()) {
        std::size_t j = name.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = name.size();
        std::string_view part = name.substr(i, j - i);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    return parts;
}

// Has to look at the raw name, since entry_components drops the trailing slash that marks a
// folder.
bool is_dir_entry(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

}  // namespace

bool is_safe_entry_name(std::string_view name) { return entry_components(name).has_value(); }

std::string reserved_name_text(std::string_view name) {
    return fmt::format("The name {} is kept for the launcher's own files.", name);
}

// Goes over the entries twice: first to find the world's root, then to unpack what lies below it.
// A failure part way leaves the files already written in dest; fill_staging removes them for the
// import.
lib::Status extract_world_archive(const fs::path& zip_path, const fs::path& dest) {
    auto zip = archive::ZipReader::open(zip_path);
    if (!zip) return lib::fail(zip.error());
    const auto& entries = zip->entries();

    // The world's level.dat: the shallowest candidate, the first of equal depth.
    std::optional<std::vector<std::string>> root;
    // The search checks a path from its first part, the unpacking only from the root down, because
    // a root with a reserved part is never chosen.
    auto reserved = [](const std::vector<std::string>& parts, std::size_t from) {
        for (std::size_t i = from; i < parts.size(); ++i)
            if (paths::has_reserved_name(parts[i])) return true;
        return false;
    };
    for (const auto& e : entries) {
        auto parts = entry_components(e.name);
        if (!parts || parts->empty() || parts->back() != "level.dat" || reserved(*parts, 0)) continue;
        bool mac = false;
        // Archives made on macOS can carry a __MACOSX folder of companion files, which is no
        // world.
        for (const auto& p : *parts) mac = mac || p == "__MACOSX";
        if (mac) continue;
        parts->pop_back();
        // With "a/b/level.dat", "a/level.dat" and "c/level.dat" in that order, root goes from {a,
        // b} to {a} and stays there, as equal depth does not replace it.
        if (!root || parts->size() < root->size()) root = std::move(*parts);
    }
    // An empty list is a valid root, for a level.dat at the top of the archive; only an unset one
    // means no world.
    if (!root) return lib::fail(std::string(kNoWorldInArchive));

    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));

    std::uint64_t written = 0, count = 0;
    for (const auto& e : entries) {
        auto parts = entry_components(e.name);
        if (!parts) continue;
        // The size test comes first because std::equal reads as many parts as root has. With root
        // {a}, the entry "a/" is skipped as the root itself and "b/x" as foreign, while
        // "a/region/r" lands in dest/region/r.
        if (parts->size() <= root->size() || !std::equal(root->begin(), root->end(), parts->begin())) continue;
        if (reserved(*parts, root->size())) {
            lib::diag("[worlds]", "archive entry {} left out: its name is kept for the launcher's own files", e.name);
            continue;
        }
        // Counts folders as well as files, but not entries skipped above. Exactly kMaxWorldEntries
        // entries pass and the next one fails the import.
        if (++count > kMaxWorldEntries) return lib::fail("The archive holds too many files.");
        // Tested after the root filter, so a link elsewhere in the archive does not fail the
        // import.
        if (auto s = archive::refuse_link_entry(e); !s) return s;
        fs::path target = dest;
        for (std::size_t i = root->size(); i < parts->size(); ++i) target /= (*parts)[i];
        if (is_dir_entry(e.name)) {
            fs::create_directories(target, ec);
            if (ec) return lib::fail(paths::os_error_text(ec));
            continue;
        }
        if (int e = lib::fsfault::check(lib::fsfault::Op::open, target)) return lib::fail(paths::os_error_text(e));
        // An archive may list a file without an entry for its folder.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return lib::fail(paths::os_error_text(ec));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return lib::fail(paths::os_error_text(errno));
        std::string write_error;
        // The limit passed is what earlier files have left of the total, so it covers the whole
        // world and not each file.
        auto s = zip->read_to(
            e,
            [&](std::string_view chunk) {
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                if (!out) {
                    write_error = paths::os_error_text(errno);
                    return false;
                }
                return true;
            },
            kMaxWorldBytes - written);
        // Checked before s, so the user sees the disk's own error and not what read_to reports for
        // a read the callback stopped.
        if (!write_error.empty()) return lib::fail(write_error);
        if (!s) return s;
        // Closing flushes the stream's buffer, so a full disk may show only here. It also has to
        // come before file_size, which would miss bytes still buffered.
        out.close();
        if (!out) return lib::fail(paths::os_error_text(errno));
        std::error_code e2;
        auto size = fs::file_size(target, e2);
        written += e2 ? 0 : size;
    }
    return {};
}

// Returns the name of the folder made, which can differ from the archive's. The world appears in
// the saves folder only with the final rename, after the unpacking has succeeded.
lib::Result<std::string> import_world_archive(const lib::AppHandle& app, const std::string& instance_id,
                                              const fs::path& zip) {
    if (auto s = check_instance_id(instance_id); !s) return lib::fail(s.error());
    // No folders for an instance that does not exist.
    if (!instance::instance_exists(app, instance_id)) return lib::fail(instance::not_found_text(instance_id));
    fs::path saves = saves_dir(app, instance_id);
    std::error_code ec;
    fs::create_directories(saves, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    // "Castle.zip" asks for "Castle", and gets "Castle (2)" if that is taken. "World" serves for a
    // path with no usable file name.
    std::string wished = "World";
    fs::path file = zip.filename();
    if (!file.empty() && file != "." && file != "..") wished = paths::path_text(file.stem());
    if (paths::has_reserved_name(wished)) return lib::fail(reserved_name_text(wished));
    auto free_name = unique_world_folder(saves, wished);
    if (!free_name) return lib::fail(free_name.error());
    std::string folder = *free_name;
    // The staging folder sits in saves itself, which lets the last step be a rename and not a
    // copy.
    const paths::PartialName name = partial_sibling_path(saves, folder);
    // Partial folders are what the start clears, so this one is made only after that has finished.
    instance::wait_for_startup_cleanup(app);
    auto s = app.runtime().run_blocking([=] {
        return fill_staging(name, [&](const fs::path& staging) { return extract_world_archive(zip, staging); });
    });
    if (!s) return lib::fail(s.error());
    // Needs no clean-up here: finish_partial_folder removes the staging folder when the rename
    // fails.
    if (auto f = finish_partial_folder(*s, saves / folder); !f) return lib::fail(f.error());
    return folder;
}

// Adds to a destination that already has content, which install_pack_folder relies on: it copies
// the old pack in, then the new one over it. A failure leaves what was copied so far for the
// caller to remove.
lib::Status copy_dir_all(const fs::path& source, const fs::path& destination) {
    if (auto s = paths::refuse_copy_into_itself(source, destination); !s) return s;
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    return paths::walk_tree(source, {.follow_inner_links = true}, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        fs::path to = destination / e.relative;
        // Looks at the entry's own name only, and leaving it out is not an error: the copy still
        // succeeds, with a line in the log.
        if (paths::has_reserved_name(e.path.filename().string())) {
            lib::diag("[worlds]", "{} left out: its name is kept for the launcher's own files", e.path.string());
            return false;
        }
        if (e.folder) {
            std::error_code mk;
            fs::create_directories(to, mk);
            if (mk) return lib::fail(paths::os_error_text(mk));
            return true;
        }
        if (auto s = paths::copy_one_file(e.path, to); !s) return lib::fail(s.error());
        return true;
    });
}

}  // namespace worlds
