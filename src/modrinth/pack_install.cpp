// Installing the files of a `.mrpack` into a game folder, and importing a pack as a new instance.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "paths/files.hpp"
#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/fsfault.hpp"
#include "lib/lasting.hpp"
#include "modrinth/lookahead.hpp"
#include "modrinth/modrinth.hpp"
#include "net/files.hpp"
#include "net/net.hpp"
#include "net/pool.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace modrinth {

namespace {

const std::string* jstr(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> non_negative(const Json& o, std::string_view key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto n = it->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
}

std::string file_name_of(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(name.empty() ? path : name);
}

// An override file in the order the pack applies them, with its fate settled from the pack and
// the folders alone, so that its bytes can be written while the downloads still run. Kept small,
// its paths worked out when needed: a pack may carry tens of thousands of overrides.
struct Override {
    const archive::ZipEntry* entry = nullptr;
    std::uint8_t prefix = 0;        // the length of "overrides/" or "client-overrides/"
    const char* refused = nullptr;  // why the entry is not installed
    bool kept = false;              // the user's own file stays
    bool disabled = false;
    // Written under its own name: in a fresh folder whose downloads do not take the same place,
    // where a partial name and a rename would only cost time.
    bool direct = false;
    bool written = false;  // its bytes are in place, or at `partial`
    std::unique_ptr<std::string> partial;  // only when not direct
    std::string_view rest() const { return std::string_view(entry->name).substr(prefix); }
};

// Where the extraction stopped and why (a read failure, the room, a cancel), and the first
// override it could not write (the entry is still read to its end, so that a damaged archive is
// noticed first).
struct Extraction {
    std::size_t stopped_at = SIZE_MAX;
    std::string stop_error;
    std::size_t write_failed_at = SIZE_MAX;
    std::string write_error;
};

constexpr std::string_view kDisabledSuffix = ".disabled";

std::string override_dest(const MrpackInstall& opts, const Override& o) {
    std::string dest = opts.target_dir.native();
    dest += '/';
    dest += o.rest();
    if (o.disabled) dest += kDisabledSuffix;
    return dest;
}

// Why a pack path is not installed, or none for a path that is.
std::optional<std::string> pack_path_refusal(std::string_view path) {
    if (!is_safe_pack_path(path)) return std::string("unsafe path");
    return std::nullopt;
}

std::vector<Override> plan_overrides(const archive::ZipReader& zip, const MrpackInstall& opts,
                                     const std::set<std::string>& disabled_paths,
                                     const std::set<std::string>& download_dests) {
    constexpr std::string_view kPrefixes[] = {"overrides/", "client-overrides/"};
    std::size_t count = 0;
    for (auto prefix : kPrefixes)
        for (const auto& entry : zip.entries()) count += entry.name.starts_with(prefix);
    std::vector<Override> out;
    out.reserve(count);
    for (auto prefix : kPrefixes) {
        for (const auto& entry : zip.entries()) {
            if (!entry.name.starts_with(prefix)) continue;
            Override o{&entry, static_cast<std::uint8_t>(prefix.size())};
            const std::string_view rest = o.rest();
            if (rest.empty() || entry.name.back() == '/') continue;
            if (!is_safe_pack_path(rest))
                o.refused = "unsafe path";
            else if (entry.is_symlink())
                o.refused = "a link";
            if (!o.refused && opts.keep_user_files &&
                (rest == "options.txt" || rest == "servers.dat" || rest.starts_with("saves/"))) {
                std::error_code ec;
                o.kept = fs::exists(fs::symlink_status(opts.live_game_dir / rest, ec));
            }
            if (!o.refused && !o.kept) {
                o.disabled = pack_path_top_folder(rest) && disabled_paths.contains(std::string(rest));
                o.direct = opts.fresh_folder && !download_dests.contains(override_dest(opts, o));
            }
            out.push_back(std::move(o));
        }
    }
    return out;
}

// The file an override's bytes go to: its own name (replaced when the pack names it twice, never
// through a link) or a fresh partial file beside it.
class OverrideFile {
public:
    OverrideFile(const Override& o, const std::string& dest) : direct_(o.direct) {
        if (!direct_) {
            auto f = paths::PartialFile::create(dest);
            if (f)
                partial_.emplace(std::move(*f));
            else
                error_ = f.error();
            return;
        }
        int err = lib::fsfault::check(lib::fsfault::Op::open, dest);
        fd_ = err ? -1 : ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0)
            error_ = paths::os_error_text(err ? err : errno);
        else
            path_ = dest;  // ours to remove when it is not finished
    }
    OverrideFile(const OverrideFile&) = delete;
    ~OverrideFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!done_ && direct_ && !path_.empty()) ::unlink(path_.c_str());
    }
    // After a failed write the rest is not written; finish() says why.
    void write(std::string_view piece) {
        if (error_) return;
        if (partial_) {
            if (auto w = partial_->write(piece); !w) error_ = w.error();
            return;
        }
        int err = lib::fsfault::check(lib::fsfault::Op::write, path_);
        while (!err && !piece.empty()) {
            ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) err = n < 0 ? errno : EIO;
            else piece.remove_prefix(static_cast<std::size_t>(n));
        }
        if (err) error_ = paths::os_error_text(err);
    }
    // The partial file's name (empty when written in place), or why it could not be written.
    lib::Result<std::string> finish() {
        if (error_) return lib::fail(*error_);
        if (partial_) {
            auto f = partial_->finish();
            if (!f) return lib::fail(f.error());
            return f->native();
        }
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) return lib::fail(paths::os_error_text(errno));
        done_ = true;
        return std::string();
    }

private:
    bool direct_;
    bool done_ = false;
    int fd_ = -1;
    std::string path_;
    std::optional<paths::PartialFile> partial_;
    std::optional<std::string> error_;
};

// Streams one override to its file, never holding it whole. A read failure (or a cancel) ends the
// extraction: false. The reader holds the bytes to the size the entry declared, which the room
// took before. A cancel is looked at with each piece, so a file of gigabytes stops within a moment.
bool stream_override(const archive::ZipReader& zip, Override& o, std::size_t at, const std::string& dest,
                     const cancel::TaskCancelGuard& cancel, Extraction& x) {
    OverrideFile file(o, dest);
    bool cancelled = false;
    auto st = zip.read_to(*o.entry, [&](std::string_view piece) {
        if (cancel::is_cancelled(cancel)) {
            cancelled = true;
            return false;
        }
        file.write(piece);
        return true;
    });
    if (cancelled || !st) {
        x.stopped_at = at;
        x.stop_error = cancelled ? std::string(cancel::kCancelled) : st.error();
        return false;
    }
    auto done = file.finish();
    if (!done) {
        if (x.write_failed_at == SIZE_MAX) {
            x.write_failed_at = at;
            x.write_error = done.error();
        }
        return true;
    }
    if (!o.direct) o.partial = std::make_unique<std::string>(std::move(*done));
    o.written = true;
    return true;
}

// The overrides' declared sizes against the disk under `dir` and the pack's budget.
lib::Status check_override_sizes(const archive::ZipReader& zip, const fs::path& dir) {
    pack_rules::UnpackRoom room(dir, kOverrideBudget);
    for (std::string_view prefix : {"overrides/", "client-overrides/"})
        for (const auto& entry : zip.entries()) {
            if (!entry.name.starts_with(prefix)) continue;
            if (auto s = room.take(entry.name, entry.size); !s) return s;
        }
    return {};
}

// Reads and writes the overrides in order until told to stop or a read fails; each takes its
// declared size from the room first.
void extract_overrides(const archive::ZipReader& zip, std::vector<Override>& overrides, const MrpackInstall& opts,
                       const std::stop_token& stop, const cancel::TaskCancelGuard& cancel, Extraction& x) {
    pack_rules::UnpackRoom room(opts.target_dir, kOverrideBudget);
    std::string last_folder;
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        auto& o = overrides[i];
        if (stop.stop_requested()) return;
        if (o.refused || o.kept) continue;
        if (auto s = room.take(o.entry->name, o.entry->size); !s) {
            x.stopped_at = i;
            x.stop_error = s.error();
            return;
        }
        const std::string dest = override_dest(opts, o);
        // The overrides of one folder come together: its creation is asked once.
        std::string_view folder(dest.data(), dest.rfind('/'));
        if (folder != last_folder) {
            std::error_code ec;
            fs::create_directories(fs::path(folder), ec);
            last_folder.assign(folder);
        }
        if (!stream_override(zip, o, i, dest, cancel, x)) return;
    }
}

// Every folder the pack's files and overrides lie in, as paths below the game folder.
std::set<std::string> pack_folders(const archive::ZipReader& zip, const Json& files) {
    std::set<std::string> out;
    auto add = [&](std::string_view path) {
        for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            out.emplace(path.substr(0, slash));
    };
    for (const auto& e : files)
        if (auto* path = jstr(e, "path")) add(*path);
    for (std::string_view prefix : {"overrides/", "client-overrides/"})
        for (const auto& entry : zip.entries())
            if (entry.name.starts_with(prefix)) add(std::string_view(entry.name).substr(prefix.size()));
    return out;
}

// The catalogue's project objects for `ids`, asked for in batches of 200, one after another; a
// batch that fails, is refused or is not a list is left out (its files keep their defaults).
std::vector<Json> project_batches(const std::vector<std::string>& ids) {
    std::vector<Json> answers;
    for (std::size_t start = 0; start < ids.size(); start += 200) {
        Json batch = Json::array();
        for (std::size_t i = start; i < std::min(ids.size(), start + 200); ++i) batch.push_back(ids[i]);
        std::vector<std::pair<std::string, std::string>> q{{"ids", lib::compact(batch)}};
        auto body = net::get_json_checked(net::with_query(api_v2("/projects"), q));
        if (body && body->is_array()) answers.push_back(std::move(*body));
    }
    return answers;
}

}  // namespace

lib::Result<MrpackInstallOutcome> install_mrpack_files(const lib::AppHandle& app, const MrpackInstall& opts,
                                                       const archive::ZipReader& zip, const Json& index,
                                                       const cancel::TaskCancelGuard& cancel) {
    MrpackInstallOutcome out;
    std::set<std::string> disabled_paths = opts.disabled_paths;
    // Every file goes in under a partial name without a sync of its own; one sync then makes the
    // whole set durable and puts it in place, in the order written (a later file of the same
    // path wins). A run that stops early still places what it had written.
    std::vector<paths::Commit> staged;
    // In a fresh folder the files only take their names here; one sync at the end makes them
    // durable together with their sidecars.
    paths::MarkedPlacement placement;
    auto commit_staged = [&] {
        auto st = opts.fresh_folder ? placement.place(staged) : paths::sync_then_commit(staged);
        staged.clear();
        return st;
    };
    auto discard_staged = [&] {
        std::error_code ec;
        for (const auto& c : staged) fs::remove(c.staged, ec);
        staged.clear();
    };
    // The overrides are written while the downloads run, once the download plan has settled
    // which paths go in disabled; they are committed after the downloads all the same.
    std::vector<Override> overrides;
    Extraction extraction;
    std::set<std::string> download_dests;  // an override of one of these goes in after it
    std::jthread extracting;
    auto start_overrides = [&] {
        overrides = plan_overrides(zip, opts, disabled_paths, download_dests);
        extracting = std::jthread([&](std::stop_token stop) { extract_overrides(zip, overrides, opts, stop, cancel, extraction); });
    };
    auto drop_overrides = [&] {
        extracting.request_stop();
        if (extracting.joinable()) extracting.join();
        for (auto& o : overrides)
            if (o.written) ::unlink(o.direct ? override_dest(opts, o).c_str() : o.partial->c_str());
    };

    const Json* files = nullptr;
    if (index.is_object())
        if (auto it = index.find("files"); it != index.end() && it->is_array()) files = &*it;
    if (files) {
        auto client_unsupported = [](const Json& e) {
            if (!e.is_object()) return false;
            auto env = e.find("env");
            return env != e.end() && env->is_object() && jstr(*env, "client") && *jstr(*env, "client") == "unsupported";
        };
        std::uint32_t total = 0;
        std::uint64_t sum = 0;
        for (const auto& e : *files) {
            if (client_unsupported(e)) continue;
            ++total;
            sum += non_negative(e, "fileSize").value_or(0);
        }
        std::optional<std::uint64_t> total_bytes = sum ? std::optional<std::uint64_t>(sum) : std::nullopt;
        std::uint32_t current = 0;

        // What each entry needs up to its download is worked out first, so that its file can be
        // fetched ahead while the walk below still goes one entry at a time.
        struct Planned {
            const Json* entry = nullptr;
            std::string path;
            std::optional<std::string> refused;
            std::optional<std::pair<std::string, std::string>> ids, content;
            bool disabled = false;
            fs::path dest;
        };
        std::vector<Planned> plan;
        std::vector<PackFetch> jobs;
        const std::set<std::string> folders = pack_folders(zip, *files);
        auto is_folder = [&](const std::string& path) {
            // The folders the launcher itself reads stay folders even when the pack has nothing in them.
            static const lib::Lasting<std::set<std::string, std::less<>>> game_folders(
                std::set<std::string, std::less<>>{"mods", "shaderpacks", "resourcepacks", "config", "saves"});
            if (folders.contains(path) || game_folders->contains(path)) return true;
            std::error_code ec;
            return fs::is_directory(opts.live_game_dir / path, ec) || fs::is_directory(opts.target_dir / path, ec);
        };
        // One path listed twice: the same file counts once; two different files are both refused.
        std::map<std::string, std::vector<const Json*>> listed;
        for (const auto& e : *files)
            if (auto* path = jstr(e, "path"); path && !client_unsupported(e)) listed[*path].push_back(&e);
        for (const auto& e : *files) {
            if (client_unsupported(e)) continue;
            auto* path = jstr(e, "path");
            if (!path) continue;
            const auto& same_path = listed[*path];
            const bool conflicting = std::any_of(same_path.begin(), same_path.end(), [&](const Json* other) {
                auto hashes = [](const Json& x) { return x.contains("hashes") ? x["hashes"] : Json(nullptr); };
                return hashes(*other) != hashes(e);
            });
            if (!conflicting && same_path.front() != &e) continue;
            Planned p{&e, *path};
            p.refused = pack_path_refusal(*path);
            if (!p.refused && conflicting) p.refused = "listed twice with different files";
            if (!p.refused && is_folder(*path)) p.refused = "this path is a folder, not a file";
            // A file only a refused host serves is refused here, not left for Retry to fetch.
            if (!p.refused) {
                std::vector<std::string> urls;
                if (auto it = e.find("downloads"); it != e.end() && it->is_array())
                    for (const auto& u : *it)
                        if (u.is_string()) urls.push_back(u.get<std::string>());
                p.refused = pack_rules::download_refusal(urls);
            }
            if (p.refused) {
                plan.push_back(std::move(p));
                continue;
            }
            std::string first_url;
            if (auto it = e.find("downloads"); it != e.end() && it->is_array() && !it->empty() && it->front().is_string())
                first_url = it->front().get<std::string>();
            p.ids = parse_modrinth_cdn_url(first_url);
            p.content = pack_path_top_folder(*path);
            p.disabled = p.content && ((p.ids && opts.disabled_projects.contains(p.ids->first)) || disabled_paths.contains(*path));
            // An override of the same path then lands beside it in the same form.
            if (p.disabled) disabled_paths.insert(*path);
            p.dest = opts.target_dir / (p.disabled ? *path + ".disabled" : *path);
            download_dests.insert(p.dest.native());

            PackFetch job;
            if (auto it = e.find("downloads"); it != e.end() && it->is_array())
                for (const auto& u : *it)
                    if (u.is_string()) job.urls.push_back(u.get<std::string>());
            job.declared = non_negative(e, "fileSize").value_or(0);
            job.cap = job.declared > 0 && job.declared < kMaxDownloadBytes ? job.declared : kMaxDownloadBytes;
            job.hashes = e.contains("hashes") ? e["hashes"] : Json(nullptr);
            job.dest = p.dest;
            jobs.push_back(std::move(job));
            plan.push_back(std::move(p));
        }

        start_overrides();
        PackFetcher fetcher(app, std::move(jobs), total_bytes, cancel);
        std::size_t next_job = 0;
        for (const auto& p : plan) {
            if (p.refused) {
                // Both entries of a path listed twice are refused; the path is named once.
                auto line = fmt::format("{} ({})", p.path, *p.refused);
                if (std::find(out.refused.begin(), out.refused.end(), line) == out.refused.end()) out.refused.push_back(line);
                continue;
            }
            std::error_code ec;
            fs::create_directories(p.dest.parent_path(), ec);
            std::string display = file_name_of(p.path);

            if (opts.instance_id)
                (void)app.emit("import:progress", Json{{"instanceId", *opts.instance_id}, {"current", current}, {"total", total}});
            ++current;

            auto got = fetcher.take(next_job++);
            if (got.cancelled) {
                drop_overrides();
                (void)commit_staged();
                return lib::fail(cancel::kCancelled);
            }
            bool written = false;
            if (got.write_error) {
                // A file that cannot be written here (a full disk) fails the installation, as a
                // download that fails does not: the rest would not fit either.
                drop_overrides();
                discard_staged();
                return lib::fail(*got.write_error);
            }
            if (got.staged) {
                staged.push_back({*got.staged, p.dest});
                written = true;
            } else {
                out.failed.push_back(display);
                Json kept = Json::object();
                for (const char* key : {"path", "hashes", "downloads", "fileSize"})
                    if (auto it = p.entry->find(key); it != p.entry->end()) kept[key] = *it;
                if (p.disabled) kept["disabled"] = true;
                out.unfetched.push_back(std::move(kept));
            }

            if (p.content) {
                out.installed_paths.push_back(p.path);
                InstalledMod rec = records::default_content_meta(p.content->second);
                if (p.ids) {
                    rec.projectId = p.ids->first;
                    rec.versionId = p.ids->second;
                    rec.modrinth = true;
                }
                if (p.disabled) rec.enabled = false;
                // A catalogue file keeps its record when its download failed, so a retry fetches it;
                // a local record without its file would list a mod the instance does not have.
                if (p.ids || (written && p.content->first == "mods")) out.metas.emplace_back(p.content->first, std::move(rec));
            }
        }
        fetcher.finish();
    }

    if (!extracting.joinable()) start_overrides();
    extracting.join();
    // Looked up once per override: a pack may carry tens of thousands.
    std::set<std::string, std::less<>> installed(out.installed_paths.begin(), out.installed_paths.end());
    std::set<std::string, std::less<>> meta_names;
    for (const auto& m : out.metas) meta_names.insert(m.second.filename);
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        auto& o = overrides[i];
        if (o.refused) {
            out.refused.push_back(fmt::format("{} ({})", o.rest(), o.refused));
            continue;
        }
        if (o.kept) continue;
        if (i == extraction.stopped_at) {
            if (extraction.stop_error == cancel::kCancelled) {
                drop_overrides();
                discard_staged();
                return lib::fail(cancel::kCancelled);
            }
            (void)commit_staged();
            return lib::fail(extraction.stop_error);
        }
        if (i == extraction.write_failed_at || !o.written) {
            drop_overrides();
            discard_staged();
            return lib::fail(extraction.write_error.empty() ? std::string("The override was not written.") : extraction.write_error);
        }
        // In a fresh folder each override takes its name after the files below, one at a time.
        if (!opts.fresh_folder) staged.push_back({*o.partial, override_dest(opts, o)});
        if (auto content = pack_path_top_folder(o.rest())) {
            if (auto rest = std::string(o.rest()); !installed.contains(rest)) {
                installed.insert(rest);
                out.installed_paths.push_back(std::move(rest));
            }
            // A file the pack ships disabled ("x.jar.disabled") is the disabled x.jar: its sidecar
            // goes by the enabled name, the one the listing and linking look for.
            std::string_view name = content->second;
            bool shipped_disabled = name.size() > kDisabledSuffix.size() && name.ends_with(kDisabledSuffix);
            if (shipped_disabled) name.remove_suffix(kDisabledSuffix.size());
            if (content->first == "mods" && meta_names.insert(std::string(name)).second) {
                auto rec = records::default_content_meta(name);
                if (o.disabled || shipped_disabled) rec.enabled = false;
                out.metas.emplace_back("mods", std::move(rec));
            }
        }
    }

    // The catalogue details of the mods are asked for while the files are made durable.
    std::vector<std::string> ids;
    for (const auto& [folder, rec] : out.metas)
        if (rec.modrinth) ids.push_back(rec.projectId);
    auto projects = std::async(std::launch::async, [ids = prepare_ids(std::move(ids)), pool = net::ConnectionPool::current()] {
        std::optional<net::ConnectionPool::Use> use;
        if (pool) use.emplace(*pool);
        return project_batches(ids);
    });

    // The one durability point of the installation: the files, then their folders (in a fresh
    // folder their names only, the sync comes with the sidecars below).
    auto synced = commit_staged();
    if (synced && opts.fresh_folder)
        for (const auto& o : overrides) {
            if (!o.written) continue;
            if (o.direct) {
                placement.include(opts.target_dir);
                continue;
            }
            const paths::Commit one[] = {{*o.partial, override_dest(opts, o)}};
            if (synced = placement.place(one); !synced) {
                drop_overrides();
                break;
            }
        }
    auto answers = projects.get();
    if (!synced) return lib::fail(synced.error());

    for (const auto& body : answers) {
        std::map<std::string, const Json*> by_id;
        for (const auto& p : body)
            if (auto* id = jstr(p, "id")) by_id.emplace(*id, &p);
        for (auto& [folder, rec] : out.metas) {
            auto it = by_id.find(rec.projectId);
            if (it == by_id.end()) continue;
            const Json& p = *it->second;
            if (auto* t = jstr(p, "title"); t && !t->empty()) rec.name = *t;
            auto* d = jstr(p, "description");
            rec.description = d ? std::optional<std::string>(*d) : std::nullopt;
            auto* icon = jstr(p, "icon_url");
            rec.iconUrl = icon ? std::optional<std::string>(*icon) : std::nullopt;
            if (folder == "mods") {
                auto* c = jstr(p, "client_side");
                auto* s = jstr(p, "server_side");
                rec.clientSide = c ? *c : "unknown";
                rec.serverSide = s ? *s : "unknown";
            }
        }
    }
    if (opts.fresh_folder) {
        // A sidecar that cannot be written is left out, as write_pack_file_metas leaves it.
        (void)placement.place(stage_pack_file_metas(opts.target_dir, out.metas));
        if (auto st = placement.sync(); !st) return lib::fail(st.error());
    }
    return out;
}

namespace {

std::optional<records::ModpackSource> lookup_source(const fs::path& pack, const cancel::TaskCancelGuard& cancel) {
    auto sha1 = lib::hash_file(lib::HashAlgo::Sha1, pack, [&] { return cancel::is_cancelled(cancel); });
    if (!sha1) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> q{{"algorithm", "sha1"}};
    auto version = net::get_json_checked(net::with_query(api_v2("/version_file/" + *sha1), q));
    if (!version) return std::nullopt;
    auto* project_id = jstr(*version, "project_id");
    if (!project_id) return std::nullopt;
    auto project = net::get_json_checked(api_v2("/project/" + path_segment(*project_id)));
    if (!project) return std::nullopt;
    auto* type = jstr(*project, "project_type");
    if (!type || *type != "modpack") return std::nullopt;
    auto* title = jstr(*project, "title");
    auto* id = jstr(*version, "id");
    if (!title || !id) return std::nullopt;
    records::ModpackSource s;
    s.projectId = *project_id;
    s.versionId = *id;
    if (auto* n = jstr(*version, "version_number")) s.versionNumber = *n;
    s.title = *title;
    return s;
}

}  // namespace

lib::Result<records::Instance> import_modpack(const lib::AppHandle& app, ModpackImportRequest req) {
    // The catalogue requests of the import reuse one connection.
    net::ConnectionPool pool;
    net::ConnectionPool::Use use_pool(pool);
    auto zip = archive::ZipReader::open(req.file);
    if (!zip) return lib::fail(zip.error());
    auto index = read_mrpack_index(*zip);
    if (!index) return lib::fail(index.error());
    auto needs = read_mrpack_requirements(*index);
    if (!needs) return lib::fail(needs.error());
    // What the archive declares is refused before the whole file is read for its digest.
    if (auto s = check_override_sizes(*zip, paths::data_dir(app) / "instances"); !s) return lib::fail(s.error());
    if (!req.source) {
        req.source = lookup_source(req.file, req.cancelGuard);
        if (cancel::is_cancelled(req.cancelGuard)) return lib::fail(cancel::kCancelled);
    }

    records::CreateInstanceRequest create;
    if (req.name)
        create.name = *req.name;
    else if (auto* n = jstr(*index, "name"))
        create.name = *n;
    else
        create.name = "Imported Modpack";
    create.minecraftVersion = needs->game_version;
    create.loader = needs->loader;
    create.loaderVersion = needs->loader_version;
    create.icon = req.icon;
    create.notes = req.notes;
    // Until the instance is complete: a crash before then leaves it to the start-up to remove.
    auto created = instance::create_imported_instance(app, create);
    if (!created) return lib::fail(created.error());
    auto* inst = &created->instance;
    auto* unfinished = &created->unfinished;

    cancel::track_cancellable_task(req.cancelGuard, "import:" + inst->id);
    (void)app.emit("import:started", Json{{"instanceId", inst->id}, {"cancellable", true}});
    fs::path game = paths::instance_game_dir(app, inst->id);

    // The new folder is under the import's mark: the sidecars go into the files' one sync.
    MrpackInstall opts{.instance_id = inst->id, .target_dir = game, .live_game_dir = game, .fresh_folder = true};
    auto outcome = install_mrpack_files(app, opts, *zip, *index, req.cancelGuard);
    if (!outcome) {
        (void)instance::delete_instance(app, inst->id);
        (void)app.emit("import:done", Json{{"instanceId", inst->id}, {"failed", Json::array()}, {"refused", Json::array()}});
        return lib::fail(outcome.error());
    }
    if (req.source) {
        instance::write_pack_files(app, inst->id, pack_files_of(*outcome));
        {
            auto doc = app.state<profiles::ProfilesState>().lock();
            if (auto it = doc->profiles.find(inst->id); it != doc->profiles.end()) it->second.morvex.modpack = *req.source;
            (void)doc.save(app);
        }
        inst->modpack = req.source;
    }
    // What failed to download is kept for a retry, also after a restart.
    if (auto st = instance::write_missing_pack_files(app, inst->id, outcome->unfetched); !st)
        lib::diag("[modrinth]", "could not keep the missing files of {}: {}", inst->id, st.error());
    if (auto st = unfinished->clear(); !st) lib::diag("[modrinth]", "import of {} not marked complete: {}", inst->id, st.error());
    (void)app.emit("import:done", Json{{"instanceId", inst->id}, {"failed", outcome->failed}, {"refused", outcome->refused}});
    // The answer is what the launcher now holds of the instance: only mods that are on disk.
    if (auto stored = instance::get_instance(app, inst->id)) return stored;
    inst->mods = instance::load_installed_content(game / "mods");
    return *inst;
}

lib::Result<records::Instance> import_mrpack_file(const lib::AppHandle& app, const std::string& path,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& task_id) {
    ModpackImportRequest req;
    if (task_id) cancel::track_cancellable_task(req.cancelGuard, *task_id);
    // A pipe or a device is refused at once; the archive is then read where it lies.
    if (auto file = paths::open_regular(path); !file) return lib::fail(file.error());
    req.file = path;
    req.name = name;
    return import_modpack(app, std::move(req));
}

// The version's pack file, checked against its digests while it is written (shared by install
// and update).
lib::Result<fs::path> download_modpack_file(const Json& version, const cancel::TaskCancelGuard& guard,
                                            const paths::PartialName& name) {
    const Json* chosen = nullptr;
    if (version.is_object())
        if (auto files = version.find("files"); files != version.end() && files->is_array() && !files->empty()) {
            for (const auto& f : *files)
                if (auto* n = jstr(f, "filename"); n && n->size() >= 7 && n->ends_with(".mrpack")) {
                    chosen = &f;
                    break;
                }
            if (!chosen) chosen = &files->front();
        }
    if (!chosen) return lib::fail("No .mrpack file found");
    auto* url = jstr(*chosen, "url");
    if (!url) return lib::fail("No URL on mrpack file");
    if (cancel::is_cancelled(guard)) return lib::fail(cancel::kCancelled);
    constexpr std::string_view kDamaged = "The downloaded modpack is damaged.";
    auto claimed = paths::make_partial_file(name);
    if (!claimed) return lib::fail(claimed.error());
    ::close(claimed->fd);
    const fs::path dest = claimed->path;
    net::FileJob job{*url, dest, {}};
    bool checked = expect_deciding_digest(job.check, chosen->is_object() && chosen->contains("hashes") ? (*chosen)["hashes"] : Json(nullptr));
    net::FetchOptions opts;
    opts.parallel = 1;
    opts.cancelled = [&guard] { return cancel::is_cancelled(guard); };
    auto got = std::move(net::fetch_files(std::span(&job, 1), opts).front());
    std::error_code ec;
    if (cancel::is_cancelled(guard)) {
        fs::remove(dest, ec);
        return lib::fail(cancel::kCancelled);
    }
    if (!got) {
        fs::remove(dest, ec);
        return lib::fail(net::is_damaged_download(got.error()) ? std::string(kDamaged) : got.error());
    }
    if (!checked) {
        fs::remove(dest, ec);
        return lib::fail(std::string(kDamaged));
    }
    return dest;
}

lib::Result<records::Instance> install_modpack(const lib::AppHandle& app, std::string_view project_id,
                                                std::string_view version_id,
                                                const std::optional<std::string>& instance_name,
                                                const std::optional<std::string>& task_id) {
    ModpackImportRequest req;
    net::ConnectionPool pool;
    net::ConnectionPool::Use use_pool(pool);
    if (task_id) cancel::track_cancellable_task(req.cancelGuard, *task_id);
    auto version = net::get_json_checked(api_v2("/version/" + path_segment(version_id)));
    if (!version) return lib::fail(version.error());
    auto project = net::get_json_checked(api_v2("/project/" + path_segment(project_id)));
    if (!project) return lib::fail(project.error());

    // Under a partial name for its whole life: one left by a crash goes with the next start.
    auto got = download_modpack_file(*version, req.cancelGuard, paths::partial_path(paths::app_data_dir(app) / "modpack.mrpack"));
    if (!got) return lib::fail(got.error());
    req.file = *got;
    struct Drop {
        fs::path file;
        ~Drop() {
            std::error_code ec;
            fs::remove(file, ec);
        }
    } drop{req.file};

    auto* title = jstr(*project, "title");
    if (instance_name)
        req.name = *instance_name;
    else if (title)
        req.name = *title;
    if (auto* icon = jstr(*project, "icon_url")) req.icon = *icon;
    if (title) req.notes = "Installed from Modrinth: " + *title;
    records::ModpackSource source;
    source.projectId = std::string(project_id);
    source.versionId = std::string(version_id);
    if (auto* n = jstr(*version, "version_number")) source.versionNumber = *n;
    if (title) source.title = *title;
    req.source = std::move(source);
    return import_modpack(app, std::move(req));
}

}  // namespace modrinth
