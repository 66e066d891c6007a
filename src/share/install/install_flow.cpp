/*
 * Fetches one version of a share and moves it into an instance's game folder. The settings archive
 * is checked first, then a diff against the previous follow state decides what to fetch, write and
 * remove. Downloads, settings files, sidecars and the new follow state are built in a staging
 * folder, and a single move puts them in place before the record is written and the move
 * committed. install_share owns the staging folder and the connection pool around that work, while
 * download_share_files does the steps. An error in a download or check returns before the move
 * begins.
 */
#include <algorithm>
#include <fstream>

#include "instance/instance.hpp"
#include "lib/digest.hpp"
#include "lib/text.hpp"
#include "net/net.hpp"
#include "net/pool.hpp"
#include "pack_rules/pack_rules.hpp"
#include "paths/durable.hpp"
#include "instance/unfinished.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "share/install/install.hpp"

namespace share::install {

namespace {

using share::mod::ManifestMod;

// The one key form, such as mods/a.jar, that ties together the diff's mod lists, the download
// addresses and the follow state. share_download_jobs looks its addresses up by the same form.
std::string mod_key(const ManifestMod& m) { return m.folder + "/" + m.filename; }

// Gives nothing for a non-object, a missing key or a value that is not a string, so callers can
// compare the result without first checking the shape of a catalogue answer.
std::optional<std::string> text_of(const lib::Json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Reached only for statuses outside 200 to 299. Redirects are off for the archive request, so a
// 302 ends as unreachable too.
std::string status_text(int status) {
    switch (status) {
        case 429: return "share:rate_limited";
        case 410: return "share:removed";
        case 404: return "share:not_found";
        default: return "share:unreachable";
    }
}

// Returns the body unchecked; the caller compares its size and hash with the manifest before
// anything unpacks it.
lib::Result<std::string> fetch_files_archive(const share::mod::ClientOptions& client, const std::string& code,
                                             std::uint64_t sequence) {
    net::Request req;
    req.url = share::mod::share_api_url("/shares/" + code + "/files/" + std::to_string(sequence));
    req.connect_timeout = client.connect_timeout;
    req.read_timeout = client.read_timeout;
    req.follow_redirects = false;
    req.read_error_answers = true;  // 404, 410 and 429 have their own texts
    auto resp = net::send(req);
    if (!resp) return lib::fail("share:unreachable");
    if (resp->status < 200 || resp->status > 299) return lib::fail(status_text(resp->status));
    return std::move(resp->body);
}

// Sends all ids as one JSON array in the query, so the caller has to split long lists into chunks.
lib::Result<std::vector<lib::Json>> catalogue_list(const std::string& path, const std::vector<std::string>& ids,
                                                   const share::mod::ClientOptions& client) {
    std::pair<std::string, std::string> q[] = {{"ids", lib::compact(lib::Json(ids))}};
    net::Request req;
    req.url = net::with_query(net::url("MODRINTH_API", "/v2" + path), q);
    req.connect_timeout = client.connect_timeout;
    req.read_timeout = client.read_timeout;
    auto resp = net::send_document(req);
    // Only 400 to 599 are refused by status; any other answer must still parse as a JSON array to
    // count.
    if (!resp || (resp->status >= 400 && resp->status <= 599)) return lib::fail("share:modrinth_unreachable");
    auto v = lib::parse_text(resp->body);
    if (!v || !v->is_array()) return lib::fail("share:modrinth_unreachable");
    return std::vector<lib::Json>(v->begin(), v->end());
}

// Creates the missing parent folders and replaces a file that is already there.
lib::Status write_bytes(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return lib::fail(ec.message());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return lib::fail(paths::os_error_text(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Closing flushes what is still buffered, so the stream is tested after it; a full disk may
    // show only here.
    if (!out) return lib::fail(paths::os_error_text(errno));
    return {};
}

// The result of the event is dropped, so progress that cannot be shown does not stop an install.
void emit_progress(const lib::AppHandle& app, std::string_view id, std::int32_t current, std::uint64_t total) {
    (void)app.emit("import:progress", lib::Json{{"instanceId", std::string(id)}, {"current", current}, {"total", total}});
}

// Expects a staging folder that is ready and held. An early return leaves that folder as it
// stands, and install_share removes it.
lib::Result<ShareInstallOutcome> download_share_files(const lib::AppHandle& app, std::string_view instance_id,
                                                      const fs::path& game, const fs::path& staging,
                                                      const share::mod::FetchedShare& share,
                                                      const std::vector<std::string>& declined,
                                                      const share::mod::FollowState& previous,
                                                      const cancel::TaskCancelGuard& cancel, const ShareRecord& record,
                                                      const share::mod::ClientOptions& client) {
    const auto& m = share.manifest;

    // 1. Settings archive, checked against the signed manifest before it is opened.
    std::map<std::string, std::string> texts;
    if (m.files) {
        auto body = fetch_files_archive(client, m.code, m.sequence);
        if (!body) return lib::fail(body.error());
        // The size is compared first, so a body of the wrong length fails without being hashed.
        if (body->size() != m.files->size || !lib::ascii_iequal(lib::sha512_hex(*body), m.files->sha512))
            return lib::fail("share:invalid");
        // The job owns the body and its own copy of the list, so it holds no reference into this
        // function's variables.
        auto list = m.files->list;
        auto checked = app.runtime().run_blocking(
            [b = std::move(*body), list]() mutable { return verify_share_files_archive(std::move(b), list); });
        if (!checked) return lib::fail(checked.error());
        texts = std::move(*checked);
    }

    // 2-3. Plan and download list.
    auto diff = share::mod::diff_share_files(game, m, previous, declined);
    // The pointers lead into share.manifest, which outlives this map.
    std::map<std::string, const ManifestMod*> by_key;
    for (const auto& mod : m.mods) by_key[mod_key(mod)] = &mod;
    std::vector<ManifestMod> downloads;
    // Keys keep the diff's order, and a key that no manifest mod has is passed over.
    for (const auto& k : diff.mods_to_download)
        if (auto it = by_key.find(k); it != by_key.end()) downloads.push_back(*it->second);

    // 4-5. Catalogue versions and download addresses.
    std::map<std::string, std::string> urls;
    if (!downloads.empty()) {
        std::vector<lib::Json> all;
        // A hundred ids go into each request: 250 downloads make requests of 100, 100 and 50. One
        // failed request ends the install, since every download needs its address.
        for (std::size_t i = 0; i < downloads.size(); i += 100) {
            std::vector<std::string> ids;
            for (std::size_t j = i; j < std::min(downloads.size(), i + 100); ++j) ids.push_back(downloads[j].version);
            auto chunk = catalogue_list("/versions", ids, client);
            if (!chunk) return lib::fail(chunk.error());
            for (auto& v : *chunk) all.push_back(std::move(v));
        }
        // Versions are looked up by id, so the order and grouping of the answers do not matter.
        auto versions = index_by_id(all);
        // The closing slash keeps an address from matching when its host merely begins with the
        // same letters.
        const std::string file_host = net::base_url("MODRINTH_CDN") + "/";
        for (const auto& mod : downloads) {
            auto unavailable = [&] { return lib::fail("share:mod_unavailable:" + mod.name); };
            auto vi = versions.find(mod.version);
            if (vi == versions.end()) return unavailable();
            // The version has to belong to the project the manifest names; a missing project_id
            // compares unequal and is refused as well.
            if (text_of(vi->second, "project_id") != mod.project) return unavailable();
            auto files = vi->second.find("files");
            if (files == vi->second.end() || !files->is_array()) return unavailable();
            std::optional<std::string> url;
            for (const auto& f : *files) {
                if (!f.is_object() || !f.contains("hashes")) continue;
                auto h = text_of(f["hashes"], "sha512");
                // The file is chosen by hash, not by name, so a version with several files yields
                // exactly the one the manifest lists.
                if (h && lib::ascii_iequal(*h, mod.sha512)) {
                    url = text_of(f, "url");
                    break;
                }
            }
            if (!url || !url->starts_with(file_host)) return unavailable();
            urls[mod_key(mod)] = *url;
        }
    }

    // 6. What is installed now, and which projects the user switched off.
    std::set<std::string> disabled_projects;
    std::vector<std::pair<std::string, records::InstalledMod>> existing;
    for (const char* folder : {"mods", "resourcepacks", "shaderpacks"}) {
        auto dir = game / folder;
        for (auto rec : instance::read_content_meta_dir(dir)) {
            std::error_code ec;
            // A record counts only while its file is there, under its own name or with ".disabled"
            // added. If both exist, the plain file wins and the mod counts as enabled.
            bool plain = fs::exists(dir / rec.filename, ec);
            bool off = fs::exists(dir / (rec.filename + ".disabled"), ec);
            if (!plain && !off) continue;
            rec.enabled = plain;
            // Keeps the user's choice across an update: the set adds ".disabled" to the new
            // download's name and clears `enabled` in its sidecar.
            if (!rec.enabled) disabled_projects.insert(rec.projectId);
            existing.push_back({folder, std::move(rec)});
        }
    }

    // 7. Downloads into the staging folder.
    const std::uint64_t total = downloads.size();
    // Counts finished downloads, not places in the list, because results come in the order the
    // jobs end.
    std::int32_t current = 0;
    if (!downloads.empty()) {
        // The files are written where they are fetched, so their names are checked first.
        for (const auto& d : downloads)
            if (!pack_rules::is_safe_pack_path(d.folder + "/" + d.filename)) return lib::fail("share:invalid");
        // Each return from the loop below destroys the stream, which waits for the running
        // downloads to stop. They are therefore done before install_share removes the staging
        // folder they write to.
        DownloadStream stream(share_download_jobs(downloads, urls, client, staging / "new", disabled_projects));
        for (;;) {
            auto r = poll_with_cancel(stream, cancel);
            if (std::holds_alternative<Cancelled>(r)) return lib::fail(cancel::kCancelled);
            if (std::holds_alternative<DownloadStream::End>(r)) break;
            if (auto* err = std::get_if<std::string>(&r)) return lib::fail(*err);
            emit_progress(app, instance_id, ++current, total);
        }
    }

    // 8. Settings files.
    for (const auto& path : diff.files_to_write) {
        // A path the diff wants written must have come with the archive. Without a files part in
        // the manifest `texts` is empty, so any such path fails the install.
        auto it = texts.find(path);
        if (it == texts.end() || !pack_rules::is_safe_pack_path(path)) return lib::fail("share:invalid");
        if (auto s = write_bytes(staging / "new" / path, it->second); !s) return lib::fail(s.error());
    }

    // 9. What leaves the game folder.
    std::vector<std::pair<std::string, std::string>> pairs;
    // Finds files that an update replaces under a new name: with a.jar of one project installed
    // and b.jar of the same project downloaded into the same folder, a.jar is listed to leave.
    // Records without a project cannot be matched and stay.
    for (const auto& [folder, rec] : existing) {
        if (rec.projectId.empty()) continue;
        for (const auto& d : downloads)
            if (d.folder == folder && d.project == rec.projectId && d.filename != rec.filename) {
                pairs.push_back({folder, rec.filename});
                break;
            }
    }
    for (const auto& k : diff.mods_to_remove) {
        // Splits at the first slash, so mods/a.jar becomes folder mods and file a.jar; a key
        // without a slash is passed over.
        auto slash = k.find('/');
        if (slash == std::string::npos) continue;
        pairs.push_back({k.substr(0, slash), k.substr(slash + 1)});
    }
    // Both loops above can name the same file, and this leaves it in the list once.
    pairs = sorted_content_pairs(std::move(pairs));
    std::vector<fs::path> removals;
    std::vector<std::pair<std::string, std::string>> sidecars_to_delete;
    for (const auto& [folder, file] : pairs) {
        // An unsafe name is skipped here and its file stays, whereas an unsafe name among the
        // downloads fails the install.
        if (!pack_rules::is_safe_pack_path(folder + "/" + file)) continue;
        if (auto p = instance::resolve_content_file(game / folder, file)) removals.push_back(*p);
        // The sidecar is listed even when the file itself is not found, so a leftover record goes
        // too.
        sidecars_to_delete.push_back({folder, file});
    }
    for (const auto& path : diff.files_to_delete)
        if (pack_rules::is_safe_pack_path(path)) removals.push_back(game / path);

    // 10. Sidecars, with what the catalogue tells of each project; none of it can fail the install.
    if (!downloads.empty()) {
        // Several downloads may share a project; the set asks for each project once.
        std::set<std::string> ids;
        for (const auto& d : downloads) ids.insert(d.project);
        std::vector<std::string> sorted(ids.begin(), ids.end());
        std::vector<lib::Json> all;
        for (std::size_t i = 0; i < sorted.size(); i += 200) {
            std::vector<std::string> chunk(sorted.begin() + i, sorted.begin() + std::min(sorted.size(), i + 200));
            // A failed chunk is skipped, and share_mod_sidecar then falls back on the name from
            // the manifest.
            if (auto r = catalogue_list("/projects", chunk, client))
                for (auto& p : *r) all.push_back(std::move(p));
        }
        auto projects = index_by_id(all);
        // Staged beside the files they describe, made durable with them by the journal.
        for (const auto& d : downloads) {
            auto [folder, rec] = share_mod_sidecar(d, projects, disabled_projects);
            // The sidecar is named after the plain file name even for a mod that is switched off;
            // `enabled` carries that state.
            auto target = records::content_meta_path(staging / "new" / folder, rec.filename);
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            // Written under a partial name and then renamed, so the final name does not show a
            // half-written sidecar.
            if (auto part = paths::write_partial(target, records::content_meta_file_text(rec)))
                fs::rename(*part, target, ec);
        }
    }
    // The sidecars of the files that leave are parked with them.
    for (const auto& [folder, file] : sidecars_to_delete) {
        std::error_code ec;
        // symlink_status looks at the entry itself, so a sidecar that is a link to nothing is
        // still listed. The search keeps a path from being listed twice.
        if (auto meta = records::content_meta_path(game / folder, file); fs::exists(fs::symlink_status(meta, ec)))
            if (std::find(removals.begin(), removals.end(), meta) == removals.end()) removals.push_back(meta);
    }

    // 11. The follow state of this version, staged to move in with the files.
    share::mod::FollowState st;
    st.code = m.code;
    st.publicKey = share.publicKey;
    st.sequence = m.sequence;
    std::set<std::string> declined_set(declined.begin(), declined.end());
    for (const auto& mod : m.mods) {
        // A declined optional mod keeps its name in `optional` but gets no entry in `mods`; a
        // required mod is entered even if its project is in the declined list.
        if (mod.optional) st.optional[mod.project] = mod.name;
        if (mod.optional && declined_set.contains(mod.project)) continue;
        st.mods[mod_key(mod)] = {mod.project, mod.name, mod.sha512};
    }
    // Each listed file is entered with the manifest's hash, including those the diff did not ask
    // to write.
    if (m.files)
        for (const auto& f : m.files->list) st.files[f.path] = f.sha512;
    st.declined = declined;
    st.received = share::mod::instance_settings_from_manifest(m);
    const std::string state_name(share::mod::kFollowStateFile);
    if (auto s = paths::write_atomic(staging / state_name, share::mod::follow_state_text(st)); !s) return lib::fail(s.error());
    // Names the code and sequence being installed. It is written before the move, so it is on disk
    // at any point where the move can be cut short.
    if (auto s = instance::write_update_target(staging, {std::nullopt, m.code, m.sequence}); !s) return lib::fail(s.error());

    // 12. One undoable swap, committed by the record that names this version.
    auto moved = pack_rules::install_pack_file(staging, game, removals, {{staging / state_name, game.parent_path() / state_name}});
    if (!moved) return lib::fail(moved.error());
    // The record is written after the files have moved and before the commit. If it fails, this
    // returns without commit_recorded, so the move is not marked as finished.
    auto inst = record();
    if (!inst) return lib::fail(inst.error());
    moved->commit_recorded();
    return ShareInstallOutcome{std::move(*inst), diff.kept_edits};
}

}  // namespace

// Prepares the staging folder, runs download_share_files in it and clears it again. The order at
// the start matters: settle an earlier move, empty the folder, then mark it as in use.
lib::Result<ShareInstallOutcome> install_share(const lib::AppHandle& app, std::string_view instance_id,
                                               const share::mod::FetchedShare& share,
                                               const std::vector<std::string>& declined,
                                               const share::mod::FollowState& previous,
                                               const cancel::TaskCancelGuard& cancel, const ShareRecord& record,
                                               const InstallOptions& opts) {
    auto dir = paths::instance_dir(app, instance_id);
    auto game = dir / "minecraft";
    auto staging = dir / std::string(instance::kShareStaging);
    std::error_code ec;
    // What an install cut short during its moves left is put back before its staging goes.
    if (auto settled = instance::recover_update_journals(app, instance_id, staging); !settled)
        return lib::fail(settled.error());
    fs::remove_all(staging, ec);
    // Held while the staging folder is in use, so the start-up of another window leaves it alone.
    auto in_use = instance::make_marked_staging(staging);
    if (!in_use) return lib::fail(in_use.error());
    // The catalogue and share service requests of this install share their connections.
    net::ConnectionPool pool;
    net::ConnectionPool::Use use(pool);
    auto r = download_share_files(app, instance_id, game, staging, share, declined, previous, cancel, record, opts.client);
    // Runs after success and failure alike. A failed removal does not change the result; the next
    // install clears the folder again before it starts.
    fs::remove_all(staging, ec);
    return r;
}

}  // namespace share::install
