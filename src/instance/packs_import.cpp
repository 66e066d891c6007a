// The `.mxpack` import and the download of catalogue content that a lightweight pack left out.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pack_rules/pack_rules.hpp"
#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "instance/packs.hpp"
#include "records/names.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/fsfault.hpp"
#include "net/files.hpp"
#include "net/net.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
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

// One entry streamed to its place; nothing of it is held whole. The archive reader holds what
// the entry yields to its declared size, which the import's room already took.
lib::Status stream_entry(const archive::ZipReader& zip, const archive::ZipEntry& e, const fs::path& target,
                         const cancel::TaskCancelGuard& guard) {
    // The folder is the import's own and new: a name the pack repeats is replaced, as a rename
    // would replace it; a link is never followed.
    int err = lib::fsfault::check(lib::fsfault::Op::open, target);
    int fd = err ? -1 : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return lib::fail(paths::os_error_text(err ? err : errno));
    bool cancelled = false;
    int write_err = 0;
    auto s = zip.read_to(e, [&](std::string_view chunk) {
        // Asked per piece: one large entry can take most of the import.
        if (cancel::is_cancelled(guard)) {
            cancelled = true;
            return false;
        }
        while (!chunk.empty()) {
            ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                write_err = n < 0 ? errno : EIO;
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    });
    if (::close(fd) != 0 && !write_err && errno != EINTR) write_err = errno;
    if (cancelled) return lib::fail(cancel::kCancelled);
    if (write_err) return lib::fail(paths::os_error_text(write_err));
    return s;
}

// The entries go straight to their places in the new instance, which its unfinished mark covers:
// a crash or kill before the mark is cleared removes the whole instance at the next start, so
// no partial names are needed, and one sync of the file system makes them all durable before
// the mark goes. A failure leaves the instance for the caller to remove.
lib::Status extract_instance_pack(const archive::ZipReader& zip, const cancel::TaskCancelGuard& guard,
                                  const fs::path& game) {
    std::set<std::string, std::less<>> made;  // folders known to exist: a pack's files share few
    std::string target;
    const std::string root = game.string();
    for (const auto& e : zip.entries()) {
        if (cancel::is_cancelled(guard)) return lib::fail(cancel::kCancelled);
        if (!is_pack_entry_allowed(e.name)) continue;
        if (auto s = archive::refuse_link_entry(e); !s) return s;
        // The entry's name is a safe relative path with "/" between its parts.
        target.assign(root).append("/").append(e.name);
        auto slash = e.name.rfind('/');
        if (slash != std::string::npos) {
            std::string_view folder(target.data(), root.size() + 1 + slash);
            if (!made.contains(folder)) {
                std::error_code ec;
                fs::create_directories(fs::path(folder), ec);
                if (ec) return lib::fail(paths::os_error_text(ec));
                made.emplace(folder);
            }
        }
        if (auto s = stream_entry(zip, e, target, guard); !s) return s;
    }
    lib::fsfault::step("after copy");
    if (int err = paths::sync_file_system(game)) return lib::fail(paths::os_error_text(err));
    return {};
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

    // Every entry's declared size against the disk, before anything is made.
    pack_rules::UnpackRoom room(paths::data_dir(app) / "instances", kPackBudget);
    for (const auto& e : zip->entries())
        if (is_pack_entry_allowed(e.name))
            if (auto s = room.take(e.name, e.size); !s) return lib::fail(s.error());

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

    auto extracted = extract_instance_pack(*zip, guard, paths::instance_game_dir(app, inst.id));
    if (!extracted) {
        // A half-unpacked instance is worse than none.
        if (auto s = delete_instance(app, inst.id); !s)
            lib::diag("[instance]", "could not remove the failed import {}: {}", inst.id, s.error());
        return lib::fail(extracted.error());
    }
    // A lightweight pack's catalogue files come afterwards: listed here, they are what Retry offers.
    std::vector<lib::Json> to_fetch;
    for (const char* name : {"mods", "shaderpacks", "resourcepacks"}) {
        fs::path folder = paths::instance_game_dir(app, inst.id) / name;
        for (const auto& rec : read_content_meta_dir(folder))
            if (rec.modrinth && !resolve_content_file(folder, rec.filename))
                to_fetch.push_back(lib::Json{{"path", std::string(name) + "/" + rec.filename}, {"catalogue", true}});
    }
    if (auto s = write_missing_pack_files(app, inst.id, to_fetch); !s)
        lib::diag("[instance]", "could not keep the files {} has to fetch: {}", inst.id, s.error());
    if (auto s = created->unfinished.clear(); !s) return lib::fail(s.error());
    return inst;
}

// ---- Download import ---------------------------------------------------------------------------


namespace {

struct WorkItem {
    fs::path folder;
    InstalledMod mod;
};

// The file name a sidecar's content goes in under: the disabled form when the record says so.
std::string placed_name(const InstalledMod& mod, const std::string& name) {
    return mod.enabled ? name : name + ".disabled";
}

// Fetches `address` whole (held for the digest check, so capped) and checks it against `hashes`.
lib::Result<std::string> fetch_checked(const std::string& address, const lib::Json& hashes) {
    // Only web addresses: an answer or a record must not make us read local files or other schemes.
    if (!address.starts_with("https://") && !address.starts_with("http://")) return lib::fail("unsupported address");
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
    if (auto s = net::check_status(*file); !s) return lib::fail(s.error());
    if (!pack_rules::verify_file_hashes(bytes, hashes)) return lib::fail("digest mismatch");
    return bytes;
}

lib::Status fetch_one(const WorkItem& item) {
    auto body = net::get_json_checked(net::url("MODRINTH_API", "/v2/version/" + net::path_segment(item.mod.versionId)));
    if (!body) return lib::fail(body.error());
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
    auto hashes = chosen->find("hashes");
    auto bytes = fetch_checked(url->get<std::string>(), hashes == chosen->end() ? lib::Json(nullptr) : *hashes);
    if (!bytes) return lib::fail(bytes.error());
    return paths::write_atomic(item.folder / placed_name(item.mod, name), *bytes);
}

// Where a missing pack file goes, or none for an entry that is not a safe path below the game folder.
std::optional<fs::path> missing_file_target(const fs::path& game, const lib::Json& entry) {
    const auto& path = lib::member(entry, "path");
    if (!path.is_string()) return std::nullopt;
    const std::string& rel = path.get_ref<const std::string&>();
    if (rel.empty() || !is_safe_relative_path(rel) || paths::has_reserved_name(rel)) return std::nullopt;
    const auto& disabled = lib::member(entry, "disabled");
    return game / (disabled.is_boolean() && disabled.get<bool>() ? rel + ".disabled" : rel);
}

// A missing pack file from the addresses its index entry lists, in order, checked by its hashes.
lib::Status fetch_missing(const fs::path& target, const lib::Json& entry) {
    const auto& hashes = lib::member(entry, "hashes");
    std::string last = "no download address";
    const auto& downloads = lib::member(entry, "downloads");
    if (downloads.is_array())
        for (const auto& u : downloads) {
            // A pack's addresses go through the import's rule: a retry contacts no other host.
            if (!u.is_string() || !pack_rules::is_allowed_download_url(u.get_ref<const std::string&>())) continue;
            auto bytes = fetch_checked(u.get<std::string>(), hashes);
            if (!bytes) {
                last = bytes.error();
                continue;
            }
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            return paths::write_atomic(target, *bytes);
        }
    return lib::fail(last);
}

// Every catalogue file whose sidecar has no file: what an instance imported before the list of
// missing files existed has to go by.
std::vector<WorkItem> unlisted_catalogue_work(const fs::path& game) {
    std::vector<WorkItem> items;
    for (const char* name : {"mods", "shaderpacks", "resourcepacks"}) {
        fs::path folder = game / name;
        for (auto& rec : read_content_meta_dir(folder))
            if (rec.modrinth && !resolve_content_file(folder, rec.filename)) items.push_back({folder, std::move(rec)});
    }
    return items;
}

std::string file_name_of(const lib::Json& entry) {
    const std::string& path = lib::member(entry, "path").get_ref<const std::string&>();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> download_addresses(const lib::Json& entry) {
    std::vector<std::string> out;
    if (const auto& d = lib::member(entry, "downloads"); d.is_array())
        for (const auto& u : d)
            if (u.is_string()) out.push_back(u.get<std::string>());
    return out;
}

// What a retry works from. With a list: its catalogue entries whose file is still absent (by
// their sidecars), its pack files that an allowed address serves, and the rest refused. Without
// one: every catalogue sidecar without its file.
struct RetryWork {
    bool listed = false;
    std::vector<WorkItem> items;
    std::vector<lib::Json> item_entries;  // the list's entry of each item (listed only)
    std::vector<lib::Json> missing;
    std::vector<std::string> refused;
};

RetryWork retry_work(const lib::AppHandle& app, std::string_view id, const fs::path& game) {
    RetryWork w;
    auto record = read_missing_pack_record(app, id);
    if (!record) {
        w.items = unlisted_catalogue_work(game);
        return w;
    }
    w.listed = true;
    for (auto& e : *record) {
        const std::string& path = lib::member(e, "path").get_ref<const std::string&>();
        if (const auto& c = lib::member(e, "catalogue"); c.is_boolean() && c.get<bool>()) {
            auto slash = path.find('/');
            if (slash == std::string::npos) continue;
            fs::path folder = game / path.substr(0, slash);
            std::string name = path.substr(slash + 1);
            if (resolve_content_file(folder, name)) continue;  // put in place since
            for (auto& rec : read_content_meta_dir(folder))
                if (rec.modrinth && rec.filename == name) {
                    w.items.push_back({folder, std::move(rec)});
                    w.item_entries.push_back(e);
                    break;
                }
            continue;
        }
        if (auto why = pack_rules::download_refusal(download_addresses(e))) {
            w.refused.push_back(fmt::format("{} ({})", path, *why));
            continue;
        }
        w.missing.push_back(std::move(e));
    }
    return w;
}

// A fetched pack file gets the sidecar the import gives it: a catalogue address names its
// project and version, any other mod is the user's own.
void identify_fetched(const fs::path& game, const lib::Json& entry) {
    auto content = pack_rules::pack_path_top_folder(lib::member(entry, "path").get_ref<const std::string&>());
    if (!content) return;
    fs::path folder = game / content->first;
    auto known = read_content_meta_dir(folder);
    if (std::any_of(known.begin(), known.end(), [&](const InstalledMod& m) { return m.filename == content->second; }))
        return;
    auto urls = download_addresses(entry);
    auto ids = urls.empty() ? std::nullopt : pack_rules::parse_modrinth_cdn_url(urls.front());
    if (!ids && content->first != "mods") return;
    InstalledMod rec = records::default_content_meta(content->second);
    if (ids) {
        rec.projectId = ids->first;
        rec.versionId = ids->second;
        rec.modrinth = true;
    }
    if (const auto& d = lib::member(entry, "disabled"); d.is_boolean() && d.get<bool>()) rec.enabled = false;
    if (auto s = records::write_content_meta(folder, rec); !s)
        lib::diag("[instance]", "could not write the sidecar of {}: {}", content->second, s.error());
}

}  // namespace

ImportLeftovers import_leftovers(const lib::AppHandle& app, std::string_view id) {
    ImportLeftovers out;
    if (!paths::is_safe_instance_id(id)) return out;
    auto w = retry_work(app, id, paths::instance_game_dir(app, id));
    auto& names = w.listed ? out.failed : out.missing;
    for (const auto& item : w.items) names.push_back(item.mod.name);
    for (const auto& e : w.missing) out.failed.push_back(file_name_of(e));
    out.refused = std::move(w.refused);
    return out;
}

std::vector<std::string> missing_import_files(const lib::AppHandle& app, std::string_view id) {
    auto l = import_leftovers(app, id);
    l.failed.insert(l.failed.end(), l.missing.begin(), l.missing.end());
    return l.failed;
}

lib::Status download_import(const lib::AppHandle& app, std::string_view id) {
    RetryWork work;
    fs::path game;
    if (paths::is_safe_instance_id(id)) {
        game = paths::instance_game_dir(app, id);
        work = retry_work(app, id, game);
    }
    std::vector<WorkItem>& items = work.items;
    std::vector<lib::Json>& missing = work.missing;
    if (items.empty() && missing.empty() && work.refused.empty()) return {};

    cancel::TaskCancelGuard guard;
    cancel::track_cancellable_task(guard, "import:" + std::string(id));
    lib::Json started = lib::Json::object();
    started["cancellable"] = true;
    started["instanceId"] = std::string(id);
    app.emit("import:started", started);

    const std::size_t total = items.size() + missing.size();
    lib::Json failed = lib::Json::array();
    auto progress = [&](std::size_t current) {
        lib::Json p = lib::Json::object();
        p["current"] = current;
        p["instanceId"] = std::string(id);
        p["total"] = total;
        app.emit("import:progress", p);
    };
    // Three attempts, pausing 500 ms more before each.
    auto attempts = [&](std::string_view name, const std::function<lib::Status()>& once) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
            auto s = once();
            if (s) return true;
            lib::diag("[instance]", "download of {} failed: {}", name, s.error());
        }
        return false;
    };
    // Each listed file leaves the list once it is in place, so a stop midway loses none; refused
    // files leave it at once, never to be offered again.
    std::vector<lib::Json> still = work.item_entries;
    still.insert(still.end(), missing.begin(), missing.end());
    auto keep_list = [&] {
        if (auto w = write_missing_pack_files(app, id, still); !w)
            lib::diag("[instance]", "could not update the list of missing files of {}: {}", id, w.error());
    };
    if (work.listed && !work.refused.empty()) keep_list();
    std::vector<lib::Json> unlisted_failed;
    std::size_t done_count = 0;
    for (std::size_t i = 0; i < items.size(); ++i, ++done_count) {
        auto left = [&](std::size_t j) {
            failed.push_back(items[j].mod.name);
            if (!work.listed)
                unlisted_failed.push_back(
                    lib::Json{{"path", items[j].folder.filename().string() + "/" + items[j].mod.filename}, {"catalogue", true}});
        };
        if (cancel::is_cancelled(guard)) {
            for (std::size_t j = i; j < items.size(); ++j) left(j);
            break;
        }
        progress(done_count);
        if (!attempts(items[i].mod.name, [&] { return fetch_one(items[i]); })) {
            left(i);
        } else if (work.listed) {
            std::erase(still, work.item_entries[i]);
            keep_list();
        }
    }
    // First every file from its first address at once, committed with one sync; what fails there
    // goes through the attempts one by one below, with the other addresses.
    std::vector<bool> placed(missing.size(), false);
    {
        std::vector<net::FileJob> jobs;
        std::vector<std::size_t> of_job;
        std::vector<fs::path> targets;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            auto target = missing_file_target(game, missing[i]);
            const auto& downloads = lib::member(missing[i], "downloads");
            const auto& hashes = lib::member(missing[i], "hashes");
            if (!target || !downloads.is_array() || downloads.empty() || !downloads[0].is_string() || !hashes.is_object())
                continue;
            std::string url = downloads[0].get<std::string>();
            if (!pack_rules::is_allowed_download_url(url)) continue;
            net::FileJob job{url, {}, {}};
            if (const auto& h = lib::member(hashes, "sha512"); h.is_string())
                job.check.sha512 = h.get<std::string>();
            else if (const auto& h1 = lib::member(hashes, "sha1"); h1.is_string())
                job.check.sha1 = h1.get<std::string>();
            else
                continue;
            std::error_code ec;
            fs::create_directories(target->parent_path(), ec);
            // Fetched onto a name that is still a partial one, taken now: the real names come
            // only with the one commit below.
            auto claimed = paths::make_partial_file(paths::partial_path(*target));
            if (!claimed) continue;  // left to the attempts one by one below
            ::close(claimed->fd);
            job.dest = claimed->path;
            jobs.push_back(std::move(job));
            of_job.push_back(i);
            targets.push_back(*target);
        }
        if (!jobs.empty()) {
            progress(items.size());
            net::FetchOptions opts;
            opts.parallel = 16;
            opts.stop_on_failure = false;
            opts.thread_per_transfer = true;  // mods of megabytes each, as the import's lookahead
            opts.cancelled = [&guard] { return cancel::is_cancelled(guard); };
            // Each file starts out to disk as it lands, so the one sync below waits for little.
            opts.file_done = [&jobs](std::size_t k, const lib::Result<std::uint64_t>& r) {
                if (r) paths::start_write_out(jobs[k].dest);
            };
            auto got = net::fetch_files(jobs, opts);
            std::vector<paths::Commit> commits;
            std::vector<std::size_t> committed;
            for (std::size_t k = 0; k < jobs.size(); ++k)
                if (got[k]) {
                    commits.push_back({jobs[k].dest, targets[k]});
                    committed.push_back(of_job[k]);
                } else {
                    std::error_code ec;
                    fs::remove(jobs[k].dest, ec);
                }
            if (auto st = paths::sync_then_commit(commits); !st) {
                lib::diag("[instance]", "could not put the fetched files of {} in place: {}", id, st.error());
                std::error_code ec;
                for (const auto& c : commits) fs::remove(c.staged, ec);
            } else {
                for (auto i : committed) {
                    placed[i] = true;
                    identify_fetched(game, missing[i]);
                    std::erase(still, missing[i]);
                }
                if (!committed.empty()) keep_list();
            }
        }
    }
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (placed[i]) continue;
        const std::string name = file_name_of(missing[i]);
        if (cancel::is_cancelled(guard)) {
            for (std::size_t j = i; j < missing.size(); ++j) failed.push_back(file_name_of(missing[j]));
            break;
        }
        progress(items.size() + i);
        auto target = missing_file_target(game, missing[i]);
        bool ok = target && attempts(name, [&] { return fetch_missing(*target, missing[i]); });
        if (!ok) {
            failed.push_back(name);
            continue;
        }
        identify_fetched(game, missing[i]);
        std::erase(still, missing[i]);
        keep_list();
    }
    // An instance without a list gets one now: what failed here is what is left to fetch.
    if (!work.listed)
        if (auto w = write_missing_pack_files(app, id, unlisted_failed); !w)
            lib::diag("[instance]", "could not keep the list of missing files of {}: {}", id, w.error());
    lib::Json done = lib::Json::object();
    done["failed"] = failed;
    done["instanceId"] = std::string(id);
    done["refused"] = work.refused;
    app.emit("import:done", done);
    const bool cancelled = cancel::is_cancelled(guard);
    cancel::release_cancel_marks(guard);
    if (cancelled) return lib::fail(cancel::kCancelled);
    // The records of what failed stay for the next retry; the caller hears that it did not finish.
    if (!failed.empty())
        return lib::fail(fmt::format("{} of {} files could not be downloaded: {}", failed.size(), total,
                                     fmt::format("{}", fmt::join(failed, ", "))));
    return {};
}

}  // namespace instance
