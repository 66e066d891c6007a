// Data packs of a world: copy a pack from disk into the world's datapacks folder, or remove one.
#include <cerrno>

#include "paths/copy.hpp"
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
    if (fs::is_directory(src, ec)) return copy_dir_all(src, dest);
    if (auto s = paths::refuse_copy_into_itself(src, dest); !s) return s;
    return paths::copy_one_file(src, dest);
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
