/*
 * Lists the game versions on offer, from the online manifest when it can be fetched and read,
 * otherwise from the version folders on disk. The fetch result travels as a Result into the
 * fallback step, which passes a success through and on failure emits the network event and scans
 * the disk. That folder scan also feeds the Forge and NeoForge fallbacks, so a change to what it
 * skips affects them too.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "versions/common.hpp"

namespace versions {

namespace {

// Holds one manifest entry while it is checked; all four fields are required.
struct MojangVersion {
    std::string id, type, url, releaseTime;
};

}  // namespace

lib::Result<std::vector<VanillaVersion>> parse_manifest(std::string_view body, bool include_snapshots) {
    // Strict: a twice-named key or a wrongly typed entry makes the whole manifest unreadable.
    auto doc = lib::parse_text(body);
    if (!doc || !doc->is_object()) return lib::fail("error decoding response body");
    auto it = doc->find("versions");
    if (it == doc->end() || !it->is_array()) return lib::fail("error decoding response body");
    std::vector<VanillaVersion> out;
    for (const auto& e : *it) {
        MojangVersion m;
        lib::Record r(e, "MojangVersion");
        r.req("id", m.id).req("type", m.type).req("url", m.url).req("releaseTime", m.releaseTime);
        // Checked before the snapshot filter, so a broken snapshot entry fails the manifest even
        // when only releases are wanted.
        if (auto s = r.done(); !s) return lib::fail("error decoding response body");
        if (include_snapshots || m.type == "release")
            out.push_back({std::move(m.id), std::move(m.type), std::move(m.releaseTime), std::move(m.url)});
    }
    return out;
}

lib::Result<std::vector<VanillaVersion>> fetch_manifest_versions(bool include_snapshots) {
    constexpr std::string_view kPath = "/mc/game/version_manifest_v2.json";
    auto body = detail::fetch_body("VERSION_MANIFEST", kPath);
    if (!body) return lib::fail(body.error());
    auto listed = parse_manifest(*body, include_snapshots);
    // Replaces the parser's plain text with one that names the URL.
    if (!listed) return lib::fail(detail::undecodable(net::url("VERSION_MANIFEST", kPath)));
    return listed;
}

// A folder counts only when it holds a readable JSON file of its own name, as in "1.21/1.21.json".
// Anything else is skipped silently, so one damaged folder does not hide the rest.
std::vector<InstalledVersion> installed_versions(const lib::AppHandle& app) {
    std::vector<InstalledVersion> out;
    fs::path root = paths::data_dir(app) / "versions";
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // Tested before use, as the name becomes the id handed to callers.
        if (!detail::valid_utf8(name)) continue;
        auto read = paths::read_file(it->path() / (name + ".json"), paths::FileKind::document);
        if (!read) continue;
        std::string text = std::move(*read);
        if (!detail::valid_utf8(text)) continue;
        auto doc = detail::parse_body(text);
        if (!doc) continue;
        out.emplace_back(std::move(name), std::move(*doc));
    }
    return out;
}

std::vector<VanillaVersion> installed_vanilla_versions(const lib::AppHandle& app, bool include_snapshots) {
    fs::path root = paths::data_dir(app) / "versions";
    std::vector<VanillaVersion> out;
    for (auto& [id, doc] : installed_versions(app)) {
        struct stat st {};
        fs::path jar = root / id / (id + ".jar");
        // `stat` follows symbolic links, so a link to a regular jar file counts too.
        if (::stat(jar.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Loader versions keep a copy of the game jar under their own name; they are no game versions.
        if (doc.is_object() && doc.contains("inheritsFrom")) continue;
        // Comes after the cheaper tests because it may check all files of the version and write
        // its record.
        if (!install_complete(app, id)) continue;
        // A version file without a "type" counts as a release; without a "releaseTime" the text
        // stays empty and sorts last.
        std::string type = "release", released;
        if (doc.is_object()) {
            if (auto t = doc.find("type"); t != doc.end() && t->is_string()) type = t->get<std::string>();
            if (auto t = doc.find("releaseTime"); t != doc.end() && t->is_string()) released = t->get<std::string>();
        }
        if (!include_snapshots && type != "release") continue;
        out.push_back({id, std::move(type), std::move(released), ""});
    }
    // Newest first by comparing the times as text, which works for timestamps of one format:
    // "2024-06-13" is greater than "2023-12-07". Equal times keep the order of the scan.
    std::stable_sort(out.begin(), out.end(),
                     [](const VanillaVersion& a, const VanillaVersion& b) { return a.releaseTime > b.releaseTime; });
    return out;
}

// With nothing suitable installed, the fetch error is returned rather than an empty list.
lib::Result<std::vector<VanillaVersion>> vanilla_versions_or_installed(
    const lib::AppHandle& app, lib::Result<std::vector<VanillaVersion>> online, bool include_snapshots) {
    if (online) return online;
    net::emit_network_failed(app);
    auto local = installed_vanilla_versions(app, include_snapshots);
    if (!local.empty()) return local;
    return online;
}

lib::Result<std::vector<VanillaVersion>> fetch_vanilla_versions(const lib::AppHandle& app, bool include_snapshots) {
    // The snapshot choice goes to both sources, so a fallback list follows the same filter as the
    // online one.
    return vanilla_versions_or_installed(app, fetch_manifest_versions(include_snapshots), include_snapshots);
}

}  // namespace versions
