// Whether a newer version of an instance's catalogue modpack is available.
#include "instance/instance.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"
#include "profiles/profiles.hpp"

namespace modrinth {

namespace {
// Null stands alike for a value that is no object, a missing key and a value that is no string, so
// callers need one test. The pointer leads into `o` and is good only while that document lives.
const std::string* jstr(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}
// A version without a readable version_type counts as no release, so it is skipped wherever
// releases alone are wanted.
bool is_release(const Json& v) {
    auto* t = jstr(v, "version_type");
    return t && *t == "release";
}
}  // namespace

// The lock is held by `doc` until return, and the source is handed out by value so that nothing
// points into the profiles after the lock is gone.
lib::Result<records::ModpackSource> require_modpack_source(const lib::AppHandle& app, std::string_view instance_id) {
    auto doc = app.state<profiles::ProfilesState>().lock();
    auto it = doc->profiles.find(std::string(instance_id));
    if (it == doc->profiles.end()) return lib::fail(instance::not_found_text(instance_id));
    if (!it->second.morvex.modpack) return lib::fail("This instance was not installed from a Modrinth modpack.");
    return *it->second.morvex.modpack;
}

// A missing id is the one thing that rejects the version; other unreadable keys leave their field
// at its default.
std::optional<records::ModpackVersionInfo> map_modpack_version_info(const Json& v) {
    auto* id = jstr(v, "id");
    if (!id) return std::nullopt;
    records::ModpackVersionInfo info;
    info.versionId = *id;
    if (auto* s = jstr(v, "version_number")) info.versionNumber = *s;
    if (auto* s = jstr(v, "name")) info.name = *s;
    if (auto it = v.find("game_versions"); it != v.end() && it->is_array())
        for (const auto& g : *it)
            if (g.is_string()) info.gameVersions.push_back(g.get<std::string>());
    if (auto* s = jstr(v, "date_published")) info.datePublished = *s;
    if (auto* s = jstr(v, "changelog")) info.changelog = *s;
    return info;
}

lib::Result<ModpackUpdateCheck> check_modpack_update(const lib::AppHandle& app, std::string_view instance_id) {
    auto source = require_modpack_source(app, instance_id);
    if (!source) return lib::fail(source.error());
    auto list = net::get_json_checked(api_v2("/project/" + path_segment(source->projectId) + "/version"));
    if (!list) return lib::fail(list.error());
    if (!list->is_array()) return lib::fail("error decoding response body");

    // `installed`, `best` and `offer` point into `*list`, so the list must stay alive and
    // unchanged until the result is built.
    const Json* installed = nullptr;
    for (const auto& v : *list)
        if (auto* id = jstr(v, "id"); id && *id == source->versionId) {
            installed = &v;
            break;
        }
    // Stays empty when the installed version is not listed or has no date. Any dated offer then
    // compares as newer.
    std::string installed_date;
    if (installed)
        if (auto* d = jstr(*installed, "date_published")) installed_date = *d;
    // An installed beta or alpha is offered all kinds of version, an installed release only
    // releases. A version missing from the list is treated like a release.
    bool releases_only = installed ? is_release(*installed) : true;

    const Json* best = nullptr;
    for (const auto& v : *list) {
        if (releases_only && !is_release(v)) continue;
        auto* mine = jstr(v, "date_published");
        auto* theirs = best ? jstr(*best, "date_published") : nullptr;
        // Dates are compared as text, which follows time as long as they share one timestamp
        // format. The current best stays only when strictly later or when the new one has no date,
        // so of two equal dates the later element wins.
        bool best_greater = theirs && (!mine || *theirs > *mine);
        if (!best_greater) best = &v;
    }
    const Json* offer = best;
    if (offer) {
        auto* id = jstr(*offer, "id");
        auto* date = jstr(*offer, "date_published");
        // An undated offer becomes an empty text, which is never greater, so it is dropped. The
        // same holds for an offer dated the same as the installed version.
        if ((id && *id == source->versionId) || !(std::string(date ? *date : "") > installed_date)) offer = nullptr;
    }
    ModpackUpdateCheck out;
    if (installed) out.current = map_modpack_version_info(*installed);
    if (offer) out.latest = map_modpack_version_info(*offer);
    return out;
}

}  // namespace modrinth
