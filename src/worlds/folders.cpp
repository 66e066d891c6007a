// World folders: where worlds live, staging siblings, free names, and the copy, delete and open
// commands.
#include <fmt/format.h>

#include <iterator>

#include "instance/instance.hpp"
#include "records/names.hpp"
#include "activity/activity.hpp"
#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "paths/copy.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "paths/world_hold.hpp"
#include "worlds/worlds.hpp"

namespace worlds {

namespace {
constexpr std::string_view kStopFirst = "Stop the instance first.";
}  // namespace

fs::path instances_root(const lib::AppHandle& app) { return paths::data_dir(app) / "instances"; }

fs::path saves_dir(const lib::AppHandle& app, std::string_view instance_id) {
    return paths::instance_game_dir(app, instance_id) / "saves";
}

lib::Status check_instance_id(std::string_view instance_id) {
    if (!paths::is_safe_instance_id(instance_id)) return lib::fail(instance::not_found_text(instance_id));
    return {};
}

lib::Result<fs::path> world_dir(const lib::AppHandle& app, std::string_view instance_id, std::string_view world) {
    if (auto v = records::validate_file_name(world); !v) return lib::fail(v.error());
    fs::path p = saves_dir(app, instance_id) / fs::path(std::string(world));
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return lib::fail(fmt::format("World '{}' not found", world));
    return p;
}

// Named for its owner, so that a clean-up in another process leaves it while this one works.
paths::PartialName partial_sibling_path(const fs::path& folder, std::string_view name) {
    return paths::partial_path(folder / std::string(name));
}

namespace {

// The longest folder name the file systems take, less the staging prefix the name also has to fit.
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kLongestName = kNameMax - paths::kPartialPrefix.size();

// `name` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cut_to(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

lib::Result<std::string> unique_world_folder(const fs::path& saves, std::string_view wished) {
    std::string base = paths::sanitize_file_name(wished);
    auto taken = [&](const std::string& n) -> lib::Result<bool> {
        std::error_code ec;
        auto type = fs::symlink_status(saves / n, ec).type();
        if (ec && ec != std::errc::no_such_file_or_directory) return lib::fail(paths::os_error_text(ec));
        return type != fs::file_type::not_found;
    };
    std::string first = cut_to(base, kLongestName);
    auto t = taken(first);
    if (!t) return lib::fail(t.error());
    if (!*t) return first;
    for (std::uint64_t i = 2;; ++i) {
        std::string suffix = fmt::format(" ({})", i);
        std::string candidate = cut_to(base, kLongestName - suffix.size()) + suffix;
        auto c = taken(candidate);
        if (!c) return lib::fail(c.error());
        if (!*c) return candidate;
    }
}

lib::Result<fs::path> fill_staging(const paths::PartialName& name, const std::function<lib::Status(const fs::path&)>& fill) {
    fs::path staging;
    lib::Status filled;
    {
        auto held = paths::StagingFolder::make(name);
        if (!held) return lib::fail(held.error());
        staging = held->path();
        filled = fill(staging);
        if (filled) filled = held->check();
    }
    if (!filled) {
        std::error_code ignore;
        fs::remove_all(staging, ignore);
        return lib::fail(filled.error());
    }
    return staging;
}

lib::Status finish_partial_folder(const fs::path& staging, const fs::path& final_folder) {
    std::error_code ec;
    fs::rename(staging, final_folder, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove_all(staging, ignore);
        return lib::fail(paths::os_error_text(ec));
    }
    return {};
}

namespace {

// The gzip-compressed level.dat with its first LevelName string replaced.
lib::Result<std::string> renamed_level_dat(const fs::path& level_dat, std::string_view new_name) {
    auto raw = paths::read_file(level_dat, paths::FileKind::document);
    if (!raw) return lib::fail(raw.error());
    auto data = gunzip(*raw);
    if (!data) return lib::fail(data.error());
    static constexpr char kPattern[] = {8, 0, 9, 'L', 'e', 'v', 'e', 'l', 'N', 'a', 'm', 'e'};
    std::string_view pattern(kPattern, sizeof kPattern);
    auto at = data->find(pattern);
    if (at == std::string::npos) return lib::fail("LevelName not found");
    std::size_t len_at = at + pattern.size();
    // A length field or string cut off by the end of the data is never read past or rewritten.
    if (data->size() - len_at < 2) return lib::fail("LevelName not found");
    std::size_t old_len = (static_cast<unsigned char>((*data)[len_at]) << 8) | static_cast<unsigned char>((*data)[len_at + 1]);
    if (data->size() - len_at - 2 < old_len) return lib::fail("LevelName not found");
    if (new_name.size() > 65535) return lib::fail("Name too long");
    std::string out;
    out.reserve(data->size() + new_name.size());
    out.append(*data, 0, len_at);
    out.push_back(static_cast<char>((new_name.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(new_name.size() & 0xFF));
    out.append(new_name);
    out.append(*data, len_at + 2 + old_len);
    return gzip(out);
}

}  // namespace

// Replaced whole through a partial file: a failed write leaves the old level.dat as it was.
lib::Status rename_level_name(const fs::path& level_dat, std::string_view new_name) {
    auto packed = renamed_level_dat(level_dat, new_name);
    if (!packed) return lib::fail(packed.error());
    return paths::write_atomic(level_dat, *packed);
}

lib::Result<std::string> duplicate_world(const lib::AppHandle& app, const std::string& instance_id,
                                         const std::string& world) {
    if (auto s = check_instance_id(instance_id); !s) return lib::fail(s.error());
    if (activity::is_instance_active(app, instance_id)) return lib::fail(std::string(kStopFirst));
    auto source = world_dir(app, instance_id, world);
    if (!source) return lib::fail(source.error());
    std::string level_name = world;
    if (auto level = read_level_dat(*source / "level.dat"); level && level->level_name) level_name = *level->level_name;
    fs::path saves = saves_dir(app, instance_id);
    auto free_name = unique_world_folder(saves, world + " (copy)");
    if (!free_name) return lib::fail(free_name.error());
    std::string folder = *free_name;
    const paths::PartialName name = partial_sibling_path(saves, folder);
    instance::wait_for_startup_cleanup(app);
    auto copied = app.runtime().run_blocking([src = *source, name] {
        return fill_staging(name, [&](const fs::path& staging) {
            return paths::copy_dir_recursive(src, staging, {"session.lock"});
        });
    });
    if (!copied) return lib::fail(copied.error());
    const fs::path staging = *copied;
    // The copy keeps the source's level name when there is no name to rewrite; a write that
    // fails (a full disk) fails the copy, which could not be trusted either.
    if (auto packed = renamed_level_dat(staging / "level.dat", level_name + " (copy)")) {
        if (auto w = paths::write_atomic(staging / "level.dat", *packed); !w) {
            std::error_code ignore;
            fs::remove_all(staging, ignore);
            return lib::fail(w.error());
        }
    }
    if (auto s = finish_partial_folder(staging, saves / folder); !s) return lib::fail(s.error());
    return folder;
}

lib::Status delete_world(const lib::AppHandle& app, const std::string& instance_id, const std::string& world) {
    if (auto s = check_instance_id(instance_id); !s) return s;
    if (activity::is_instance_active(app, instance_id)) return lib::fail(std::string(kStopFirst));
    auto folder = world_dir(app, instance_id, world);
    if (!folder) return lib::fail(folder.error());
    // A backup holds the world for as long as it reads it, in this process or another.
    auto changing = paths::hold_world_for_change(*folder);
    if (!changing) return lib::fail(changing.error());
    // Out of the list in one rename, then removed: a delete cut short leaves a partial folder
    // that the next start clears, never a half-deleted world.
    auto gone = paths::rename_to_partial(*folder, partial_sibling_path(folder->parent_path(), world));
    if (!gone) return lib::fail(gone.error());
    if (int e = paths::sync_dir(folder->parent_path())) return lib::fail(paths::os_error_text(e));
    std::error_code ec;
    lib::fsfault::remove_tree(*gone, ec);
    if (ec) lib::diag("[worlds]", "deleted world {} left at {}: {}", world, gone->string(), ec.message());
    return {};
}

lib::Status open_world_folder(const lib::AppHandle& app, const std::string& instance_id, const std::string& world) {
    if (auto s = check_instance_id(instance_id); !s) return s;
    auto folder = world_dir(app, instance_id, world);
    if (!folder) return lib::fail(folder.error());
    return paths::reveal_in_explorer(*folder, false);
}

}  // namespace worlds
