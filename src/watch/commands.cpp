#include "lib/dispatch.hpp"
#include "watch/watch.hpp"

namespace watch {

void register_commands(lib::Registry&) {}

// The locale area starts its own watcher right after installing the built-in files; this one
// watches the instances of the data folder settled at start.
void setup(const lib::AppHandle& app) { start_content_watcher(app); }

}  // namespace watch
