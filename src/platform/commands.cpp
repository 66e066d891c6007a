#include <cstdio>
#include <system_error>

#include "lib/dispatch.hpp"
#include "paths/paths.hpp"
#include "platform/platform.hpp"

namespace platform {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_take_pending_launch", [](lib::Call& c) -> lib::Answer {
        return lib::encode(lib::Result<std::optional<std::string>>(cmd_take_pending_launch(c.app())));
    });
}

namespace {

// The top-level folders of the data folder, in this order. A folder that cannot be made ends the
// start-up: nothing later could work without it.
void create_top_level_folders(const lib::AppHandle& app) {
    auto base = paths::data_dir(app);
    for (const char* name : {"instances", "assets", "libraries", "versions"}) {
        std::error_code ec;
        std::filesystem::create_directories(base / name, ec);
        if (ec) {
            std::fprintf(stderr, "error while running Morvex: %s (os error %d)\n", ec.message().c_str(), ec.value());
            std::fflush(nullptr);
            std::_Exit(101);
        }
    }
}

}  // namespace

// The data folder's top level and the launch argument this process was started with.
void setup(const lib::AppHandle& app) {
    // None on a disk that is not connected: they would hide what it holds once it is back.
    if (paths::data_dir_available(app)) create_top_level_folders(app);
    if (!app.try_state<PendingLaunch>())
        app.manage(std::make_shared<PendingLaunch>(find_launch_argument(process_arguments())));
}

}  // namespace platform
