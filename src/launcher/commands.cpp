/*
 * Binds four command names to the launcher's functions, each working on the app taken from the
 * call. Launch and stop first read a named argument and answer with its error if that fails,
 * before anything is launched or stopped.
 */
#include "launcher/launcher.hpp"
#include "lib/dispatch.hpp"

namespace launcher {

void register_commands(lib::Registry& reg) {
    // The one command registered with async; the other three use sync.
    reg.async("cmd_launch_instance", [](lib::Call& c) -> lib::Answer {
        auto opts = c.arg<records::LaunchOptions>("opts");
        if (!opts) return lib::fail(opts.error());
        return lib::encode(launch_instance(c.app(), *opts));
    }, lib::Changes::folder());
    reg.sync("cmd_stop_instance", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::encode(stop_instance(c.app(), *id));
    });
    reg.sync("cmd_get_running_instances", [](lib::Call& c) -> lib::Answer {
        return lib::write(get_running_instances(c.app()));
    });
    reg.sync("cmd_restore_running_state", [](lib::Call& c) -> lib::Answer {
        restore_running_state(c.app());
        // Restoring yields no value, so the answer is JSON null.
        return lib::Json(nullptr);
    });
}

// The registry itself is created with the other shared objects at start-up.
void setup(const lib::AppHandle& app) { supervisor(app); }

}  // namespace launcher
