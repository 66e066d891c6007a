// The Modrinth modpack (`.mrpack`) export: catalogue content as index entries, the rest as
// overrides.
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "lib/text.hpp"
#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace instance {

namespace {

// Does not follow links, so a symlink to a file is not regular. An error gives another type and so
// false.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// A symlink counts as existing even when its target is gone.
bool exists_nofollow(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

const char* loader_dependency_key(ModLoader l) {
    switch (l) {
        case ModLoader::Fabric: return "fabric-loader";
        case ModLoader::Forge: return "forge";
        case ModLoader::Quilt: return "quilt-loader";
        case ModLoader::Neoforge: return "neoforge";
        case ModLoader::Vanilla: break;
    }
    // Tells the caller to write no loader dependency.
    return nullptr;
}

// Looks the versions up 100 at a time. A chunk that fails fails the export: its files would go
// out as bare jars, their catalogue identity lost and the catalogue's files redistributed.
lib::Result<std::map<std::string, lib::Json>> fetch_versions(const std::vector<std::string>& ids) {
    std::map<std::string, lib::Json> out;
    // 250 ids make three requests of 100, 100 and 50. The inner bound stops the last one at the
    // end of the list.
    for (std::size_t i = 0; i < ids.size(); i += 100) {
        lib::Json chunk = lib::Json::array();
        for (std::size_t j = i; j < std::min(ids.size(), i + 100); ++j) chunk.push_back(ids[j]);
        std::vector<std::pair<std::string, std::string>> q = {{"ids", lib::compact(chunk)}};
        const std::string address = net::with_query(net::url("MODRINTH_API", "/v2/versions"), q);
        auto resp = net::get_document(address);
        if (!resp) return lib::fail(resp.error());
        auto body = net::json_body(*resp);
        if (!body) {
            std::string why = body.error();
            // The address is added only when the message does not carry one yet, so that it does
            // not appear twice.
            if (why.find("for url (") == std::string::npos) why += " for url (" + address + ")";
            return lib::fail(std::move(why));
        }
        if (!body->is_array()) return lib::fail("error decoding response body for url (" + address + ")");
        // Keyed by the id in the reply, not by position. An id the catalogue leaves out is simply
        // absent from the map, and its file is then packed as an override.
        for (auto& v : *body)
            if (v.is_object() && v.contains("id") && v["id"].is_string()) out[v["id"].get<std::string>()] = v;
    }
    return out;
}

}  // namespace

// Picks the file with the local name, else the one marked primary, else the first. Gives nothing
// unless that file has a URL and both hashes; the export then packs the local copy instead.
std::optional<MrpackFile> mrpack_file_entry(const lib::Json& version, std::string_view local_name) {
    if (!version.is_object()) return std::nullopt;
    auto files = version.find("files");
    if (files == version.end() || !files->is_array() || files->empty()) return std::nullopt;
    const lib::Json* chosen = nullptr;
    for (const auto& f : *files)
        if (f.is_object() && f.contains("filename") && f["filename"].is_string() &&
            f["filename"].get<std::string>() == local_name) {
            chosen = &f;
            break;
        }
    if (!chosen)
        for (const auto& f : *files)
            if (f.is_object() && f.contains("primary") && f["primary"].is_boolean() && f["primary"].get<bool>()) {
                chosen = &f;
                break;
            }
    // The list was checked to be non-empty above, so the first element exists, though it may still
    // not be an object.
    if (!chosen) chosen = &(*files)[0];
    if (!chosen->is_object()) return std::nullopt;
    auto text = [](const lib::Json& o, const char* k) -> std::optional<std::string> {
        if (!o.is_object()) return std::nullopt;
        auto it = o.find(k);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto url = text(*chosen, "url");
    auto hashes = chosen->find("hashes");
    if (!url || hashes == chosen->end()) return std::nullopt;
    auto sha1 = text(*hashes, "sha1");
    auto sha512 = text(*hashes, "sha512");
    if (!sha1 || !sha512) return std::nullopt;
    MrpackFile out{*url, *sha1, *sha512, std::nullopt};
    // The JSON value may hold a whole number as unsigned or signed, so both are tried. A negative,
    // fractional or missing size stays unset and the caller measures the local file.
    if (auto s = chosen->find("size"); s != chosen->end() && s->is_number_unsigned())
        out.size = s->get<std::uint64_t>();
    else if (s != chosen->end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
        out.size = static_cast<std::uint64_t>(s->get<std::int64_t>());
    return out;
}

lib::Status export_mrpack(const lib::AppHandle& app, const MrpackExportRequest& req) {
    Instance inst;
    {
        // The profile is copied inside this block so that the lock is released before the network
        // and disk work below.
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(req.instanceId);
        // The id becomes part of paths further down, so an unsuitable one is refused here with the
        // same text as an unknown one.
        if (it == doc->profiles.end() || !paths::is_safe_instance_id(req.instanceId))
            return lib::fail(not_found_text(req.instanceId));
        inst = profiles::instance_from_profile(it->first, it->second);
    }
    // Kept in a local until the function returns, so it covers the whole export, including the
    // final move.
    auto claim = ExportClaim::take(req.instanceId);
    if (!claim) return lib::fail(kExportBusy);

    const std::string& id = req.instanceId;
    fs::path game = paths::instance_game_dir(app, id);
    auto folders = export_content_folders(req.includeMods, req.includeShaders, req.includeResourcePacks);

    // Starts at 1 for the catalogue lookup, which current = 1 below accounts for; the rest is one
    // per file expected.
    std::uint64_t total = 1;
    for (const auto& f : folders) total += walk_files(game / f, false);
    if (req.includeConfig) total += walk_files(game / "config", true) + walk_files(game / "defaultconfigs", true);
    if (req.includeOptions && is_regular(game / "options.txt")) ++total;
    if (req.includeSaves) total += walk_files(game / "saves", true);
    if (req.includeServers && is_regular(game / "servers.dat")) ++total;
    std::uint64_t current = 0;
    // Captures by reference, so each call reports the counters as they stand at that moment.
    auto progress = [&] {
        lib::Json p = lib::Json::object();
        p["current"] = current;
        p["instanceId"] = id;
        p["total"] = total;
        app.emit("export:progress", p);
    };
    progress();

    current = 1;
    std::vector<std::string> ids;
    for (const auto& f : folders) {
        fs::path folder = game / f;
        if (!exists_nofollow(folder)) continue;
        // A record whose file is gone, or is not a regular file, is left out, so no version is
        // looked up for it.
        for (const auto& rec : read_content_meta_dir(folder))
            if (rec.modrinth && is_regular(folder / rec.filename)) ids.push_back(rec.versionId);
    }
    // unique only drops neighbours, so the sort must come first: b, a, b becomes a, b, b and then
    // a, b.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::map<std::string, lib::Json> versions;
    if (!ids.empty()) {
        auto got = fetch_versions(ids);
        if (!got) return lib::fail(got.error());
        versions = std::move(*got);
    }

    lib::Json file_entries = lib::Json::array();
    // Pairs of path in the pack and source on disk. They are only collected here, because the
    // index is written to the archive before them.
    std::vector<std::pair<std::string, fs::path>> overrides;
    for (const auto& f : folders) {
        fs::path folder = game / f;
        if (!exists_nofollow(folder)) continue;
        auto sidecars = read_content_meta_dir(folder);
        auto files = sorted_regular_files(folder);
        if (!files) return lib::fail(files.error());
        for (const auto& name : *files) {
            // Paths go into the JSON index, whose strings must be UTF-8; a file with any other
            // name is left out of the pack.
            if (!lib::is_valid_utf8(name)) continue;
            std::string pack_path = f + "/" + name;
            auto rec = std::find_if(sidecars.begin(), sidecars.end(),
                                    [&](const InstalledMod& m) { return m.filename == name; });
            // Stays empty when the file has no sidecar, the sidecar is not from Modrinth, the
            // lookup did not return its version, or that version has no usable file. Each of these
            // makes the file an override.
            std::optional<MrpackFile> entry;
            if (rec != sidecars.end() && rec->modrinth)
                if (auto v = versions.find(rec->versionId); v != versions.end())
                    entry = mrpack_file_entry(v->second, name);
            if (entry) {
                std::uint64_t size = 0;
                if (entry->size) {
                    size = *entry->size;
                } else {
                    std::error_code ec;
                    auto len = fs::file_size(folder / name, ec);
                    // If the size cannot be read either, the entry is written with 0.
                    if (!ec) size = len;
                }
                lib::Json e = lib::Json::object();
                e["downloads"] = lib::Json::array({entry->url});
                e["fileSize"] = size;
                lib::Json h = lib::Json::object();
                h["sha1"] = entry->sha1;
                h["sha512"] = entry->sha512;
                e["hashes"] = h;
                e["path"] = pack_path;
                file_entries.push_back(std::move(e));
            } else {
                overrides.emplace_back(pack_path, folder / name);
            }
            ++current;
            progress();
        }
    }

    lib::Json deps = lib::Json::object();
    const char* loader_key = loader_dependency_key(inst.loader);
    std::optional<std::pair<std::string, std::string>> loader_dep;
    // A loader without a known version is left out of the dependencies.
    if (loader_key && inst.loaderVersion) loader_dep = {loader_key, *inst.loaderVersion};
    // Keys go in byte order: every loader key sorts before or after "minecraft" as below.
    if (loader_dep && loader_dep->first < "minecraft") deps[loader_dep->first] = loader_dep->second;
    deps["minecraft"] = inst.minecraftVersion;
    // "neoforge" and "quilt-loader" are added here, while "fabric-loader" and "forge" went in
    // before "minecraft".
    if (loader_dep && loader_dep->first > "minecraft") deps[loader_dep->first] = loader_dep->second;
    lib::Json index = lib::Json::object();
    index["dependencies"] = deps;
    index["files"] = file_entries;
    index["formatVersion"] = 1;
    index["game"] = "minecraft";
    index["name"] = inst.name;
    index["versionId"] = "1.0.0";
    std::string index_text = lib::pretty(index);

    auto claimed = export_temp_path(app, id);
    if (!claimed) {
        // Also sent on failure, so listeners must not take this event as a sign of success.
        app.emit("export:done", lib::Json(id));
        return lib::fail(claimed.error());
    }
    const fs::path tmp = *claimed;
    cancel::TaskCancelGuard guard;
    cancel::track_cancellable_task(guard, export_task_key(id));

    // A lambda gives the many early returns one place for cleanup. The writer is local to it, so
    // it is destroyed before the temporary file is removed or moved.
    auto write = [&]() -> lib::Status {
        auto created = PackZipWriter::create(tmp);
        if (!created) return lib::fail(created.error());
        auto& w = *created;
        ZipEntryOptions base;
        // One time is taken for the whole pack and shared by its entries.
        base.mtime = lib::DateTime::now().seconds;
        if (auto s = w.add_bytes("modrinth.index.json", index_text, base); !s) return s;
        for (const auto& [pack_path, src] : overrides)
            if (auto s = zip_add_file(w, src, "overrides/" + pack_path, base, guard); !s) return s;
        // Adds the number of files written. The overrides above are not counted again, since the
        // sorting loop already did that.
        auto tree = [&](std::string_view sub) -> lib::Status {
            auto n = zip_add_dir_recursive(w, game / sub, "overrides/" + std::string(sub), base, guard);
            if (!n) return lib::fail(n.error());
            current += *n;
            return {};
        };
        auto single = [&](std::string_view file) -> lib::Status {
            auto wrote = zip_add_file_if_exists(w, game / file, "overrides/" + std::string(file), base);
            if (!wrote) return lib::fail(wrote.error());
            // An absent file is not an error and leaves the count alone, in line with the total,
            // which counted it only if present.
            if (*wrote) ++current;
            return {};
        };
        if (req.includeConfig) {
            if (auto s = tree("config"); !s) return s;
            if (auto s = tree("defaultconfigs"); !s) return s;
            progress();
        }
        if (req.includeOptions)
            if (auto s = single("options.txt"); !s) return s;
        if (req.includeSaves)
            if (auto s = tree("saves"); !s) return s;
        if (req.includeServers)
            if (auto s = single("servers.dat"); !s) return s;
        progress();
        return w.finish();
    };
    auto written = write();
    if (!written) {
        // The error code overload does not throw, and its outcome is ignored so that the caller
        // gets the write error.
        std::error_code ec;
        fs::remove(tmp, ec);
        app.emit("export:done", lib::Json(id));
        cancel::release_cancel_marks(guard);
        return written;
    }
    // The running count can miss the total, for example when names that are not UTF-8 were skipped
    // or files changed since the count, so it is set outright to end at full.
    current = total;
    progress();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The outcome is kept until the event is sent and the cancel marks are released, so a failed
    // move goes through the same closing steps.
    auto moved = move_export_into_place(tmp, fs::path(req.destPath));
    app.emit("export:done", lib::Json(id));
    cancel::release_cancel_marks(guard);
    return moved;
}

}  // namespace instance
