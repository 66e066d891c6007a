// View records sent to the front end, and the small rules that build them.
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <system_error>

#include "records/records.hpp"
#include "lib/text.hpp"

namespace records {

namespace {

// Returns a pointer into `o` itself, so it holds only while that Json lives unchanged. Null covers
// three cases alike: `o` is no object, the key is missing, or the value is no string. The readers
// below build on this to reject or default a field without throwing.
const std::string* str(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(std::string(key));
    if (it == o.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

std::string str_or(const Json& o, std::string_view key, std::string_view fallback) {
    auto* s = str(o, key);
    return s ? *s : std::string(fallback);
}

std::optional<std::string> opt_str(const Json& o, std::string_view key) {
    auto* s = str(o, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Unlike opt_str, this treats "" as absent, so the front end needn't tell an empty text from a
// missing one.
std::optional<std::string> non_empty(const Json& o, std::string_view key) {
    auto* s = str(o, key);
    return s && !s->empty() ? std::optional<std::string>(*s) : std::nullopt;
}

bool bool_or_false(const Json& o, std::string_view key) {
    auto it = o.find(std::string(key));
    return it != o.end() && it->is_boolean() && it->get<bool>();
}


}  // namespace

// Only the id is required; a missing or non-string side becomes "unknown" instead of dropping the
// project.
std::optional<ProjectSides> project_sides_from_api(const Json& p) {
    auto* id = str(p, "id");
    if (!id) return std::nullopt;
    return ProjectSides{*id, str_or(p, "client_side", "unknown"), str_or(p, "server_side", "unknown")};
}

std::optional<ModrinthCategory> category_from_api(const Json& t) {
    auto* name = str(t, "name");
    auto* type = str(t, "project_type");
    if (!name || !type) return std::nullopt;
    return ModrinthCategory{*name, *type, str_or(t, "header", "categories")};
}

std::optional<VersionNotes> version_notes_from_api(const Json& v) {
    auto* id = str(v, "id");
    if (!id) return std::nullopt;
    return VersionNotes{*id, str_or(v, "version_number", ""), str_or(v, "changelog", ""), opt_str(v, "date_published")};
}

// Both url and filename must be strings, or the file is dropped. Once they are found, `f` is known
// to be an object, which the plain find calls below rely on.
std::optional<ModrinthVersionFile> version_file_from_api(const Json& f) {
    auto* url = str(f, "url");
    auto* filename = str(f, "filename");
    if (!url || !filename) return std::nullopt;
    ModrinthVersionFile out{*url, *filename};
    out.primary = bool_or_false(f, "primary");
    // A negative, fractional or textual size is ignored and the field keeps its default.
    if (auto it = f.find("size"); it != f.end() && it->is_number_unsigned()) out.size = it->get<std::uint64_t>();
    if (auto it = f.find("hashes"); it != f.end() && it->is_object()) {
        out.sha1 = opt_str(*it, "sha1");
        out.sha512 = opt_str(*it, "sha512");
    }
    return out;
}

std::optional<ModrinthGalleryImage> gallery_image_from_api(const Json& e) {
    auto* url = str(e, "url");
    if (!url) return std::nullopt;
    return ModrinthGalleryImage{*url, non_empty(e, "raw_url"), bool_or_false(e, "featured"), non_empty(e, "title"),
                                non_empty(e, "description")};
}

// The platform text wins over the id whenever it is a string, even an empty one. With neither, the
// entry is kept with an empty platform, as only the url is required.
std::optional<ModrinthDonationUrl> donation_from_api(const Json& e) {
    auto* url = str(e, "url");
    if (!url) return std::nullopt;
    std::string platform;
    if (auto* p = str(e, "platform"))
        platform = *p;
    else if (auto* id = str(e, "id"))
        platform = *id;
    return ModrinthDonationUrl{platform, *url};
}

// The name and avatar come from the nested user object, while role and ordering sit on the member
// entry itself. An entry without a user object or a string username is dropped.
std::optional<ModrinthTeamMember> team_member_from_api(const Json& e, std::string_view site_base) {
    if (!e.is_object()) return std::nullopt;
    auto user = e.find("user");
    if (user == e.end() || !user->is_object()) return std::nullopt;
    auto* username = str(*user, "username");
    if (!username) return std::nullopt;
    ModrinthTeamMember m;
    m.name = *username;
    m.role = str_or(e, "role", "");
    m.avatarUrl = non_empty(*user, "avatar_url");
    m.url = std::string(site_base) + "/user/" + *username;
    if (auto it = e.find("ordering"); it != e.end()) {
        if (it->is_number_unsigned()) {
            auto n = it->get<std::uint64_t>();
            // A value above the signed 64-bit maximum would turn negative in the cast and jump to
            // the front, so it counts as 0: 9223372036854775808 becomes 0, while
            // 9223372036854775807 is kept.
            m.ordering = n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(n);
        } else if (it->is_number_integer()) {
            // Parsed non-negative integers are held as unsigned and taken by the branch above, so
            // this one serves the negative values.
            m.ordering = it->get<std::int64_t>();
        }
    }
    return m;
}

std::vector<ModrinthTeamMember> team_from_api(const Json& members, std::string_view site_base) {
    auto out = read_api_list<ModrinthTeamMember>(members, [&](const Json& e) { return team_member_from_api(e, site_base); });
    // Stable, so members with equal ordering keep the sequence in which the API listed them.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ordering < b.ordering; });
    return out;
}

}  // namespace records

namespace lib {

using namespace records;

// The digests go into a nested `hashes` object, the same shape that version_file_from_api reads.
Json Codec<ModrinthVersionFile>::write(const ModrinthVersionFile& x) {
    Json o = Json::object();
    o["url"] = x.url;
    o["filename"] = x.filename;
    o["primary"] = x.primary;
    o["size"] = x.size;
    Json h = Json::object();
    h["sha1"] = lib::write(x.sha1);
    h["sha512"] = lib::write(x.sha512);
    o["hashes"] = std::move(h);
    return o;
}

}  // namespace lib
