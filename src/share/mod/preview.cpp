/*
 * Builds the summary shown for a share before it is followed, and writes it as JSON. share_lookup
 * normalizes the typed code, fetches the share and hands it to build_share_preview, which copies
 * the manifest's details and derives totals, a sorted mod list and the script paths. The script
 * test and the mod writer also serve the update plan, so both views agree on them.
 */
#include <algorithm>

#include "lib/sort.hpp"
#include "share/mod/mod.hpp"
#include "share/rules/rules.hpp"

namespace share::mod {

namespace {
lib::Json opt_json(const std::optional<std::string>& s) { return s ? lib::Json(*s) : lib::Json(nullptr); }
}  // namespace

// The folder prefix is case-sensitive and must start the path: "kubejs/a/b.js" can match,
// "config/kubejs/b.js" can't.
bool is_script_path(std::string_view path) {
    return path.size() >= 7 && path.starts_with("kubejs/") && rules::file_extension_lower(path) == "js";
}

// Keeps the input order and any repeats.
std::vector<std::string> script_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (is_script_path(p)) out.push_back(p);
    return out;
}

SharePreview build_share_preview(const FetchedShare& f) {
    const auto& m = f.manifest;
    SharePreview p;
    p.code = m.code;
    p.displayCode = display_share_code(m.code);
    p.owner = f.owner;
    p.name = m.name;
    p.changelog = m.changelog;
    p.icon = m.icon;
    p.description = m.description;
    p.java = m.java;
    p.minecraft = m.minecraft;
    p.loader = m.loader;
    p.loaderVersion = m.loaderVersion;
    p.server = m.server;
    p.sequence = m.sequence;
    for (const auto& mod : m.mods) {
        p.mods.push_back({mod.project, mod.name, mod.optional, mod.folder});
        // Optional mods count towards the total too, so it is the size with nothing declined.
        p.downloadBytes += mod.size;
    }
    // Comparing lowercased names puts "alpha" before "Beta", which a plain byte comparison would
    // reverse. The stable sort leaves mods with equal names in manifest order.
    std::stable_sort(p.mods.begin(), p.mods.end(), [](const PreviewMod& a, const PreviewMod& b) {
        return lib::lowercase_full(a.name) < lib::lowercase_full(b.name);
    });
    for (const auto& x : m.missing) p.missing.push_back(x.name);
    // A manifest may have no files section; then no file count or scripts are filled in.
    if (m.files) {
        p.fileCount = m.files->list.size();
        for (const auto& file : m.files->list)
            if (is_script_path(file.path)) p.scripts.push_back(file.path);
    }
    return p;
}

// Also used for the added list in update_plan_json, so a field changed here changes both outputs.
lib::Json preview_mod_json(const PreviewMod& m) {
    lib::Json o = lib::Json::object();
    o["project"] = m.project;
    o["name"] = m.name;
    o["optional"] = m.optional;
    o["folder"] = m.folder;
    return o;
}

lib::Json share_preview_json(const SharePreview& p) {
    lib::Json o = lib::Json::object();
    o["code"] = p.code;
    o["displayCode"] = p.displayCode;
    o["owner"] = p.owner;
    o["name"] = p.name;
    o["changelog"] = p.changelog;
    o["icon"] = opt_json(p.icon);
    o["description"] = opt_json(p.description);
    o["java"] = p.java ? shared_java_json(*p.java) : lib::Json(nullptr);
    o["minecraft"] = p.minecraft;
    o["loader"] = std::string(records::loader_text(p.loader));
    o["loaderVersion"] = opt_json(p.loaderVersion);
    o["server"] = opt_json(p.server);
    o["sequence"] = p.sequence;
    lib::Json mods = lib::Json::array();
    for (const auto& m : p.mods) mods.push_back(preview_mod_json(m));
    o["mods"] = std::move(mods);
    o["downloadBytes"] = p.downloadBytes;
    o["missing"] = p.missing;
    o["fileCount"] = p.fileCount;
    o["scripts"] = p.scripts;
    return o;
}

lib::Result<SharePreview> share_lookup(const ClientOptions& client, std::string_view code_text) {
    auto code = normalize_share_code(code_text);
    if (!code) return lib::fail("share:bad_code");
    // No held sequence is passed, unlike in share_check, because the caller follows nothing yet.
    auto r = fetch_share(client, *code);
    if (!r) return lib::fail(r.error());
    // Nothing was held, so an unchanged answer makes no sense here.
    if (std::holds_alternative<Unchanged>(*r)) return lib::fail("share:not_found");
    return build_share_preview(std::get<FetchedShare>(*r));
}

}  // namespace share::mod
