#include "lib/dispatch.hpp"
#include "paths/files.hpp"
#include "shortcut/shortcut.hpp"

namespace shortcut {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_create_desktop_shortcut", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto pngs = c.opt<std::vector<std::string>>("iconPngs");
        if (!pngs) return lib::fail(pngs.error());
        return lib::encode(cmd_create_desktop_shortcut(c.app(), *id, *pngs));
    });
    reg.sync("cmd_get_system_ram_mb", [](lib::Call&) -> lib::Answer { return lib::Json(system_ram_mb()); });
}

// What a shortcut killed before its rename left on the desktop goes once its owner has ended;
// finding the desktop asks another program, so it is done beside the start.
void setup(const lib::AppHandle& app) {
    app.runtime().spawn_blocking([home = app.roots().home] {
        if (auto desktop = desktop_folder(home)) (void)paths::clear_stale_partials_below(*desktop, false);
    });
}

}  // namespace shortcut
