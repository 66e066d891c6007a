// Catalogue lookups: project, search, projects, versions, notes, team and categories.
#include <future>
#include <utility>

#include <fmt/format.h>

#include "modrinth/modrinth.hpp"
#include "net/net.hpp"

namespace modrinth {

using Query = std::vector<std::pair<std::string, std::string>>;

// The path is appended as it stands, so it must begin with "/", and an id inside it goes through
// path_segment first, as the callers here do.
std::string api_v2(std::string_view path) { return net::url("MODRINTH_API", "/v2") + std::string(path); }
std::string api_v3(std::string_view path) { return net::url("MODRINTH_API", "/v3") + std::string(path); }


// The text of a JSON array holding one string, the form the version list's filters take: fabric
// becomes ["fabric"]. install_level builds its dependency filters with it too.
std::string filter_value(std::string_view value) { return "[\"" + std::string(value) + "\"]"; }

namespace {
// Built through Json rather than by joining strings, so a quote inside an id is escaped and the
// parameter stays valid JSON. The ids a and b give ["a","b"].
std::string ids_text(const std::vector<std::string>& ids) {
    Json a = Json::array();
    for (const auto& id : ids) a.push_back(id);
    return lib::compact(a);
}
}  // namespace

lib::Result<ModrinthProject> get_project(std::string_view id) {
    auto body = net::get_json_checked(api_v2("/project/" + path_segment(id)));
    if (!body) return lib::fail(body.error());
    // Anything but a project object is a broken answer, not a blank project.
    auto pid = body->is_object() ? body->find("id") : body->end();
    // The order matters: pid is dereferenced last, once the body is known to be an object that has
    // an "id".
    if (!body->is_object() || pid == body->end() || !pid->is_string()) return lib::fail("error decoding response body");
    return map_modrinth_project(*body);
}

// Turns the search choices into facets, one inner array for each. The service requires all the
// outer entries together and accepts any one within an inner array, so separate arrays narrow the
// search. Project type mod with loader fabric gives [["project_type:mod"],["categories:fabric"]].
std::string search_url(const SearchArgs& a) {
    // A search by required dependency goes to v3, the other searches to v2. The two name their
    // facets differently (project_types against project_type, game_versions against versions), so
    // this flag must pick both the names and the address.
    bool v3 = a.requires_project.has_value();
    std::vector<std::string> groups;
    if (a.projectType) groups.push_back(std::string(v3 ? "project_types:" : "project_type:") + *a.projectType);
    if (a.gameVersion) groups.push_back(std::string(v3 ? "game_versions:" : "versions:") + *a.gameVersion);
    if (a.loader) groups.push_back("categories:" + *a.loader);
    if (a.categories)
        for (const auto& c : *a.categories) groups.push_back("categories:" + c);
    if (v3) groups.push_back("required_dependency_project_ids:" + *a.requires_project);

    // A sort outside this list falls back to relevance instead of failing the search or reaching
    // the service.
    std::string index = "relevance";
    if (a.sort && (*a.sort == "newest" || *a.sort == "follows" || *a.sort == "updated" || *a.sort == "downloads"))
        index = *a.sort;

    // The defaults 20 and 0 are repeated in search(), which reports them back to the caller.
    // Change both places together.
    Query q{{"query", a.query},
            {"limit", std::to_string(a.limit.value_or(20))},
            {"offset", std::to_string(a.offset.value_or(0))},
            {"index", index}};
    // With nothing to filter by, the facets parameter is left out altogether rather than sent as
    // an empty array.
    if (!groups.empty()) {
        Json facets = Json::array();
        for (const auto& g : groups) facets.push_back(Json::array({g}));
        q.emplace_back("facets", lib::compact(facets));
    }
    return net::with_query(v3 ? api_v3("/search") : api_v2("/search"), q);
}

lib::Result<ModrinthSearchResult> search(const SearchArgs& a) {
    auto body = net::get_json_checked(search_url(a));
    if (!body) return lib::fail(body.error());
    ModrinthSearchResult r;
    // Offset and limit echo what was asked, not what the service answered.
    r.offset = a.offset.value_or(0);
    r.limit = a.limit.value_or(20);
    // A body of another shape is no failure here: the result just has no hits.
    if (body->is_object()) {
        // A hit that map_search_hit cannot map is dropped, so a page may hold fewer hits than the
        // service sent while totalHits still counts them.
        if (auto it = body->find("hits"); it != body->end() && it->is_array())
            for (const auto& h : *it)
                if (auto p = map_search_hit(h)) r.hits.push_back(std::move(*p));
        // Read only when it is a non-negative integer. A negative number converted to the unsigned
        // total would turn into a huge one.
        if (auto it = body->find("total_hits"); it != body->end() && it->is_number_integer() &&
                                               (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
            r.totalHits = it->get<std::uint64_t>();
    }
    return r;
}

lib::Result<std::vector<ModrinthProject>> get_projects(const std::vector<std::string>& ids) {
    std::vector<ModrinthProject> out;
    // No ids, no request: the answer is an empty list straight away.
    if (ids.empty()) return out;
    Query q{{"ids", ids_text(ids)}};
    auto body = net::get_json_checked(net::with_query(api_v2("/projects"), q));
    if (!body) return lib::fail(body.error());
    if (!body->is_array()) return out;
    for (const auto& e : *body) {
        auto p = map_modrinth_project(e);
        // The long description and the gallery are cleared here, so a caller that needs them must
        // use get_project.
        p.body.reset();
        p.gallery.clear();
        out.push_back(std::move(p));
    }
    return out;
}

// A filter that is not given is left out of the query, so that side is not narrowed. Entries that
// do not map to a version are skipped, and a body that is no array gives an empty list.
lib::Result<std::vector<ModrinthVersion>> get_versions(std::string_view project_id,
                                                       const std::optional<std::string>& game_version,
                                                       const std::optional<std::string>& loader) {
    Query q;
    if (game_version) q.emplace_back("game_versions", filter_value(*game_version));
    if (loader) q.emplace_back("loaders", filter_value(*loader));
    auto body = net::get_json_checked(net::with_query(api_v2("/project/" + path_segment(project_id) + "/version"), q));
    if (!body) return lib::fail(body.error());
    std::vector<ModrinthVersion> out;
    if (!body->is_array()) return out;
    for (const auto& e : *body)
        if (auto v = map_modrinth_version(e)) out.push_back(std::move(*v));
    return out;
}

// Asks in batches so that the ids, which travel in the address, do not make it too long: 450 ids
// become requests of 200, 200 and 50. One failed batch fails the whole call and the notes gathered
// so far are dropped.
lib::Result<std::vector<records::VersionNotes>> get_version_notes(const std::vector<std::string>& ids) {
    constexpr std::size_t kBatch = 200;
    std::vector<records::VersionNotes> out;
    for (std::size_t start = 0; start < ids.size(); start += kBatch) {
        // The min keeps the last batch inside the list: with 450 ids and start at 400 it ends at
        // 450, not 600.
        std::vector<std::string> batch(ids.begin() + start, ids.begin() + std::min(ids.size(), start + kBatch));
        Query q{{"ids", ids_text(batch)}};
        auto body = net::get_json_checked(net::with_query(api_v2("/versions"), q));
        if (!body) return lib::fail(body.error());
        if (!body->is_array()) return lib::fail("error decoding response body");
        for (const auto& e : *body)
            if (auto n = records::version_notes_from_api(e)) out.push_back(std::move(*n));
    }
    return out;
}

namespace {
// The answer, or why there is none (naming the address).
lib::Result<Json> fetch_team_part(const std::string& address) {
    auto body = net::get_json_checked(address);
    if (body) return body;
    std::string why = body.error();
    // The address is added only when the error does not name one already, so it never appears
    // twice.
    if (why.find("for url (") == std::string::npos) why += " for url (" + address + ")";
    return lib::fail(std::move(why));
}
}  // namespace

ModrinthTeam get_team(std::string_view project_id, const std::optional<std::string>& organization) {
    std::string members_url = api_v2("/project/" + path_segment(project_id) + "/members");
    // Both requests are in flight together; neither failure affects the other.
    auto members_job = std::async(std::launch::async, [members_url] { return fetch_team_part(members_url); });
    // Two layers: an empty optional means no organization was asked for, and a failed Result
    // inside it means the request failed. Only the second is reported as unloaded.
    std::optional<lib::Result<Json>> org;
    if (organization) org = fetch_team_part(api_v3("/organization/" + path_segment(*organization)));
    // Waits for the members thread. The organization request has run on this thread meanwhile.
    auto members = members_job.get();

    // Never a failure, but what could not be loaded is said, not shown as an empty team.
    ModrinthTeam team;
    if (!members) team.unloaded.push_back(members.error());
    else if (!members->is_array()) team.unloaded.push_back("error decoding response body for url (" + members_url + ")");
    if (org && !*org) team.unloaded.push_back(org->error());
    if (members && members->is_array()) {
        Json kept = Json::array();
        for (const auto& m : *members) {
            // Someone whose "accepted" is false is left out. A missing or non-boolean "accepted"
            // counts as a member.
            if (m.is_object())
                if (auto it = m.find("accepted"); it != m.end() && it->is_boolean() && !it->get<bool>()) continue;
            kept.push_back(m);
        }
        team.members = records::team_from_api(kept, kSiteUrl);
    }
    if (org && *org && (*org)->is_object()) {
        const Json& o_json = **org;
        auto slug = o_json.find("slug");
        // The slug is needed for the link and stands in for a missing name, so without one no
        // organization is set.
        if (slug != o_json.end() && slug->is_string()) {
            records::ModrinthTeamMember o;
            std::string s = slug->get<std::string>();
            auto name = o_json.find("name");
            o.name = name != o_json.end() && name->is_string() ? name->get<std::string>() : s;
            o.role = "Organization";
            auto icon = o_json.find("icon_url");
            // An empty icon address is treated like a missing one, and avatarUrl stays unset.
            if (icon != o_json.end() && icon->is_string() && !icon->get_ref<const std::string&>().empty())
                o.avatarUrl = icon->get<std::string>();
            o.url = std::string(kSiteUrl) + "/organization/" + s;
            team.organization = std::move(o);
        }
    }
    return team;
}

lib::Result<std::vector<records::ModrinthCategory>> get_categories() {
    auto body = net::get_json_checked(api_v2("/tag/category"));
    if (!body) return lib::fail(body.error());
    return records::read_api_list<records::ModrinthCategory>(*body, records::category_from_api);
}

}  // namespace modrinth
