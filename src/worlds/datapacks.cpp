// Data packs of a world: copy a pack from disk into the world's datapacks folder, or remove one.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "paths/copy.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "paths/world_hold.hpp"
#include "records/names.hpp"
#include "worlds/worlds.hpp"

namespace worlds {

namespace {

fs::path datapacks_dir(const lib::AppHandle& app, std::string_view instance_id, std::string_view world) {
    return saves_dir(app, instance_id) / fs::path(std::string(world)) / "datapacks";
}

// The last component of a path the way a user means it: "a/pack/" and "a/pack/." name "pack";
// a path ending in "..", a root or nothing names nothing.
std::optional<fs::path> last_component(std::string text) {
    for (;;) {
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        } else if (text.size() > 2 && text.ends_with("/.")) {
            text.resize(text.size() - 2);
        } else {
            break;
        }
    }
    fs::path name = fs::path(text).filename();
    if (name.empty() || name == ".." || name == "." || name == "/") return std::nullopt;
    return name;
}

// Syncs what the staging holds, every file and folder of it, and nothing else: a sync of the whole
// file system would wait for whatever else is being written to the disk.
int sync_own_tree(const fs::path& top) {
    std::error_code ec;
    // Every file's write-out started first, so the syncs one by one mostly find it done.
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec) && !it->is_symlink(sec)) paths::start_write_out(it->path());
    }
    ec.clear();
    if (int e = paths::sync_noted_below(top)) return e;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_symlink(sec) || !it->is_directory(sec)) continue;
        if (int e = paths::sync_dir(it->path())) return e;
    }
    if (ec) return ec.value();
    return paths::sync_dir(top);
}

// A folder pack under a name the world already has is merged with it (the old folder's files,
// overlaid by the new ones). The merge is made beside it under a partial name and swapped in
// with one rename, so a kill or a full disk leaves the old pack whole, never half of each.
lib::Status install_pack_folder(const fs::path& src, const fs::path& dest) {
    if (auto s = paths::refuse_copy_into_itself(src, dest); !s) return s;
    std::error_code ec;
    // A link to a pack folder stays a link: the folder it leads to is the one replaced.
    fs::path place = dest;
    if (fs::is_symlink(fs::symlink_status(dest, ec))) {
        place = fs::canonical(dest, ec);
        if (ec) return lib::fail(paths::os_error_text(ec));
    }
    auto st = fs::symlink_status(place, ec);
    const bool old = !ec && st.type() != fs::file_type::not_found;
    if (old && st.type() != fs::file_type::directory) return lib::fail(paths::os_error_text(EEXIST));
    // Owner-named and locked while it is filled, so another process's start leaves it alone.
    auto made = paths::StagingFolder::make(paths::partial_path(place));
    if (!made) return lib::fail(made.error());
    const fs::path staging = made->path();
    std::optional<paths::StagingFolder> held(std::move(*made));
    auto drop = [&](lib::Status s) {
        held.reset();
        std::error_code ignore;
        lib::fsfault::remove_tree(staging, ignore);
        return s;
    };
    if (old)
        if (auto s = copy_dir_all(place, staging); !s) return drop(s);
    if (auto s = copy_dir_all(src, staging); !s) return drop(s);
    if (auto s = held->check(); !s) return drop(s);
    // Let go before the rename, so the lock file never shows in the pack.
    held.reset();
    // The merged files reach the disk before the swap.
    int e = sync_own_tree(staging);
    if (e == 0) e = lib::fsfault::check(lib::fsfault::Op::rename, place);
    if (e) return drop(lib::fail(paths::os_error_text(e)));
    if (!old) {
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) != 0)
            return drop(lib::fail(paths::os_error_text(errno)));
        if (int se = paths::sync_dir(place.parent_path())) return lib::fail(paths::os_error_text(se));
        return {};
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE) != 0)
        return drop(lib::fail(paths::os_error_text(errno)));
    // The old folder now has the partial name, which the start clears if this is cut short.
    if (int e = paths::sync_dir(place.parent_path())) return drop(lib::fail(paths::os_error_text(e)));
    return drop({});
}

}  // namespace

lib::Status install_datapack(const lib::AppHandle& app, const std::string& instance_id, const std::string& world,
                             const std::string& file_path) {
    if (auto v = records::validate_file_name(world); !v) return v;
    if (auto s = check_instance_id(instance_id); !s) return s;
    fs::path dir = datapacks_dir(app, instance_id, world);
    auto changing = paths::hold_world_for_change(dir.parent_path());
    if (!changing) return lib::fail(changing.error());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    auto name = last_component(file_path);
    if (!name) return lib::fail("invalid file path");
    if (paths::has_reserved_name(paths::path_text(*name))) return lib::fail(reserved_name_text(paths::path_text(*name)));
    fs::path dest = dir / fs::path(paths::path_text(*name));
    fs::path src(file_path);
    if (fs::is_directory(src, ec)) return install_pack_folder(src, dest);
    if (auto s = paths::refuse_copy_into_itself(src, dest); !s) return s;
    // A pack of the same name is replaced whole: the copy goes under a partial name first.
    struct stat st {};
    mode_t mode = ::stat(src.c_str(), &st) == 0 ? (st.st_mode & 0777) : paths::kSharedFileMode;
    return paths::deliver_copy(src, dest, mode);
}

lib::Status remove_datapack(const lib::AppHandle& app, const std::string& instance_id, const std::string& world,
                            const std::string& filename) {
    if (auto v = records::validate_file_name(world); !v) return v;
    if (auto v = records::validate_file_name(filename); !v) return v;
    if (auto s = check_instance_id(instance_id); !s) return s;
    fs::path target = datapacks_dir(app, instance_id, world) / filename;
    auto changing = paths::hold_world_for_change(target.parent_path().parent_path());
    if (!changing) return lib::fail(changing.error());
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        // A link to a pack folder goes as a link; what it points to stays.
        if (fs::is_symlink(target, ec)) {
            fs::remove(target, ec);
            if (ec) return lib::fail(paths::os_error_text(ec));
            return {};
        }
        // Out of the list in one rename, then removed: a kill part way leaves a folder under the
        // launcher's own name (cleared at the next start), never half a pack that still lists.
        auto aside = paths::rename_to_partial(target, paths::partial_path(target));
        if (!aside) return lib::fail(aside.error());
        if (int se = paths::sync_dir(target.parent_path()))
            lib::diag("[worlds]", "could not sync {}: {}", target.parent_path().string(), paths::os_error_text(se));
        lib::fsfault::remove_tree(*aside, ec);
        if (ec) lib::diag("[worlds]", "{} is left for the next start: {}", aside->string(), paths::os_error_text(ec));
        return {};
    }
    if (fs::symlink_status(target, ec).type() == fs::file_type::not_found)
        return lib::fail(paths::os_error_text(ENOENT));
    fs::remove(target, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    return {};
}

}  // namespace worlds
