// Installing catalogue content: a mod with its required dependencies, one chosen version into a
// content folder, and a data pack into a world.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "instance/instance.hpp"
#include "lib/diag.hpp"
#include "lib/text.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"
#include "net/pool.hpp"
#include "paths/world_hold.hpp"
#include "paths/paths.hpp"

namespace modrinth {

namespace {

std::string os_text(const std::error_code& ec) { return ec.message(); }

lib::Status make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return lib::fail(os_text(ec));
    return {};
}

const std::string* jstr(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string> jopt(const Json& o, std::string_view key) {
    auto* s = jstr(o, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The game folder of a stored instance. Asked again right before anything is written, so that an
// instance deleted meanwhile does not get its folder back.
lib::Result<fs::path> stored_game_dir(const lib::AppHandle& app, std::string_view instance_id) {
    auto dir = instance::existing_instance_dir(app, instance_id);
    if (!dir) return lib::fail(dir.error());
    return *dir / "minecraft";
}

struct Walk {
    const lib::AppHandle& app;
    fs::path mods;
    std::string game_version;
    std::string loader;
    std::set<std::string> installed;
    std::vector<std::string> unresolved;
    // Project answers asked for ahead, a level's at once; a project missing here is asked alone,
    // and so is every one after a batch request failed.
    std::map<std::string, Json> projects;
    bool batches = true;
    records::ModLoader loader_kind = records::ModLoader::Vanilla;
    // The mod ids the enabled files of the folder provide, read when a dependency first asks.
    std::optional<std::set<std::string>> present_ids;
};

// The project answers of one level in one request: its own project (unless known) and the
// required dependencies it may visit. A failed or unusable answer leaves each to its own request.
void ask_level_projects(Walk& w, const std::string& project_id, const ModrinthVersion& version) {
    std::vector<std::string> ids;
    auto want = [&](const std::string& id) {
        if (!w.projects.contains(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    want(project_id);
    for (const auto& dep : version.dependencies)
        if (dep.dependencyType == "required" && dep.projectId && !w.installed.contains(*dep.projectId)) want(*dep.projectId);
    if (ids.empty() || !w.batches) return;
    Json list = Json::array();
    for (const auto& id : ids) list.push_back(id);
    std::vector<std::pair<std::string, std::string>> q{{"ids", lib::compact(list)}};
    auto body = net::get_json_checked(net::with_query(api_v2("/projects"), q));
    if (!body || !body->is_array()) {
        w.batches = false;
        return;
    }
    for (const auto& p : *body)
        if (auto* id = jstr(p, "id"); id && std::find(ids.begin(), ids.end(), *id) != ids.end()) w.projects.emplace(*id, p);
    // The catalogue leaves out what it does not know; such a project has no details.
    for (const auto& id : ids) w.projects.try_emplace(id, Json::object());
}

// A project's details only name and describe the file: a refused or failed lookup leaves the
// defaults (an empty object), never the error object read as details.
Json level_project(Walk& w, const std::string& project_id) {
    if (auto it = w.projects.find(project_id); it != w.projects.end()) return it->second;
    auto body = net::get_json_checked(api_v2("/project/" + path_segment(project_id)));
    return body && body->is_object() ? std::move(*body) : Json::object();
}

// Mod ids as the loaders write them and catalogue slugs differ in case and in "-" against "_".
std::string fold_mod_id(std::string_view id) {
    std::string out = lib::ascii_lower(id);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

const std::set<std::string>& present_mod_ids(Walk& w) {
    if (w.present_ids) return *w.present_ids;
    std::set<std::string> ids;
    for (const auto& f : instance::scan_content_folder(w.mods)) {
        if (!f.enabled) continue;  // the game loads no disabled file
        for (const auto& id : instance::scan_jar_dependencies(w.mods / f.name, w.loader_kind)->provides)
            ids.insert(fold_mod_id(id));
    }
    w.present_ids = std::move(ids);
    return *w.present_ids;
}

// A required dependency is met by a file already there (the user's own jar, with no sidecar)
// when that file provides the mod id the project goes by: a second copy would stop the game. So
// the project's slug decides, and a lookup that fails fails the install (naming the address)
// rather than fetching a copy that may be a second one.
lib::Result<bool> met_by_present_file(Walk& w, const std::string& project_id) {
    const auto& present = present_mod_ids(w);
    if (present.empty()) return false;
    Json project;
    if (auto it = w.projects.find(project_id); it != w.projects.end()) {
        project = it->second;
    } else {
        const std::string address = api_v2("/project/" + path_segment(project_id));
        auto body = net::get_json_checked(address);
        if (!body || !body->is_object()) {
            std::string why = body ? "error decoding response body" : body.error();
            if (why.find("for url (") == std::string::npos) why += " for url (" + address + ")";
            return lib::fail(std::move(why));
        }
        project = std::move(*body);
        w.projects.emplace(project_id, project);
    }
    auto* slug = jstr(project, "slug");
    return slug && present.contains(fold_mod_id(*slug));
}

// Where the new file goes, and whether it is stored disabled (because the older one was).
struct Placement {
    fs::path target;
    bool enabled = true;
    std::optional<InstalledMod> older;
};

Placement place(const fs::path& folder, std::string_view project_id, const std::string& filename) {
    Placement p;
    p.older = find_installed_by_project(instance::read_content_meta_dir(folder), project_id, folder);
    if (p.older && !instance::content_file_exists(folder, p.older->filename)) {
        p.target = folder / (filename + ".disabled");
        p.enabled = false;
    } else {
        p.target = folder / filename;
    }
    return p;
}

// Removes the replaced record's sidecar and file (unless the new file took its place).
lib::Status remove_older(const fs::path& folder, const InstalledMod& older, const fs::path& target) {
    instance::delete_content_meta(folder, older.filename);
    auto file = instance::resolve_content_file(folder, older.filename);
    if (file && *file != target) {
        std::error_code ec;
        fs::remove(*file, ec);
        if (ec) return lib::fail(os_text(ec));
    }
    return {};
}

// `listed`: the version as a version list already gave it, so it is not asked for again.
lib::Status install_level(Walk& w, const std::string& project_id, const std::string& version_id,
                          std::optional<ModrinthVersion> listed = std::nullopt) {
    w.installed.insert(project_id);

    std::optional<ModrinthVersion> version = std::move(listed);
    if (!version) {
        auto body = net::get_json_checked(api_v2("/version/" + path_segment(version_id)));
        if (!body) return lib::fail(body.error());
        version = map_modrinth_version(*body);
    }
    if (!version) return lib::fail(fmt::format("Could not parse version data for {}", project_id));
    const ModrinthVersionFile* file = chosen_file(*version);
    if (!file) return lib::fail(fmt::format("No file for version {}", version_id));
    if (auto ok = records::validate_file_name(file->filename); !ok) return lib::fail(ok.error());
    if (auto ok = make_dirs(w.mods); !ok) return ok;
    ask_level_projects(w, project_id, *version);

    auto bytes = download_with_progress(w.app, file->url);
    if (!bytes) return lib::fail(bytes.error());
    // Mods are code the game runs: refuse bytes that are not what the catalogue published.
    if (auto ok = check_file_hashes(*bytes, file->sha1, file->sha512, file->filename); !ok) return ok;

    Json project = level_project(w, project_id);

    Placement p = place(w.mods, project_id, file->filename);
    if (auto ok = paths::write_atomic(p.target, *bytes); !ok) return lib::fail(ok.error());

    InstalledMod rec;
    rec.projectId = project_id;
    rec.versionId = version_id;
    auto* title = jstr(project, "title");
    rec.name = title ? *title : project_id;
    rec.filename = file->filename;
    rec.modrinth = true;
    rec.iconUrl = jopt(project, "icon_url");
    rec.description = jopt(project, "description");
    rec.clientSide = jopt(project, "client_side").value_or("unknown");
    rec.serverSide = jopt(project, "server_side").value_or("unknown");
    rec.enabled = p.enabled;
    rec.locked = p.older ? p.older->locked : false;
    // A copy the user had before a pack shipped it stays theirs through their own reinstalls.
    rec.userOwned = p.older && p.older->userOwned;

    if (p.older)
        if (auto ok = remove_older(w.mods, *p.older, p.target); !ok)
            return lib::fail(fmt::format("Failed to remove old mod file '{}': {}", p.older->filename, ok.error()));
    if (auto ok = records::write_content_meta(w.mods, rec); !ok)
        return lib::fail(fmt::format("Failed to write mod metadata: {}", ok.error()));

    for (const auto& dep : version->dependencies) {
        if (dep.dependencyType != "required" || !dep.projectId) continue;
        const std::string& dep_project = *dep.projectId;
        if (w.installed.contains(dep_project)) continue;
        auto met = met_by_present_file(w, dep_project);
        if (!met) return lib::fail(met.error());
        if (*met) {
            w.installed.insert(dep_project);
            continue;
        }
        if (dep.versionId) {
            if (auto ok = install_level(w, dep_project, *dep.versionId); !ok) return ok;
            continue;
        }
        std::vector<std::pair<std::string, std::string>> q{{"game_versions", filter_value(w.game_version)},
                                                           {"loaders", filter_value(w.loader)}};
        // A refused list is a failure, not a dependency without versions.
        auto list = net::get_json_checked(
            net::with_query(api_v2("/project/" + path_segment(dep_project) + "/version"), q));
        if (!list) return lib::fail(list.error());
        const std::string* chosen = nullptr;
        if (list->is_array() && !list->empty()) chosen = jstr(list->front(), "id");
        if (chosen) {
            std::string chosen_id = *chosen;
            // The list holds whole version objects; one without a file is asked for on its own.
            auto listed = map_modrinth_version(list->front());
            if (listed && (listed->id != chosen_id || !chosen_file(*listed))) listed.reset();
            if (auto ok = install_level(w, dep_project, chosen_id, std::move(listed)); !ok) return ok;
            continue;
        }
        w.installed.insert(dep_project);
        std::string name = dep_project;
        Json info = level_project(w, dep_project);
        if (auto* t = jstr(info, "title")) name = *t;
        w.unresolved.push_back(std::move(name));
    }
    return {};
}

// Shared file choice of the plain-JSON readers (chosen version, data pack).
struct PickedFile {
    std::string url;
    std::string filename;
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
};

lib::Result<PickedFile> pick_file(const Json& version) {
    auto files = version.is_object() ? version.find("files") : version.end();
    if (!version.is_object() || files == version.end() || !files->is_array())
        return lib::fail("No files in version");
    if (files->empty()) return lib::fail("No downloadable file found");
    const Json* picked = &files->front();
    for (const auto& f : *files)
        if (f.is_object())
            if (auto it = f.find("primary"); it != f.end() && it->is_boolean() && it->get<bool>()) {
                picked = &f;
                break;
            }
    auto* url = jstr(*picked, "url");
    if (!url) return lib::fail("Missing file URL");
    auto* name = jstr(*picked, "filename");
    if (!name) return lib::fail("Missing filename");
    PickedFile out{*url, *name};
    if (picked->is_object())
        if (auto h = picked->find("hashes"); h != picked->end() && h->is_object()) {
            out.sha1 = jopt(*h, "sha1");
            out.sha512 = jopt(*h, "sha512");
        }
    return out;
}

}  // namespace

std::optional<InstalledMod> find_installed_by_project(const std::vector<InstalledMod>& records,
                                                      std::string_view project_id, const fs::path& folder) {
    if (project_id.empty()) return std::nullopt;
    for (const auto& r : records)
        if (r.projectId == project_id && instance::resolve_content_file(folder, r.filename)) return r;
    return std::nullopt;
}

lib::Result<std::vector<std::string>> install_mod(const lib::AppHandle& app, std::string_view instance_id,
                                                  std::string_view project_id, std::string_view version_id) {
    // The catalogue and file requests of the whole walk reuse one connection.
    net::ConnectionPool pool;
    net::ConnectionPool::Use use_pool(pool);
    auto game = instance::checked_game_dir(app, instance_id);
    if (!game) return lib::fail(game.error());
    // The instance is looked up before anything is created, so an unknown id leaves no folder.
    auto inst = instance::get_instance(app, instance_id);
    if (!inst) return lib::fail(inst.error());

    Walk w{app, *game / "mods", inst->minecraftVersion, std::string(records::loader_text(inst->loader)), {}, {}};
    w.loader_kind = inst->loader;
    if (auto ok = make_dirs(w.mods); !ok) return lib::fail(ok.error());
    for (const auto& r : instance::load_installed_content(w.mods)) w.installed.insert(r.projectId);

    if (auto ok = install_level(w, std::string(project_id), std::string(version_id)); !ok)
        return lib::fail(ok.error());
    return w.unresolved;
}

lib::Status install_content(const lib::AppHandle& app, std::string_view instance_id, std::string_view version_id,
                            std::string_view folder) {
    net::ConnectionPool pool;
    net::ConnectionPool::Use use_pool(pool);
    if (auto ok = instance::check_content_folder(folder); !ok) return ok;
    auto game = stored_game_dir(app, instance_id);
    if (!game) return lib::fail(game.error());

    auto version = net::get_json_checked(api_v2("/version/" + path_segment(version_id)));
    if (!version) return lib::fail(version.error());
    auto file = pick_file(*version);
    if (!file) return lib::fail(file.error());
    std::string project_id;
    if (auto* p = jstr(*version, "project_id")) project_id = *p;
    if (auto ok = records::validate_file_name(file->filename); !ok) return ok;

    fs::path dir = *game / std::string(folder);
    auto bytes = download_with_progress(app, file->url);
    if (!bytes) return lib::fail(bytes.error());
    if (auto ok = check_file_hashes(*bytes, file->sha1, file->sha512, file->filename); !ok) return ok;
    if (auto still = stored_game_dir(app, instance_id); !still) return lib::fail(still.error());
    if (auto ok = make_dirs(dir); !ok) return ok;

    Placement p = place(dir, project_id, file->filename);
    if (auto ok = paths::write_atomic(p.target, *bytes); !ok) return lib::fail(ok.error());

    InstalledMod rec;
    rec.projectId = project_id;
    rec.versionId = std::string(version_id);
    rec.name = file->filename;
    rec.filename = file->filename;
    rec.modrinth = true;
    if (!project_id.empty()) {
        if (auto info = net::get_json_checked(api_v2("/project/" + path_segment(project_id)))) {
            if (auto* t = jstr(*info, "title")) rec.name = *t;
            rec.iconUrl = jopt(*info, "icon_url");
            rec.description = jopt(*info, "description");
        }
    }
    rec.enabled = p.enabled;
    rec.locked = p.older ? p.older->locked : false;
    // A copy the user had before a pack shipped it stays theirs through their own reinstalls.
    rec.userOwned = p.older && p.older->userOwned;
    if (p.older)
        if (auto ok = remove_older(dir, *p.older, p.target); !ok)
            lib::diag("[modrinth]", "could not remove the replaced file {}: {}", p.older->filename, ok.error());
    if (auto ok = records::write_content_meta(dir, rec); !ok)
        lib::diag("[modrinth]", "could not write the sidecar of {}: {}", rec.filename, ok.error());
    return {};
}

lib::Status install_datapack(const lib::AppHandle& app, std::string_view instance_id, std::string_view world_name,
                             std::string_view version_id) {
    auto version = net::get_json_checked(api_v2("/version/" + path_segment(version_id)));
    if (!version) return lib::fail(version.error());
    auto file = pick_file(*version);
    if (!file) return lib::fail(file.error());
    if (auto ok = records::validate_file_name(world_name); !ok) return ok;
    if (auto ok = records::validate_file_name(file->filename); !ok) return ok;
    auto game = stored_game_dir(app, instance_id);
    if (!game) return lib::fail(game.error());

    fs::path dir = *game / "saves" / std::string(world_name) / "datapacks";
    auto bytes = download_with_progress(app, file->url);
    if (!bytes) return lib::fail(bytes.error());
    if (auto ok = check_file_hashes(*bytes, file->sha1, file->sha512, file->filename); !ok) return ok;
    if (auto still = stored_game_dir(app, instance_id); !still) return lib::fail(still.error());
    auto changing = paths::hold_world_for_change(dir.parent_path());
    if (!changing) return lib::fail(changing.error());
    if (auto ok = make_dirs(dir); !ok) return ok;
    // Through a partial file: a failed write never leaves half a pack under the real name.
    if (auto ok = paths::write_atomic(dir / file->filename, *bytes); !ok) return lib::fail(ok.error());
    return {};
}

lib::Status adopt_content_file(const lib::AppHandle& app, std::string_view instance_id, std::string_view folder,
                               std::string_view filename, std::string_view project_id, std::string_view version_id) {
    if (auto ok = instance::check_content_folder(folder); !ok) return ok;
    if (auto ok = records::validate_file_name(filename); !ok) return ok;
    auto game = stored_game_dir(app, instance_id);
    if (!game) return lib::fail(game.error());
    auto project = net::get_json_checked(api_v2("/project/" + path_segment(project_id)));
    if (!project) return lib::fail(project.error());

    InstalledMod rec;
    rec.projectId = std::string(project_id);
    rec.versionId = std::string(version_id);
    auto* title = jstr(*project, "title");
    rec.name = title ? *title : std::string(filename);
    rec.filename = std::string(filename);
    rec.modrinth = true;
    rec.iconUrl = jopt(*project, "icon_url");
    rec.description = jopt(*project, "description");
    rec.clientSide = jopt(*project, "client_side").value_or("unknown");
    rec.serverSide = jopt(*project, "server_side").value_or("unknown");
    if (auto still = stored_game_dir(app, instance_id); !still) return lib::fail(still.error());
    return records::write_content_meta(*game / std::string(folder), rec);
}

}  // namespace modrinth
