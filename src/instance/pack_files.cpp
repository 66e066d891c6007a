// modpack-files.json: the content files an instance's catalogue modpack installed, with the
// catalogue project and version of each, so that a later pack update finds them again after the
// user updated or removed one.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "instance/instance.hpp"
#include "lib/fsfault.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace instance {

namespace {

// Keeps two JSON arrays in an instance's folder: the files its pack installed and the pack files
// still to be fetched. Both are read through one helper that gives none when the folder, the file
// or the array cannot be had, and both are written one entry per line through an atomic write.
// They treat bad entries differently: one malformed entry empties the installed list, while the
// missing list just drops it. An update or removal of a single file reads the installed list,
// changes one entry and writes the list back.
std::optional<PackFile> read_entry(const lib::Json& e) {
    // Lists written before the ids were kept hold bare paths.
    if (e.is_string()) return PackFile{e.get<std::string>(), std::nullopt, std::nullopt};
    if (!e.is_object()) return std::nullopt;
    const auto& path = lib::member(e, "path");
    if (!path.is_string()) return std::nullopt;
    PackFile f{path.get<std::string>(), std::nullopt, std::nullopt};
    // A null id stays unset; an id of any other type than text rejects the whole entry.
    for (auto [key, field] : {std::pair{"projectId", &f.projectId}, std::pair{"versionId", &f.versionId}}) {
        const auto& v = lib::member(e, key);
        if (v.is_string()) *field = v.get<std::string>();
        else if (!v.is_null()) return std::nullopt;
    }
    return f;
}

lib::Json write_entry(const PackFile& f) {
    lib::Json o = lib::Json::object();
    o["path"] = f.path;
    if (f.projectId) o["projectId"] = *f.projectId;
    if (f.versionId) o["versionId"] = *f.versionId;
    return o;
}

// Only the first "/" counts: "mods/a.jar" gives "mods", and a path without one gives an empty
// string.
std::string folder_of(std::string_view path) {
    auto slash = path.find('/');
    return std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

// The instance's document `name` when it is a JSON array; none when it is missing or unreadable.
std::optional<lib::Json> read_array_document(const lib::AppHandle& app, std::string_view id, std::string_view name) {
    auto dir = checked_instance_dir(app, id);
    if (!dir) return std::nullopt;
    auto text = paths::read_file(*dir / std::string(name), paths::FileKind::document);
    if (!text) return std::nullopt;
    auto parsed = lib::parse_text(*text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

// All or nothing: one bad entry returns an empty list, so no caller works from half of it.
std::vector<PackFile> read_pack_files(const lib::AppHandle& app, std::string_view id) {
    auto parsed = read_array_document(app, id, kPackFilesName);
    if (!parsed) return {};
    std::vector<PackFile> out;
    for (const auto& e : *parsed) {
        auto f = read_entry(e);
        if (!f) return {};
        out.push_back(std::move(*f));
    }
    return out;
}

// Two entries give "[", two indented lines with a comma after the first, and "]"; no newline
// follows the bracket.
std::string pack_files_text(const std::vector<PackFile>& files) {
    if (files.empty()) return "[]";
    std::string text = "[\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        text += "  " + lib::compact(write_entry(files[i])) + (i + 1 < files.size() ? ",\n" : "\n");
    return text + "]";
}

// Best effort: neither an unresolved instance folder nor a failed write is reported to the caller.
void write_pack_files(const lib::AppHandle& app, std::string_view id, const std::vector<PackFile>& files) {
    auto dir = checked_instance_dir(app, id);
    if (!dir) return;
    (void)paths::write_atomic(*dir / std::string(kPackFilesName), pack_files_text(files));
}

// None means there is no usable list, an empty vector that the list has no usable entries; a retry
// falls back to the sidecars only for none. Each entry returned has a text `path`, which callers
// read without checking again.
std::optional<std::vector<lib::Json>> read_missing_pack_record(const lib::AppHandle& app, std::string_view id) {
    auto parsed = read_array_document(app, id, kMissingPackFilesName);
    if (!parsed) return std::nullopt;
    std::vector<lib::Json> out;
    for (auto& e : *parsed)
        if (e.is_object() && lib::member(e, "path").is_string()) out.push_back(std::move(e));
    return out;
}

std::vector<lib::Json> read_missing_pack_files(const lib::AppHandle& app, std::string_view id) {
    return read_missing_pack_record(app, id).value_or(std::vector<lib::Json>{});
}

// An empty list is still written, as "[]", so that a later read finds a list with nothing left
// instead of none.
lib::Status write_missing_pack_files(const lib::AppHandle& app, std::string_view id,
                                     const std::vector<lib::Json>& entries) {
    auto dir = checked_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    fs::path file = *dir / std::string(kMissingPackFilesName);
    if (entries.empty()) return paths::write_atomic(file, "[]");
    std::string text = "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += "  " + lib::compact(entries[i]) + (i + 1 < entries.size() ? ",\n" : "\n");
    return paths::write_atomic(file, text + "]");
}

void replace_pack_file(const lib::AppHandle& app, std::string_view id, std::string_view folder,
                       std::string_view old_name, const std::optional<PackFile>& replacement) {
    auto files = read_pack_files(app, id);
    std::string old_path = std::string(folder) + "/" + std::string(old_name);
    auto it = std::find_if(files.begin(), files.end(), [&](const PackFile& f) { return f.path == old_path; });
    // The old path may not be listed, so an entry of the same project is taken instead. It must
    // lie in the same folder: the project's file under "mods" never stands in for one under
    // "resourcepacks".
    if (it == files.end() && replacement && replacement->projectId)
        it = std::find_if(files.begin(), files.end(), [&](const PackFile& f) {
            return f.projectId == replacement->projectId && folder_of(f.path) == folder;
        });
    // A file the pack did not install is not added. A list that could not be read arrives here
    // empty too, so it is left as it is on disk.
    if (it == files.end()) return;
    if (replacement)
        *it = *replacement;
    else
        files.erase(it);
    write_pack_files(app, id, files);
}

}  // namespace instance
