/*
 * Builds the record kept beside an installed mod and tidies lists of installed files. The record
 * starts from the manifest and takes what the catalogue adds; the other helpers filter or order
 * their input and change nothing on disk.
 */
#include <algorithm>

#include "share/install/install.hpp"

namespace share::install {

std::pair<std::string, records::InstalledMod> share_mod_sidecar(const share::mod::ManifestMod& mod,
                                                                 const std::map<std::string, lib::Json>& projects,
                                                                 const std::set<std::string>& declined) {
    auto rec = records::default_content_meta(mod.filename);
    rec.projectId = mod.project;
    rec.versionId = mod.version;
    rec.filename = mod.filename;
    rec.name = mod.name;
    rec.modrinth = true;
    if (auto it = projects.find(mod.project); it != projects.end() && it->second.is_object()) {
        const auto& p = it->second;
        auto text = [&p](const char* key) -> std::optional<std::string> {
            auto f = p.find(key);
            if (f == p.end() || !f->is_string()) return std::nullopt;
            return f->get<std::string>();
        };
        // The manifest's name stays unless the catalogue has a text title. The four fields below
        // are assigned either way, so a missing text leaves them empty.
        if (auto t = text("title")) rec.name = *t;
        rec.iconUrl = text("icon_url");
        rec.description = text("description");
        rec.clientSide = text("client_side");
        rec.serverSide = text("server_side");
    }
    // The install passes the projects that are switched off, so their new records are written as
    // disabled.
    rec.enabled = !declined.contains(mod.project);
    return {mod.folder, std::move(rec)};
}

std::vector<fs::path> existing_files_under(const fs::path& base, const std::vector<std::string>& relative) {
    std::vector<fs::path> out;
    for (const auto& r : relative) {
        auto p = base / r;
        std::error_code ec;
        // With the error code form, a path that is missing or cannot be read is left out instead
        // of throwing.
        if (fs::is_regular_file(p, ec)) out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> sorted_content_pairs(std::vector<std::pair<std::string, std::string>> pairs) {
    // std::string compares bytes as unsigned char, a proper prefix first.
    std::stable_sort(pairs.begin(), pairs.end());
    // unique drops only neighbouring repeats, so the sort must come first: (mods, b), (mods, a),
    // (mods, b) becomes (mods, a), (mods, b).
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

}  // namespace share::install
