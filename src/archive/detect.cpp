/*
 * Sorts a ZIP archive into a content kind by its entry names alone, without reading what the
 * entries hold. detect_content_kind opens the archive and copies the names out, then
 * classify_entry_names tests them in a fixed order in which the first matching rule wins.
 */
#include "archive/archive.hpp"

#include <algorithm>

namespace archive {

std::string_view kind_name(ContentKind k) {
    switch (k) {
        case ContentKind::World: return "world";
        case ContentKind::ShaderPack: return "shaderpack";
        case ContentKind::ResourcePack: return "resourcepack";
        case ContentKind::DataPack: return "datapack";
    }
    return "unknown";
}

std::optional<ContentKind> classify_entry_names(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    auto any = [&](auto pred) {
        for (const auto& n : names)
            if (pred(std::string_view(n))) return true;
        return false;
    };
    // A world folder at the top of the archive, or the world itself at the root.
    if (any([](std::string_view n) {
            // Exactly one slash means one folder deep: "My World/level.dat" matches, "backup/My
            // World/level.dat" has two slashes and does not.
            return n == "level.dat" || (n.ends_with("/level.dat") && std::count(n.begin(), n.end(), '/') == 1);
        }))
        return ContentKind::World;
    if (any([](std::string_view n) { return n.starts_with("shaders/"); })) return ContentKind::ShaderPack;
    // From here on the root pack.mcmeta is required: an archive with assets/ but without that file
    // gets no kind.
    if (!any([](std::string_view n) { return n == "pack.mcmeta"; })) return std::nullopt;
    if (any([](std::string_view n) { return n.starts_with("assets/"); })) return ContentKind::ResourcePack;
    // Reached only without assets/, so a pack holding both assets/ and data/ counts as a resource
    // pack.
    if (any([](std::string_view n) { return n.starts_with("data/"); })) return ContentKind::DataPack;
    return ContentKind::ResourcePack;
}

lib::Result<std::optional<ContentKind>> detect_content_kind(const std::filesystem::path& file) {
    auto zr = ZipReader::open(file);
    if (!zr) {
        // An open failure is reported as the system's text; anything else means "not a ZIP".
        if (zr.error().find("(os error ") != std::string::npos) return lib::fail(zr.error());
        return lib::fail("Not a valid zip file: " + zr.error());
    }
    std::vector<std::string> names;
    names.reserve(zr->entries().size());
    for (const auto& e : zr->entries()) names.push_back(e.name);
    return classify_entry_names(names);
}

}  // namespace archive
