// Data packs of a world: copy a pack from disk into the world's datapacks folder, or remove one.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/fsfault.hpp"
#include "paths/copy.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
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
    fs::path staging = paths::partial_path(place);
    auto drop = [&](lib::Status s) {
        std::error_code ignore;
        lib::fsfault::remove_tree(staging, ignore);
        return s;
    };
    if (old)
        if (auto s = copy_dir_all(place, staging); !s) return drop(s);
    if (auto s = copy_dir_all(src, staging); !s) return drop(s);
    if (!old) return drop(paths::sync_then_commit({{staging, place}}));
    // The merged files reach the disk before the swap.
    int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = fd < 0 ? errno : (::syncfs(fd) == 0 ? 0 : errno);
    if (fd >= 0) ::close(fd);
    if (e == 0) e = lib::fsfault::check(lib::fsfault::Op::rename, place);
    if (e) return drop(lib::fail(paths::os_error_text(e)));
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
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        // A link to a pack folder goes as a link; what it points to stays.
        if (fs::is_symlink(target, ec)) {
            fs::remove(target, ec);
        } else {
            fs::remove_all(target, ec);
        }
        if (ec) return lib::fail(paths::os_error_text(ec));
        return {};
    }
    if (fs::symlink_status(target, ec).type() == fs::file_type::not_found)
        return lib::fail(paths::os_error_text(ENOENT));
    fs::remove(target, ec);
    if (ec) return lib::fail(paths::os_error_text(ec));
    return {};
}

}  // namespace worlds
