// The identification run: local pass, one hash lookup, project lookups in batches, then per file
// the hash, metadata, search and suggestion stages.
#include <algorithm>
#include <map>

#include "identify/identify.hpp"
#include "profiles/profiles.hpp"

namespace identify {

namespace {

// The ids travel in the query string of a GET request, so the batch size also bounds the length of
// the URL.
constexpr std::size_t kProjectBatch = 100;
// Candidates are gathered in this order, and the results follow it. A folder filter that names
// none of these gives an empty result.
constexpr std::string_view kFolders[] = {"mods", "shaderpacks", "resourcepacks"};

// Tests for an object first, so it can probe catalogue answers of an unexpected shape; a wrong
// type and a missing key both give nothing.
std::optional<std::string> string_member(const lib::Json& v, std::string_view key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Any folder other than the two named here counts as "mod". The result is compared with a
// project's project_type and goes into the search facets, so the spelling must be the catalogue's.
std::string project_type_of(std::string_view folder) {
    if (folder == "resourcepacks") return "resourcepack";
    if (folder == "shaderpacks") return "shader";
    return "mod";
}

// Folds "no response" and "no readable body" into one empty result. The shape of the JSON is left
// to the callers, which test for an array or an object before using it.
std::optional<lib::Json> answer_json(const std::optional<net::Response>& resp) {
    if (!resp) return std::nullopt;
    auto body = net::json_body(*resp);
    if (!body) return std::nullopt;
    return std::move(*body);
}

// Covers the half-open range from..to and does not check it, so to must not exceed ids.size(). Two
// ids come out as ["a","b"].
std::string compact_ids(const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
    lib::Json a = lib::Json::array();
    for (std::size_t i = from; i < to; ++i) a.push_back(ids[i]);
    return lib::compact(a);
}

}  // namespace

// The project ids of the version records found by hash, in map order, duplicates kept.
static std::vector<std::string> collect_project_ids(const lib::Json& versions_by_hash) {
    std::vector<std::string> out;
    for (auto it = versions_by_hash.begin(); it != versions_by_hash.end(); ++it)
        if (auto p = string_member(*it, "project_id")) out.push_back(*p);
    return out;
}

// Gives one result for each scanned file it reaches, in candidate order, matched or not. Once the
// hash lookup is past, failed requests no longer fail the run; they only leave a file with fewer
// ways to be matched.
lib::Result<std::vector<IdentifyResult>> identify_content(const lib::AppHandle& app,
                                                          const std::vector<IdentifyCandidate>& candidates,
                                                          const std::optional<std::string>& loader,
                                                          const std::string& game_version,
                                                          const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                                          const cancel::TaskCancelGuard& guard, bool quick) {
    auto scanned = app.runtime().run_blocking([&candidates, quick]() {
        std::vector<ContentFileScan> out;
        // A file that cannot be hashed leaves no record, so it gets no result and is not counted
        // in the progress total.
        for (const auto& c : candidates)
            if (auto s = identify_scan_file(c, quick)) out.push_back(std::move(*s));
        return out;
    });
    if (!scanned) return lib::fail(scanned.error());
    const auto& records = *scanned;

    lib::Json versions_by_hash = lib::Json::object();
    if (!records.empty()) {
        lib::Json hashes = lib::Json::array();
        for (const auto& r : records) hashes.push_back(r.sha1);
        lib::Json body = lib::Json::object();
        body["hashes"] = hashes;
        body["algorithm"] = "sha1";
        auto sent = send_catalogue({"POST", api_url("/version_files"), body});
        // Asked for by the user, a lookup the catalogue could not answer (nothing came, it was busy
        // or failing, or its answer was unreadable) is an error, not "no matches"; the quiet quick
        // run goes on without it.
        if (!sent) {
            if (!quick) return lib::fail(sent.error());
        } else if (sent->status >= 200 && sent->status <= 299) {
            auto j = net::json_body(*sent);
            if (j && j->is_object()) versions_by_hash = std::move(*j);
            else if (!quick) return lib::fail("error decoding response body");
        } else if (!quick && (sent->status == 429 || sent->status >= 500)) {
            // Only 429 and the 5xx codes lead here. Another status, such as 404, leaves the map
            // empty and the files go on to the later stages.
            if (auto st = net::check_status(*sent); !st) return lib::fail(st.error());
        }
    }

    std::map<std::string, lib::Json> projects_by_id;
    auto ids = collect_project_ids(versions_by_hash);
    // With 250 ids the rounds cover 0..100, 100..200 and 200..250; std::min keeps the last one
    // inside the list.
    for (std::size_t i = 0; i < ids.size(); i += kProjectBatch) {
        std::pair<std::string, std::string> q[] = {
            {"ids", compact_ids(ids, i, std::min(ids.size(), i + kProjectBatch))}};
        auto j = answer_json(send_with_rate_limit_wait({"GET", net::with_query(api_url("/projects"), q), std::nullopt}));
        // A failed batch is passed over. Its projects stay out of the map, so in a full run their
        // files fall through from the hash stage to the metadata and search stages.
        if (!j || !j->is_array()) continue;
        // Keyed by id, so the duplicates kept in ids merely write the same entry again.
        for (auto& p : *j)
            if (auto id = string_member(p, "id")) projects_by_id[*id] = p;
    }

    std::optional<std::string> game = game_version;
    std::vector<IdentifyResult> results;
    const auto n = records.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Cancelling is not an error: the results gathered so far are returned. The mark is looked
        // at between files, so requests for the current file run to their end.
        if (cancel::is_cancelled(guard)) break;
        // Reported before the file is worked on: three files give 0/3, 1/3 and 2/3, and this loop
        // does not send 3/3.
        if (!quick && progress) progress(i, n);
        const auto& rec = records[i];
        const auto& md = rec.metadata;
        // The query is the mod's own name if it has one, else one derived from the filename. It
        // feeds the search below and is also handed back in the result.
        IdentifyResult res{rec.folder, rec.filename, std::nullopt,
                           md.name ? *md.name : search_query_from_filename(rec.filename), {}};

        // Hash stage: a known hash ends the file here, whatever the match builder makes of it.
        if (auto v = versions_by_hash.find(rec.sha1); v != versions_by_hash.end()) {
            auto pid = string_member(*v, "project_id");
            auto vid = string_member(*v, "id");
            // All three are needed. A version whose project could not be fetched does not settle
            // the file, and the contains test is what allows the at() below.
            if (pid && vid && projects_by_id.contains(*pid)) {
                res.matched = build_identify_match(projects_by_id.at(*pid), *vid, "hash");
                results.push_back(std::move(res));
                continue;
            }
        }
        // A quick run ends here without a match, before any request made for a single file.
        if (quick) {
            results.push_back(std::move(res));
            continue;
        }

        const auto type = project_type_of(rec.folder);
        // Only mods are narrowed by loader; shader and resource packs are searched and picked
        // without one.
        std::optional<std::string> loader_filter = rec.folder == "mods" ? loader : std::nullopt;
        // Candidate projects in order of preference, each with the reason it was found: linked
        // projects first, then the one guessed from the mod id. The reasons are used again for the
        // suggestions.
        std::vector<std::pair<lib::Json, std::string>> found;
        auto has_slug = [&](const std::string& slug) {
            // Several links of one jar often lead to the same project, such as a home page and an
            // issue page; this check spares the repeated fetch.
            for (const auto& [p, _] : found)
                if (string_member(p, "slug") == std::optional<std::string>(slug)) return true;
            return false;
        };
        for (const auto& link : md.urls) {
            auto slug = modrinth_slug_from_url(link);
            if (!slug || has_slug(*slug)) continue;
            if (auto p = fetch_project_for_identify(*slug)) found.emplace_back(std::move(*p), "url");
        }
        if (md.id && !has_slug(*md.id)) {
            std::vector<std::string> tries{*md.id};
            // Ids often use underscores where slugs use dashes, so example_mod is tried as it
            // stands and then as example-mod.
            if (md.id->find('_') != std::string::npos) {
                auto dashed = *md.id;
                std::replace(dashed.begin(), dashed.end(), '_', '-');
                tries.push_back(dashed);
            }
            for (const auto& t : tries) {
                auto p = fetch_project_for_identify(t);
                // An id is only a guess at a slug and may hit an unrelated project, so the type
                // has to agree. Projects found through a link are not put to this test.
                if (p && string_member(*p, "project_type") == std::optional<std::string>(type)) {
                    found.emplace_back(std::move(*p), "modId");
                    break;
                }
            }
        }
        for (const auto& [p, reason] : found) {
            // For the same reason a project guessed from the id must also have a title that fits
            // the jar's name. Linked projects skip this, since the jar itself points to them.
            if (reason == "modId" && !title_matches(string_member(p, "title").value_or(""), md.name)) continue;
            auto versions = fetch_project_versions_for_identify(string_member(p, "id").value_or(""));
            if (auto picked = pick_matching_version(versions, rec.filename, md.version, loader_filter, game)) {
                res.matched = build_identify_match(p, *picked, "version");
                break;
            }
        }

        // Filled only while there is no match, and then used twice: for a version match and for
        // the suggestions.
        std::vector<lib::Json> hits;
        if (!res.matched) {
            lib::Json facets = lib::Json::array();
            // Each condition gets its own inner array, which the catalogue reads as "and":
            // [["project_type:mod"],["categories:fabric"]]. Both in one inner array would mean
            // "or".
            facets.push_back(lib::Json::array({"project_type:" + type}));
            if (loader_filter) facets.push_back(lib::Json::array({"categories:" + *loader_filter}));
            std::pair<std::string, std::string> q[] = {
                {"query", res.query}, {"limit", "5"}, {"facets", lib::compact(facets)}};
            auto j = answer_json(send_with_rate_limit_wait({"GET", net::with_query(api_url("/search"), q), std::nullopt}));
            if (j && j->is_object()) {
                auto h = j->find("hits");
                if (h != j->end() && h->is_array())
                    for (const auto& x : *h) hits.push_back(x);
            }
        }
        // Without a version from the jar, a search hit is not promoted to a match and can only
        // become a suggestion.
        if (!res.matched && md.version) {
            // Up to five hits are asked for, but only the first three are checked, as each check
            // may cost a further request for the versions.
            for (std::size_t k = 0; k < hits.size() && k < 3; ++k) {
                const auto& hit = hits[k];
                if (!title_matches(string_member(hit, "title").value_or(""), md.name)) continue;
                auto pid = string_member(hit, "project_id");
                // Search hits carry the project's id as project_id, unlike full project records,
                // which use id.
                if (!pid) pid = string_member(hit, "id");
                auto versions = fetch_project_versions_for_identify(pid.value_or(""));
                if (auto picked = pick_matching_version(versions, rec.filename, md.version, loader_filter, game)) {
                    res.matched = build_identify_match(hit, *picked, "version");
                    break;
                }
            }
        }
        if (!res.matched) {
            auto add = [&](const lib::Json& p, const std::string& reason) {
                auto s = build_identify_suggestion(p, reason, std::nullopt);
                if (!s) return;
                // The first entry with an id stays. Since found is added before hits, a project
                // known by link or mod id keeps that reason instead of "name".
                for (const auto& e : res.suggestions)
                    if (e.id == s->id) return;
                res.suggestions.push_back(std::move(*s));
            };
            for (const auto& [p, reason] : found) add(p, reason);
            for (const auto& h : hits) add(h, "name");
        }
        results.push_back(std::move(res));
    }
    return results;
}

// Picks the files of one instance that still need identifying and runs identify_content on them.
// The optional folder and filename narrow the choice; without them all the listed folders are
// scanned.
lib::Result<std::vector<IdentifyResult>> identify_instance_content(const lib::AppHandle& app, const std::string& instance_id,
                                                                   const std::optional<std::string>& folder,
                                                                   const std::optional<std::string>& filename, bool quick) {
    std::string game_version;
    std::optional<std::string> loader;
    {
        // The lock lives only in this block. The version and loader are copied out so that the
        // folder scan and the network requests run without holding the profiles.
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(instance_id);
        if (it == doc->profiles.end()) return lib::fail("Instance not found");
        auto inst = profiles::instance_from_profile(instance_id, it->second);
        game_version = inst.minecraftVersion;
        std::string name(records::loader_text(inst.loader));
        // For a vanilla instance the loader stays unset, so no loader filter is applied later.
        if (name != "vanilla") loader = name;
    }

    std::vector<IdentifyCandidate> candidates;
    for (auto f : kFolders) {
        if (folder && *folder != f) continue;
        auto dir = instance::instance_game_path(app, instance_id, f);
        auto sidecars = instance::read_content_meta_dir(dir);
        for (const auto& entry : instance::scan_content_folder(dir)) {
            if (filename && *filename != entry.name) continue;
            auto meta = std::find_if(sidecars.begin(), sidecars.end(),
                                     [&](const records::InstalledMod& m) { return m.filename == entry.name; });
            if (meta != sidecars.end()) {
                // A file whose sidecar already has catalogue data needs no lookup.
                if (meta->modrinth) continue;
                // Ignored files are left out of a general run, but asking for one by its filename
                // brings it back in.
                if (meta->ignored && !filename) continue;
            }
            auto path = instance::resolve_content_file(dir, entry.name);
            if (!path) continue;
            candidates.push_back({std::string(f), entry.name, *path});
        }
    }
    // Returns before a task is registered, so an empty run has no cancel mark to release.
    if (candidates.empty()) return std::vector<IdentifyResult>{};

    cancel::TaskCancelGuard guard;
    // The name under which this run can be cancelled, such as "identify:abc" for instance abc.
    // Quick runs are not registered.
    if (!quick) cancel::track_cancellable_task(guard, "identify:" + instance_id);
    auto progress = [&app, &instance_id](std::uint64_t done, std::uint64_t total) {
        emit_identify_progress(app, instance_id, done, total);
    };
    auto r = identify_content(app, candidates, loader, game_version, progress, guard, quick);
    // The result is held in r first so that the marks are released after a failed run as well as a
    // successful one.
    cancel::release_cancel_marks(guard);
    return r;
}

}  // namespace identify
