// Content sidecars, presets, link requests and missing-mod entries.
#include "records/records.hpp"

#include "paths/paths.hpp"

namespace records {

// Strips every trailing .jar first and every trailing .zip after that, so the order shows:
// "a.zip.jar" and "a.jar.jar" both become "a", but "a.jar.zip" becomes "a.jar". The match is
// case-sensitive, and a name that is only ".jar" comes out empty.
std::string default_display_name(std::string_view file_name) {
    std::string_view n = file_name;
    while (n.ends_with(".jar")) n.remove_suffix(4);
    while (n.ends_with(".zip")) n.remove_suffix(4);
    return std::string(n);
}

// The file name stands in for both ids. Fields not set here keep the defaults of InstalledMod.
InstalledMod default_content_meta(std::string_view file_name) {
    InstalledMod m;
    m.projectId = m.versionId = m.filename = std::string(file_name);
    m.name = default_display_name(file_name);
    return m;
}

std::string content_meta_file_text(const InstalledMod& m) { return lib::pretty(lib::write(m)); }

// The sidecar keeps the full file name, extension included, so "a.jar" and "a.zip" get separate
// files: .meta/a.jar.json and .meta/a.zip.json.
std::filesystem::path content_meta_path(const std::filesystem::path& folder, std::string_view name) {
    return folder / ".meta" / (std::string(name) + ".json");
}

lib::Status write_content_meta(const std::filesystem::path& folder, const InstalledMod& record) {
    std::error_code ec;
    // An existing .meta folder is no error here; only a real failure to create it fills `ec`.
    std::filesystem::create_directories(folder / ".meta", ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    // Whole or not at all: a torn sidecar would lose the file's catalogue link.
    return paths::write_atomic(content_meta_path(folder, record.filename), content_meta_file_text(record));
}

// Text that can't be read yields an empty list, so a caller can't tell a damaged file from one
// without presets.
std::vector<ModPreset> read_presets_text(std::string_view text) {
    auto r = lib::read_text<std::vector<ModPreset>>(text);
    return r ? std::move(*r) : std::vector<ModPreset>{};
}

std::string presets_file_text(const std::vector<ModPreset>& presets) { return lib::pretty(lib::write(presets)); }

}  // namespace records

namespace lib {

using namespace records;

Result<InstalledMod> Codec<InstalledMod>::read(const Json& v) {
    InstalledMod x;
    Record r(v, "InstalledMod");
    // `enabled` is not read: the lister sets it from the disk.
    r.req("projectId", x.projectId)
        .req("versionId", x.versionId)
        .req("name", x.name)
        .req("filename", x.filename)
        .req("modrinth", x.modrinth)
        .opt("iconUrl", x.iconUrl)
        .opt("description", x.description)
        .def("ignored", x.ignored)
        .opt("clientSide", x.clientSide)
        .opt("serverSide", x.serverSide)
        .def("locked", x.locked)
        .min_len(5);
    if (auto s = r.done(); !s) return fail(s.error());
    // Read beside the record's own keys, so that the sidecar's rules and texts stay as they were.
    if (v.is_object())
        if (auto it = v.find("userOwned"); it != v.end() && it->is_boolean()) x.userOwned = it->get<bool>();
    // A disabled entry that is written and read back therefore comes out enabled until the lister
    // corrects it.
    x.enabled = true;
    return x;
}
Json Codec<InstalledMod>::write(const InstalledMod& x) {
    Json o = Json::object();
    o["projectId"] = x.projectId;
    o["versionId"] = x.versionId;
    o["name"] = x.name;
    o["filename"] = x.filename;
    o["modrinth"] = x.modrinth;
    o["iconUrl"] = lib::write(x.iconUrl);
    o["description"] = lib::write(x.description);
    o["ignored"] = x.ignored;
    o["clientSide"] = lib::write(x.clientSide);
    o["serverSide"] = lib::write(x.serverSide);
    o["enabled"] = x.enabled;
    o["locked"] = x.locked;
    // Written only when true, so the key is absent from all other records.
    if (x.userOwned) o["userOwned"] = true;
    return o;
}

}  // namespace lib
