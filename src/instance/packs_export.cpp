// The `.mxpack` export and its size estimate.
#include <chrono>
#include <thread>

#include "lib/text.hpp"
#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace instance {

namespace {

// Writes the chosen parts of an instance into a pack file and, separately, estimates how large
// that pack would be. An export copies the instance record under the profiles lock, claims the
// instance, counts the entries for the progress total, streams them into a temporary file and
// moves that to its destination. The counting pass and the writing pass walk the same folders by
// separate code, so a change to what is packed belongs in both, and in the estimate. Once progress
// has been reported, success and failure alike end with "export:done".
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Looks at the name itself: a link counts as present even when its target is gone, and a failed
// lookup counts as absent.
bool exists_nofollow(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

// A sidecar file name "<name>.json" whose content file is gone.
bool is_orphan_sidecar(const fs::path& folder, std::string_view meta_name) {
    // The suffix takes five characters, so a bare ".json" names no content. "a.jar.json" is an
    // orphan when "a.jar" cannot be resolved in the folder.
    if (meta_name.size() <= 5 || !meta_name.ends_with(".json")) return false;
    return !resolve_content_file(folder, meta_name.substr(0, meta_name.size() - 5));
}

lib::Json progress_payload(std::string_view id, std::uint64_t current, std::uint64_t total) {
    lib::Json p = lib::Json::object();
    p["current"] = current;
    p["instanceId"] = std::string(id);
    p["total"] = total;
    return p;
}

// Holds references only, so the app handle, the request and the instance must outlive it; all
// three do in export_instance.
struct PackWriteContext {
    const lib::AppHandle& app;
    const ExportRequest& req;
    const Instance& inst;
    std::uint64_t total = 0;
    std::uint64_t count = 0;
    void progress() const { app.emit("export:progress", progress_payload(req.instanceId, count, total)); }
};

// Stops at the first failure or cancel and leaves the unfinished file at `tmp`; removing it is the
// caller's part.
lib::Status write_instance_pack(PackWriteContext& ctx, const fs::path& tmp, const fs::path& game,
                                const std::vector<std::string>& folders, const cancel::TaskCancelGuard& guard) {
    const auto& req = ctx.req;
    auto created = PackZipWriter::create(tmp);
    if (!created) return lib::fail(created.error());
    auto& w = *created;
    ZipEntryOptions base;
    base.mtime = lib::DateTime::now().seconds;

    if (auto s = w.add_bytes("instance.json", export_meta_text(ctx.inst, req), base); !s) return s;
    // The metadata entry is the first one counted, matching the 1 that count_export_entries starts
    // from.
    ctx.count = 1;
    ctx.progress();

    for (const auto& name : folders) {
        fs::path folder = game / name;
        if (!exists_nofollow(folder)) continue;
        auto files = sorted_regular_files(folder);
        if (!files) return lib::fail(files.error());
        for (const auto& f : *files) {
            // The listing keeps names that are not UTF-8 and leaves the choice to its callers;
            // here they stay out of the pack.
            if (!lib::is_valid_utf8(f)) continue;
            // Only the content file is left out. Its sidecar is still packed below, and the import
            // works out from it what has to be fetched.
            if (req.lightweight && is_modrinth_content(folder, f)) continue;
            if (auto s = zip_add_file(w, folder / f, name + "/" + f, base, guard); !s) return s;
            ++ctx.count;
            ctx.progress();
        }
        fs::path meta = folder / ".meta";
        if (!exists_nofollow(meta)) continue;
        auto metas = sorted_regular_files(meta);
        if (!metas) return lib::fail(metas.error());
        for (const auto& m : *metas) {
            // The import takes a catalogue sidecar without its file as something to download, so
            // packing an orphan would bring back content the user had removed.
            if (!lib::is_valid_utf8(m) || is_orphan_sidecar(folder, m)) continue;
            auto bytes = paths::read_file(meta / m, paths::FileKind::document);
            if (!bytes) return lib::fail(bytes.error());
            if (auto s = w.add_bytes(name + "/.meta/" + m, *bytes, base); !s) return s;
            ++ctx.count;
            ctx.progress();
        }
    }

    // A tree is added to the count in one step after it is written, so progress jumps by its
    // number of files: 40 files in "saves" send one event, not 40.
    auto add_tree = [&](std::string_view sub) -> lib::Status {
        auto n = zip_add_dir_recursive(w, game / sub, sub, base, guard);
        if (!n) return lib::fail(n.error());
        ctx.count += *n;
        if (*n > 0) ctx.progress();
        return {};
    };
    // A file that is not there is no error: nothing is written, counted or reported.
    auto add_single = [&](std::string_view file) -> lib::Status {
        auto wrote = zip_add_file_if_exists(w, game / file, file, base);
        if (!wrote) return lib::fail(wrote.error());
        if (*wrote) {
            ++ctx.count;
            ctx.progress();
        }
        return {};
    };
    if (req.includeConfig) {
        if (auto s = add_tree("config"); !s) return s;
        if (auto s = add_tree("defaultconfigs"); !s) return s;
    }
    if (req.includeOptions)
        if (auto s = add_single("options.txt"); !s) return s;
    if (req.includeSaves)
        if (auto s = add_tree("saves"); !s) return s;
    if (req.includeServers)
        if (auto s = add_single("servers.dat"); !s) return s;
    // The archive has no central directory until this call, so success may be returned only
    // through it.
    return w.finish();
}

}  // namespace

// These names serve both as folders in the game directory and as entry prefixes, and the import
// unpacks only prefixes it knows. A new folder here needs its prefix there.
std::vector<std::string> export_content_folders(bool mods, bool shaders, bool resource_packs) {
    std::vector<std::string> out;
    if (mods) out.emplace_back("mods");
    if (shaders) out.emplace_back("shaderpacks");
    if (resource_packs) out.emplace_back("resourcepacks");
    return out;
}

// Two files in "mods", one sidecar with its content and an "options.txt" give 1 + 2 + 1 + 1 = 5.
// Folders that cannot be listed add nothing here, while the writer fails on them.
std::uint64_t count_export_entries(const fs::path& game, bool lightweight, const std::vector<std::string>& folders,
                                   bool config, bool options, bool saves, bool servers) {
    std::uint64_t n = 1;
    for (const auto& name : folders) {
        fs::path folder = game / name;
        if (!exists_nofollow(folder)) continue;
        // Only a lightweight export has to look at each file's sidecar; otherwise counting the
        // regular files is enough.
        if (lightweight) {
            if (auto files = sorted_regular_files(folder))
                for (const auto& f : *files)
                    if (lib::is_valid_utf8(f) && !is_modrinth_content(folder, f)) ++n;
        } else {
            n += walk_files(folder, false);
        }
        std::error_code ec;
        fs::directory_iterator it(folder / ".meta", ec);
        if (ec) continue;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::string m = it->path().filename().native();
            if (lib::is_valid_utf8(m) && m.size() > 5 && m.ends_with(".json") && !is_orphan_sidecar(folder, m)) ++n;
        }
    }
    if (config) n += walk_files(game / "config", true) + walk_files(game / "defaultconfigs", true);
    if (options && is_regular(game / "options.txt")) ++n;
    if (saves) n += walk_files(game / "saves", true);
    if (servers && is_regular(game / "servers.dat")) ++n;
    return n;
}

// A field that was not asked for is absent, while one that was asked for but has no value is
// written as null. The lightweight flag, loader, game version and name are present in every pack.
std::string export_meta_text(const Instance& inst, const ExportRequest& req) {
    // Built in key order: the pack's object lists its members sorted.
    auto opt_text = [](const std::optional<std::string>& v) { return v ? lib::Json(*v) : lib::Json(nullptr); };
    lib::Json o = lib::Json::object();
    if (req.includeIcon) o["icon"] = opt_text(inst.icon);
    if (req.includeJavaSettings)
        o["javaSettings"] = inst.javaSettings ? java_settings_sorted_object(*inst.javaSettings) : lib::Json(nullptr);
    o["lightweight"] = req.lightweight;
    o["loader"] = std::string(loader_text(inst.loader));
    if (req.includeLoaderVersion) o["loaderVersion"] = opt_text(inst.loaderVersion);
    o["minecraftVersion"] = inst.minecraftVersion;
    o["name"] = inst.name;
    if (req.includeNotes) o["notes"] = opt_text(inst.notes);
    if (req.includePlayTime) o["playTimeSeconds"] = inst.playTimeSeconds;
    return lib::pretty(o);
}

lib::Status export_instance(const lib::AppHandle& app, const ExportRequest& req) {
    Instance inst;
    {
        // The lock lasts only for this block: the record is copied out, so the long file work
        // below does not hold up other users of the profiles.
        auto doc = app.state<profiles::ProfilesState>().lock();
        auto it = doc->profiles.find(req.instanceId);
        // The id becomes part of paths further down, so an unsafe one is refused here with the
        // same text as an unknown one.
        if (it == doc->profiles.end() || !paths::is_safe_instance_id(req.instanceId))
            return lib::fail(not_found_text(req.instanceId));
        inst = profiles::instance_from_profile(it->first, it->second);
    }
    // Held until the function returns, whichever way it does; a second export of the same instance
    // meanwhile gets the busy text.
    auto claim = ExportClaim::take(req.instanceId);
    if (!claim) return lib::fail(kExportBusy);

    fs::path game = paths::instance_game_dir(app, req.instanceId);
    auto folders = export_content_folders(req.includeMods, req.includeShaders, req.includeResourcePacks);
    PackWriteContext ctx{app, req, inst};
    // Counted before anything is written, so that the first event already shows 0 of the full
    // total.
    ctx.total = count_export_entries(game, req.lightweight, folders, req.includeConfig, req.includeOptions,
                                     req.includeSaves, req.includeServers);
    ctx.progress();

    auto claimed = export_temp_path(app, req.instanceId);
    if (!claimed) {
        // Progress has already gone out, so the front end must hear the end of this export even
        // though no file was made.
        app.emit("export:done", lib::Json(req.instanceId));
        return lib::fail(claimed.error());
    }
    const fs::path tmp = *claimed;
    cancel::TaskCancelGuard guard;
    cancel::track_cancellable_task(guard, export_task_key(req.instanceId));

    auto written = write_instance_pack(ctx, tmp, game, folders, guard);
    // A cancel arrives here as a failed write, so it takes the same way out: the partial file
    // goes, the end is announced and the cancel marks are released.
    if (!written) {
        std::error_code ec;
        fs::remove(tmp, ec);
        app.emit("export:done", lib::Json(req.instanceId));
        cancel::release_cancel_marks(guard);
        return written;
    }
    // The last event reports the full total whatever the writer counted, since files may have come
    // or gone after the counting pass. It stands for half a second before the file is moved.
    ctx.count = ctx.total;
    ctx.progress();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The result is kept rather than returned at once, so that a failed move also announces the
    // end and releases the marks.
    auto moved = move_export_into_place(tmp, fs::path(req.destPath));
    app.emit("export:done", lib::Json(req.instanceId));
    cancel::release_cancel_marks(guard);
    return moved;
}

// ---- Size estimate -------------------------------------------------------------------------------

std::uint64_t estimate_export_size(const lib::AppHandle& app, const EstimateRequest& req) {
    // The base of every estimate, and the whole answer for an unsafe id. With only a 1,000-byte
    // "options.txt" chosen the result is 1,512.
    std::uint64_t n = 512;
    if (!paths::is_safe_instance_id(req.instanceId)) return n;
    fs::path game = paths::instance_game_dir(app, req.instanceId);
    // On an error file_size returns the largest value of its type, which would wrap the sum; a
    // missing file therefore counts as 0.
    auto file_len = [](const fs::path& p) -> std::uint64_t {
        std::error_code ec;
        auto len = fs::file_size(p, ec);
        return ec ? 0 : len;
    };
    for (const auto& name : export_content_folders(req.includeMods, req.includeShaders, req.includeResourcePacks)) {
        fs::path folder = game / name;
        std::uint64_t files = 0;
        if (auto list = sorted_regular_files(folder))
            for (const auto& f : *list) {
                if (req.lightweight && (!lib::is_valid_utf8(f) || is_modrinth_content(folder, f))) continue;
                // Sizes are those on disk, before any compression in the archive.
                files += file_len(folder / f);
            }
        n += files + paths::dir_size(folder / ".meta");
    }
    if (req.includeConfig) n += paths::dir_size(game / "config") + paths::dir_size(game / "defaultconfigs");
    if (req.includeOptions) n += file_len(game / "options.txt");
    if (req.includeSaves) n += paths::dir_size(game / "saves");
    if (req.includeServers) n += file_len(game / "servers.dat");
    return n;
}

}  // namespace instance
