// The storage clean-up: shared game files that no stored instance needs, found and removed (or,
// in a dry run, only counted).
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "lib/text.hpp"
#include "paths/maintenance.hpp"
#include "activity/activity.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "storage/storage.hpp"
#include "versions/versions.hpp"

namespace storage {

namespace {

using records::ModLoader;

struct Figures {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// One pass over the data folder. A dry run records what it would remove, so that later steps see
// the folder as the real run would have left it: a library file counted in one step is not
// counted again inside the Forge folder removed in a later one.
class Pass {
public:
    explicit Pass(bool dry_run) : dry_(dry_run) {}

    const CleanupResult& totals() const { return totals_; }

    // True when this dry run already counted `p` or a folder above it.
    bool gone(const fs::path& p) const {
        if (removed_.empty()) return false;
        fs::path prefix;
        for (const auto& c : p.lexically_normal()) {
            if (c.empty()) continue;
            prefix /= c;
            if (removed_.contains(prefix.native())) return true;
        }
        return false;
    }

    // (name, path) of a folder's items; unreadable items and names that are not valid UTF-8 are
    // left out.
    std::vector<std::pair<std::string, fs::path>> list(const fs::path& folder) const {
        std::vector<std::pair<std::string, fs::path>> out;
        if (gone(folder)) return out;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) return out;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::string name = it->path().filename().native();
            if (!lib::is_valid_utf8(name)) continue;
            if (gone(it->path())) continue;
            out.emplace_back(std::move(name), it->path());
        }
        return out;
    }

    bool is_file(const fs::path& p) const {
        std::error_code ec;
        return !gone(p) && fs::is_regular_file(p, ec);
    }
    bool is_dir(const fs::path& p) const {
        std::error_code ec;
        return !gone(p) && fs::is_directory(p, ec);
    }

    // remove_and_count. A link is removed as a link (its target is never touched) and frees no
    // bytes of its own.
    void remove(const fs::path& p) {
        if (gone(p)) return;
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        if (ec || !fs::exists(st)) return;
        const bool folder = st.type() == fs::file_type::directory;
        Figures f;
        if (folder) {
            f = measure(p);
        } else {
            f.files = 1;
            if (st.type() == fs::file_type::regular) {
                auto n = fs::file_size(p, ec);
                f.bytes = ec ? 0 : n;
            }
        }
        if (dry_) {
            add(f);
            removed_.insert(key(p));
            return;
        }
        if (folder) {
            fs::remove_all(p, ec);
            if (ec) {
                // Count what did go: part of a tree may be removed before a locked file stops it.
                Figures left = measure(p);
                add({f.bytes > left.bytes ? f.bytes - left.bytes : 0, f.files > left.files ? f.files - left.files : 0});
                return;
            }
        } else if (!fs::remove(p, ec) || ec) {
            return;
        }
        add(f);
    }

private:
    void add(const Figures& f) {
        totals_.bytes += f.bytes;
        totals_.files += f.files;
    }

    // Bytes as the folder size counts them (regular files, links skipped) and files as the file
    // count does (every item that is not a folder), leaving out what this pass already removed.
    Figures measure(const fs::path& folder) const {
        Figures f;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) return f;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            if (gone(it->path())) continue;
            auto st = it->symlink_status(ec);
            if (ec) continue;
            if (st.type() == fs::file_type::directory) {
                auto sub = measure(it->path());
                f.bytes += sub.bytes;
                f.files += sub.files;
                continue;
            }
            ++f.files;
            if (st.type() == fs::file_type::regular) {
                auto n = it->file_size(ec);
                if (!ec) f.bytes += n;
            }
        }
        return f;
    }

    // The same form `gone` builds its prefixes in.
    static std::string key(const fs::path& p) {
        fs::path out;
        for (const auto& c : p.lexically_normal())
            if (!c.empty()) out /= c;
        return out.native();
    }

    bool dry_;
    CleanupResult totals_;
    std::set<std::string> removed_;
};

std::optional<lib::Json> read_json_file_value(const fs::path& p) {
    auto text = paths::read_file(p, paths::FileKind::document);
    if (!text) return std::nullopt;
    auto v = lib::Json::parse(*text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// The form under which two library paths name the same file.
std::string library_key(const std::string& path) { return fs::path(path).lexically_normal().generic_string(); }

// Only paths that stay inside the libraries folder may be removed: a version JSON from outside
// must not be able to name "/etc/..." or climb out with "..".
bool is_inside_relative(const std::string& path) {
    if (path.empty() || path.find("..") != std::string::npos) return false;
    fs::path p(path);
    return !p.has_root_name() && !p.has_root_directory();
}

}  // namespace

std::vector<std::string> collect_version_library_paths(const lib::Json& version) {
    std::vector<std::string> out;
    if (!version.is_object()) return out;
    auto libs = version.find("libraries");
    if (libs == version.end() || !libs->is_array()) return out;
    for (const auto& lib : *libs) {
        if (!lib.is_object()) continue;
        const lib::Json* downloads = nullptr;
        if (auto d = lib.find("downloads"); d != lib.end() && d->is_object()) downloads = &*d;

        const lib::Json* artifact_path = nullptr;
        if (downloads) {
            if (auto a = downloads->find("artifact"); a != downloads->end() && a->is_object())
                if (auto p = a->find("path"); p != a->end() && p->is_string()) artifact_path = &*p;
        }
        if (artifact_path) {
            out.push_back(artifact_path->get<std::string>());
        } else if (auto n = lib.find("name"); n != lib.end() && n->is_string()) {
            std::string coord = n->get<std::string>();
            std::string ext = "jar";
            if (auto at = coord.rfind('@'); at != std::string::npos) {
                ext = coord.substr(at + 1);
                coord.resize(at);
            }
            std::vector<std::string> parts;
            for (std::size_t start = 0;;) {
                auto colon = coord.find(':', start);
                parts.push_back(coord.substr(start, colon - start));
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
            if (parts.size() >= 3) {
                std::string group = parts[0];
                std::replace(group.begin(), group.end(), '.', '/');
                const std::string& artifact = parts[1];
                const std::string& ver = parts[2];
                std::string path = group + "/" + artifact + "/" + ver + "/" + artifact + "-" + ver;
                if (parts.size() >= 4) path += "-" + parts[3];
                path += "." + ext;
                out.push_back(std::move(path));
            } else {
                out.push_back(n->get<std::string>());
            }
        }

        if (downloads) {
            if (auto c = downloads->find("classifiers"); c != downloads->end() && c->is_object()) {
                for (const auto& member : c->items()) {
                    const auto& v = member.value();
                    if (!v.is_object()) continue;
                    if (auto p = v.find("path"); p != v.end() && p->is_string()) out.push_back(p->get<std::string>());
                }
            }
        }
    }
    return out;
}

CleanupResult collect_unused_game_files(const fs::path& data_dir, const std::vector<KeptVersion>& kept, bool dry_run) {
    Pass pass(dry_run);

    std::set<std::string> used;
    std::vector<const KeptVersion*> forge_like;
    for (const auto& k : kept) {
        used.insert(k.lastVersionId);
        if ((k.loader == ModLoader::Forge || k.loader == ModLoader::Neoforge) && !k.loaderVersion.empty())
            forge_like.push_back(&k);
    }
    auto forge_version_in = [&](std::string_view name) {
        return std::any_of(forge_like.begin(), forge_like.end(),
                           [&](const KeptVersion* k) { return name.find(k->loaderVersion) != std::string_view::npos; });
    };

    std::vector<lib::Json> kept_jsons, removed_jsons;
    std::vector<std::string> removed_forge;

    // Versions: game versions of stored instances, and Forge-like versions of their loaders.
    for (const auto& [name, path] : pass.list(data_dir / "versions")) {
        bool is_used = used.contains(name) || forge_version_in(name);
        if (auto json = read_json_file_value(path / (name + ".json")))
            (is_used ? kept_jsons : removed_jsons).push_back(std::move(*json));
        if (is_used) continue;
        if (name.find("forge") != std::string::npos) removed_forge.push_back(name);
        pass.remove(path);
    }

    // Natives are extracted per game version only.
    for (const auto& [name, path] : pass.list(data_dir / "natives"))
        if (!used.contains(name)) pass.remove(path);

    // Installers of the Forge-like loaders still in use.
    for (const auto& [name, path] : pass.list(data_dir / "installer-cache")) {
        bool keep = std::any_of(forge_like.begin(), forge_like.end(), [&](const KeptVersion* k) {
            return name == "forge-" + k->lastVersionId + "-" + k->loaderVersion + "-installer.jar" ||
                   name == "neoforge-" + k->loaderVersion + "-installer.jar";
        });
        if (!keep) pass.remove(path);
    }

    // Loader profiles named <game version>__<loader version>.json.
    const std::pair<ModLoader, std::string_view> loader_folders[] = {{ModLoader::Fabric, "fabric"},
                                                                      {ModLoader::Quilt, "quilt"}};
    for (const auto& [loader, folder] : loader_folders) {
        for (const auto& [name, path] : pass.list(data_dir / "loader-profiles" / std::string(folder))) {
            if (!ends_with(name, ".json")) continue;
            std::string stem = name.substr(0, name.size() - 5);
            auto sep = stem.find("__");
            if (sep == std::string::npos) continue;
            std::string game = stem.substr(0, sep), lv = stem.substr(sep + 2);
            bool is_used = std::any_of(kept.begin(), kept.end(), [&](const KeptVersion& k) {
                return k.loader == loader && k.lastVersionId == game && (k.loaderVersion.empty() || k.loaderVersion == lv);
            });
            if (auto json = read_json_file_value(path))
                (is_used ? kept_jsons : removed_jsons).push_back(std::move(*json));
            if (!is_used) pass.remove(path);
        }
    }

    // Libraries named only by removed version and loader JSONs.
    {
        std::set<std::string> needed;
        for (const auto& j : kept_jsons)
            for (const auto& p : collect_version_library_paths(j)) needed.insert(library_key(p));
        std::set<std::string> candidates;
        for (const auto& j : removed_jsons)
            for (const auto& p : collect_version_library_paths(j))
                if (is_inside_relative(p) && !needed.contains(library_key(p))) candidates.insert(library_key(p));
        for (const auto& c : candidates) {
            fs::path p = data_dir / "libraries" / c;
            if (pass.is_file(p)) pass.remove(p);
        }
    }

    // The Forge and NeoForge folders their installers wrote for removed versions.
    for (const auto& name : removed_forge) {
        std::string version;
        fs::path folder;
        if (name.size() >= 9 && name.starts_with("neoforge-")) {
            version = name.substr(9);
            folder = data_dir / "libraries" / "net" / "neoforged" / "neoforge";
        } else if (auto pos = name.find("-forge-"); pos != std::string::npos) {
            version = name;
            version.replace(pos, 7, "-");
            folder = data_dir / "libraries" / "net" / "minecraftforge" / "forge";
        } else {
            continue;
        }
        // "neoforge-.." would otherwise name the parent of every NeoForge version.
        if (version.empty() || version == "." || version == "..") continue;
        folder /= version;
        if (forge_version_in(version)) continue;
        if (pass.is_dir(folder)) pass.remove(folder);
    }

    // Assets: only when every used version tells its asset index, or the needed objects are unknown.
    {
        std::set<std::string> ids;
        bool known = true;
        std::set<std::string> unfinished;
        for (const auto& k : kept)
            if (!k.installed) unfinished.insert(k.lastVersionId);
        for (const auto& v : used) {
            if (unfinished.contains(v)) {
                known = false;
                break;
            }
            auto json = read_json_file_value(data_dir / "versions" / v / (v + ".json"));
            const lib::Json* id = nullptr;
            if (json && json->is_object())
                if (auto ai = json->find("assetIndex"); ai != json->end() && ai->is_object())
                    if (auto i = ai->find("id"); i != ai->end() && i->is_string()) id = &*i;
            if (!id) {
                known = false;
                break;
            }
            ids.insert(id->get<std::string>());
        }
        if (known) {
            const fs::path assets = data_dir / "assets";
            std::set<std::string> hashes;
            for (const auto& id : ids) {
                auto index = read_json_file_value(assets / "indexes" / (id + ".json"));
                if (!index || !index->is_object()) continue;
                auto objects = index->find("objects");
                if (objects == index->end() || !objects->is_object()) continue;
                for (const auto& member : objects->items()) {
                    const auto& o = member.value();
                    if (!o.is_object()) continue;
                    if (auto h = o.find("hash"); h != o.end() && h->is_string()) hashes.insert(h->get<std::string>());
                }
            }
            for (const auto& [name, path] : pass.list(assets / "indexes")) {
                std::string stem = ends_with(name, ".json") ? name.substr(0, name.size() - 5) : name;
                if (!ids.contains(stem)) pass.remove(path);
            }
            for (const auto& [name, path] : pass.list(assets / "virtual"))
                if (!ids.contains(name)) pass.remove(path);
            for (const auto& [bucket, bucket_path] : pass.list(assets / "objects"))
                for (const auto& [name, path] : pass.list(bucket_path))
                    if (!hashes.contains(name)) pass.remove(path);
        }
    }

    // Scratch space.
    for (const auto& [name, path] : pass.list(data_dir / "temp")) pass.remove(path);

    // Leftovers of interrupted writes directly in the data folder.
    for (const auto& [name, path] : pass.list(data_dir))
        if (name.size() >= 11 && ends_with(name, ".morvex-tmp")) pass.remove(path);

    return pass.totals();
}

lib::Result<CleanupResult> cleanup_storage(const lib::AppHandle& app, bool dry_run) {
    if (!dry_run && activity::is_any_game_active(app)) return lib::fail("Stop all running instances before cleaning up.");
    std::optional<paths::MaintenanceGuard> busy_guard;
    if (!dry_run) {
        auto busy = paths::begin_maintenance(app, paths::Maintenance::exclusive);
        if (!busy) return lib::fail(busy.error());
        busy_guard.emplace(std::move(*busy));
    }
    std::vector<KeptVersion> kept;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        kept.reserve(doc->profiles.size());
        for (const auto& [id, p] : doc->profiles)
            kept.push_back({p.lastVersionId, p.morvex.loaderVersion.value_or(""), p.morvex.loader});
    }
    const fs::path data = paths::data_dir(app);
    return app.runtime().run_blocking([&] {
        // A version counts as installed by its completion record alone (one installed before the
        // record existed is checked once, reading its files, and recorded).
        std::map<std::string, bool> complete;
        for (auto& k : kept) {
            auto [it, fresh] = complete.try_emplace(k.lastVersionId, false);
            if (fresh) it->second = versions::install_complete(app, k.lastVersionId);
            k.installed = it->second;
        }
        return collect_unused_game_files(data, kept, dry_run);
    });
}

}  // namespace storage
