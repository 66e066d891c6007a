/*
 * Binds three command names to the presence functions. Each handler reads its arguments by name,
 * returns the first argument error as its answer, and otherwise calls the function and answers
 * JSON null. That null says the arguments were readable, not that Discord shows anything.
 */
#include "discord/discord.hpp"
#include "lib/dispatch.hpp"

namespace discord {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_discord_activity", [](lib::Call& c) -> lib::Answer {
        auto activity = c.arg<std::string>("activity");
        if (!activity) return lib::fail(activity.error());
        cmd_discord_activity(c.app(), *activity);
        return lib::Json(nullptr);
    });
    reg.sync("cmd_discord_set_player", [](lib::Call& c) -> lib::Answer {
        auto username = c.arg<std::string>("username");
        if (!username) return lib::fail(username.error());
        auto uuid = c.arg<std::string>("uuid");
        if (!uuid) return lib::fail(uuid.error());
        auto offline = c.arg<bool>("offline");
        if (!offline) return lib::fail(offline.error());
        // Runs only once all three arguments are read, so a bad `offline` does not leave the
        // player half changed.
        cmd_discord_set_player(c.app(), std::move(*username), std::move(*uuid), *offline);
        return lib::Json(nullptr);
    });
    reg.sync("cmd_discord_resume_playing", [](lib::Call& c) -> lib::Answer {
        cmd_discord_resume_playing(c.app());
        return lib::Json(nullptr);
    });
}

// The composition root creates the DiscordRpc: the Discord thread starts with the program and
// lives as long as it.
void setup(const lib::AppHandle&) {}

}  // namespace discord
