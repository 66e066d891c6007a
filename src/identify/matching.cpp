// Search words from a file name, the choice of the catalogue version for a local file, the title
// test, and the records sent to the front end.
#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "identify/identify.hpp"
#include "lib/sort.hpp"

namespace identify {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Absent members and members of another type both give nullopt, so callers handle a single "not
// there" case.
std::optional<std::string> string_member(const lib::Json& v, std::string_view key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Unknown means allowed: with no wanted value, or no such array in the version, the filter passes.
// An array that is present must contain the value exactly, so an empty one refuses everything.
bool array_allows(const lib::Json& version, std::string_view key, const std::optional<std::string>& wanted) {
    if (!wanted) return true;
    auto it = version.is_object() ? version.find(key) : version.end();
    if (it == version.end() || !it->is_array()) return true;
    for (const auto& e : *it)
        if (e.is_string() && e.get_ref<const std::string&>() == *wanted) return true;
    return false;
}

// Letters and digits of any script, lower-cased.
std::string reduce(std::string_view s) {
    std::string out;
    // ICU's UTF-8 macros work with signed 32-bit offsets, hence the casts.
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        UChar32 c;
        // U8_NEXT moves i forward even over ill-formed bytes, for which it gives a negative c;
        // skipping those therefore cannot stall the loop.
        U8_NEXT(p, i, n, c);
        if (c < 0) continue;
        bool alnum = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        if (!alnum) continue;
        icu::UnicodeString one(c);
        std::string piece;
        one.toLower().toUTF8String(piece);
        out += piece;
    }
    return out;
}

}  // namespace

// Compares the whole word without regard to case: "Forge" is ignored, "forged" is kept.
bool is_search_query_word(std::string_view word) {
    static constexpr std::string_view kIgnored[] = {"mc",     "mod",    "forge",    "quilt",    "fabric",
                                                    "client", "server", "neoforge", "universal"};
    auto l = lib::lowercase_full(word);
    for (auto w : kIgnored)
        if (l == w) return false;
    return true;
}

// Keeps the words likely to be part of a title, in their original case.
// "sodium-fabric-0.5.8+mc1.20.1.jar" loses its extension and splits into "sodium", "fabric",
// "0.5.8" and "mc1.20.1"; the second is an ignored word and the last two contain dots, which
// leaves "sodium".
std::string search_query_from_filename(std::string_view name) {
    std::string_view stem = name;
    while (stem.ends_with(".jar")) stem.remove_suffix(4);
    while (stem.ends_with(".zip")) stem.remove_suffix(4);
    std::string out;
    std::size_t pos = 0;
    // The bound is inclusive because a stem ending in a separator leaves pos equal to its size,
    // where substr is still valid and gives an empty piece. After the last piece pos is set to
    // size + 1, which ends the loop.
    while (pos <= stem.size()) {
        auto cut = stem.find_first_of(" ()+-[]_", pos);
        auto piece = stem.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
        pos = cut == std::string_view::npos ? stem.size() + 1 : cut + 1;
        if (piece.empty() || piece.find('.') != std::string_view::npos) continue;
        if (std::all_of(piece.begin(), piece.end(), is_digit)) continue;
        auto l = lib::lowercase_full(piece);
        // Catches game versions written without dots, such as "mc1201"; a bare "mc" is left to
        // is_search_query_word. The size test keeps l[2] in range.
        if (l.size() >= 3 && l.starts_with("mc") && is_digit(l[2])) continue;
        if (l.size() >= 2 && l[0] == 'v' && is_digit(l[1])) continue;
        if (!is_search_query_word(piece)) continue;
        if (!out.empty()) out.push_back(' ');
        out += piece;
    }
    // When every word was dropped the whole stem is used, so "fabric-1.2.jar" searches for
    // "fabric-1.2" rather than for nothing.
    return out.empty() ? std::string(stem) : out;
}

// Finds the first run of ASCII letters, digits and dots that starts with a digit once any leading
// v is removed, passing over the game version. "1.20.1-0.5.8" gives "0.5.8" when the game version
// is "1.20.1", but "1.20.1" when none is given.
std::optional<std::string> core_version_token(std::string_view text, const std::optional<std::string>& game_version) {
    std::size_t i = 0;
    auto token_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.';
    };
    while (i < text.size()) {
        while (i < text.size() && !token_char(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && token_char(text[i])) ++i;
        auto tok = text.substr(start, i - start);
        while (!tok.empty() && (tok[0] == 'v' || tok[0] == 'V')) tok.remove_prefix(1);
        // Also passes over tokens such as "mc1.20.1" or "fabric", which start with another letter.
        if (tok.empty() || !is_digit(tok[0])) continue;
        if (game_version && tok == *game_version) continue;
        return std::string(tok);
    }
    return std::nullopt;
}

// Tries three comparisons, from strict to loose: the same text, the same text without leading v's,
// then equal core tokens. For game version "1.20.1", the catalogue's "mc1.20.1-0.5.8" matches a
// jar version "0.5.8" only by the last. The caller passes jar_core so that it is not worked out
// again for each version.
bool version_number_matches(const lib::Json& version, std::string_view jar_version,
                            const std::optional<std::string>& jar_core, const std::optional<std::string>& game_version) {
    std::string v = string_member(version, "version_number").value_or("");
    if (v == jar_version) return true;
    std::string_view a = v, b = jar_version;
    while (a.starts_with('v')) a.remove_prefix(1);
    while (b.starts_with('v')) b.remove_prefix(1);
    if (a == b) return true;
    if (jar_core) {
        auto core = core_version_token(v, game_version);
        if (core && *core == *jar_core) return true;
    }
    return false;
}

// An exact file name decides first; otherwise the jar's version number is tried in three passes
// that drop one filter at a time. Within a pass the first entry wins, so the order of versions
// matters.
std::optional<std::string> pick_matching_version(const std::vector<lib::Json>& versions, std::string_view file_name,
                                                 const std::optional<std::string>& jar_version,
                                                 const std::optional<std::string>& loader,
                                                 const std::optional<std::string>& game_version) {
    for (const auto& v : versions) {
        auto files = v.is_object() ? v.find("files") : v.end();
        if (files == v.end() || !files->is_array()) continue;
        // A file name match ignores loader and game version, and it ends the search even if that
        // version has no string "id".
        for (const auto& f : *files)
            if (string_member(f, "filename") == std::optional<std::string>(std::string(file_name)))
                return string_member(v, "id");
    }
    if (!jar_version) return std::nullopt;
    auto core = core_version_token(*jar_version, game_version);
    auto number_ok = [&](const lib::Json& v) { return version_number_matches(v, *jar_version, core, game_version); };
    // Points into versions, which the caller keeps alive and unchanged during the call.
    const lib::Json* chosen = nullptr;
    for (const auto& v : versions)
        if (number_ok(v) && array_allows(v, "loaders", loader) && array_allows(v, "game_versions", game_version)) {
            chosen = &v;
            break;
        }
    // Second pass: the game version may differ, but the loader must still fit. With loader
    // "fabric", an entry for another game version is preferred to one listing only "forge".
    if (!chosen)
        for (const auto& v : versions)
            if (number_ok(v) && array_allows(v, "loaders", loader)) {
                chosen = &v;
                break;
            }
    // Last pass: the version number alone is enough.
    if (!chosen)
        for (const auto& v : versions)
            if (number_ok(v)) {
                chosen = &v;
                break;
            }
    if (!chosen) return std::nullopt;
    return string_member(*chosen, "id");
}

// Containment in either direction counts, so "Sodium" and "Sodium Extra" match; spaces,
// punctuation and case are gone by then.
bool title_matches(std::string_view title, const std::optional<std::string>& display_name) {
    if (!display_name) return false;
    auto a = reduce(title), b = reduce(*display_name);
    // An empty string is contained in every other, so a title made only of symbols would otherwise
    // match anything.
    if (a.empty() || b.empty()) return false;
    return a == b || a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

std::optional<IdentifyMatch> build_identify_match(const lib::Json& project, std::string version_id, std::string method) {
    auto id = string_member(project, "id");
    // Project records carry "id", while search hits name the same value "project_id"; both shapes
    // are accepted.
    if (!id) id = string_member(project, "project_id");
    auto title = string_member(project, "title");
    if (!id || !title) return std::nullopt;
    return IdentifyMatch{*id, std::move(version_id), *title, string_member(project, "icon_url"), std::move(method)};
}

std::optional<IdentifySuggestion> build_identify_suggestion(const lib::Json& project, std::string reason,
                                                            std::optional<std::string> version_id) {
    auto id = string_member(project, "id");
    if (!id) id = string_member(project, "project_id");
    auto title = string_member(project, "title");
    // Id and title are required; a missing slug or description becomes an empty string, and a
    // missing icon stays unset.
    if (!id || !title) return std::nullopt;
    return IdentifySuggestion{*id,
                              string_member(project, "slug").value_or(""),
                              *title,
                              string_member(project, "description").value_or(""),
                              string_member(project, "icon_url"),
                              std::move(reason),
                              std::move(version_id)};
}

// Writes an explicit null, so the key is present in the output even when there is no value.
static lib::Json opt_json(const std::optional<std::string>& s) { return s ? lib::Json(*s) : lib::Json(nullptr); }

lib::Json to_json(const IdentifyMatch& m) {
    lib::Json j = lib::Json::object();
    j["projectId"] = m.projectId;
    j["versionId"] = m.versionId;
    j["title"] = m.title;
    j["iconUrl"] = opt_json(m.iconUrl);
    j["method"] = m.method;
    return j;
}

lib::Json to_json(const IdentifySuggestion& s) {
    lib::Json j = lib::Json::object();
    j["id"] = s.id;
    j["slug"] = s.slug;
    j["title"] = s.title;
    j["description"] = s.description;
    j["iconUrl"] = opt_json(s.iconUrl);
    j["reason"] = s.reason;
    j["versionId"] = opt_json(s.versionId);
    return j;
}

lib::Json to_json(const IdentifyResult& r) {
    lib::Json j = lib::Json::object();
    j["folder"] = r.folder;
    j["filename"] = r.filename;
    // Null tells the front end that no version was confirmed; the query and suggestions are sent
    // either way.
    j["matched"] = r.matched ? to_json(*r.matched) : lib::Json(nullptr);
    j["query"] = r.query;
    lib::Json s = lib::Json::array();
    for (const auto& x : r.suggestions) s.push_back(to_json(x));
    j["suggestions"] = s;
    return j;
}

}  // namespace identify
