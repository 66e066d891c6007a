// The mod metadata of jars (loader metadata inside the jar, one level of nested jars), with a
// process-wide cache keyed by path and loader. Here rather than with the dependency report, so
// that installs can tell which mod ids the files already present provide.
#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"

namespace instance {

namespace {

// Decodes one UTF-8 code point at s[i]; 0 bytes consumed when malformed.
std::size_t utf8_len(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0x80 fits no pattern and gives 0, which callers take as malformed.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 2) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. The bytes C0 80 decode to 0,
    // which is below the two-byte minimum of 0x80, so they are refused.
    static constexpr char32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Covers the Unicode spaces beyond ASCII too, such as the no-break space 0xA0 and the ideographic
// space 0x3000, so trim() removes them as well.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// 64 MiB (67108864 bytes), applied to the uncompressed size of a single nested jar, since such a
// jar is unpacked whole into memory.
constexpr std::uint64_t kNestedJarLimit = 64ull << 20;

using CacheKey = std::pair<std::string, int>;
// A scan result with the file size and time it was made from. It is served only while both still
// match the file on disk; otherwise the jar is scanned again and the entry replaced.
struct CacheValue {
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
    SharedDependencies result;
};

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
// Hold cache_mutex() for as long as the returned reference or an iterator into the map is in use.
std::map<CacheKey, CacheValue>& jar_scan_cache() {
    static lib::Lasting<std::map<CacheKey, CacheValue>> cache;
    return *cache;
}

// The metadata entries of a loader, in the order tried.
std::vector<std::string_view> metadata_entries(records::ModLoader loader) {
    using records::ModLoader;
    // The loader's own file comes first and the one it can fall back on second. Vanilla yields an
    // empty list, which scan_jar_dependencies() takes as a reason not to open the jar at all.
    switch (loader) {
        case ModLoader::Fabric: return {"fabric.mod.json"};
        case ModLoader::Quilt: return {"quilt.mod.json", "fabric.mod.json"};
        case ModLoader::Forge: return {"META-INF/mods.toml"};
        case ModLoader::Neoforge: return {"META-INF/neoforge.mods.toml", "META-INF/mods.toml"};
        case ModLoader::Vanilla: break;
    }
    return {};
}

// Both TOML names reach the last branch, so an entry added to metadata_entries() in another format
// needs its own branch here.
void apply_reader(std::string_view entry, std::string_view text, JarDependencies& out) {
    if (entry == "fabric.mod.json") parse_fabric_mod_json(text, out);
    else if (entry == "quilt.mod.json") parse_quilt_mod_json(text, out);
    else parse_forge_mods_toml(text, out);
}

// Takes the reading as a callable so that the outer jar and the nested ones share the same
// fallback order. With Quilt, a jar that has only fabric.mod.json gets nothing for the first name
// and is read through the second.
template <class ReadEntry>
void read_loader_metadata(records::ModLoader loader, ReadEntry&& read_entry, JarDependencies& out) {
    for (auto name : metadata_entries(loader)) {
        if (auto text = read_entry(name)) {
            apply_reader(name, *text, out);
            return;  // only the first entry that yields text counts, usable or not
        }
    }
}

using lib::member;

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto b = s.find_first_not_of(' ', pos);
        if (b == std::string_view::npos) break;
        auto e = s.find(' ', b);
        out.push_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        pos = e == std::string_view::npos ? s.size() : e;
    }
    return out;
}

std::optional<lib::Json> parse_json(std::string_view text) { return lib::parse_lenient(text); }


}  // namespace

// Works on whole code points from both ends and returns a view into s. A malformed byte counts as
// text and stops the trimming on its side.
std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        char32_t cp = 0;
        auto n = utf8_len(s, b, cp);
        if (n == 0 || !is_white_space(cp)) break;
        b += n;
    }
    std::size_t e = s.size();
    // A tail of E3 80 80 (U+3000) steps back over two continuation bytes to E3, decodes as three
    // bytes and is cut off in one go.
    while (e > b) {
        // Step back to the start of the last code point.
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) >> 6) == 2 && e - start < 4) --start;
        char32_t cp = 0;
        auto n = utf8_len(s, start, cp);
        // The decoded point must end exactly at e; if it ends earlier, stray continuation bytes
        // follow it and they are kept.
        if (n == 0 || start + n != e || !is_white_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

// Returns views into text, at least one even for empty text. "a\r\nb\n" gives "a", "b" and a final
// empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (true) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        auto line = text.substr(pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        pos = nl + 1;
    }
    return out;
}

// A missing entry and one that cannot be read both give nothing, so read_loader_metadata() moves
// on to the next candidate name in either case.
std::optional<std::string> read_jar_entry(const archive::ZipReader& zip, std::string_view name) {
    const auto* e = zip.find(name);
    // The comparison accepts only an exact match of the name, whatever looser match the lookup may
    // make.
    if (!e || e->name != name) return std::nullopt;
    auto data = zip.read(*e);
    if (!data) return std::nullopt;
    // The loaders read metadata lossily: one stray byte must not hide a mod's details.
    return lib::lossy_utf8(*data);
}

std::optional<std::string> read_nested_jar_entry(const archive::ZipReader& zip, std::string_view name) {
    return read_jar_entry(zip, name);
}

// Both folders are searched whatever the loader is. The test is on prefix and suffix only, so a
// jar in a subfolder of either one is listed too.
std::vector<std::string> list_nested_jars(const archive::ZipReader& zip) {
    std::vector<std::string> out;
    for (const auto& e : zip.entries()) {
        if (!e.name.ends_with(".jar")) continue;
        if (e.name.starts_with("META-INF/jars/") || e.name.starts_with("META-INF/jarjar/")) out.push_back(e.name);
    }
    return out;
}

// Adds to out without clearing it. A field of the wrong type is passed over and the others still
// count; text that cannot be parsed leaves out untouched.
void parse_fabric_mod_json(std::string_view text, JarDependencies& out) {
    auto doc = parse_json(text);
    if (!doc) return;
    const auto& version = member(*doc, "version");
    // Aliases share the mod's own version: id "a" at "1.2" with provides ["b"] records 1.2 for
    // both. try_emplace keeps a version already recorded for an id.
    auto provide = [&](const std::string& id) {
        out.provides.insert(id);
        if (version.is_string()) out.versions.try_emplace(id, version.get<std::string>());
    };
    const auto& id = member(*doc, "id");
    if (id.is_string()) provide(id.get<std::string>());
    const auto& provides = member(*doc, "provides");
    if (provides.is_array())
        for (const auto& p : provides)
            if (p.is_string()) provide(p.get<std::string>());
    const auto& depends = member(*doc, "depends");
    if (depends.is_object())
        for (auto it = depends.begin(); it != depends.end(); ++it) {
            out.required.insert(it.key());
            // The strings of an array are alternatives, any one of which is enough, as
            // version_fits() reads them. A single string becomes a list of one.
            std::vector<std::string> predicates;
            if (it->is_string()) predicates.push_back(it->get<std::string>());
            else if (it->is_array())
                for (const auto& p : *it)
                    if (p.is_string()) predicates.push_back(p.get<std::string>());
            if (!predicates.empty()) out.required_versions[it.key()] = std::move(predicates);
        }
    // Both kinds end up as optional, by id alone; their version ranges are not kept.
    for (auto key : {"recommends", "suggests"}) {
        const auto& obj = member(*doc, key);
        if (obj.is_object())
            for (auto it = obj.begin(); it != obj.end(); ++it) out.optional.insert(it.key());
    }
}

// Records ids only, so metadata read this way adds nothing to versions or required_versions.
void parse_quilt_mod_json(std::string_view text, JarDependencies& out) {
    auto doc = parse_json(text);
    if (!doc) return;
    const auto& l = member(*doc, "quilt_loader");
    const auto& id = member(l, "id");
    if (id.is_string()) out.provides.insert(id.get<std::string>());
    const auto& provides = member(l, "provides");
    if (provides.is_array())
        for (const auto& p : provides) {
            if (p.is_string()) out.provides.insert(p.get<std::string>());
            else if (p.is_object() && member(p, "id").is_string()) out.provides.insert(member(p, "id").get<std::string>());
        }
    const auto& depends = member(l, "depends");
    if (depends.is_array())
        for (const auto& d : depends) {
            if (d.is_string()) {
                out.required.insert(d.get<std::string>());
            } else if (d.is_object() && member(d, "id").is_string()) {
                // Only a literal true makes the dependency optional; an absent or non-boolean
                // value leaves it required.
                const auto& opt = member(d, "optional");
                bool optional = opt.is_boolean() && opt.get<bool>();
                (optional ? out.optional : out.required).insert(member(d, "id").get<std::string>());
            }
        }
}

// Reads line by line instead of parsing TOML in full, carrying the current section, the dependency
// id still held back and whether that one is required.
void parse_forge_mods_toml(std::string_view text, JarDependencies& out) {
    enum class Section { None, Mods, Dependencies, Other } section = Section::None;
    std::optional<std::string> pending;
    bool required = true;
    // The id is held until its table ends because type or mandatory may come after modId.
    // modId="x" followed by mandatory=false must land in optional, which is known only at the next
    // header or the end of the text.
    auto flush = [&] {
        if (pending) (required ? out.required : out.optional).insert(*pending);
        pending.reset();
    };
    for (auto raw : split_lines(text)) {
        auto line = trim(raw);
        if (line.starts_with('[')) {
            flush();
            auto header = trim(line.substr(0, line.find('#')));
            if (header == "[[mods]]") section = Section::Mods;
            else if (header.starts_with("[[dependencies")) section = Section::Dependencies;
            else section = Section::Other;
            // A dependency that states neither type nor mandatory counts as required, so the flag
            // must not carry over from the table before.
            required = true;
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto value = trim(line.substr(eq + 1));
        if (value.empty()) continue;
        // A quoted value ends at its matching quote, so a '#' inside survives: "a#b" # note gives
        // a#b. Unquoted, true # note is cut at the '#' and trimmed to true.
        if (value[0] == '"' || value[0] == '\'') {
            auto close = value.find(value[0], 1);
            value = close == std::string_view::npos ? value.substr(1) : value.substr(1, close - 1);
        } else {
            value = trim(value.substr(0, value.find('#')));
        }
        auto key = trim(line.substr(0, eq));
        if (section == Section::Mods) {
            // An id with "${" in it is a template placeholder that was not filled in, so it is not
            // recorded as provided.
            if (key == "modId" && value.find("${") == std::string_view::npos) out.provides.insert(std::string(value));
        } else if (section == Section::Dependencies) {
            if (key == "modId") pending = std::string(value);
            else if (key == "type") required = lib::ascii_iequal(value, "required");
            else if (key == "mandatory") required = value == "true";
        }
    }
    // No header follows the last table, so its dependency would be lost without this call.
    flush();
}

namespace {

// A semantic version's numbers and pre-release part; build metadata ("+build.27") does not count.
// A "x", "X" or "*" number (only in predicates) is a wildcard, held as -1.
struct SemVer {
    std::vector<long> numbers;
    std::string pre;
};

// "1.20.1-rc.1+b5" gives the numbers 1, 20, 1 and the pre-release "rc.1". The '+' part is cut
// first so that a dash inside it is not taken for the start of a pre-release.
std::optional<SemVer> parse_semver(std::string_view v, bool wildcards) {
    v = v.substr(0, v.find('+'));
    SemVer out;
    if (auto dash = v.find('-'); dash != std::string_view::npos) {
        out.pre = std::string(v.substr(dash + 1));
        v = v.substr(0, dash);
    }
    if (v.empty()) return std::nullopt;
    std::size_t pos = 0;
    for (;;) {
        auto dot = v.find('.', pos);
        auto part = v.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (wildcards && (part == "x" || part == "X" || part == "*")) {
            out.numbers.push_back(-1);
        } else {
            // Nine digits at most keep std::stol from throwing: 999999999 fits even a 32-bit long.
            if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos || part.size() > 9)
                return std::nullopt;
            out.numbers.push_back(std::stol(std::string(part)));
        }
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return out;
}

// Negative, zero or positive as a is below, equal to or above b; a wildcard in b matches
// anything from there on.
int compare_semver(const SemVer& a, const SemVer& b) {
    // Missing numbers count as 0, so "1.2" equals "1.2.0".
    std::size_t n = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < n; ++i) {
        long y = i < b.numbers.size() ? b.numbers[i] : 0;
        // Returning here also skips the pre-release comparison, so 1.20.4-rc1 matches 1.20.x.
        if (y < 0) return 0;
        long x = i < a.numbers.size() ? a.numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // A pre-release comes before its release.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    return a.pre < b.pre ? -1 : a.pre > b.pre ? 1 : 0;
}

// One predicate; nothing when it is not one a semantic version can be checked against.
std::optional<bool> predicate_holds(const SemVer& v, std::string_view p) {
    if (p.empty() || p == "*") return true;
    std::string_view op;
    // The two-character operators must come first, or ">=1.2" would be read as ">" followed by the
    // unparsable "=1.2".
    for (std::string_view o : {">=", "<=", ">", "<", "=", "~", "^"})
        if (p.starts_with(o)) {
            op = o;
            break;
        }
    // Wildcards are accepted only for an exact match; ">=1.x" does not parse and gives nothing.
    auto want = parse_semver(p.substr(op.size()), op.empty() || op == "=");
    if (!want) return std::nullopt;
    int c = compare_semver(v, *want);
    if (op.empty() || op == "=") return c == 0;
    if (op == ">=") return c >= 0;
    if (op == "<=") return c <= 0;
    if (op == ">") return c > 0;
    if (op == "<") return c < 0;
    // "~1.2.3": at least that, same major and minor; "^1.2.3": at least that, same major.
    std::size_t fixed = op == "~" ? 2 : 1;
    // With "~1.2.3", 1.2.9 passes and 1.3.0 fails on the second number. With "^1.2.3", 1.9.0
    // passes and 2.0.0 fails on the first.
    if (c < 0) return false;
    for (std::size_t i = 0; i < fixed && i < want->numbers.size(); ++i)
        if ((i < v.numbers.size() ? v.numbers[i] : 0) != want->numbers[i]) return false;
    return true;
}

}  // namespace

// One alternative is enough, but all its words must hold. For 1.5.0 and {">=1.0 <1.4", "1.5.x"},
// the first fails at "<1.4" and the second holds, so it fits. Whatever cannot be judged counts as
// fitting, so an unusual version scheme raises no false conflict.
bool version_fits(std::string_view version, const std::vector<std::string>& predicates) {
    auto v = parse_semver(version, false);
    if (!v) return true;
    for (const auto& alternative : predicates) {
        bool all = true;
        for (auto word : split_words(alternative)) {
            auto holds = predicate_holds(*v, word);
            if (!holds) return true;
            if (!*holds) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    // Reached when no alternative held; an empty list sets no condition and fits.
    return predicates.empty();
}

SharedDependencies scan_jar_dependencies(const fs::path& path, records::ModLoader loader) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A file that cannot be examined gives an empty result that is not cached, so the next call
    // tries again.
    if (ec) return std::make_shared<JarDependencies>();
    auto mtime = fs::last_write_time(path, ec);
    if (ec) return std::make_shared<JarDependencies>();

    // The loader is part of the key because the same jar can hold different metadata for each
    // loader.
    CacheKey key{path.string(), static_cast<int>(loader)};
    {
        // The lock covers the lookup only, so a slow scan does not hold up other jars. Two threads
        // may scan the same jar at once; the later store then replaces the earlier.
        std::lock_guard g(cache_mutex());
        auto& cache = jar_scan_cache();
        auto it = cache.find(key);
        if (it != cache.end() && it->second.size == size && it->second.mtime == mtime) return it->second.result;
    }

    auto result = std::make_shared<JarDependencies>();
    if (!metadata_entries(loader).empty()) {
        if (auto zip = archive::ZipReader::open(path)) {
            read_loader_metadata(loader, [&](std::string_view n) { return read_jar_entry(*zip, n); }, *result);
            for (const auto& name : list_nested_jars(*zip)) {
                const auto* e = zip->find(name);
                if (!e || e->size > kNestedJarLimit) continue;
                auto bytes = zip->read(*e, kNestedJarLimit);
                if (!bytes) continue;
                auto nested = archive::ZipReader::from_bytes(std::move(*bytes));
                if (!nested) continue;
                JarDependencies inner;
                read_loader_metadata(loader, [&](std::string_view n) { return read_nested_jar_entry(*nested, n); }, inner);
                // Only what a nested jar provides is merged, not what it depends on. insert keeps
                // existing keys, so the outer mod's version wins over a nested one for the same
                // id.
                result->provides.insert(inner.provides.begin(), inner.provides.end());
                result->versions.insert(inner.versions.begin(), inner.versions.end());
            }
        }
    }

    SharedDependencies shared = result;
    std::lock_guard g(cache_mutex());
    // Size and time were read before the scan, so a file altered during it no longer matches and
    // is scanned again. A jar that could not be opened is stored as empty until it changes.
    jar_scan_cache()[key] = CacheValue{size, mtime, shared};
    return shared;
}

}  // namespace instance
