/*
 * Ties the world commands to the functions that do the work. A handler reads its string arguments
 * from the call by key, stops at the first one that fails, passes the rest to the world function
 * and encodes what comes back, errors included. Handlers that alter something also register a
 * lib::Changes value; listing and opening register none. setup offers the same archive import to
 * other code as a managed object, so both routes end in import_world_archive.
 */
#include "lib/dispatch.hpp"
#include "local_files/local_files.hpp"
#include "worlds/worlds.hpp"

namespace worlds {

namespace {

// Values come back in the order of the keys, one for each, so a handler can index the result by
// position once it has checked for an error. The first failed read ends the loop and its error is
// the answer. At least one key is needed, as an empty list does not compile here.
template <class... Keys>
lib::Result<std::vector<std::string>> strings(lib::Call& c, Keys... keys) {
    std::vector<std::string> out;
    for (std::string_view k : {std::string_view(keys)...}) {
        auto v = c.arg<std::string>(k);
        if (!v) return lib::fail(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_list_worlds", [](lib::Call& c) -> lib::Answer {
        // The value read by opt goes on unchecked, so what a call without an instance means is
        // left to list_worlds.
        auto id = c.opt<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::Codec<std::vector<WorldInfo>>::write(list_worlds(c.app(), *id));
    });
    reg.sync("cmd_delete_world", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName");
        if (!a) return lib::fail(a.error());
        return lib::encode(delete_world(c.app(), (*a)[0], (*a)[1]));
    }, lib::Changes::instance("instanceId"));
    reg.sync("cmd_open_world_folder", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName");
        if (!a) return lib::fail(a.error());
        return lib::encode(open_world_folder(c.app(), (*a)[0], (*a)[1]));
    });
    // Async because duplicate_world waits for the startup cleanup and then for a copy of the whole
    // folder.
    reg.async("cmd_duplicate_world", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName");
        if (!a) return lib::fail(a.error());
        return lib::encode(duplicate_world(c.app(), (*a)[0], (*a)[1]));
    }, lib::Changes::instance("instanceId"));
    // filePath is a path on disk whose last component becomes the pack's name, while
    // cmd_remove_datapack takes a bare name inside the datapacks folder.
    reg.sync("cmd_install_datapack", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName", "filePath");
        if (!a) return lib::fail(a.error());
        return lib::encode(install_datapack(c.app(), (*a)[0], (*a)[1], (*a)[2]));
    }, lib::Changes::instance("instanceId"));
    reg.sync("cmd_remove_datapack", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName", "filename");
        if (!a) return lib::fail(a.error());
        return lib::encode(remove_datapack(c.app(), (*a)[0], (*a)[1], (*a)[2]));
    }, lib::Changes::instance("instanceId"));
    reg.sync("cmd_list_world_backups", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName");
        if (!a) return lib::fail(a.error());
        return lib::encode(list_world_backups(c.app(), (*a)[0], (*a)[1]));
    });
    reg.async("cmd_backup_world", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName");
        if (!a) return lib::fail(a.error());
        return lib::encode(backup_world(c.app(), (*a)[0], (*a)[1]));
    }, lib::Changes::folder());
    reg.sync("cmd_delete_world_backup", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName", "backupName");
        if (!a) return lib::fail(a.error());
        return lib::encode(delete_world_backup(c.app(), (*a)[0], (*a)[1], (*a)[2]));
    }, lib::Changes::folder());
    reg.async("cmd_restore_world_backup", [](lib::Call& c) -> lib::Answer {
        auto a = strings(c, "instanceId", "worldName", "backupName");
        if (!a) return lib::fail(a.error());
        return lib::encode(restore_world_backup(c.app(), (*a)[0], (*a)[1], (*a)[2]));
    }, lib::Changes::instance("instanceId"));
    reg.async("cmd_import_world", [](lib::Call& c) -> lib::Answer {
        // No world name is asked for: the folder is named after the ZIP file.
        auto a = strings(c, "instanceId", "zipPath");
        if (!a) return lib::fail(a.error());
        return lib::encode(import_world_archive(c.app(), (*a)[0], fs::path((*a)[1])));
    }, lib::Changes::instance("instanceId"));
}

// Dropped world archives go through the same import as cmd_import_world.
void setup(const lib::AppHandle& app) {
    auto importer = std::make_shared<local_files::WorldImporter>();
    // Captures nothing, so it stays valid after setup returns; the app handle comes with each
    // call.
    importer->import = [](const lib::AppHandle& a, const std::string& id, const fs::path& zip) {
        return import_world_archive(a, id, zip);
    };
    app.manage(importer);
}

}  // namespace worlds
