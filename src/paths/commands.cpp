#include "lib/dispatch.hpp"
#include "paths/paths.hpp"

namespace paths {

// The area's services are called by other areas; it has no commands of its own.
void register_commands(lib::Registry&) {}

// First of all start-up work: settle the data folder, then let the front end load instance files.
void setup(const lib::AppHandle& app) {
    resolve_data_dir(app);
    allow_fs_scope(app);
}

}  // namespace paths
