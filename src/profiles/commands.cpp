/*
 * Connects the launcher's profile functions to named commands and loads the profiles document at
 * start. Each handler that takes arguments reads them by name, returns the first read error, and
 * otherwise calls the matching function with the call's app and turns the outcome into an Answer.
 * setup reads the document under its file lock and gives the app the ProfilesState built from it,
 * then passes the Discord setting on.
 */
#include <memory>

#include "discord/discord.hpp"
#include "lib/dispatch.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace profiles {

using lib::Answer;
using lib::Call;
using lib::encode;

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_get_settings", [](Call& c) -> Answer { return lib::write(get_settings(c.app())); });
    reg.sync("cmd_set_settings", [](Call& c) -> Answer {
        auto settings = c.arg<LauncherSettings>("settings");
        if (!settings) return lib::fail(settings.error());
        return encode(set_settings(c.app(), *settings));
    });

    reg.sync("cmd_get_all_accounts", [](Call& c) -> Answer {
        // Created as an array so that having no accounts answers [] and not null.
        lib::Json rows = lib::Json::array();
        for (const auto& r : get_all_accounts(c.app())) rows.push_back(lib::write(r));
        return rows;
    });
    reg.sync("cmd_switch_account", [](Call& c) -> Answer {
        auto uuid = c.arg<std::string>("uuid");
        if (!uuid) return lib::fail(uuid.error());
        return encode(switch_account(c.app(), *uuid));
    });
    reg.sync("cmd_remove_account", [](Call& c) -> Answer {
        auto uuid = c.arg<std::string>("uuid");
        if (!uuid) return lib::fail(uuid.error());
        return encode(remove_account(c.app(), *uuid));
    });
    reg.sync("cmd_add_offline_account", [](Call& c) -> Answer {
        auto name = c.arg<std::string>("username");
        if (!name) return lib::fail(name.error());
        return encode(add_offline_account(c.app(), *name));
    });
    reg.sync("cmd_load_saved_auth", [](Call& c) -> Answer { return lib::write(load_saved_auth(c.app())); });
    reg.sync("cmd_clear_auth", [](Call& c) -> Answer { return encode(clear_auth(c.app())); });

    reg.sync("cmd_list_instance_groups", [](Call& c) -> Answer { return lib::write(list_instance_groups(c.app())); });
    reg.sync("cmd_create_instance_group", [](Call& c) -> Answer {
        auto name = c.arg<std::string>("name");
        if (!name) return lib::fail(name.error());
        return encode(create_instance_group(c.app(), *name));
    });
    reg.sync("cmd_rename_instance_group", [](Call& c) -> Answer {
        auto old_name = c.arg<std::string>("oldName");
        if (!old_name) return lib::fail(old_name.error());
        // Both names are read before anything is renamed, so a bad newName leaves the groups
        // untouched.
        auto new_name = c.arg<std::string>("newName");
        if (!new_name) return lib::fail(new_name.error());
        return encode(rename_instance_group(c.app(), *old_name, *new_name));
    });
    reg.sync("cmd_delete_instance_group", [](Call& c) -> Answer {
        auto name = c.arg<std::string>("name");
        if (!name) return lib::fail(name.error());
        return encode(delete_instance_group(c.app(), *name));
    });
    reg.sync("cmd_set_instance_group", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        // `!group` means the argument could not be read; an omitted group is not an error by
        // itself, and `*group` passes on whatever was read.
        auto group = c.opt<std::string>("group");
        if (!group) return lib::fail(group.error());
        return encode(set_instance_group(c.app(), *id, *group));
    });

    reg.sync("cmd_profiles_save_blocked", [](Call&) -> Answer { return lib::Json(save_blocked()); });
}

void setup(const lib::AppHandle& app) {
    // Declared outside the block so the value outlives the file lock, which is released before the
    // message to Discord is sent.
    bool discord_rpc = true;
    {
        // Another process may be saving the same file right now.
        paths::DocumentLock file_lock(profiles_path(app));
        // Saves and skin lists killed halfway by an earlier run.
        paths::clear_stale_partials(paths::app_data_dir(app));
        auto doc = load_profiles(app);
        // Must be read before the next statement moves `doc` away.
        discord_rpc = doc.settings.discordRpc;
        app.manage(std::make_shared<ProfilesState>(std::move(doc), profiles_path(app)));
    }
    // Reaches the presence only when it is already managed; otherwise it reads the flag itself.
    discord::send_discord_message(app, discord::msg::SetEnabled{discord_rpc});
}

}  // namespace profiles
