#include "lib/dispatch.hpp"
#include "paths/paths.hpp"

namespace paths {

// The window shows why the data folder cannot be used: its text, or null.
void register_commands(lib::Registry& reg) {
    reg.sync("cmd_data_dir_problem", [](lib::Call& c) -> lib::Answer {
        auto s = data_dir_available(c.app());
        return s ? lib::Json(nullptr) : lib::Json(s.error());
    });
}

// First of all start-up work: settle the data folder, then let the front end load instance files.
void setup(const lib::AppHandle& app) {
    resolve_data_dir(app);
    allow_fs_scope(app);
}

}  // namespace paths
