// The dependency report: metadata links between the files of a mods folder, then the catalogue's
// dependency lists and library categories for the files installed from the catalogue.
#include <algorithm>
#include <map>

#include "deps/deps.hpp"
#include "lib/diag.hpp"
#include "net/net.hpp"
#include "profiles/profiles.hpp"

namespace deps {

namespace {

// Ids per request: 450 ids go out as three requests of 200, 200 and 50.
constexpr std::size_t kBatch = 200;

std::string api_v2(std::string_view path) { return net::url("MODRINTH_API", "/v2") + std::string(path); }

// GET <path>?ids=[...] for every batch of ids. A batch that fails or is no array is skipped and
// its text (naming the address) is the answer: what it would have said is unknown.
template <class F>
lib::Status for_each_batch_answer(std::string_view path, const std::vector<std::string>& ids, F&& each) {
    // Starts as success and ends as the first failure. The elements of every batch that did answer
    // are still handed to `each`, so a caller may hold partial results next to an error.
    lib::Status out;
    for (std::size_t i = 0; i < ids.size(); i += kBatch) {
        lib::Json batch = lib::Json::array();
        for (std::size_t k = i; k < ids.size() && k < i + kBatch; ++k) batch.push_back(ids[k]);
        std::pair<std::string, std::string> q[] = {{"ids", lib::compact(batch)}};
        const std::string address = net::with_query(api_v2(path), q);
        auto resp = net::get(address);
        // A failed request and an unreadable body end up in the same Result, so one test below
        // covers both, along with JSON that is no array.
        auto body = resp ? net::json_body(*resp) : lib::Result<lib::Json>(lib::fail(resp.error()));
        if (!body || !body->is_array()) {
            std::string why = body ? "error decoding response body" : body.error();
            // The address is added only when the error text does not already carry one.
            if (why.find("for url (") == std::string::npos) why += " for url (" + address + ")";
            // Later failures leave the first text in place, and the loop goes on to the next
            // batch.
            if (out) out = lib::fail(std::move(why));
            continue;
        }
        for (const auto& el : *body) each(el);
    }
    return out;
}

// The list must already be sorted, since the binary search relies on it. A name that is present is
// not added again.
void insert_sorted(std::vector<std::string>& list, const std::string& name) {
    auto it = std::lower_bound(list.begin(), list.end(), name);
    if (it == list.end() || *it != name) list.insert(it, name);
}

}  // namespace

// Compares whole ids with their case: "forge" matches, "forge-extra" and "Forge" do not. The
// report drops matching ids from a jar's requirements before looking for a provider, so they are
// neither linked nor listed as missing.
bool is_ignored_dependency_id(std::string_view id) {
    static constexpr std::string_view ids[] = {"java",          "javafml",       "lowcodefml",   "minecraft",
                                               "forge",         "neoforge",      "fabricloader", "fabric-loader",
                                               "quilt_loader",  "quilt_base",    "mixinextras"};
    for (auto i : ids)
        if (i == id) return true;
    return false;
}

// Works in two passes. Enabled jars first register the ids they provide, then every jar, disabled
// ones included, is resolved against that table. The result has one entry per jar, in the order of
// `jars`.
std::vector<ModDependencyEntry> build_dependency_report(const std::vector<ScannedJar>& jars) {
    std::unordered_map<std::string, std::string> provider;
    std::unordered_map<std::string, std::string> provided_version;
    for (const auto& j : jars) {
        if (!j.enabled) continue;
        // The first enabled jar to provide an id wins, and a version is recorded only for the
        // winner, so file and version describe the same jar. If a.jar offers "x" 1.0 and b.jar,
        // later in the list, offers "x" 2.0, requirements on "x" are checked against 1.0 and
        // linked to a.jar.
        for (const auto& id : j.dependencies->provides)
            if (provider.try_emplace(id, j.filename).second)
                if (auto v = j.dependencies->versions.find(id); v != j.dependencies->versions.end())
                    provided_version.emplace(id, v->second);
    }
    // A provider in a version the requiring mod does not accept is as good as none: the loader
    // refuses to start the game.
    auto fits = [&](const JarDependencies& d, const std::string& id) {
        // A requirement without a version range, or a provider without a known version, counts as
        // fitting; only two known values can clash.
        auto want = d.required_versions.find(id);
        auto have = provided_version.find(id);
        return want == d.required_versions.end() || have == provided_version.end() ||
               instance::version_fits(have->second, want->second);
    };
    // Both map a provider's filename to the files that lean on it. The sets sort the names and
    // drop repeats, as when one jar requires two ids that the same file provides.
    std::unordered_map<std::string, std::set<std::string>> required_by, used_by;
    std::vector<ModDependencyEntry> out;
    out.reserve(jars.size());
    for (const auto& j : jars) {
        const auto& d = *j.dependencies;
        std::set<std::string> needed;
        ModDependencyEntry e;
        e.filename = j.filename;
        for (const auto& id : d.required) {
            // A jar that provides the id itself needs no other file, so it gets no link to itself.
            if (is_ignored_dependency_id(id) || d.provides.contains(id)) continue;
            auto it = provider.find(id);
            // An id with no enabled provider, or one whose version does not fit, goes to `missing`
            // as an id, while `requires_` holds filenames.
            if (it != provider.end() && fits(d, id)) {
                needed.insert(it->second);
                // A disabled jar still learns what it needs but is not counted as a user of the
                // provider.
                if (j.enabled) required_by[it->second].insert(j.filename);
            } else {
                e.missing.push_back(id);
            }
        }
        // Optional ids only feed the provider's `usedBy`. An absent one is not reported as
        // missing, and no version is compared.
        if (j.enabled)
            for (const auto& id : d.optional) {
                auto it = provider.find(id);
                if (it != provider.end() && it->second != j.filename) used_by[it->second].insert(j.filename);
            }
        e.requires_.assign(needed.begin(), needed.end());
        out.push_back(std::move(e));
    }
    // The reverse lists are filled in only now because a provider may stand before the jars that
    // need it.
    for (auto& e : out) {
        if (auto it = required_by.find(e.filename); it != required_by.end()) e.requiredBy.assign(it->second.begin(), it->second.end());
        if (auto it = used_by.find(e.filename); it != used_by.end()) e.usedBy.assign(it->second.begin(), it->second.end());
    }
    return out;
}

// Adds the catalogue's links to a report already built from jar metadata. The lists in `entries`
// must be sorted, as build_dependency_report leaves them. A link known from both sources stays
// single, and `missing` is not touched.
void merge_modrinth_dependencies(std::vector<ModDependencyEntry>& entries, const std::vector<DependencyEdge>& edges) {
    // The pointers stay valid through the loop because it changes lists inside the entries, not
    // the vector itself.
    auto find = [&](const std::string& name) -> ModDependencyEntry* {
        for (auto& e : entries)
            if (e.filename == name) return &e;
        return nullptr;
    };
    for (const auto& edge : edges) {
        if (edge.from == edge.to) continue;
        auto* from = find(edge.from);
        // An edge from a file outside the report is dropped whole. An edge to such a file still
        // adds its name to `requires_` when it is required.
        if (!from) continue;
        if (auto* to = find(edge.to)) insert_sorted(edge.required ? to->requiredBy : to->usedBy, edge.from);
        // A required edge a.jar to lib.jar is written on both sides: a.jar in lib.jar's
        // `requiredBy`, lib.jar in a.jar's `requires_`. An optional one shows only in lib.jar's
        // `usedBy`.
        if (edge.required) insert_sorted(from->requires_, edge.to);
    }
}

// Gives the ids of projects whose categories, main and additional together, are all "library". A
// project tagged "library" and "utility" is left out. After a failed batch the set holds what the
// other batches gave, and `failure`, which may be null, receives the error.
std::unordered_set<std::string> fetch_library_project_ids(const std::vector<std::string>& project_ids,
                                                          lib::Status* failure) {
    std::unordered_set<std::string> out;
    auto st = for_each_batch_answer("/projects", project_ids, [&](const lib::Json& p) {
        if (!p.is_object()) return;
        std::vector<std::string> cats;
        for (auto key : {"categories", "additional_categories"}) {
            auto it = p.find(key);
            if (it == p.end() || !it->is_array()) continue;
            for (const auto& c : *it)
                if (c.is_string()) cats.push_back(c.get<std::string>());
        }
        // Without this test a project with no categories would pass the loop below and count as a
        // library.
        if (cats.empty()) return;
        for (const auto& c : cats)
            if (c != "library") return;
        auto id = p.find("id");
        if (id != p.end() && id->is_string()) out.insert(id->get<std::string>());
    });
    if (failure) *failure = std::move(st);
    return out;
}

// Flattens the versions' dependency lists into one record per required or optional dependency.
// Malformed elements are skipped one by one and do not set `failure`, which reports failed
// batches.
std::vector<VersionDependency> fetch_catalogue_dependencies(const std::vector<std::string>& version_ids,
                                                            lib::Status* failure) {
    std::vector<VersionDependency> out;
    auto st = for_each_batch_answer("/versions", version_ids, [&](const lib::Json& v) {
        if (!v.is_object()) return;
        auto id = v.find("id");
        if (id == v.end() || !id->is_string()) return;
        auto deps = v.find("dependencies");
        if (deps == v.end() || !deps->is_array()) return;
        for (const auto& d : *deps) {
            if (!d.is_object()) continue;
            auto type = d.find("dependency_type");
            auto project = d.find("project_id");
            // A dependency that names no project is passed over, since edges are resolved by
            // project id.
            if (type == d.end() || !type->is_string() || project == d.end() || !project->is_string()) continue;
            const auto& t = type->get_ref<const std::string&>();
            // Other types, such as "incompatible" or "embedded", are not links between files.
            if (t != "required" && t != "optional") continue;
            out.push_back({id->get<std::string>(), project->get<std::string>(), t == "required"});
        }
    });
    if (failure) *failure = std::move(st);
    return out;
}

// The source is found by its exact version, the target by project alone, so whichever version of
// the target is installed takes the link. With version "v1" in a.jar and project "p2" in lib.jar,
// a dependency of "v1" on "p2" becomes a.jar to lib.jar. If either side is not installed there is
// no edge.
std::optional<DependencyEdge> map_dependency_edge(const std::unordered_map<std::string, std::string>& by_version,
                                                  const std::unordered_map<std::string, std::string>& by_project,
                                                  const VersionDependency& dep) {
    auto from = by_version.find(dep.version_id);
    auto to = by_project.find(dep.project_id);
    if (from == by_version.end() || to == by_project.end()) return std::nullopt;
    return DependencyEdge{from->second, to->second, dep.required};
}

lib::Json serialize_mod_dependency_entry(const ModDependencyEntry& e) {
    lib::Json j = lib::Json::object();
    j["filename"] = e.filename;
    j["requires"] = e.requires_;
    j["requiredBy"] = e.requiredBy;
    j["usedBy"] = e.usedBy;
    j["missing"] = e.missing;
    j["library"] = e.library;
    // The key is left out when there is no error text, so its presence alone marks an entry as not
    // fully checked.
    if (e.unchecked) j["unchecked"] = *e.unchecked;
    return j;
}

// Joins the local scan with the catalogue's answers. An unknown instance or a failed scan task is
// returned as an error; a failed catalogue request is not, and only marks the entries it concerns.
lib::Result<std::vector<ModDependencyEntry>> mod_dependencies(const lib::AppHandle& app, const std::string& instance_id) {
    records::ModLoader loader;
    {
        // The lock lives in this block alone, so the profiles are not held during the folder scan
        // and the network requests. Only the loader is carried out of it.
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(instance_id);
        if (it == doc->profiles.end()) return lib::fail("Instance " + instance_id + " not found");
        loader = profiles::instance_from_profile(instance_id, it->second).loader;
    }
    auto mods_dir = instance::instance_mods_dir(app, instance_id);

    auto report = app.runtime().run_blocking([mods_dir, loader]() {
        std::vector<ScannedJar> jars;
        for (const auto& entry : instance::scan_content_folder(mods_dir))
            if (auto s = scan_content_entry(mods_dir, loader, entry)) jars.push_back(std::move(*s));
        return build_dependency_report(jars);
    });
    if (!report) return lib::fail(report.error());
    auto entries = std::move(*report);

    std::vector<records::InstalledMod> linked;
    // A record whose file no longer resolves in the folder is left out, so its ids are not
    // requested and get no links.
    for (auto& m : instance::read_content_meta_dir(mods_dir))
        if (m.modrinth && instance::resolve_content_file(mods_dir, m.filename)) linked.push_back(std::move(m));

    std::unordered_map<std::string, std::string> by_project, by_version, project_of_file;
    std::vector<std::string> project_ids, version_ids;
    for (const auto& m : linked) {
        // When two files belong to one project, the later record receives the links aimed at that
        // project, while `project_of_file` keeps both files.
        by_project[m.projectId] = m.filename;
        by_version[m.versionId] = m.filename;
        project_of_file[m.filename] = m.projectId;
        project_ids.push_back(m.projectId);
        version_ids.push_back(m.versionId);
    }
    // Both stay successful when there are no ids to ask about, so a folder without catalogue files
    // is not marked unchecked.
    lib::Status libraries_read, links_read;
    auto libraries = project_ids.empty() ? std::unordered_set<std::string>{}
                                         : fetch_library_project_ids(project_ids, &libraries_read);
    std::vector<VersionDependency> catalogue;
    if (!version_ids.empty()) catalogue = fetch_catalogue_dependencies(version_ids, &links_read);
    std::vector<DependencyEdge> edges;
    for (const auto& d : catalogue)
        if (auto e = map_dependency_edge(by_version, by_project, d)) edges.push_back(std::move(*e));
    merge_modrinth_dependencies(entries, edges);
    // Links found in the metadata stay even after a failed read. If both reads failed, `unchecked`
    // carries the error of the dependency lists rather than that of the categories.
    for (auto& e : entries) {
        auto it = project_of_file.find(e.filename);
        e.library = it != project_of_file.end() && libraries.contains(it->second);
        // The catalogue links only ever join catalogue files: those are the ones left unknown.
        if (it != project_of_file.end() && (!libraries_read || !links_read))
            e.unchecked = !links_read ? links_read.error() : libraries_read.error();
    }
    return entries;
}

}  // namespace deps
