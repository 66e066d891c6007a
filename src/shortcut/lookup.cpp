// The command's entry: copy the instance's name and icon out of the launcher document, then work
// without the lock.
#include <fmt/format.h>

#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "shortcut/shortcut.hpp"
#include "shortcut/util.hpp"

namespace shortcut {

lib::Result<std::string> cmd_create_desktop_shortcut(const lib::AppHandle& app, const std::string& instance_id,
                                                     const std::optional<std::vector<std::string>>& icon_pngs) {
    ShortcutTarget target{instance_id, {}, {}};
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(instance_id);
        if (it == doc->profiles.end()) return lib::fail(fmt::format("Instance {} not found", instance_id));
        target.name = it->second.name;
        target.icon = it->second.icon;
    }
    auto desktop = desktop_folder(app.roots().home);
    if (!desktop) return lib::fail(desktop.error());
    auto exe = executable_path();
    if (!exe) return lib::fail(exe.error());

    ShortcutPlaces places{*desktop, *exe, {}};
    // Icons live with the launcher's own files, so they survive a move of the data folder. An id
    // that cannot be a folder name gets no icon file.
    if (paths::is_safe_instance_id(instance_id))
        places.icons = paths::app_data_dir(app) / "shortcut-icons" / instance_id;
    return create_desktop_shortcut(target, icon_pngs, places);
}

}  // namespace shortcut
