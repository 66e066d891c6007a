// Forge and NeoForge versions.
#include <algorithm>

#include <fmt/format.h>

#include "net/net.hpp"
#include "versions/common.hpp"

namespace versions {

namespace {

// Both paths serve two kinds of request: the loader versions of one game version, and the game
// versions a loader supports. The Forge index is JSON keyed by game version; the NeoForge metadata
// is XML that is only searched for its tags, never parsed.
constexpr std::string_view kForgeIndexPath = "/net/minecraftforge/forge/maven-metadata.json";
constexpr std::string_view kNeoForgeMetadataPath = "/releases/net/neoforged/neoforge/maven-metadata.xml";

// Unicode white space, as UTF-8.
std::string_view trim_unicode(std::string_view s) {
    // Entries are one to three bytes long and are matched whole, so trimming cannot cut a
    // multi-byte character in half.
    static const std::string_view spaces[] = {
        " ", "\t", "\n", "\v", "\f", "\r", "\x1c", "\x1d", "\x1e", "\x1f", "\xc2\x85", "\xc2\xa0",
        "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84",
        "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
        "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    // One pass is not enough, because removing one kind of space can expose another that stands
    // earlier in the table. With a tab and then a blank in front, the first pass takes the tab and
    // the second takes the blank. The loop ends after a pass that removes nothing.
    for (bool changed = true; changed && !s.empty();) {
        changed = false;
        for (auto sp : spaces) {
            if (s.starts_with(sp)) {
                s.remove_prefix(sp.size());
                changed = true;
            }
            if (s.ends_with(sp)) {
                s.remove_suffix(sp.size());
                changed = true;
            }
        }
    }
    return s;
}

// The text between each "<version>" and the next "</version>", in document order.
std::vector<std::string_view> neoforge_versions_in(std::string_view metadata) {
    std::vector<std::string_view> out;
    auto pieces = detail::split(metadata, "<version>");
    // Piece 0 is the text before the first tag and holds no version, so the walk starts at 1.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto end = pieces[i].find("</version>");
        if (end == std::string_view::npos) continue;
        out.push_back(trim_unicode(pieces[i].substr(0, end)));
    }
    return out;
}

}  // namespace

// Three-part ids A.B.C name 1.A.B (or 1.A) for the 20.x to 25.x lines; from 26 on NeoForge follows
// the game's own numbering with four parts Y.D.P.B. Anything else (the first release "47.1.82",
// the April-fools "0.25w14craftmine.3-beta") names no game version.
std::optional<std::string> neoforge_game_version(std::string_view v) {
    std::string_view base = v;
    std::optional<std::string_view> suffix;
    if (auto plus = v.find('+'); plus != std::string_view::npos) {
        base = v.substr(0, plus);
        suffix = v.substr(plus + 1);
    }
    auto parts = detail::split(base.substr(0, base.find('-')), ".");
    std::vector<std::uint32_t> nums;
    for (auto p : parts) {
        if (p.starts_with('+')) return std::nullopt;
        auto n = detail::read_u32(p);
        // A single part that is no number rejects the whole id: "0.25w14craftmine.3-beta" stops at
        // "25w14craftmine".
        if (!n) return std::nullopt;
        nums.push_back(*n);
    }
    std::string_view p0 = parts[0], p1 = parts.size() > 1 ? parts[1] : std::string_view();
    // Any "+" suffix is ignored on this branch; it matters only for the four-part ids below.
    if (nums.size() == 3 && nums[0] >= 20 && nums[0] <= 25) {
        if (nums[1] == 0) return fmt::format("1.{}", p0);
        return fmt::format("1.{}.{}", p0, p1);
    }
    if (nums.size() != 4 || nums[0] < 26) return std::nullopt;
    if (suffix) {
        if (suffix->size() < 4) return std::nullopt;
        if (suffix->starts_with("pre-")) return fmt::format("{}.{}-pre-{}", p0, p1, suffix->substr(4));
        if (suffix->size() >= 9 && suffix->starts_with("snapshot-"))
            return fmt::format("{}.{}-snapshot-{}", p0, p1, suffix->substr(9));
        return std::nullopt;
    }
    if (nums[2] != 0) return fmt::format("{}.{}.{}", p0, p1, nums[2]);
    return fmt::format("{}.{}", p0, p1);
}

// An entry reads "game-loader", and only the first dash splits it: "1.20.1-47.2.0" gives "47.2.0",
// while "1.7.10-10.13.4.1614-1.7.10" keeps its tail as "10.13.4.1614-1.7.10". Text without a dash
// is taken whole. The entry carries no stability mark, so every Forge version is reported as
// stable.
std::optional<LoaderVersion> forge_version_from_entry(const lib::Json& entry) {
    if (!entry.is_string()) return std::nullopt;
    std::string s = entry.get<std::string>();
    auto dash = s.find('-');
    return LoaderVersion{dash == std::string::npos ? s : s.substr(dash + 1), true};
}

// The piece is the text that follows a "<version>" tag, with its closing tag still inside. The
// game version must match exactly as text, so asking for "1.21" does not bring in the versions of
// "1.21.1".
std::optional<LoaderVersion> neoforge_version_entry(std::string_view piece, std::string_view game_version) {
    auto end = piece.find("</version>");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view v = trim_unicode(piece.substr(0, end));
    auto game = neoforge_game_version(v);
    if (!game || *game != game_version) return std::nullopt;
    bool unstable = v.find("-beta") != std::string_view::npos || v.find("-alpha") != std::string_view::npos;
    return LoaderVersion{std::string(v), !unstable};
}

std::vector<LoaderVersion> forge_versions_for(const lib::Json& index, std::string_view game_version) {
    std::vector<LoaderVersion> out;
    if (!index.is_object()) return out;
    auto it = index.find(std::string(game_version));
    // An unknown game version gives an empty list, not an error. The callers' fallback looks only
    // at success or failure, so this empty list is final and no installed versions are searched.
    if (it == index.end() || !it->is_array()) return out;
    for (const auto& e : *it)
        if (auto v = forge_version_from_entry(e)) out.push_back(std::move(*v));
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<LoaderVersion> neoforge_versions_for(std::string_view metadata, std::string_view game_version) {
    std::vector<LoaderVersion> out;
    auto pieces = detail::split(metadata, "<version>");
    for (std::size_t i = 1; i < pieces.size(); ++i)
        if (auto v = neoforge_version_entry(pieces[i], game_version)) out.push_back(std::move(*v));
    // No version numbers are compared: the order is the document's own, turned round.
    std::reverse(out.begin(), out.end());
    return out;
}

// The last occurrence of the prefix counts, and everything after it is the version:
// "1.20.1-forge-47.2.0" with "forge-" gives "47.2.0".
std::optional<std::string> loader_version_from_version_id(std::string_view id, std::string_view prefix) {
    auto at = id.rfind(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    // "forge-" is also found inside "neoforge-21.1.77", at position 3, and without this test that
    // install would be listed as Forge. Testing `at >= 3` first keeps `at - 3` from wrapping below
    // zero.
    if (at >= 3 && id.substr(at - 3, 3) == "neo") return std::nullopt;
    return std::string(id.substr(at + prefix.size()));
}

// Reads every version folder on each call. The game version is matched through "inheritsFrom" in
// the version file, not through the folder name, which supplies only the loader version. No
// stability is recorded there, so each entry is reported as stable.
std::vector<LoaderVersion> installed_loader_versions(const lib::AppHandle& app, std::string_view prefix,
                                                     std::string_view game_version) {
    std::vector<LoaderVersion> out;
    for (const auto& [id, doc] : installed_versions(app)) {
        if (!doc.is_object()) continue;
        auto parent = doc.find("inheritsFrom");
        if (parent == doc.end() || !parent->is_string() || parent->get<std::string>() != game_version) continue;
        if (auto v = loader_version_from_version_id(id, prefix)) out.push_back({*v, true});
    }
    // Directory order is unspecified, so the list is sorted before it is returned.
    detail::sort_versions_desc(out);
    return out;
}

// A successful fetch passes through untouched, even when its list is empty. On failure the network
// event goes out first, whether or not anything is installed; with nothing installed the caller
// gets the original fetch error, not an empty list.
lib::Result<std::vector<LoaderVersion>> forge_versions_or_installed(const lib::AppHandle& app,
                                                                    lib::Result<std::vector<LoaderVersion>> online,
                                                                    std::string_view game_version) {
    if (online) return online;
    net::emit_network_failed(app);
    auto local = installed_loader_versions(app, "forge-", game_version);
    if (!local.empty()) return local;
    return online;
}

lib::Result<std::vector<LoaderVersion>> neoforge_versions_or_installed(const lib::AppHandle& app,
                                                                       lib::Result<std::vector<LoaderVersion>> online,
                                                                       std::string_view game_version) {
    if (online) return online;
    net::emit_network_failed(app);
    auto local = installed_loader_versions(app, "neoforge-", game_version);
    if (!local.empty()) return local;
    return online;
}

lib::Result<std::vector<LoaderVersion>> fetch_forge_versions(const lib::AppHandle& app, std::string_view game_version) {
    // The lambda folds fetching and filtering into one Result, so a failure at the fetch reaches
    // the fallback as a value instead of returning early.
    auto online = [&]() -> lib::Result<std::vector<LoaderVersion>> {
        auto doc = detail::fetch_json("FORGE_MAVEN", kForgeIndexPath);
        if (!doc) return lib::fail(doc.error());
        return forge_versions_for(*doc, game_version);
    }();
    return forge_versions_or_installed(app, std::move(online), game_version);
}

lib::Result<std::vector<LoaderVersion>> fetch_neoforge_versions(const lib::AppHandle& app, std::string_view game_version) {
    auto online = [&]() -> lib::Result<std::vector<LoaderVersion>> {
        // An answer that is no Maven metadata counts as a failure here and so leads to the
        // installed versions, not to an empty success.
        auto body = detail::fetch_maven_metadata("NEOFORGE_MAVEN", kNeoForgeMetadataPath);
        if (!body) return lib::fail(body.error());
        return neoforge_versions_for(*body, game_version);
    }();
    return neoforge_versions_or_installed(app, std::move(online), game_version);
}

// ---- Game versions a loader supports ------------------------------------------------------------

std::vector<std::string> game_version_list(const lib::Json& doc) {
    // Elements without a string "version" are skipped and the service's order is kept.
    std::vector<std::string> out;
    if (!doc.is_array()) return out;
    for (const auto& e : doc) {
        if (!e.is_object()) continue;
        auto v = e.find("version");
        if (v != e.end() && v->is_string()) out.push_back(v->get<std::string>());
    }
    return out;
}

// Parts that are not plain numbers are dropped, not counted as 0, so later numbers move left:
// "1.x.5" gives {1, 5}, and "26.1-pre-2" gives only {26}.
std::vector<std::uint32_t> dotted_numbers(std::string_view version) {
    std::vector<std::uint32_t> out;
    for (auto piece : detail::split(version, "."))
        if (auto n = detail::read_u32(piece)) out.push_back(*n);
    return out;
}

namespace {

// Pads with zeros and ignores a fourth number, so "1.21" becomes {1, 21, 0} and equals "1.21.0".
// Arrays compare from the first number on, which makes these usable as sort keys.
std::array<std::uint32_t, 3> triple(std::string_view v) {
    auto n = dotted_numbers(v);
    std::array<std::uint32_t, 3> t{0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < n.size(); ++i) t[i] = n[i];
    return t;
}

}  // namespace

std::vector<std::string> forge_game_versions(const lib::Json& index) {
    std::vector<std::string> keys;
    if (!index.is_object()) return keys;
    for (auto it = index.begin(); it != index.end(); ++it) keys.push_back(it.key());
    // Keys in byte order, whatever order the document lists them in.
    std::sort(keys.begin(), keys.end());
    // `unique` removes only neighbouring duplicates, so it depends on the sort above.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> out;
    for (auto& k : keys) {
        auto nums = dotted_numbers(k);
        if (nums.empty()) continue;
        auto [x, y, z] = triple(k);
        // Keeps 1.8.9, everything from 1.9 on and the 26.x numbering: "1.7.10" fails with y = 7,
        // "1.8.8" with z = 8. The survivors stay in byte order, where "1.10" stands before "1.9".
        if (x >= 26 || y >= 9 || (y == 8 && z >= 9)) out.push_back(std::move(k));
    }
    return out;
}

// Strictly greater, so equal triples order neither way, as the standard sorts require of their
// comparison.
bool compare_dotted_versions(std::string_view a, std::string_view b) { return triple(a) > triple(b); }

std::vector<std::string> neoforge_game_versions(std::string_view metadata) {
    std::vector<std::string> out;
    for (auto v : neoforge_versions_in(metadata))
        if (auto g = neoforge_game_version(v)) out.push_back(std::move(*g));
    // Distinct texts (in byte order, so equal triples come out the same way every time).
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Must be stable to keep the byte order among ties: "26.1-pre-1" and "26.1-snapshot-1" both
    // reduce to {26, 0, 0}, and so stand below "26.1".
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& a, const std::string& b) { return compare_dotted_versions(a, b); });
    return out;
}

// Unlike the loader version lists, this has no local fallback and emits no network event; a failed
// fetch goes straight back to the caller. Loader names must match exactly, in lower case.
lib::Result<std::vector<std::string>> fetch_loader_game_versions(std::string_view loader) {
    if (loader == "fabric" || loader == "quilt") {
        auto doc = loader == "fabric" ? detail::fetch_json("FABRIC_META", "/v2/versions/game")
                                      : detail::fetch_json("QUILT_META", "/v3/versions/game");
        if (!doc) return lib::fail(doc.error());
        return game_version_list(*doc);
    }
    if (loader == "forge") {
        auto doc = detail::fetch_json("FORGE_MAVEN", kForgeIndexPath);
        if (!doc) return lib::fail(doc.error());
        return forge_game_versions(*doc);
    }
    if (loader == "neoforge") {
        auto body = detail::fetch_maven_metadata("NEOFORGE_MAVEN", kNeoForgeMetadataPath);
        if (!body) return lib::fail(body.error());
        return neoforge_game_versions(*body);
    }
    return std::vector<std::string>{};
}

}  // namespace versions
