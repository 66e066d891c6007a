// The composition root: every area's commands, the shared objects, and the start-up in its order.
#include "tools/core.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "activity/activity.hpp"
#include "archive/archive.hpp"
#include "auth/auth.hpp"
#include "auth/cancel_token.hpp"
#include "cancel/cancel.hpp"
#include "config_files/config_files.hpp"
#include "deps/deps.hpp"
#include "discord/discord.hpp"
#include "identify/identify.hpp"
#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "java/java.hpp"
#include "launcher/launcher.hpp"
#include "local_files/local_files.hpp"
#include "locale/locale.hpp"
#include "logs/logs.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "platform/platform.hpp"
#include "profiles/profiles.hpp"
#include "share/install/install.hpp"
#include "share/mod/mod.hpp"
#include "share/publish/publish.hpp"
#include "share/rules/rules.hpp"
#include "share/server_pack/server_pack.hpp"
#include "shortcut/shortcut.hpp"
#include "skins/skins.hpp"
#include "snapshot/snapshot.hpp"
#include "storage/storage.hpp"
#include "versions/versions.hpp"
#include "watch/watch.hpp"
#include "worlds/worlds.hpp"

namespace core {

namespace fs = std::filesystem;

namespace {

// A test may have put its own object under management first.
template <class T>
void manage_once(const lib::AppHandle& app) {
    if (!app.try_state<T>()) app.manage(std::make_shared<T>());
}

// What a command registered as changing holds while it runs: the data folder's shared hold (a
// move waits for none of them: it is refused), then the instance's operation lock, shared for a
// command that only reads the instance. An argument that does not read takes no lock, nor does an
// id that names no instance; the command refuses those itself.
lib::Result<std::shared_ptr<void>> take_change_guards(const lib::Call& c, const lib::Changes& changes) {
    struct Held {
        std::optional<paths::MaintenanceGuard> folder;
        std::optional<activity::InstanceOperation> instance;
    };
    auto held = std::make_shared<Held>();
    if (changes.data_folder)
        if (auto s = paths::data_dir_available(c.app()); !s) return lib::fail(s.error());
    if (changes.data_folder) {
        auto g = paths::begin_maintenance(c.app(), paths::Maintenance::shared);
        if (!g) return lib::fail(g.error());
        held->folder.emplace(std::move(*g));
    }
    if (!changes.instance_key.empty()) {
        if (auto id = c.arg<std::string>(changes.instance_key)) {
            const lib::AppHandle& app = c.app();
            auto known = [app, id = *id] {
                if (instance::instance_exists(app, id)) return true;
                std::error_code ec;
                return paths::is_safe_instance_id(id) &&
                       fs::symlink_status(paths::instance_dir(app, id), ec).type() != fs::file_type::not_found;
            };
            auto hold = changes.instance_shared ? activity::InstanceHold::shared : activity::InstanceHold::exclusive;
            auto op = activity::begin_known_instance_operation(app, *id, hold, known);
            if (!op) return lib::fail(op.error());
            if (*op) held->instance.emplace(std::move(**op));
        }
    }
    return std::shared_ptr<void>(std::move(held));
}

}  // namespace

void register_all(lib::Registry& reg) {
    cancel::register_commands(reg);
    paths::register_commands(reg);
    net::register_commands(reg);
    archive::register_commands(reg);
    platform::register_commands(reg);
    storage::register_commands(reg);
    profiles::register_commands(reg);
    instance::register_commands(reg);
    local_files::register_commands(reg);
    config_files::register_commands(reg);
    versions::register_commands(reg);
    java::register_commands(reg);
    launcher::register_commands(reg);
    auth::register_commands(reg);
    skins::register_commands(reg);
    modrinth::register_commands(reg);
    identify::register_commands(reg);
    deps::register_commands(reg);
    worlds::register_commands(reg);
    snapshot::register_commands(reg);
    logs::register_commands(reg);
    share::mod::register_commands(reg);
    share::rules::register_commands(reg);
    share::publish::register_commands(reg);
    share::install::register_commands(reg);
    share::server_pack::register_commands(reg);
    watch::register_commands(reg);
    locale::register_commands(reg);
    discord::register_commands(reg);
    shortcut::register_commands(reg);
    reg.guard_changes(take_change_guards);
}

void setup(const lib::AppHandle& app) {
    // Order matters: the data folder first, the shared objects the start-up creates (Discord
    // sender) before the launcher document, which sends its first message, and the document
    // before anything that reads it.
    paths::setup(app);
    // Before the data folder's entries are created: a move cut short puts them back first.
    storage::recover_interrupted_move(app);
    // A custom data folder whose disk is not connected is neither made again nor replaced.
    paths::settle_missing_data_dir(app, profiles::document_lists_instances(app));
    platform::setup(app);
    manage_once<activity::ProcessRegistry>(app);
    manage_once<auth::AuthCancelToken>(app);
    manage_once<discord::DiscordRpc>(app);
    discord::setup(app);
    instance::setup(app);
    storage::setup(app);
    locale::setup(app);
    watch::setup(app);
    profiles::setup(app);
    storage::finish_recovered_move(app);
    // Needs the document: an interrupted import leaves a record to drop.
    instance::clear_unfinished_work(app);
    launcher::setup(app);
    auth::setup(app);
    cancel::setup(app);
    net::setup(app);
    archive::setup(app);
    local_files::setup(app);
    config_files::setup(app);
    versions::setup(app);
    java::setup(app);
    skins::setup(app);
    modrinth::setup(app);
    identify::setup(app);
    deps::setup(app);
    worlds::setup(app);
    snapshot::setup(app);
    logs::setup(app);
    share::mod::setup(app);
    share::rules::setup(app);
    share::publish::setup(app);
    share::install::setup(app);
    share::server_pack::setup(app);
    shortcut::setup(app);
}

std::string endpoints_text() { return net::endpoints_table_text(); }

}  // namespace core
