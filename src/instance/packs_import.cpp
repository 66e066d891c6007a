// The `.mxpack` import and the download of catalogue content that a lightweight pack left out.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "pack_rules/pack_rules.hpp"
#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "instance/packs.hpp"
#include "records/names.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/fsfault.hpp"
#include "net/net.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"

namespace instance {

namespace {

// Reads a whole entry, refusing more than `limit` bytes with the pack's own text.
lib::Result<std::string> read_entry(const archive::ZipReader& zip, const archive::ZipEntry& e, std::uint64_t limit) {
    if (e.size > limit) return lib::fail(kPackTooLarge);
    std::string out;
    bool over = false;
    auto s = zip.read_to(
        e,
        [&](std::string_view chunk) {
            if (out.size() + chunk.size() > limit) {
                over = true;
                return false;
            }
            out.append(chunk);
            return true;
        },
        limit);
    if (over) return lib::fail(kPackTooLarge);
    if (!s) return lib::fail(s.error());
    return out;
}

// One entry streamed into a fresh partial file beside its target; nothing of it is held whole.
lib::Result<fs::path> stream_entry(const archive::ZipReader& zip, const archive::ZipEntry& e, const fs::path& target,
                                   std::uint64_t limit, std::uint64_t& written, const cancel::TaskCancelGuard& guard) {
    if (e.size > limit) return lib::fail(kPackTooLarge);
    fs::path part = paths::partial_path(target);
    std::FILE* f = std::fopen(part.c_str(), "wbx");
    if (!f) return lib::fail(paths::os_error_text(errno));
    bool over = false;
    bool cancelled = false;
    int write_err = 0;
    std::uint64_t n = 0;
    auto s = zip.read_to(
        e,
        [&](std::string_view chunk) {
            // Asked per piece: one large entry can take most of the import.
            if (cancel::is_cancelled(guard)) {
                cancelled = true;
                return false;
            }
            if (n + chunk.size() > limit) {
                over = true;
                return false;
            }
            if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
                write_err = errno ? errno : EIO;
                return false;
            }
            n += chunk.size();
            return true;
        },
        limit);
    if (std::fclose(f) != 0 && !write_err) write_err = errno ? errno : EIO;
    auto fail = [&](std::string why) -> lib::Result<fs::path> {
        ::unlink(part.c_str());
        return lib::fail(std::move(why));
    };
    if (cancelled) return fail(std::string(cancel::kCancelled));
    if (over) return fail(std::string(kPackTooLarge));
    if (write_err) return fail(paths::os_error_text(write_err));
    if (!s) return fail(s.error());
    written += n;
    return part;
}

// Every entry goes to a partial file first; one sync then makes them all durable and the renames
// put them in place, so a failed or cancelled import leaves no file of its own.
lib::Status extract_instance_pack(const archive::ZipReader& zip, const cancel::TaskCancelGuard& guard,
                                  const fs::path& game, std::uint64_t& budget) {
    std::vector<paths::Commit> commits;
    auto abandon = [&](lib::Status s) {
        std::error_code ec;
        for (const auto& c : commits) fs::remove(c.staged, ec);
        return s;
    };
    for (const auto& e : zip.entries()) {
        if (cancel::is_cancelled(guard)) return abandon(lib::fail(cancel::kCancelled));
        if (!is_pack_entry_allowed(e.name)) continue;
        if (auto s = archive::refuse_link_entry(e); !s) return abandon(s);
        fs::path target = game;
        std::string_view rest = e.name;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            target /= std::string(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return abandon(lib::fail(paths::os_error_text(ec)));
        std::uint64_t written = 0;
        auto part = stream_entry(zip, e, target, std::min(budget, pack_rules::kPackEntryLimit), written, guard);
        if (!part) return abandon(lib::fail(part.error()));
        budget -= written;
        commits.push_back({*part, target});
    }
    lib::fsfault::step("after copy");
    return paths::sync_then_commit(commits);
}

}  // namespace

bool is_pack_entry_allowed(std::string_view name) {
    if (name == "instance.json" || name.empty() || name.back() == '/') return false;
    if (!is_safe_relative_path(name) || paths::has_reserved_name(name)) return false;
    static constexpr std::array<std::string_view, 6> prefixes = {"mods/",   "shaderpacks/",    "resourcepacks/",
                                                                 "config/", "defaultconfigs/", "saves/"};
    for (auto p : prefixes)
        if (name.starts_with(p)) return true;
    return name == "options.txt" || name == "servers.dat";
}

lib::Result<Instance> import_instance(const lib::AppHandle& app, const fs::path& src,
                                      const std::optional<std::string>& task_id) {
    cancel::TaskCancelGuard guard;
    if (task_id) cancel::track_cancellable_task(guard, *task_id);

    auto zip = archive::ZipReader::open(src);
    if (!zip) return lib::fail(zip.error());
    const auto* meta_entry = zip->find("instance.json");
    if (!meta_entry) return lib::fail("Invalid .mxpack: missing instance.json");
    auto meta_bytes = read_entry(*zip, *meta_entry, pack_rules::kPackMetadataLimit);
    if (!meta_bytes) return lib::fail(meta_bytes.error());
    auto meta = read_export_meta(*meta_bytes);
    if (!meta) return lib::fail(fmt::format("Invalid instance.json: {}", meta.error()));
    if (!records::is_valid_simple_name(meta->minecraftVersion) ||
        (meta->loaderVersion && !records::is_valid_simple_name(*meta->loaderVersion)))
        return lib::fail("Invalid .mxpack: bad game or loader version");

    CreateInstanceRequest req;
    req.name = meta->name;
    req.minecraftVersion = meta->minecraftVersion;
    req.loader = meta->loader;
    req.loaderVersion = meta->loaderVersion;
    req.icon = meta->icon;
    if (meta->javaSettings) req.javaSettings = pack_rules::java_settings_from_shared(*meta->javaSettings);
    req.notes = meta->notes;
    // Marked unfinished until unpacked: a crash midway leaves the start-up an import to remove.
    auto created = create_imported_instance(app, req);
    if (!created) return lib::fail(created.error());
    auto& inst = created->instance;

    std::uint64_t budget = kPackBudget;
    auto extracted = extract_instance_pack(*zip, guard, paths::instance_game_dir(app, inst.id), budget);
    if (!extracted) {
        // A half-unpacked instance is worse than none.
        if (auto s = delete_instance(app, inst.id); !s)
            lib::diag("[instance]", "could not remove the failed import {}: {}", inst.id, s.error());
        return lib::fail(extracted.error());
    }
    if (auto s = created->unfinished.clear(); !s) return lib::fail(s.error());
    return inst;
}

// ---- Download import ---------------------------------------------------------------------------


namespace {

struct WorkItem {
    fs::path folder;
    InstalledMod mod;
};


lib::Status fetch_one(const WorkItem& item) {
    auto resp = net::get_document(net::url("MODRINTH_API", "/v2/version/" + net::path_segment(item.mod.versionId)));
    if (!resp) return lib::fail(resp.error());
    if (auto s = net::check_status(*resp); !s) return s;
    auto body = lib::parse_text(resp->body);
    if (!body) return lib::fail("version answer is not JSON");
    auto files = body->find("files");
    if (!body->is_object() || files == body->end() || !files->is_array() || files->empty())
        return lib::fail("version has no files");
    const lib::Json* chosen = &(*files)[0];
    for (const auto& f : *files)
        if (f.is_object() && f.contains("primary") && f["primary"].is_boolean() && f["primary"].get<bool>()) {
            chosen = &f;
            break;
        }
    if (!chosen->is_object()) return lib::fail("version file is not an object");
    auto url = chosen->find("url");
    auto filename = chosen->find("filename");
    if (url == chosen->end() || !url->is_string() || filename == chosen->end() || !filename->is_string())
        return lib::fail("version file without url or filename");
    std::string name = filename->get<std::string>();
    if (auto s = validate_file_name(name); !s) return s;
    std::string address = url->get<std::string>();
    // Only web addresses: the answer must not make us read local files or other schemes.
    if (!address.starts_with("https://") && !address.starts_with("http://")) return lib::fail("unsupported address");
    // Held whole for the digest check, so an endless answer must not exhaust memory.
    std::string bytes;
    net::Request req;
    req.url = address;
    req.on_body = [&bytes](std::string_view chunk) {
        if (bytes.size() + chunk.size() > pack_rules::kPackEntryLimit) return false;
        bytes.append(chunk);
        return true;
    };
    auto file = net::send(req);
    if (!file) return lib::fail(file.error());
    if (auto s = net::check_status(*file); !s) return s;
    auto hashes = chosen->find("hashes");
    if (!pack_rules::verify_file_hashes(bytes, hashes == chosen->end() ? lib::Json(nullptr) : *hashes))
        return lib::fail("digest mismatch");
    return paths::write_atomic(item.folder / name, bytes);
}

}  // namespace

lib::Status download_import(const lib::AppHandle& app, std::string_view id) {
    std::vector<WorkItem> items;
    if (paths::is_safe_instance_id(id)) {
        fs::path game = paths::instance_game_dir(app, id);
        for (const char* name : {"mods", "shaderpacks", "resourcepacks"}) {
            fs::path folder = game / name;
            for (auto& rec : read_content_meta_dir(folder))
                if (rec.modrinth && !resolve_content_file(folder, rec.filename))
                    items.push_back({folder, std::move(rec)});
        }
    }
    if (items.empty()) return {};

    cancel::TaskCancelGuard guard;
    cancel::track_cancellable_task(guard, "import:" + std::string(id));
    lib::Json started = lib::Json::object();
    started["cancellable"] = true;
    started["instanceId"] = std::string(id);
    app.emit("import:started", started);

    lib::Json failed = lib::Json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (cancel::is_cancelled(guard)) {
            for (std::size_t j = i; j < items.size(); ++j) failed.push_back(items[j].mod.name);
            break;
        }
        lib::Json progress = lib::Json::object();
        progress["current"] = i;
        progress["instanceId"] = std::string(id);
        progress["total"] = items.size();
        app.emit("import:progress", progress);
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
            auto s = fetch_one(items[i]);
            ok = s.has_value();
            if (!ok) lib::diag("[instance]", "download of {} failed: {}", items[i].mod.name, s.error());
        }
        if (!ok) failed.push_back(items[i].mod.name);
    }
    lib::Json done = lib::Json::object();
    done["failed"] = failed;
    done["instanceId"] = std::string(id);
    app.emit("import:done", done);
    cancel::release_cancel_marks(guard);
    return {};
}

}  // namespace instance
