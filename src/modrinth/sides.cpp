// Client and server sides of catalogue projects, and filling them into mod sidecars.
#include <algorithm>
#include <unordered_map>

#include "instance/instance.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"

namespace modrinth {

// Works on its own copy, so the caller's order is untouched. std::unique removes only neighbouring
// duplicates, which is why the sort must come first.
std::vector<std::string> prepare_ids(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

namespace {
// All ids travel in one query value as a JSON array, for example ids=["a","b"] before encoding. An
// answer that is not an array is an error, so callers can loop over the result directly.
lib::Result<Json> fetch_projects_array(const std::vector<std::string>& ids) {
    Json a = Json::array();
    for (const auto& id : prepare_ids(ids)) a.push_back(id);
    std::vector<std::pair<std::string, std::string>> q{{"ids", lib::compact(a)}};
    auto body = net::get_json_checked(net::with_query(api_v2("/projects"), q));
    if (!body) return lib::fail(body.error());
    if (!body->is_array()) return lib::fail("error decoding response body");
    return body;
}
}  // namespace

lib::Result<std::vector<records::ProjectSides>> get_project_sides(const std::vector<std::string>& ids) {
    // Nothing to ask, so no request is sent.
    if (ids.empty()) return std::vector<records::ProjectSides>{};
    auto body = fetch_projects_array(ids);
    if (!body) return lib::fail(body.error());
    return records::read_api_list<records::ProjectSides>(*body, records::project_sides_from_api);
}

// Fills in missing sides with one request for all projects concerned. True means at least one
// record got its sides from the answer; false means there was nothing to fill or nothing matched.
lib::Result<bool> backfill_mod_sides(const lib::AppHandle& app, std::string_view instance_id) {
    auto game = instance::checked_game_dir(app, instance_id);
    if (!game) return lib::fail(game.error());
    fs::path mods = *game / "mods";
    auto records = instance::read_content_meta_dir(mods);
    // A record whose client side is already set is left alone. The same test picks the ids to ask
    // for and the records to fill, so the two loops agree.
    auto needs = [](const InstalledMod& r) { return r.modrinth && !r.clientSide; };
    std::vector<std::string> ids;
    for (const auto& r : records)
        if (needs(r)) ids.push_back(r.projectId);
    if (ids.empty()) return false;

    auto body = fetch_projects_array(ids);
    if (!body) return lib::fail(body.error());
    std::unordered_map<std::string, std::pair<std::string, std::string>> sides;
    // This still names the namespace although a local variable is called `records`: a name before
    // `::` is looked up among namespaces and types.
    for (const auto& p : *body)
        if (auto s = records::project_sides_from_api(p)) sides[s->projectId] = {s->clientSide, s->serverSide};

    bool any = false;
    for (auto& r : records) {
        if (!needs(r)) continue;
        auto it = sides.find(r.projectId);
        // A project absent from the answer keeps its sides unset, so a later call asks for it
        // again.
        if (it == sides.end()) continue;
        r.clientSide = it->second.first;
        r.serverSide = it->second.second;
        (void)records::write_content_meta(mods, r);
        any = true;
    }
    return any;
}

}  // namespace modrinth
