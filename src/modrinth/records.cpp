// Mapping the catalogue's answers into records, leniently: a missing or mistyped key takes its
// default, and only elements without identity are left out.
#include <algorithm>
#include <charconv>

#include "modrinth/modrinth.hpp"

namespace modrinth {

namespace {

// The type test comes first because a key lookup is meant for objects; arrays, numbers and null
// simply have no keys here. The result points into `o`, so it must not outlive it.
const Json* find(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

const std::string* str(const Json& o, std::string_view key) {
    auto* v = find(o, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::string text(const Json& o, std::string_view key) {
    auto* s = str(o, key);
    return s ? *s : std::string();
}

// Keeps an empty text as a value, unlike optional_text, which turns it into none. Dependencies and
// the changelog use this one.
std::optional<std::string> text_or_null(const Json& o, std::string_view key) {
    auto* s = str(o, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// For fields where an empty text means the same as no text, such as links and icons.
std::optional<std::string> optional_text(const Json& o, std::string_view key) {
    auto* s = str(o, key);
    return s && !s->empty() ? std::optional<std::string>(*s) : std::nullopt;
}

// Negative numbers, fractions and other types all give 0. The unsigned test has to come first: a
// value above the signed 64-bit range would not survive the signed read below.
std::uint64_t count(const Json& o, std::string_view key) {
    auto* v = find(o, key);
    if (!v) return 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Elements that are no strings are skipped without failing the list, so the result can be shorter
// than the array.
std::vector<std::string> text_list(const Json& o, std::string_view key) {
    std::vector<std::string> out;
    auto* v = find(o, key);
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::string project_type_of(const Json& o) {
    auto* s = str(o, "project_type");
    return s ? *s : std::string("mod");
}

// Sides of a v3 hit from `project_loader_fields.environment`.
void sides_from_environment(const Json& hit, ModrinthProject& p) {
    std::vector<std::string> env;
    if (auto* fields = find(hit, "project_loader_fields"))
        if (auto* e = find(*fields, "environment"); e && e->is_array())
            for (const auto& x : *e)
                if (x.is_string()) env.push_back(x.get<std::string>());
    // With no usable entry both sides stay unset. This test is also needed because all_of is true
    // for an empty list, which would mark the project as client only.
    if (env.empty()) return;
    // The sides are set only when all entries agree. A mix such as client_only with server_only
    // matches neither branch and leaves both sides unset.
    if (std::all_of(env.begin(), env.end(), [](const std::string& s) { return s == "client_only"; })) {
        p.clientSide = "required";
        p.serverSide = "unsupported";
    } else if (std::all_of(env.begin(), env.end(), [](const std::string& s) {
                   return s == "server_only" || s == "dedicated_server_only";
               })) {
        p.clientSide = "unsupported";
        p.serverSide = "required";
    }
}

// Turns the dotted parts that are pure numbers into a sort key and skips the others. "1.20.4"
// gives {1, 20, 4}, "1.21-rc1" gives {1} because "21-rc1" is not all digits, and "24w14a" gives an
// empty key.
std::vector<std::uint32_t> version_key(std::string_view s) {
    std::vector<std::uint32_t> key;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // from_chars does not accept a leading plus, so one is taken off first; "+5" counts as 5.
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        std::uint32_t n = 0;
        if (!part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
            // A number too large for 32 bits fails here and is left out of the key, like a part
            // that is no number.
            if (ec == std::errc() && p == part.data() + part.size()) key.push_back(n);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return key;
}

}  // namespace

// Puts the highest version first: 1.21, 1.20.4, 1.20, and last the names whose key is empty. The
// sort is stable, so names with equal keys keep the order they came in.
void sort_game_versions(std::vector<std::string>& versions) {
    std::vector<std::pair<std::vector<std::uint32_t>, std::string>> keyed;
    keyed.reserve(versions.size());
    // Keys are computed once here, not in each comparison. std::move is only a cast at this point;
    // the text is really moved when the pair is built, after version_key has read it.
    for (auto& v : versions) keyed.emplace_back(version_key(v), std::move(v));
    // Lexicographic comparison of the number lists: a prefix is the smaller key.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    versions.clear();
    for (auto& [k, v] : keyed) versions.push_back(std::move(v));
}

ModrinthProject map_modrinth_project(const Json& v) {
    ModrinthProject p;
    p.id = text(v, "id");
    p.slug = text(v, "slug");
    p.title = text(v, "title");
    p.description = text(v, "description");
    p.body = optional_text(v, "body");
    p.iconUrl = optional_text(v, "icon_url");
    p.projectType = project_type_of(v);
    p.downloads = count(v, "downloads");
    p.followers = count(v, "followers");
    p.categories = text_list(v, "categories");
    p.gameVersions = text_list(v, "game_versions");
    p.loaders = text_list(v, "loaders");
    if (auto* g = find(v, "gallery"))
        p.gallery = records::read_api_list<records::ModrinthGalleryImage>(*g, records::gallery_image_from_api);
    p.clientSide = optional_text(v, "client_side");
    p.serverSide = optional_text(v, "server_side");
    p.published = optional_text(v, "published");
    p.updated = optional_text(v, "updated");
    if (auto* lic = find(v, "license"); lic && lic->is_object()) {
        p.license = optional_text(*lic, "id");
        p.licenseUrl = optional_text(*lic, "url");
    }
    p.sourceUrl = optional_text(v, "source_url");
    p.issuesUrl = optional_text(v, "issues_url");
    p.wikiUrl = optional_text(v, "wiki_url");
    p.discordUrl = optional_text(v, "discord_url");
    if (auto* d = find(v, "donation_urls"))
        p.donationUrls = records::read_api_list<records::ModrinthDonationUrl>(*d, records::donation_from_api);
    p.organization = optional_text(v, "organization");
    return p;
}

std::optional<ModrinthProject> map_search_hit(const Json& v) {
    // Search hits come in two shapes. One that has "name" but no "title" is read as v3, and the
    // flag then picks the key names for the rest of the mapping.
    bool v3 = find(v, "name") && !find(v, "title");
    ModrinthProject p;
    // Without an id under either key the hit is dropped, since nothing could refer to it later.
    // The same goes for a hit without a title.
    if (auto* id = str(v, "project_id"))
        p.id = *id;
    else if (auto* id2 = str(v, "id"))
        p.id = *id2;
    else
        return std::nullopt;
    auto* title = str(v, v3 ? "name" : "title");
    if (!title) return std::nullopt;
    p.title = *title;
    p.slug = text(v, "slug");
    p.description = text(v, v3 ? "summary" : "description");
    p.iconUrl = optional_text(v, "icon_url");
    if (v3) {
        p.projectType = "mod";
        // front() must not be called on an empty array, so emptiness is tested before the first
        // element is looked at. In all other cases the type stays "mod".
        if (auto* types = find(v, "project_types"); types && types->is_array() && !types->empty() &&
                                                    types->front().is_string())
            p.projectType = types->front().get<std::string>();
    } else {
        p.projectType = project_type_of(v);
    }
    p.downloads = count(v, "downloads");
    p.followers = count(v, "follows");
    p.categories = text_list(v, "categories");
    p.gameVersions = text_list(v, v3 ? "game_versions" : "versions");
    // Loaders are taken from the display categories, so this list can hold entries that name no
    // loader.
    p.loaders = text_list(v, "display_categories");
    p.latestVersion = optional_text(v, v3 ? "version_id" : "latest_version");
    if (v3) {
        // A v3 hit carries its sides as a list of environments rather than as two separate keys,
        // so they are derived.
        sides_from_environment(v, p);
    } else {
        p.clientSide = optional_text(v, "client_side");
        p.serverSide = optional_text(v, "server_side");
    }
    p.author = optional_text(v, "author");
    p.published = optional_text(v, "date_created");
    p.updated = optional_text(v, "date_modified");
    p.license = optional_text(v, "license");
    p.organization = optional_text(v, "organization");
    return p;
}

std::optional<ModrinthVersion> map_modrinth_version(const Json& v) {
    auto* id = str(v, "id");
    auto* project = str(v, "project_id");
    // Both ids are required: the update check compares the version id, and the project id ties the
    // version to its project.
    if (!id || !project) return std::nullopt;
    ModrinthVersion out;
    out.id = *id;
    out.projectId = *project;
    out.name = text(v, "name");
    out.versionNumber = text(v, "version_number");
    out.gameVersions = text_list(v, "game_versions");
    sort_game_versions(out.gameVersions);
    out.loaders = text_list(v, "loaders");
    if (auto* files = find(v, "files"))
        out.files = records::read_api_list<ModrinthVersionFile>(*files, records::version_file_from_api);
    if (auto* deps = find(v, "dependencies"); deps && deps->is_array()) {
        // Each element gives a dependency, even one with neither id; its ids are then none and its
        // type may be empty.
        for (const auto& d : *deps)
            out.dependencies.push_back({text_or_null(d, "version_id"), text_or_null(d, "project_id"),
                                        text(d, "dependency_type")});
    }
    out.changelog = text_or_null(v, "changelog");
    out.versionType = optional_text(v, "version_type");
    out.datePublished = optional_text(v, "date_published");
    out.downloads = count(v, "downloads");
    return out;
}

// Takes the first file marked primary, else the first file, and null when there are no files. The
// pointer leads into `v`, so the version must outlive its use.
const ModrinthVersionFile* chosen_file(const ModrinthVersion& v) {
    for (const auto& f : v.files)
        if (f.primary) return &f;
    return v.files.empty() ? nullptr : &v.files.front();
}

}  // namespace modrinth
