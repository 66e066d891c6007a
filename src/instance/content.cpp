// Content files (mods, resource packs, shader packs), their two forms and their sidecars.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "instance/instance.hpp"
#include "lib/fsfault.hpp"
#include "lib/sort.hpp"
#include "lib/text.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"

namespace instance {

namespace {

// Appended to the whole file name, so "a.jar" becomes "a.jar.disabled" and the real extension is
// still there once the suffix is removed.
constexpr std::string_view kDisabled = ".disabled";

// Follows links, so a link to a regular file counts. An error or a missing path gives false.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

// Does not follow links, so a dangling link still counts as occupying the name. A failed lookup
// reads as nothing there.
bool anything_at(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

// The extension as the system's path rules see it: none for ".json" or "name".
std::string_view extension_of(std::string_view name) {
    // "a.json" gives "json", "a.tar.gz" gives "gz", and "a." gives an empty extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    return name.substr(dot + 1);
}

}  // namespace

// The folder name becomes a path component in the commands below, so an exact, case-sensitive
// match also keeps out separators and "..".
bool is_content_folder(std::string_view folder) {
    return folder == "mods" || folder == "resourcepacks" || folder == "shaderpacks";
}

lib::Status check_content_folder(std::string_view folder) {
    if (!is_content_folder(folder)) return lib::fail(fmt::format("Invalid content folder: {}", folder));
    return {};
}

std::vector<ScannedContentFile> scan_content_folder(const fs::path& folder) {
    // Keyed by the enabled-form name: the map joins the two forms of a file into one entry and
    // yields the names in byte order.
    std::map<std::string, bool> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        auto st = it->symlink_status(sec);
        // The entry's own type is tested, so links are skipped here even when they lead to a
        // regular file.
        if (sec || !fs::is_regular_file(st)) continue;
        std::string name = it->path().filename().native();
        if (!lib::is_valid_utf8(name)) continue;
        std::string_view base = name;
        bool enabled = true;
        // "a.jar.disabled" is recorded as "a.jar" with enabled false. The suffix goes before the
        // extension test, which would otherwise reject every disabled file.
        if (name.size() > 8 && base.ends_with(kDisabled)) {
            base.remove_suffix(kDisabled.size());
            enabled = false;
        }
        if (base.size() < 4) continue;
        if (!base.ends_with(".jar") && !base.ends_with(".zip")) continue;
        auto [pos, inserted] = found.try_emplace(std::string(base), enabled);
        // With both "a.jar" and "a.jar.disabled" present there is one entry, and it is enabled
        // whichever of them the directory yields first.
        if (!inserted) pos->second = pos->second || enabled;
    }
    std::vector<ScannedContentFile> out;
    out.reserve(found.size());
    for (auto& [name, enabled] : found) out.push_back({name, enabled});
    return out;
}

// The state of a content file is its name alone, so switching it is a rename between the two
// forms. `name` is the enabled form in both directions.
lib::Status toggle_content_file(const fs::path& folder, std::string_view name, bool enabled) {
    fs::path plain = folder / std::string(name);
    fs::path disabled = folder / (std::string(name) + std::string(kDisabled));
    const fs::path& source = enabled ? disabled : plain;
    const fs::path& target = enabled ? plain : disabled;
    if (is_regular(source)) {
        auto both = [&] { return lib::fail(fmt::format("Both enabled and disabled copies of {} exist", name)); };
        // Tested with anything_at rather than is_regular, so a folder or dangling link at the
        // target also stops the rename.
        if (anything_at(target)) return both();
        // No-replace rename: a copy that appears at the target meanwhile is never overwritten.
        int e = lib::fsfault::check(lib::fsfault::Op::rename, source);
        // A nonzero code from the fault check stands in for a failed rename, and the real one is
        // then skipped.
        if (e == 0 && ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            e = errno;
            // File systems without the flag: the existence check above has to do.
            if (e == EINVAL) e = ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
        }
        if (e != 0) {
            // The target was free at the check above but taken by the time of the rename, so the
            // answer is the same as for a copy found earlier.
            if (e == EEXIST) return both();
            if (e == EBUSY || e == ETXTBSY) return lib::fail("The file is in use. Stop the game before changing mods.");
            return lib::fail(paths::os_error_text(e));
        }
        return {};
    }
    // The source is absent but the target is there: the file already has the wanted form, so
    // repeating a request succeeds.
    if (is_regular(target)) return {};
    return lib::fail(fmt::format("{} not found", name));
}

// When both forms exist the enabled one wins, which agrees with scan_content_folder and
// load_installed_content.
std::optional<fs::path> resolve_content_file(const fs::path& folder, std::string_view name) {
    fs::path plain = folder / std::string(name);
    if (is_regular(plain)) return plain;
    fs::path disabled = folder / (std::string(name) + std::string(kDisabled));
    if (is_regular(disabled)) return disabled;
    return std::nullopt;
}

bool content_file_exists(const fs::path& folder, std::string_view name) { return is_regular(folder / std::string(name)); }

void delete_content_meta(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    fs::remove(content_meta_path(folder, name), ec);
}

// A sidecar that cannot be read, decoded or accepted is skipped on its own, and the others are
// still returned.
std::vector<InstalledMod> read_content_meta_dir(const fs::path& folder) {
    std::vector<InstalledMod> out;
    std::error_code ec;
    fs::directory_iterator it(folder / ".meta", ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().native();
        if (extension_of(name) != "json") continue;
        // A sidecar write that was cut short; the finished file beside it is the real one.
        if (paths::is_leftover(name, paths::Leftover::partial)) continue;
        auto text = paths::read_file(it->path(), paths::FileKind::document);
        if (!text || !lib::is_valid_utf8(*text)) continue;
        auto rec = lib::read_text<InstalledMod>(*text);
        if (!rec) continue;
        // Callers join this name to the content folder, so a record naming "../a.jar" or
        // "sub/a.jar" must not get through and point outside it.
        if (!is_safe_relative_path(rec->filename) || rec->filename.find('/') != std::string::npos) continue;
        out.push_back(std::move(*rec));
    }
    return out;
}

std::vector<InstalledMod> load_installed_content(const fs::path& folder) {
    std::vector<InstalledMod> out;
    for (auto& rec : read_content_meta_dir(folder)) {
        bool plain = content_file_exists(folder, rec.filename);
        // A sidecar whose file is gone in both forms describes nothing installed and is left out.
        if (!plain && !is_regular(folder / (rec.filename + std::string(kDisabled)))) continue;
        // The stored flag is overwritten because the file can be renamed without its sidecar being
        // touched. If both forms exist, this gives true.
        rec.enabled = plain;
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<InstalledMod> merge_content_listing(const std::vector<ScannedContentFile>& scanned,
                                                const std::vector<InstalledMod>& sidecars) {
    // Keys and pointers refer into `sidecars`, which avoids copying records but means the map must
    // not outlive that vector. For duplicate file names try_emplace keeps the earliest.
    std::unordered_map<std::string_view, const InstalledMod*> first;
    first.reserve(sidecars.size());
    for (const auto& s : sidecars) first.try_emplace(s.filename, &s);
    std::vector<InstalledMod> out;
    out.reserve(scanned.size());
    for (const auto& f : scanned) {
        auto it = first.find(f.name);
        // The scan decides what is listed: a file without a sidecar still gets a default record,
        // and a sidecar without a scanned file is dropped.
        InstalledMod rec = it != first.end() ? *it->second : default_content_meta(f.name);
        rec.enabled = f.enabled;
        out.push_back(std::move(rec));
    }
    // The sort is stable, so records whose names differ only in case keep the byte order of their
    // file names from the scan.
    lib::stable_sort_ignore_case(out, &InstalledMod::name);
    return out;
}

fs::path instance_mods_dir(const lib::AppHandle& app, std::string_view id) {
    return paths::instance_game_dir(app, std::string(id)) / "mods";
}

// An absolute `relative` would replace the instance folder instead of extending it, so callers
// must pass a relative path.
fs::path instance_game_path(const lib::AppHandle& app, std::string_view id, const fs::path& relative) {
    return paths::instance_game_dir(app, std::string(id)) / relative;
}

lib::Json mod_loader_name(ModLoader loader) { return std::string(loader_text(loader)); }

// ---- Commands ----------------------------------------------------------------------------------

lib::Result<std::vector<InstalledMod>> list_content(const lib::AppHandle& app, std::string_view id,
                                                    std::string_view folder) {
    if (auto s = check_content_folder(folder); !s) return lib::fail(s.error());
    // An identifier that cannot name a folder lists like an instance without content.
    auto game = checked_game_dir(app, id);
    if (!game) return std::vector<InstalledMod>{};
    fs::path dir = *game / std::string(folder);
    std::error_code ec;
    if (!fs::exists(dir, ec)) return std::vector<InstalledMod>{};
    auto sidecars = read_content_meta_dir(dir);
    return merge_content_listing(scan_content_folder(dir), sidecars);
}

namespace {

// The checks every changing content command makes, in order: folder, file name, then the
// instance must be stored (an unknown id never gets folders created for it).
lib::Result<fs::path> changing_content_dir(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                                           std::string_view filename) {
    if (auto s = check_content_folder(folder); !s) return lib::fail(s.error());
    if (auto s = validate_file_name(filename); !s) return lib::fail(s.error());
    auto dir = existing_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    return *dir / "minecraft" / std::string(folder);
}

}  // namespace

// Only the file is renamed. The sidecar is not rewritten, since listings take `enabled` from the
// disk.
lib::Status set_content_enabled(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                                std::string_view filename, bool enabled) {
    auto dir = changing_content_dir(app, id, folder, filename);
    if (!dir) return lib::fail(dir.error());
    return toggle_content_file(*dir, filename, enabled);
}

lib::Status set_content_locked(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                               std::string_view filename, bool locked) {
    auto dir = changing_content_dir(app, id, folder, filename);
    if (!dir) return lib::fail(dir.error());
    std::optional<InstalledMod> rec;
    for (auto& r : read_content_meta_dir(*dir))
        if (r.filename == filename) {
            rec = std::move(r);
            break;
        }
    // A file added by hand may have no sidecar, so locking it creates one from the default record.
    if (!rec) rec = default_content_meta(filename);
    rec->locked = locked;
    return write_content_meta(*dir, *rec);
}

lib::Status ignore_content_file(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                                std::string_view filename) {
    auto dir = changing_content_dir(app, id, folder, filename);
    if (!dir) return lib::fail(dir.error());
    // Starts from the default record instead of the existing sidecar, so values set earlier, such
    // as `locked`, are not carried into what is written.
    auto rec = default_content_meta(filename);
    rec.ignored = true;
    return write_content_meta(*dir, rec);
}

// Plans every move first, then starts the journal, runs the moves and commits. Until the journal
// runs, the only thing written is the staged new file list.
lib::Status remove_content_file(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                                std::string_view filename) {
    auto dir = changing_content_dir(app, id, folder, filename);
    if (!dir) return lib::fail(dir.error());
    auto file = resolve_content_file(*dir, filename);
    if (!file) return lib::fail(fmt::format("{} not found", filename));
    // The file, its sidecar and its line in the pack's file list go together or not at all: each
    // is parked under one journal, and only once all of them are do the parked ones go.
    const fs::path inst = paths::instance_dir(app, id);
    paths::JournalPlan plan;
    plan.roots.push_back(inst);
    // Adds a move to a parked name and notes that name for deletion. A path that does not exist is
    // skipped, so a file without a sidecar can still be removed.
    auto park = [&](const fs::path& p) {
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return;
        fs::path parked = paths::parked_path(p);
        plan.moves.push_back({p, parked});
        plan.parking.push_back(parked);
    };
    park(*file);
    park(records::content_meta_path(*dir, filename));
    // A pack file the user removed is no longer the pack's to remove at its next update.
    auto listed = read_pack_files(app, id);
    // The pack list holds paths relative to the game folder in enabled form, such as "mods/a.jar",
    // so a disabled file is matched by its plain name too.
    const std::string listed_path = std::string(folder) + "/" + std::string(filename);
    auto it = std::find_if(listed.begin(), listed.end(), [&](const PackFile& f) { return f.path == listed_path; });
    if (it != listed.end()) {
        listed.erase(it);
        const fs::path list = inst / std::string(kPackFilesName);
        auto staged = paths::write_partial(list, pack_files_text(listed));
        if (!staged) return lib::fail(staged.error());
        // The old list has to be parked before the staged one takes its name. The moves are
        // recorded in that order.
        park(list);
        plan.moves.push_back({*staged, list});
        plan.staging.push_back(*staged);
    }
    // Copied because the plan is moved into the journal on the next line, and the failure branch
    // still needs these names to delete the staged list.
    const std::vector<fs::path> staged = plan.staging;
    auto journal = paths::Journal::begin(paths::instance_journal_dir(app, id), std::move(plan));
    if (!journal) {
        std::error_code ec;
        for (const auto& p : staged) fs::remove(p, ec);
        return lib::fail(journal.error());
    }
    // A failed run returns here without committing, so the parked originals are not given up.
    if (auto s = journal->run(); !s) return s;
    return journal->commit();
}

}  // namespace instance
