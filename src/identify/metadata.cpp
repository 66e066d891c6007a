// The local pass of identification: the file's SHA-1 and what a mod jar says about itself.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "deps/deps.hpp"
#include "identify/identify.hpp"
#include "lib/digest.hpp"

namespace identify {

namespace {

using lib::member;

std::optional<lib::Json> parse_json(std::string_view text) { return lib::parse_lenient(text); }

// A member that is present but not a string, such as a numeric version, counts as absent, so a
// descriptor with an odd type loses one field and not the whole read.
std::optional<std::string> string_member(const lib::Json& v, std::string_view key) {
    const auto& m = member(v, key);
    if (m.is_string()) return m.get<std::string>();
    return std::nullopt;
}

// Drops U+0000..U+001F except "\n", and U+007F..U+009F (fabric.mod.json files often carry raw tabs).
std::string strip_control_characters(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The cast matters where char is signed: without it UTF-8 bytes from 0x80 up would be
        // negative, pass the test below 0x20 and be dropped.
        auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) continue;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < s.size()) {
            // The lead byte goes only together with its second byte. C2 85 vanishes whole, while
            // C2 A0 stays: C2 is pushed now and A0 in the next round.
            auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The whole-text scan of a mods.toml for a link key: any table, quotes stripped, placeholders skipped.
std::optional<std::string> scan_any_line(std::string_view text, std::string_view key) {
    for (auto raw : deps::split_lines(text)) {
        auto line = deps::trim(raw);
        auto eq = line.find('=');
        // The whole left side has to equal the key, so a commented line such as "#displayURL =
        // ..." does not count. Only the first "=" splits the line, which keeps a link with "?a=b"
        // intact.
        if (eq == std::string_view::npos || deps::trim(line.substr(0, eq)) != key) continue;
        auto value = deps::trim(line.substr(eq + 1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        // An unusable value moves on to the next line instead of ending the scan, so a later table
        // can still supply the link.
        if (value.empty() || value.find("${") != std::string_view::npos) continue;
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

// The reason for a failed read is dropped here; callers learn only that there is no hash.
std::optional<std::string> hash_content_file(const fs::path& path) {
    auto digest = lib::hash_file(lib::HashAlgo::Sha1, path);
    if (!digest) return std::nullopt;
    return std::move(*digest);
}

// Reads a quoted value from the [[mods]] tables. Keys above the first such table are ignored, and
// a second [[mods]] directly after the first is searched too if the first lacks the key.
std::optional<std::string> mods_toml_value(std::string_view text, std::string_view key) {
    bool open = false;
    for (auto raw : deps::split_lines(text)) {
        auto line = deps::trim(raw);
        if (line.starts_with('[')) {
            auto header = deps::trim(line.substr(0, line.find('#')));
            // Any other header after [[mods]] ends the search. Otherwise a modId under a table
            // like [[dependencies.example]] could be taken for the mod's own id.
            if (open && header != "[[mods]]") return std::nullopt;
            open = header == "[[mods]]";
            continue;
        }
        if (!open) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos || deps::trim(line.substr(0, eq)) != key) continue;
        auto value = deps::trim(line.substr(eq + 1));
        if (value.empty() || (value[0] != '"' && value[0] != '\'')) return std::nullopt;
        // The value ends at the next quote of the same kind, so a trailing comment is left out:
        // "1.2" # note gives 1.2.
        auto close = value.find(value[0], 1);
        if (close == std::string_view::npos) return std::nullopt;
        auto inner = deps::trim(value.substr(1, close - 1));
        // A placeholder ends the search with nothing, which lets the caller turn to another source
        // for the value.
        if (inner.empty() || inner.find("${") != std::string_view::npos) return std::nullopt;
        return std::string(inner);
    }
    return std::nullopt;
}

// Walks strings, arrays and objects to any depth and appends to out; numbers, booleans and nulls
// add nothing, and duplicates are kept.
void collect_web_links(const lib::Json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s.starts_with("http")) out.push_back(s);
    } else if (value.is_array()) {
        for (const auto& e : value) collect_web_links(e, out);
    } else if (value.is_object()) {
        // Member names in byte order, whatever order the file used.
        std::vector<std::string> names;
        for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
        // The order of the links matters later: identify_content tries them in turn and the first
        // project with a fitting version wins.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) collect_web_links(value.at(n), out);
    }
}

// Returns the rest of the line untouched, so "Implementation-Version: 1.4" gives " 1.4" with its
// space. The caller trims it and deals with a blank one.
std::optional<std::string> find_implementation_version(std::string_view manifest) {
    constexpr std::string_view kKey = "Implementation-Version:";
    for (auto line : deps::split_lines(manifest))
        if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
    return std::nullopt;
}

// Has no error path: a jar that cannot be opened, has no known descriptor or holds unreadable JSON
// gives metadata with its fields unset.
JarModMetadata read_jar_mod_metadata(const fs::path& path) {
    JarModMetadata md;
    auto zip = archive::ZipReader::open(path);
    if (!zip) return md;
    // The order is a priority. The first entry that can be read decides alone, so a jar with both
    // fabric.mod.json and META-INF/mods.toml is described by the former, even when its JSON then
    // fails to parse.
    static constexpr std::string_view kEntries[] = {"fabric.mod.json", "quilt.mod.json", "META-INF/neoforge.mods.toml",
                                                    "META-INF/mods.toml"};
    std::string_view found;
    std::optional<std::string> text;
    for (auto name : kEntries) {
        text = deps::read_jar_entry(*zip, name);
        if (text) {
            found = name;
            break;
        }
    }
    if (!text) return md;

    if (found == "fabric.mod.json") {
        auto doc = parse_json(strip_control_characters(*text));
        if (!doc) return md;
        md.id = string_member(*doc, "id");
        md.name = string_member(*doc, "name");
        md.version = string_member(*doc, "version");
        collect_web_links(member(*doc, "contact"), md.urls);
    } else if (found == "quilt.mod.json") {
        auto doc = parse_json(*text);
        if (!doc) return md;
        const auto& l = member(*doc, "quilt_loader");
        const auto& meta = member(l, "metadata");
        md.id = string_member(l, "id");
        md.name = string_member(meta, "name");
        md.version = string_member(l, "version");
        collect_web_links(member(meta, "contact"), md.urls);
    } else {
        md.id = mods_toml_value(*text, "modId");
        md.name = mods_toml_value(*text, "displayName");
        md.version = mods_toml_value(*text, "version");
        for (auto key : {"displayURL", "updateJSONURL", "issueTrackerURL"}) {
            auto link = mods_toml_value(*text, key);
            // Link keys may stand outside [[mods]], for instance issueTrackerURL at the head of
            // the file, so the strict lookup is backed by the whole-text scan.
            if (!link) link = scan_any_line(*text, key);
            if (link) md.urls.push_back(std::move(*link));
        }
        // Also reached when the version is a placeholder such as "${file.jarVersion}", since
        // mods_toml_value gives nothing for it; the jar's manifest then supplies the number.
        if (!md.version) {
            if (auto manifest = deps::read_jar_entry(*zip, "META-INF/MANIFEST.MF")) {
                if (auto v = find_implementation_version(*manifest)) {
                    auto t = deps::trim(*v);
                    if (!t.empty()) md.version = std::string(t);
                }
            }
        }
    }
    return md;
}

std::optional<ContentFileScan> identify_scan_file(const IdentifyCandidate& c, bool quick) {
    auto sha1 = hash_content_file(c.path);
    if (!sha1) return std::nullopt;
    ContentFileScan scan{c.folder, c.filename, std::move(*sha1), {}};
    // Reading the descriptor is skipped in a quick run, which uses only the hash. Other file
    // types, such as a .zip, keep empty metadata.
    if (!quick && c.filename.ends_with(".jar")) scan.metadata = read_jar_mod_metadata(c.path);
    return scan;
}

// Takes the slug from a catalogue link. If the host is followed by "/mod/some-mod/versions", rest
// is "mod/some-mod/versions", cut is 3, kind is "mod" and the slug is "some-mod".
std::optional<std::string> modrinth_slug_from_url(std::string_view link) {
    std::string marker = std::string(kCatalogueWebHost) + "/";
    auto at = link.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = link.substr(at + marker.size());
    // When the text contains the host twice, only the part before the second one is examined.
    if (auto next = rest.find(marker); next != std::string_view::npos) rest = rest.substr(0, next);
    auto cut = rest.find_first_of("/#?");
    if (cut == std::string_view::npos) return std::nullopt;
    auto kind = rest.substr(0, cut);
    static constexpr std::string_view kKinds[] = {"mod", "plugin", "shader", "project", "datapack", "resourcepack"};
    // Links to other sections of the site are refused: "user/name" has a second part, but it is
    // not a project slug.
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return std::nullopt;
    auto after = rest.substr(cut + 1);
    auto slug = after.substr(0, after.find_first_of("/#?"));
    if (slug.empty()) return std::nullopt;
    return std::string(slug);
}

}  // namespace identify
