/*
 * Connects command names to the catalogue, install and update functions of this namespace. A
 * handler reads its arguments from the call by key, returns the first argument error it meets, and
 * otherwise passes the values on and encodes the result. Commands that change an instance or the
 * game folders also register a lib::Changes value saying what they touch, while the catalogue
 * lookups register none. The handlers capture nothing and take the app from the call, so they
 * share no state of their own.
 */
#include "lib/dispatch.hpp"
#include "modrinth/modrinth.hpp"

namespace modrinth {

namespace {
// Declares var in the handler and leaves the handler on error. It expands to two statements and
// expects the call to be named c, so it belongs directly in a handler's body, not under an if
// without braces. The value is *var.
#define MX_ARG(var, T, key)                          \
    auto var = c.arg<T>(key);                        \
    if (!var) return lib::fail(var.error());
// Like MX_ARG, but *var is itself an optional that is handed on as it is. The test on var catches
// a failed read, not an empty value.
#define MX_OPT(var, T, key)                          \
    auto var = c.opt<T>(key);                        \
    if (!var) return lib::fail(var.error());
using Strings = std::vector<std::string>;
}  // namespace

// The names and argument keys are what callers send, so renaming one here breaks them. Keys are
// not uniform between commands: a list of projects is "ids" in one and "projectIds" in another.
void register_commands(lib::Registry& reg) {
    reg.async("cmd_get_modrinth_project", [](lib::Call& c) -> lib::Answer {
        MX_ARG(id, std::string, "id");
        return lib::encode(get_project(*id));
    });
    reg.async("cmd_search_modrinth", [](lib::Call& c) -> lib::Answer {
        MX_ARG(query, std::string, "query");
        MX_OPT(project_type, std::string, "projectType");
        MX_OPT(game_version, std::string, "gameVersion");
        MX_OPT(loader, std::string, "loader");
        MX_OPT(offset, std::uint32_t, "offset");
        MX_OPT(limit, std::uint32_t, "limit");
        MX_OPT(categories, Strings, "categories");
        MX_OPT(sort, std::string, "sort");
        // The key is "requires", and a value here moves the whole search to the v3 address in
        // search_url.
        MX_OPT(requires_project, std::string, "requires");
        // Filled by position, so the order must follow the fields of SearchArgs. Several
        // neighbours share a type, and swapping two of them, such as offset and limit, would still
        // compile.
        SearchArgs a{*query, *project_type, *game_version, *loader, *offset, *limit, *categories, *sort, *requires_project};
        return lib::encode(search(a));
    });
    reg.async("cmd_get_modrinth_projects", [](lib::Call& c) -> lib::Answer {
        MX_ARG(ids, Strings, "ids");
        return lib::encode(get_projects(*ids));
    });
    reg.async("cmd_get_modrinth_versions", [](lib::Call& c) -> lib::Answer {
        MX_ARG(project, std::string, "projectId");
        MX_OPT(game_version, std::string, "gameVersion");
        MX_OPT(loader, std::string, "loader");
        return lib::encode(get_versions(*project, *game_version, *loader));
    });
    reg.async("cmd_get_version_notes", [](lib::Call& c) -> lib::Answer {
        MX_ARG(ids, Strings, "ids");
        return lib::encode(get_version_notes(*ids));
    });
    reg.async("cmd_get_modrinth_team", [](lib::Call& c) -> lib::Answer {
        MX_ARG(project, std::string, "projectId");
        MX_OPT(org, std::string, "organization");
        // get_team returns a plain value, not a Result, so it is written directly. What could not
        // be loaded travels inside the team itself.
        return lib::write(get_team(*project, *org));
    });
    reg.async("cmd_get_modrinth_categories", [](lib::Call&) -> lib::Answer { return lib::encode(get_categories()); });
    // The answer lists the required dependencies for which no matching version was found, by title
    // where one is known and by project id otherwise. The key given to Changes::instance must be
    // the one the instance id is read from.
    reg.async("cmd_install_mod", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        MX_ARG(project, std::string, "projectId");
        MX_ARG(version, std::string, "versionId");
        return lib::encode(install_mod(c.app(), *inst, *project, *version));
    }, lib::Changes::instance("instanceId"));
    reg.async("cmd_install_content", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        MX_ARG(version, std::string, "versionId");
        MX_ARG(folder, std::string, "folder");
        return lib::encode(install_content(c.app(), *inst, *version, *folder));
    }, lib::Changes::instance("instanceId"));
    // World comes before version in the call, and both are strings, so the compiler would not
    // notice a swap.
    reg.async("cmd_install_datapack_from_modrinth", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        MX_ARG(world, std::string, "worldName");
        MX_ARG(version, std::string, "versionId");
        return lib::encode(install_datapack(c.app(), *inst, *world, *version));
    }, lib::Changes::instance("instanceId"));
    // Downloads no file: it looks up the project and writes a record for a file name in the given
    // content folder, so that the file counts as catalogue content.
    reg.async("cmd_adopt_content_file", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        MX_ARG(folder, std::string, "folder");
        MX_ARG(file, std::string, "filename");
        MX_ARG(project, std::string, "projectId");
        MX_ARG(version, std::string, "versionId");
        return lib::encode(adopt_content_file(c.app(), *inst, *folder, *file, *project, *version));
    }, lib::Changes::folder());
    reg.async("cmd_import_mrpack_file", [](lib::Call& c) -> lib::Answer {
        MX_ARG(path, std::string, "path");
        MX_OPT(name, std::string, "name");
        MX_OPT(task, std::string, "taskId");
        return lib::encode(import_mrpack_file(c.app(), *path, *name, *task));
    }, lib::Changes::folder());
    // The optional instance name arrives as "instanceName" here but as "name" when a pack file is
    // imported.
    reg.async("cmd_install_modpack", [](lib::Call& c) -> lib::Answer {
        MX_ARG(project, std::string, "projectId");
        MX_ARG(version, std::string, "versionId");
        MX_OPT(name, std::string, "instanceName");
        MX_OPT(task, std::string, "taskId");
        return lib::encode(install_modpack(c.app(), *project, *version, *name, *task));
    }, lib::Changes::folder());
    reg.async("cmd_check_modpack_update", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        return lib::encode(check_modpack_update(c.app(), *inst));
    });
    reg.async("cmd_update_modpack", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        MX_ARG(version, std::string, "versionId");
        return lib::encode(update_modpack(c.app(), *inst, *version));
    }, lib::Changes::instance("instanceId"));
    reg.async("cmd_get_project_sides", [](lib::Call& c) -> lib::Answer {
        MX_ARG(ids, Strings, "projectIds");
        return lib::encode(get_project_sides(*ids));
    });
    reg.async("cmd_backfill_mod_sides", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        return lib::encode(backfill_mod_sides(c.app(), *inst));
    }, lib::Changes::folder());
    reg.async("cmd_check_updates", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        return lib::encode(check_updates(c.app(), *inst));
    });
    // The old file name finds what is replaced and the new one names what comes in, so the two
    // must not be mixed up. The target version arrives as "latestVersionId".
    reg.async("cmd_update_content", [](lib::Call& c) -> lib::Answer {
        MX_ARG(inst, std::string, "instanceId");
        MX_ARG(folder, std::string, "folder");
        MX_ARG(old_name, std::string, "oldFilename");
        MX_ARG(project, std::string, "projectId");
        MX_ARG(version, std::string, "latestVersionId");
        MX_ARG(url, std::string, "downloadUrl");
        MX_ARG(new_name, std::string, "newFilename");
        MX_ARG(name, std::string, "name");
        MX_OPT(icon, std::string, "iconUrl");
        MX_OPT(description, std::string, "description");
        // Also filled by position: eight strings in a row, then two optionals. A new field in
        // UpdateContentRequest must be matched in this order.
        UpdateContentRequest r{*inst, *folder, *old_name, *project, *version, *url, *new_name, *name, *icon, *description};
        return lib::encode(update_content(c.app(), r));
    }, lib::Changes::instance("instanceId"));
}

// Nothing to prepare at start-up: the body is empty and the commands need just their registration.
void setup(const lib::AppHandle&) {}

}  // namespace modrinth
