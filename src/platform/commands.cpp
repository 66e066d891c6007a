#include "auth/cancel_token.hpp"
#include "discord/discord.hpp"
#include "launcher/registry.hpp"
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

// The shared objects every command may fetch; registered here so the program and morvex-invoke
// have the same ones.
void setup(const lib::AppHandle& app) {
    create_top_level_folders(app);
    if (!app.try_state<launcher::ProcessRegistry>()) app.manage(std::make_shared<launcher::ProcessRegistry>());
    if (!app.try_state<auth::AuthCancelToken>()) app.manage(std::make_shared<auth::AuthCancelToken>());
    if (!app.try_state<PendingLaunch>())
        app.manage(std::make_shared<PendingLaunch>(find_launch_argument(process_arguments())));
    // Before the launcher document is loaded, whose presence setting goes to the Discord thread.
    if (!app.try_state<discord::DiscordRpc>()) app.manage(std::make_shared<discord::DiscordRpc>());
}

}  // namespace platform
