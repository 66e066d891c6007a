// Instance identifiers reach the file system only through these helpers.
#include <fmt/format.h>

#include "instance/instance.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace instance {

std::string not_found_text(std::string_view id) { return fmt::format("Instance {} not found", id); }

// An unsafe identifier gets the same text as an unknown one, so the two read alike to the user.
lib::Result<fs::path> checked_instance_dir(const lib::AppHandle& app, std::string_view id) {
    return paths::checked_instance_dir(app, id, not_found_text(id));
}

lib::Result<fs::path> checked_game_dir(const lib::AppHandle& app, std::string_view id) {
    auto dir = checked_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    return *dir / "minecraft";
}

bool instance_exists(const lib::AppHandle& app, std::string_view id) {
    // The document lock is held until this function returns, covering both lookups.
    auto doc = app.state<profiles::ProfilesState>().lock();
    return doc->profiles.find(std::string(id)) != doc->profiles.end();
}

lib::Result<fs::path> existing_instance_dir(const lib::AppHandle& app, std::string_view id) {
    auto dir = checked_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    // Comes after the path check, so an unsafe identifier is rejected without locking the
    // document. Success proves a stored profile, not that the folder is on disk.
    if (!instance_exists(app, id)) return lib::fail(not_found_text(id));
    return dir;
}

}  // namespace instance
