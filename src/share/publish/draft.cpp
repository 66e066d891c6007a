/*
 * Builds the draft of what an instance would share and turns it into JSON. build_share_draft takes
 * the given or saved choices, hashes the files, asks the Modrinth API which version each hash
 * belongs to and then for the projects of those versions, and puts each file under mods or missing
 * depending on whether a project was found. The version lookup must come first, because its
 * answers supply the project ids. Config files, description, Java settings and publishing status
 * follow. A failure in hashing or in either lookup ends the build with an error.
 */
#include <algorithm>
#include <future>

#include "lib/sort.hpp"
#include "net/net.hpp"
#include "pack_rules/pack_rules.hpp"
#include "paths/paths.hpp"
#include "records/names.hpp"
#include "share/publish/publish.hpp"

namespace share::publish {

namespace {

// Largest number of hashes in one request: 1200 hashes go out as 500, 500 and 200.
constexpr std::size_t kHashBatch = 500;
// Project ids travel in the query string, so this also bounds the length of the URL.
constexpr std::size_t kProjectBatch = 200;

}  // namespace

// Cuts after n code points and never inside one. For valid UTF-8 this agrees with the count that
// validate_manifest makes, so text cut to 64 or 2000 here passes the same limit there.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length: for "hé" with n = 2, h takes one byte, then 0xC3
        // announces two, and three bytes are kept. A byte that is no valid lead counts as one, so
        // the loop always advances.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence broken off at the end of the text must not push i past it.
        i = std::min(s.size(), i + len);
        ++count;
    }
    return std::string(s.substr(0, i));
}

namespace {

bool only_white_space(std::string_view s) { return share::rules::trim_white_space(s).empty(); }

// A non-object, an absent key and a value that is not text, null included, all give nullopt, so
// callers can probe catalogue answers without checking their shape first.
std::optional<std::string> text_of(const lib::Json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Transport errors, 4xx and 5xx answers and unreadable JSON all become one error code. Whether the
// answer is an object or an array is left to the caller to check.
lib::Result<lib::Json> catalogue(net::Request req, const DraftOptions& opts) {
    req.connect_timeout = opts.connect_timeout;
    req.read_timeout = opts.read_timeout;
    auto resp = net::send_document(req);
    if (!resp || (resp->status >= 400 && resp->status <= 599)) return lib::fail("share:modrinth_unreachable");
    auto v = lib::parse_text(resp->body);
    if (!v) return lib::fail("share:modrinth_unreachable");
    return *v;
}

std::string api(std::string_view path) { return net::url("MODRINTH_API", "/v2") + std::string(path); }

// All batches succeed or the whole lookup fails. A hash the answer leaves out is no error; it is
// merely absent from the map and its file ends up under missing. An empty list sends no request.
lib::Result<std::map<std::string, lib::Json>> lookup_versions(const std::vector<std::string>& hashes, const DraftOptions& opts) {
    std::map<std::string, lib::Json> out;
    for (std::size_t i = 0; i < hashes.size(); i += kHashBatch) {
        lib::Json body = lib::Json::object();
        body["algorithm"] = "sha512";
        body["hashes"] = std::vector<std::string>(hashes.begin() + i, hashes.begin() + std::min(hashes.size(), i + kHashBatch));
        net::Request req;
        req.method = "POST";
        req.url = api("/version_files");
        req.body = lib::compact(body);
        req.headers.push_back({"Content-Type", "application/json"});
        auto v = catalogue(std::move(req), opts);
        if (!v) return lib::fail(v.error());
        if (!v->is_object()) return lib::fail("share:modrinth_unreachable");
        for (const auto& [h, ver] : v->items()) out[h] = ver;
    }
    return out;
}

lib::Result<std::map<std::string, lib::Json>> fetch_projects(const std::map<std::string, lib::Json>& versions,
                                                             const DraftOptions& opts) {
    // The set removes duplicates, so several files of one project ask for it once. Versions
    // without a text project_id are passed over.
    std::set<std::string> ids;
    for (const auto& [h, ver] : versions)
        if (auto p = text_of(ver, "project_id")) ids.insert(*p);
    std::vector<std::string> sorted(ids.begin(), ids.end());
    std::vector<lib::Json> projects;
    for (std::size_t i = 0; i < sorted.size(); i += kProjectBatch) {
        lib::Json batch(std::vector<std::string>(sorted.begin() + i, sorted.begin() + std::min(sorted.size(), i + kProjectBatch)));
        std::pair<std::string, std::string> q[] = {{"ids", lib::compact(batch)}};
        net::Request req;
        req.url = net::with_query(api("/projects"), q);
        auto v = catalogue(std::move(req), opts);
        if (!v) return lib::fail(v.error());
        if (!v->is_array()) return lib::fail("share:modrinth_unreachable");
        for (auto& p : *v) projects.push_back(std::move(p));
    }
    // Indexed by text "id"; a repeated one keeps the later project.
    std::map<std::string, lib::Json> by_id;
    for (auto& p : projects)
        if (auto id = text_of(p, "id")) by_id[*id] = std::move(p);
    return by_id;
}

// Strips repeatedly and minds the case: "a.jar.jar" becomes "a", while "a.JAR" and "a.zip" stay as
// they are.
std::string strip_trailing_jar(std::string name) {
    while (name.size() >= 4 && name.ends_with(".jar")) name.resize(name.size() - 4);
    return name;
}

}  // namespace

// The client side is tested first, so a mod marked unsupported on both sides is suggested for the
// server. Values such as "unknown" or "optional" lead to Everyone.
ShareAudience suggested_audience(std::string_view folder, std::string_view client_side, std::string_view server_side) {
    if (folder != "mods") return ShareAudience::Players;
    if (client_side == "unsupported") return ShareAudience::Server;
    if (server_side == "unsupported") return ShareAudience::Players;
    return ShareAudience::Everyone;
}

// Collects paths recursively. base stays the same at every depth, so results look like
// "config/sub/a.toml". A folder that cannot be opened adds nothing and raises no error.
void walk_share_dir(const fs::path& base, const fs::path& folder, std::vector<std::string>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code e2;
        // symlink_status looks at the link itself. Skipping links keeps the walk inside the tree
        // and out of endless loops.
        auto st = it->symlink_status(e2);
        if (e2 || fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) {
            walk_share_dir(base, it->path(), out);
            continue;
        }
        auto rel = it->path().lexically_relative(base).generic_string();
        std::replace(rel.begin(), rel.end(), '\\', '/');
        out.push_back(std::move(rel));
    }
}

std::vector<share::rules::DraftFile> list_share_config_files(const fs::path& game_dir, const PublishChoices& c) {
    std::vector<std::string> paths;
    for (const char* top : {"config", "defaultconfigs", "kubejs"}) walk_share_dir(game_dir, game_dir / top, paths);
    // Directory iteration has no defined order; sorting gives the rows a stable one.
    std::sort(paths.begin(), paths.end());
    share::rules::ConfigChoices cc;
    cc.excluded.insert(c.excluded.begin(), c.excluded.end());
    cc.allowedSecrets.insert(c.allowedSecrets.begin(), c.allowedSecrets.end());
    cc.enforced.insert(c.enforced.begin(), c.enforced.end());
    std::vector<share::rules::DraftFile> rows;
    rows.reserve(paths.size());
    for (const auto& p : paths) rows.push_back(share::rules::build_draft_file(game_dir, p, cc));
    return rows;
}

std::optional<share::mod::SharedJava> shared_java_from_settings(const records::Instance& inst) {
    if (!inst.javaSettings) return std::nullopt;
    share::mod::SharedJava j;
    // 1024 is the least that is_valid_shared_java accepts, so a setting of 512 is shared as 1024.
    j.maxMemoryMb = std::max<std::uint32_t>(inst.javaSettings->maxMemoryMb, 1024);
    for (const auto& entry : inst.javaSettings->extraJvmArgs) {
        // One entry may hold several arguments, so each is split before the flags are tested.
        // Flags that are not allowed or too long are dropped without an error.
        for (auto& arg : records::split_jvm_arguments(entry)) {
            if (j.flags.size() >= 32) break;
            if (!pack_rules::is_allowed_jvm_flag(arg) || arg.size() > 100) continue;
            j.flags.push_back(std::move(arg));
        }
    }
    return j;
}

// Choices passed in replace the saved ones entirely; the two are not merged.
lib::Result<ShareDraft> build_share_draft(const lib::AppHandle& app, std::string_view instance_id,
                                          std::optional<PublishChoices> given, const DraftOptions& opts) {
    auto inst = share::mod::find_instance_for_share(app, instance_id);
    if (!inst) return lib::fail(inst.error());
    auto game_dir = paths::instance_game_dir(app, inst->id);

    ShareDraft d;
    d.choices = given ? std::move(*given) : read_publish_choices(app, inst->id).value_or(PublishChoices{});
    // A blank name would fail validate_manifest, so the instance name stands in, cut to the 64
    // characters allowed there.
    if (only_white_space(d.choices.name)) d.choices.name = first_chars(inst->name, 64);

    // The path is captured by copy, so the task does not refer to this function's variables.
    auto hashing = app.runtime().run_blocking([game_dir] { return hash_share_files(game_dir); });
    if (!hashing) return lib::fail(hashing.error());
    auto hashed = std::move(*hashing);
    d.disabled = hashed.disabled;

    std::map<std::string, lib::Json> versions, projects;
    // With no files to look up, neither catalogue request is made.
    if (!hashed.files.empty()) {
        std::vector<std::string> hashes;
        for (const auto& f : hashed.files) hashes.push_back(f.sha512);
        auto v = lookup_versions(hashes, opts);
        if (!v) return lib::fail(v.error());
        versions = std::move(*v);
        auto p = fetch_projects(versions, opts);
        if (!p) return lib::fail(p.error());
        projects = std::move(*p);
    }

    for (const auto& f : hashed.files) {
        // The same "folder/name" form is the key in choices.who. A saved audience thus belongs to
        // the file name, and a renamed file falls back to the default.
        std::string path = f.folder + "/" + f.name;
        auto who = d.choices.who.find(path);
        // Both point into the maps above, which must not change while this loop runs.
        const lib::Json* version = nullptr;
        const lib::Json* project = nullptr;
        if (auto vi = versions.find(f.sha512); vi != versions.end()) {
            version = &vi->second;
            if (auto pid = text_of(*version, "project_id")) {
                if (auto pi = projects.find(*pid); pi != projects.end()) project = &pi->second;
            }
        }
        // Covers an unknown hash, a version without a project id and a project absent from the
        // answer. Without a project there is no side information to base a suggestion on, so the
        // default is Everyone.
        if (!project) {
            d.missing.push_back({path, strip_trailing_jar(f.name), f.size,
                                 who != d.choices.who.end() ? who->second : ShareAudience::Everyone, f.folder, f.name,
                                 f.sha512});
            continue;
        }
        DraftMod m;
        m.path = path;
        m.folder = f.folder;
        m.filename = f.name;
        m.name = text_of(*project, "title").value_or(f.name);
        // Dereferenced without a test: project is set only after this same field was found to be
        // text.
        m.project = *text_of(*version, "project_id");
        m.version = text_of(*version, "id").value_or("");
        m.size = f.size;
        m.iconUrl = text_of(*project, "icon_url");
        m.clientSide = text_of(*project, "client_side").value_or("unknown");
        m.serverSide = text_of(*project, "server_side").value_or("unknown");
        m.suggested = suggested_audience(m.folder, m.clientSide, m.serverSide);
        // A saved choice wins, but suggested keeps the computed value beside it.
        m.who = who != d.choices.who.end() ? who->second : m.suggested;
        m.sha512 = f.sha512;
        d.mods.push_back(std::move(m));
    }
    // Sorts indices by lower-case name so that each key is computed once. "Zed" and "apple" give
    // the keys "zed" and "apple" and the order 1, 0. Equal names keep the order of the hashed
    // files.
    std::vector<std::string> keys;
    std::vector<std::size_t> order(d.mods.size());
    for (std::size_t i = 0; i < d.mods.size(); ++i) {
        keys.push_back(lib::lowercase_full(d.mods[i].name));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<DraftMod> sorted;
    for (auto i : order) sorted.push_back(std::move(d.mods[i]));
    d.mods = std::move(sorted);

    d.files = list_share_config_files(game_dir, d.choices);
    if (inst->notes && !only_white_space(*inst->notes)) {
        // Trimmed before the cut, so leading blanks do not use up the 2000 characters.
        d.details.description = first_chars(share::rules::trim_white_space(*inst->notes), 2000);
    }
    d.details.java = shared_java_from_settings(*inst);
    // An instance without a publishing record keeps this empty, and the JSON then shows null.
    if (inst->published) d.published = share_status(app, inst->published->code, inst->published->sequence);
    return d;
}

// Optional values that are absent are written as null, so every key is present in each draft. The
// hashes of the mods are not passed on.
lib::Json share_draft_json(const ShareDraft& d) {
    auto aud = [](ShareAudience a) { return lib::Codec<ShareAudience>::write(a); };
    lib::Json mods = lib::Json::array();
    for (const auto& m : d.mods) {
        lib::Json o = lib::Json::object();
        o["path"] = m.path;
        o["folder"] = m.folder;
        o["filename"] = m.filename;
        o["name"] = m.name;
        o["project"] = m.project;
        o["version"] = m.version;
        o["size"] = m.size;
        o["iconUrl"] = m.iconUrl ? lib::Json(*m.iconUrl) : lib::Json(nullptr);
        o["clientSide"] = m.clientSide;
        o["serverSide"] = m.serverSide;
        o["suggested"] = aud(m.suggested);
        o["who"] = aud(m.who);
        mods.push_back(std::move(o));
    }
    lib::Json missing = lib::Json::array();
    // These rows carry less than the struct holds: folder, file name and hash are left out, and
    // path still identifies the file.
    for (const auto& m : d.missing) {
        lib::Json o = lib::Json::object();
        o["path"] = m.path;
        o["name"] = m.name;
        o["size"] = m.size;
        o["who"] = aud(m.who);
        missing.push_back(std::move(o));
    }
    lib::Json files = lib::Json::array();
    for (const auto& f : d.files) files.push_back(share::rules::draft_file_json(f));
    lib::Json details = lib::Json::object();
    details["description"] = d.details.description ? lib::Json(*d.details.description) : lib::Json(nullptr);
    details["java"] = d.details.java ? share::mod::shared_java_json(*d.details.java) : lib::Json(nullptr);
    lib::Json o = lib::Json::object();
    o["choices"] = lib::Codec<PublishChoices>::write(d.choices);
    o["mods"] = std::move(mods);
    o["missing"] = std::move(missing);
    o["disabled"] = d.disabled;
    o["files"] = std::move(files);
    o["details"] = std::move(details);
    o["published"] = d.published ? publish_status_json(*d.published) : lib::Json(nullptr);
    return o;
}

}  // namespace share::publish
