/*
 * Works out what moving an instance to a fetched share manifest would involve, without changing
 * any file or record itself. share_check drives the path: it reads the stored follow state,
 * fetches the share, lets diff_share_files compare manifest, recorded state and disk, and passes
 * that diff to plan_share_update, which turns it into a summary for display. The diff must come
 * from the same manifest and follow state as the plan, because its keys are looked up in both. The
 * JSON writers at the end turn results into objects whose absent values are null.
 */
#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "instance/instance.hpp"
#include "lib/digest.hpp"
#include "lib/text.hpp"
#include "pack_rules/pack_rules.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "share/mod/mod.hpp"
#include "share/rules/rules.hpp"

namespace share::mod {

namespace {

// Hex digests may differ in letter case and still name the same bytes, so "AB12" matches "ab12".
bool same_digest(std::string_view a, std::string_view b) { return lib::ascii_iequal(a, b); }

// The key has the form "mods/a.jar" and must match the keys of FollowState::mods, since the diff
// looks up and compares the two directly.
std::string mod_key(const ManifestMod& m) { return m.folder + "/" + m.filename; }

// Only an optional mod can be declined. A required mod stays wanted even when its project is in
// the declined set.
bool is_wanted(const ManifestMod& m, const std::unordered_set<std::string>& declined) {
    return !(m.optional && declined.contains(m.project));
}

// Keys and paths read back from share-state.json name files the update removes or deletes; only
// what a valid manifest could have listed is trusted.
bool is_safe_mod_key(std::string_view key) {
    // Splits at the first slash, and the file part may not hold another. "mods/a.jar" goes on to
    // the pack path check, while "mods/x/a.jar", "mods/" and "config/a.jar" are refused.
    auto slash = key.find('/');
    if (slash == std::string_view::npos) return false;
    auto folder = key.substr(0, slash), file = key.substr(slash + 1);
    return (folder == "mods" || folder == "resourcepacks" || folder == "shaderpacks") && !file.empty() &&
           file.find('/') == std::string_view::npos && pack_rules::is_safe_pack_path(file);
}

lib::Json opt_json(const std::optional<std::string>& s) { return s ? lib::Json(*s) : lib::Json(nullptr); }

}  // namespace

// Gives no digest when the file can't be read, which callers treat as the file being absent. The
// path goes through a u8string so that its bytes are taken as UTF-8; a plain string would be read
// in the platform's narrow encoding and could miss non-ASCII names on Windows.
std::optional<std::string> hash_file_sha512(const std::filesystem::path& base, std::string_view rel) {
    auto bytes = paths::read_file(base / std::filesystem::path(std::u8string(rel.begin(), rel.end())),
                                  paths::FileKind::content);
    if (!bytes) return std::nullopt;
    return lib::sha512_hex(*bytes);
}

// Sorts mods and config files into work lists by comparing three things: what the manifest wants,
// what the follow state recorded, and what is on disk. A file whose disk digest equals the
// recorded one counts as unedited and may be replaced or deleted; a differing one counts as the
// user's edit.
ShareFileDiff diff_share_files(const std::filesystem::path& game_dir, const Manifest& m, const FollowState& s,
                               const std::vector<std::string>& declined_list) {
    ShareFileDiff d;
    std::unordered_set<std::string> declined(declined_list.begin(), declined_list.end());
    std::unordered_set<std::string> wanted;
    for (const auto& mod : m.mods) {
        if (!is_wanted(mod, declined)) continue;
        auto key = mod_key(mod);
        wanted.insert(key);
        auto rec = s.mods.find(key);
        // The recorded digest and the file's presence stand for the file; it is not hashed.
        bool have = rec != s.mods.end() && same_digest(rec->second.sha512, mod.sha512) &&
                    instance::resolve_content_file(game_dir / mod.folder, mod.filename).has_value();
        if (!have) d.mods_to_download.push_back(key);
    }
    // A recorded mod goes when the manifest no longer lists its key, or when it is optional and
    // now declined, since neither case puts the key in wanted.
    for (const auto& [key, _] : s.mods)
        if (!wanted.contains(key) && is_safe_mod_key(key)) d.mods_to_remove.push_back(key);

    std::unordered_set<std::string> listed;
    std::vector<std::string> kept_state;
    if (m.files) {
        for (const auto& f : m.files->list) {
            // Every manifest path is marked as listed, even one that needs no work, so the
            // deletion pass below skips it.
            listed.insert(f.path);
            auto disk = hash_file_sha512(game_dir, f.path);
            auto rec = s.files.find(f.path);
            // The order of these tests matters. With digest B in the manifest: no file means
            // write, disk B means nothing to do, disk A with A recorded means an untouched old
            // copy to overwrite, and disk C with A recorded is an edit, overwritten only if the
            // entry is enforced and kept otherwise.
            if (!disk) d.files_to_write.push_back(f.path);
            else if (same_digest(*disk, f.sha512)) continue;
            else if (rec != s.files.end() && same_digest(*disk, rec->second)) d.files_to_write.push_back(f.path);
            else if (f.enforced) d.files_to_write.push_back(f.path);
            else d.kept_edits.push_back(f.path);
        }
    }
    // Handles recorded files that the manifest has dropped. With no files section in the manifest,
    // listed is empty and every recorded path that passes the config rule is considered here.
    for (const auto& [path, recorded] : s.files) {
        if (listed.contains(path) || !rules::is_shareable_config(path)) continue;
        auto disk = hash_file_sha512(game_dir, path);
        if (!disk) continue;
        // Only a file still equal to its recorded digest is deleted; one that was edited since
        // stays and is reported among the kept edits.
        if (same_digest(*disk, recorded)) d.files_to_delete.push_back(path);
        else kept_state.push_back(path);
    }
    d.kept_edits.insert(d.kept_edits.end(), kept_state.begin(), kept_state.end());
    return d;
}

// Turns the key-based diff into names, sizes and changed settings. Mods are matched by project
// rather than key: if mods/a-1.jar gives way to mods/a-2.jar of the same project, the diff holds
// one download and one removal, but the plan shows a single updated entry.
ShareUpdatePlan plan_share_update(const Manifest& m, const FollowState& s, const ShareFileDiff& diff,
                                  const records::Instance& inst) {
    std::unordered_set<std::string> old_projects, new_projects;
    for (const auto& [_, sm] : s.mods) old_projects.insert(sm.project);
    // The pointers refer into m.mods, so the map is valid only while the manifest is alive and
    // unmodified.
    std::unordered_map<std::string, const ManifestMod*> by_key;
    for (const auto& mod : m.mods) {
        new_projects.insert(mod.project);
        by_key.emplace(mod_key(mod), &mod);
    }
    ShareUpdatePlan p;
    p.sequence = m.sequence;
    p.changelog = m.changelog;
    // Two writes and one deletion give 3; kept edits are not counted.
    p.filesChanged = diff.files_to_write.size() + diff.files_to_delete.size();
    p.keptEdits = diff.kept_edits;
    // Only scripts about to be written are listed, not those already up to date.
    p.scripts = script_paths(diff.files_to_write);
    for (const auto& x : m.missing) p.missing.push_back(x.name);
    if (m.minecraft != inst.minecraftVersion) p.minecraft = m.minecraft;
    // A change of either loader or version reports both together, as the loader text, a space and
    // the version if there is one.
    if (m.loader != inst.loader || m.loaderVersion != inst.loaderVersion) {
        std::string text(records::loader_text(m.loader));
        if (m.loaderVersion) text += " " + *m.loaderVersion;
        p.loader = text;
    }
    // Set only when the manifest names a server that the instance's share record doesn't already
    // hold.
    if (m.server && !(inst.share && inst.share->server == m.server)) p.server = m.server;

    auto current = details_from_instance(inst);
    // Comparing the merge result with the current details, rather than the manifest with them,
    // lists only what the update would really change.
    auto merged = merge_share_details(current, base_share_details(s.received, inst), instance_settings_from_manifest(m));
    if (merged.name != current.name) p.details.push_back("name");
    if (merged.icon != current.icon) p.details.push_back("picture");
    if (merged.notes != current.notes) p.details.push_back("description");
    if (merged.java != current.java) p.details.push_back("java");

    for (const auto& key : diff.mods_to_download) {
        auto it = by_key.find(key);
        // A key from this manifest's own diff is found here; the check covers a diff made from
        // something else.
        if (it == by_key.end()) continue;
        const auto& mod = *it->second;
        p.downloadBytes += mod.size;
        if (old_projects.contains(mod.project)) p.updated.push_back(mod.name);
        else p.added.push_back({mod.project, mod.name, mod.optional, mod.folder});
    }
    for (const auto& key : diff.mods_to_remove) {
        auto it = s.mods.find(key);
        if (it == s.mods.end()) continue;
        // A project still in the manifest under another filename is not a removal.
        if (!new_projects.contains(it->second.project)) p.removed.push_back(it->second.name);
    }
    return p;
}

ShareCheckResult make_share_check_result(std::string state, std::optional<ShareUpdatePlan> plan) {
    return ShareCheckResult{std::move(state), std::move(plan)};
}

lib::Json update_plan_json(const ShareUpdatePlan& p) {
    lib::Json o = lib::Json::object();
    o["sequence"] = p.sequence;
    o["changelog"] = p.changelog;
    lib::Json added = lib::Json::array();
    for (const auto& m : p.added) added.push_back(preview_mod_json(m));
    o["added"] = std::move(added);
    o["removed"] = p.removed;
    o["updated"] = p.updated;
    o["downloadBytes"] = p.downloadBytes;
    o["filesChanged"] = p.filesChanged;
    o["keptEdits"] = p.keptEdits;
    o["scripts"] = p.scripts;
    o["missing"] = p.missing;
    o["minecraft"] = opt_json(p.minecraft);
    o["loader"] = opt_json(p.loader);
    o["server"] = opt_json(p.server);
    o["details"] = p.details;
    return o;
}

// The update member is present in either case, null when the result carries no plan.
lib::Json share_check_result_json(const ShareCheckResult& r) {
    lib::Json o = lib::Json::object();
    o["state"] = r.state;
    o["update"] = r.update ? update_plan_json(*r.update) : lib::Json(nullptr);
    return o;
}

lib::Json share_update_result_json(const records::Instance& inst, const std::vector<std::string>& kept_edits) {
    lib::Json o = lib::Json::object();
    o["instance"] = lib::write(inst);
    o["keptEdits"] = kept_edits;
    return o;
}

// Local failures, such as an unknown instance, come back as errors, while a failed fetch becomes a
// state the caller can show.
lib::Result<ShareCheckResult> share_check(const lib::AppHandle& app, const ClientOptions& client, std::string_view id) {
    auto state = read_follow_state(app, id);
    if (!state) return lib::fail(state.error());
    auto inst = find_instance_for_share(app, id);
    if (!inst) return lib::fail(inst.error());
    auto r = fetch_share(client, state->code, state->sequence);
    if (!r) {
        const auto& e = r.error();
        if (e == "share:removed" || e == "share:not_found") return make_share_check_result("removed", std::nullopt);
        if (e == "share:invalid" || e == "share:bad_signature") return make_share_check_result("invalid", std::nullopt);
        // Any other fetch error says nothing definite about the share, so it is kept apart from
        // "removed" and "invalid".
        return make_share_check_result("unreachable", std::nullopt);
    }
    if (std::holds_alternative<Unchanged>(*r)) return make_share_check_result("current", std::nullopt);
    auto& fetched = std::get<FetchedShare>(*r);
    // Continuity is tested before the sequence numbers, so a share that fails it is reported as
    // invalid even when its sequence equals the held one.
    if (!check_share_continuity(*state, fetched)) return make_share_check_result("invalid", std::nullopt);
    if (fetched.manifest.sequence == state->sequence) return make_share_check_result("current", std::nullopt);
    auto game = paths::instance_game_dir(app, id);
    auto diff = diff_share_files(game, fetched.manifest, *state, state->declined);
    return make_share_check_result("update", plan_share_update(fetched.manifest, *state, diff, *inst));
}

}  // namespace share::mod
