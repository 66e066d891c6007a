// The content update check (by file digest, then per project) and the update of one file.
#include <fstream>
#include <future>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "instance/instance.hpp"
#include "lib/digest.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace modrinth {

// None when the file cannot be hashed. The update check does not fail on that but asks by project
// instead.
std::optional<std::string> hash_file_sha1(const fs::path& path) {
    auto digest = lib::hash_file(lib::HashAlgo::Sha1, path);
    if (!digest) return std::nullopt;
    return std::move(*digest);
}

namespace {

// One installed file that may have an update. `path` is the place where the file was actually
// found, which can differ from the folder plus the sidecar's filename.
struct Candidate {
    std::string folder;
    // True for the mods folder only. Shader and resource packs are asked for without a loader, as
    // a loader filter does not fit them.
    bool sends_loader = false;
    InstalledMod sidecar;
    fs::path path;
};

// The values are positional and must follow the field order of the record. The installed version
// id stands directly before the id of the offered version.
records::ContentUpdate build_content_update(const Candidate& c, const ModrinthVersion& v, const ModrinthVersionFile& f) {
    return {c.folder,       c.sidecar.filename,  c.sidecar.projectId, c.sidecar.name, c.sidecar.iconUrl,
            c.sidecar.description, c.sidecar.versionId, v.id,  v.versionNumber,  f.url,
            f.filename};
}

// `checked` counts hashed files, not answered requests, and the emit's result is ignored so that
// progress cannot fail a check.
void emit_progress(const lib::AppHandle& app, std::uint32_t checked, std::uint32_t total) {
    (void)app.emit("check-updates:progress", Json{{"checked", checked}, {"total", total}});
}

// A refused or failed batch fails the check: its answer is what says a file is up to date.
lib::Status fetch_updates_by_hash(const std::vector<std::string>& hashes, const std::vector<std::string>& loaders,
                                  const std::vector<std::string>& game_versions,
                                  std::map<std::string, ModrinthVersion>& answers) {
    Json body{{"hashes", hashes}, {"algorithm", "sha1"}};
    // An empty list is left out of the body altogether, so it does not act as a filter.
    if (!loaders.empty()) body["loaders"] = loaders;
    if (!game_versions.empty()) body["game_versions"] = game_versions;
    net::Request req;
    req.method = "POST";
    req.url = api_v2("/version_files/update");
    req.headers.emplace_back("content-type", "application/json");
    req.body = lib::compact(body);
    auto resp = net::send_document(req);
    if (!resp) return lib::fail(resp.error());
    if (auto st = net::check_status(*resp); !st) return st;
    // An answer of another shape leaves every file to the per-project requests.
    auto parsed = net::json_body(*resp);
    if (!parsed || !parsed->is_object()) return {};
    // The answer is keyed by the digests that were sent, which is how check_updates finds the
    // files again. An entry without a version id or project id is skipped, and its files then go
    // to the per-project requests.
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
        if (auto v = map_modrinth_version(it.value())) answers.insert_or_assign(it.key(), std::move(*v));
    return {};
}

// The newest fitting version of the project, none when the list is empty; a refused request fails.
lib::Result<std::optional<ModrinthVersion>> fetch_latest_project_version(const Candidate& c,
                                                                         const std::string& game_version,
                                                                         const std::optional<std::string>& loader) {
    std::vector<std::pair<std::string, std::string>> q{{"game_versions", filter_value(game_version)}};
    if (loader) q.emplace_back("loaders", filter_value(*loader));
    net::Request req;
    req.url = net::with_query(api_v2("/project/" + path_segment(c.sidecar.projectId) + "/version"), q);
    // A project taken down from the catalogue has no update to offer; it must not fail the others.
    req.read_error_answers = true;
    auto resp = net::send_document(std::move(req));
    if (!resp) return lib::fail(resp.error());
    // This has to be tested before json_body, which turns each 4xx and 5xx status into an error.
    if (resp->status == 404) return std::optional<ModrinthVersion>{};
    auto body = net::json_body(*resp);
    if (!body) return lib::fail(body.error());
    if (!body->is_array() || body->empty()) return std::optional<ModrinthVersion>{};
    // The first element is taken as the newest, so the result depends on the order of the
    // catalogue's list. An element that cannot be mapped gives none, the same as no update.
    return map_modrinth_version(body->front());
}

// Requests of the per-project fallback run together, a bounded number at a time.
constexpr std::size_t kFallbackParallel = 16;

}  // namespace

// Works in four steps: collect the catalogue files of three folders, hash them, ask for all
// digests in at most two batches, then ask by project for what stayed open. The first three
// failing stops the check at once, while failures in the last step are gathered into one message.
lib::Result<std::vector<records::ContentUpdate>> check_updates(const lib::AppHandle& app, std::string_view instance_id) {
    auto inst = instance::get_instance(app, instance_id);
    if (!inst) return lib::fail(inst.error());
    auto game = instance::checked_game_dir(app, instance_id);
    if (!game) return lib::fail(game.error());
    std::string game_version = inst->minecraftVersion;
    std::optional<std::string> loader;
    // Without a loader the filter is left out of the requests.
    if (inst->loader != records::ModLoader::Vanilla) loader = std::string(records::loader_text(inst->loader));

    std::vector<Candidate> cands;
    for (auto [folder, sends] : {std::pair{"mods", true}, {"shaderpacks", false}, {"resourcepacks", false}}) {
        fs::path dir = *game / folder;
        for (auto& rec : instance::load_installed_content(dir)) {
            // Files without a catalogue source cannot be asked about, and locked ones are to stay
            // as they are.
            if (!rec.modrinth || rec.locked) continue;
            auto path = instance::resolve_content_file(dir, rec.filename);
            // A sidecar whose file cannot be found has nothing to hash or replace.
            if (!path) continue;
            // The path was resolved from rec.filename before `rec` is moved away here; the two
            // must keep that order.
            cands.push_back({folder, sends, std::move(rec), *path});
        }
    }
    auto total = static_cast<std::uint32_t>(cands.size());
    emit_progress(app, 0, total);

    // digests[i] belongs to cands[i]. Files that fail to hash still take their slot as none, so
    // the indices stay in step.
    std::vector<std::optional<std::string>> digests;
    try {
        // The job uses locals by reference, which works because get() waits for it inside the same
        // block. Both the start of the thread and get() can throw, so both stand inside the try.
        auto job = std::async(std::launch::async, [&] {
            std::vector<std::optional<std::string>> out;
            for (std::size_t i = 0; i < cands.size(); ++i) {
                out.push_back(hash_file_sha1(cands[i].path));
                emit_progress(app, static_cast<std::uint32_t>(i + 1), total);
            }
            return out;
        });
        digests = job.get();
    } catch (const std::exception& e) {
        return lib::fail(e.what());
    }

    std::vector<std::size_t> fallback;
    // Maps a digest to all candidates with that content, so identical files cost one question and
    // share the answer.
    std::map<std::string, std::vector<std::size_t>> groups;
    std::vector<std::string> loader_hashes, plain_hashes;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        if (!digests[i]) {
            fallback.push_back(i);
            continue;
        }
        auto [it, fresh] = groups.try_emplace(*digests[i]);
        it->second.push_back(i);
        // A digest is queued only on first sight. Mods were collected first, so content that lies
        // in the mods folder and in another one is asked for with the loader.
        if (fresh) (cands[i].sends_loader ? loader_hashes : plain_hashes).push_back(*digests[i]);
    }

    std::map<std::string, ModrinthVersion> answers;
    std::vector<std::string> gv{game_version};
    if (!loader_hashes.empty()) {
        std::vector<std::string> loaders;
        if (loader) loaders.push_back(*loader);
        if (auto st = fetch_updates_by_hash(loader_hashes, loaders, gv, answers); !st) return lib::fail(st.error());
    }
    if (!plain_hashes.empty())
        if (auto st = fetch_updates_by_hash(plain_hashes, {}, gv, answers); !st) return lib::fail(st.error());

    std::vector<records::ContentUpdate> out;
    for (const auto& [digest, members] : groups) {
        auto found = answers.find(digest);
        // No answer does not mean up to date. For example, with two copies of an unknown file,
        // both indices move to the per-project requests.
        if (found == answers.end()) {
            fallback.insert(fallback.end(), members.begin(), members.end());
            continue;
        }
        const ModrinthVersion& v = found->second;
        // Null for a version without files; then there is nothing to download and no update is
        // listed.
        const ModrinthVersionFile* f = chosen_file(v);
        // The catalogue also answers when the file is current, so an equal version id means no
        // update.
        for (auto i : members)
            if (f && v.id != cands[i].sidecar.versionId) out.push_back(build_content_update(cands[i], v, *f));
    }

    // One project that could not be checked fails the whole check: a partial list would read as
    // "the rest is up to date". The text names the projects and the first refusal.
    std::vector<std::string> unchecked;
    std::optional<std::string> first_error;
    // Works in rounds: 40 open files give rounds of 16, 16 and 8. A round starts after all answers
    // of the one before are in.
    for (std::size_t start = 0; start < fallback.size(); start += kFallbackParallel) {
        std::vector<std::pair<std::size_t, std::future<lib::Result<std::optional<ModrinthVersion>>>>> jobs;
        for (std::size_t k = start; k < std::min(fallback.size(), start + kFallbackParallel); ++k) {
            std::size_t i = fallback[k];
            auto l = cands[i].sends_loader ? loader : std::nullopt;
            // `cands` may be shared by reference since no thread changes it and each round is
            // waited for. A future from std::async also waits in its destructor, so leaving early
            // would not strand a thread.
            jobs.emplace_back(i, std::async(std::launch::async, [&cands, i, game_version, l] {
                                  return fetch_latest_project_version(cands[i], game_version, l);
                              }));
        }
        // Answers are taken in the order of the fallback list, whichever request finishes first,
        // which keeps the output order steady.
        for (auto& [i, job] : jobs) {
            auto got = job.get();
            if (!got) {
                unchecked.push_back(cands[i].sidecar.name.empty() ? cands[i].sidecar.projectId : cands[i].sidecar.name);
                if (!first_error) first_error = got.error();
                continue;
            }
            auto& v = *got;
            // None covers a project that was taken down, an empty list and an unreadable entry;
            // none of them counts as a failure.
            if (!v || v->id == cands[i].sidecar.versionId) continue;
            if (const ModrinthVersionFile* f = chosen_file(*v)) out.push_back(build_content_update(cands[i], *v, *f));
        }
    }
    emit_progress(app, total, total);
    if (!unchecked.empty())
        return lib::fail(fmt::format("Could not check {} for updates: {}", fmt::join(unchecked, ", "), *first_error));
    return out;
}

namespace {

lib::Status fs_status(const std::error_code& ec) {
    if (ec) return lib::fail(ec.message());
    return {};
}

// The catalogue's digests for the file at `url` in version `version_id`.
lib::Result<ModrinthVersionFile> published_file(std::string_view version_id, const std::string& url) {
    // The version is fetched afresh by its id, and the address must match one of its files
    // exactly. A request that pairs a version with some other address therefore ends in an error
    // before anything is downloaded.
    auto body = net::get_json_checked(api_v2("/version/" + path_segment(version_id)));
    if (!body) return lib::fail(body.error());
    auto v = map_modrinth_version(*body);
    if (v)
        for (const auto& f : v->files)
            if (f.url == url) return f;
    return lib::fail(fmt::format("The download is not a file of version {}", version_id));
}

}  // namespace

// Replaces one installed file by a published one. Names are checked and the download is complete
// and verified before the folder is touched, so a network failure leaves the old file and its
// sidecar in place.
lib::Status update_content(const lib::AppHandle& app, const UpdateContentRequest& r) {
    // The folder and both names come from the request and are joined into paths further down, so
    // they are checked before any use.
    if (auto ok = instance::check_content_folder(r.folder); !ok) return ok;
    if (auto ok = records::validate_file_name(r.oldFilename); !ok) return ok;
    if (auto ok = records::validate_file_name(r.newFilename); !ok) return ok;
    auto game = instance::checked_game_dir(app, r.instanceId);
    if (!game) return lib::fail(game.error());
    fs::path dir = *game / r.folder;

    // The new file is code or data the game loads: take it only as the catalogue published it.
    auto published = published_file(r.latestVersionId, r.downloadUrl);
    if (!published) return lib::fail(published.error());

    auto resp = net::get(r.downloadUrl);
    if (!resp) return lib::fail(resp.error());
    if (auto st = net::check_status(*resp); !st) return lib::fail(st.error());
    if (resp->body.empty()) return lib::fail(fmt::format("Empty download for {}", r.newFilename));
    // Compares the received bytes with the digests the catalogue lists for this file. It must stay
    // ahead of the first change on disk.
    if (auto ok = check_file_hashes(resp->body, published->sha1, published->sha512, r.newFilename); !ok) return ok;

    // Read now because the old sidecar is deleted below. Its sides, lock and ownership are carried
    // over to the new one.
    std::optional<InstalledMod> previous;
    for (auto& rec : instance::read_content_meta_dir(dir))
        if (rec.projectId == r.projectId) {
            previous = std::move(rec);
            break;
        }

    // The old file is moved aside rather than deleted, so a failed write can put it back.
    bool was_disabled = false;
    std::optional<std::pair<fs::path, fs::path>> aside;  // original place, holding place
    if (auto old = instance::resolve_content_file(dir, r.oldFilename)) {
        // A resolved path that is not the plain name means the file was found under its disabled
        // name, and the new file has to stay disabled as well.
        was_disabled = *old != dir / r.oldFilename;
        // Named for this process, so another window's start leaves it while this update runs.
        auto hold = paths::rename_to_partial(*old, paths::partial_path(dir / (old->filename().string() + ".old")));
        if (!hold) return lib::fail(hold.error());
        // Set only after the rename worked. From here on each failure must leave through
        // `restore`.
        aside.emplace(*old, *hold);
    }
    instance::delete_content_meta(dir, r.oldFilename);

    // Puts the old file back if one was moved, then passes on the error it was given. A failure of
    // the rename back is not reported, so the first cause is what the user sees.
    auto restore = [&](std::string err) -> lib::Status {
        if (aside) {
            std::error_code ec;
            fs::rename(aside->second, aside->first, ec);
        }
        return lib::fail(std::move(err));
    };

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return restore(ec.message());
    // A disabled "a.jar" replaced by "b.jar" is written as "b.jar.disabled".
    fs::path target = dir / (was_disabled ? r.newFilename + ".disabled" : r.newFilename);
    if (auto ok = paths::write_atomic(target, resp->body); !ok) return restore(ok.error());

    InstalledMod rec;
    rec.projectId = r.projectId;
    rec.versionId = r.latestVersionId;
    rec.name = r.name;
    rec.filename = r.newFilename;
    rec.modrinth = true;
    rec.iconUrl = r.iconUrl;
    rec.description = r.description;
    rec.clientSide = previous ? previous->clientSide : std::nullopt;
    rec.serverSide = previous ? previous->serverSide : std::nullopt;
    rec.enabled = !was_disabled;
    rec.locked = previous ? previous->locked : false;
    rec.userOwned = previous && previous->userOwned;
    if (auto ok = records::write_content_meta(dir, rec); !ok) {
        // When the new file took the very place of the old one, the rename in `restore` replaces
        // it, so it is removed here only if the places differ or there was no old file.
        if (!aside || aside->first != target) fs::remove(target, ec);
        return restore(ok.error());
    }
    // The held copy is dropped last, once both the new file and its sidecar are written.
    if (aside) fs::remove(aside->second, ec);
    (void)fs_status;
    // A pack file keeps being the pack's under its new name and version, so the next pack update
    // replaces this file instead of adding its own copy beside it.
    instance::replace_pack_file(app, r.instanceId, r.folder, r.oldFilename,
                                records::PackFile{r.folder + "/" + r.newFilename, r.projectId, r.latestVersionId});
    return {};
}

}  // namespace modrinth
