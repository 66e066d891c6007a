// Reading `.mrpack` archives: the index, the versions it requires, and the list of content
// files an instance's pack installed.
#include "instance/instance.hpp"
#include "records/names.hpp"
#include "records/records.hpp"
#include "modrinth/modrinth.hpp"
#include "net/net.hpp"
#include "paths/durable.hpp"
#include "lib/lasting.hpp"

namespace modrinth {

namespace {
// Turns a pack archive into checked data and an installed outcome back into records. Import and
// update first parse the index, then take the game and loader versions from it, and stop on an
// error from either step before any pack file is installed. Once the files are in, the outcome is
// reduced to the pack's file list, and its metadata is written as sidecars. The functions share no
// changing state; each works from its arguments.
constexpr std::string_view kTooLarge = "The pack contains a file that is too large.";
}  // namespace

lib::Result<Json> read_mrpack_index(const archive::ZipReader& zip) {
    const archive::ZipEntry* entry = zip.find("modrinth.index.json");
    if (!entry) return lib::fail("Not a Modrinth modpack: modrinth.index.json is missing");
    std::string bytes;
    bool too_large = false;
    auto st = zip.read_to(*entry, [&](std::string_view piece) {
        // Checked before appending, so the buffer never grows past the limit; an index of exactly
        // kMaxIndexBytes still passes.
        if (bytes.size() + piece.size() > kMaxIndexBytes) {
            too_large = true;
            return false;
        }
        bytes.append(piece);
        return true;
    });
    // Tested before the read status, so that a read stopped by the callback is reported as too
    // large, whatever status it left.
    if (too_large) return lib::fail(std::string(kTooLarge));
    if (!st) return lib::fail(st.error());
    return lib::parse_text(bytes);
}

lib::Result<MrpackRequirements> read_mrpack_requirements(const Json& index) {
    // Lets the lookups below run unchanged when the index is not an object or has no usable
    // "dependencies"; static, so the pointer to it stays valid.
    static const lib::Lasting<Json> kEmpty(Json::object());
    const Json* deps = &*kEmpty;
    if (index.is_object())
        if (auto it = index.find("dependencies"); it != index.end() && it->is_object()) deps = &*it;
    MrpackRequirements r;
    // Stays when "minecraft" is missing or is not a string.
    r.game_version = "1.20.1";
    if (auto it = deps->find("minecraft"); it != deps->end() && it->is_string()) r.game_version = it->get<std::string>();
    const std::pair<const char*, records::ModLoader> kLoaders[] = {{"fabric-loader", records::ModLoader::Fabric},
                                                                   {"forge", records::ModLoader::Forge},
                                                                   {"quilt-loader", records::ModLoader::Quilt},
                                                                   {"neoforge", records::ModLoader::Neoforge}};
    // The table's order decides: a pack naming both "forge" and "neoforge" gets Forge. With no
    // match both loader fields stay as they were constructed.
    for (const auto& [key, kind] : kLoaders) {
        auto it = deps->find(key);
        if (it == deps->end() || !it->is_string()) continue;
        r.loader = kind;
        r.loader_version = it->get<std::string>();
        break;
    }
    // The versions become folder and file names of the launch; only plain names pass.
    if (!records::is_valid_simple_name(r.game_version) ||
        (r.loader_version && !records::is_valid_simple_name(*r.loader_version)))
        return lib::fail("The modpack lists an invalid game or loader version.");
    return r;
}

std::vector<records::PackFile> pack_files_of(const MrpackInstallOutcome& outcome) {
    std::vector<records::PackFile> out;
    for (const auto& path : outcome.installed_paths) {
        records::PackFile f{path, std::nullopt, std::nullopt};
        // For "mods/a.jar" the record must be under "mods" with filename "a.jar"; without a
        // catalogue match the path is listed with no ids.
        if (auto content = pack_path_top_folder(path))
            for (const auto& [folder, rec] : outcome.metas)
                if (rec.modrinth && folder == content->first && rec.filename == content->second) {
                    f.projectId = rec.projectId;
                    f.versionId = rec.versionId;
                    break;
                }
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<paths::Commit> stage_pack_file_metas(const fs::path& game_dir,
                                                 const std::vector<std::pair<std::string, InstalledMod>>& metas) {
    std::vector<paths::Commit> staged;
    for (const auto& [folder, rec] : metas) {
        fs::path dest = records::content_meta_path(game_dir / folder, rec.filename);
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        // A sidecar that cannot be written is skipped and the rest go on. Nothing has its final
        // name yet: the caller must commit the returned pairs.
        if (auto part = paths::write_partial(dest, records::content_meta_file_text(rec))) staged.push_back({*part, dest});
    }
    return staged;
}

void write_pack_file_metas(const fs::path& game_dir, const std::vector<std::pair<std::string, InstalledMod>>& metas) {
    // Written under partial names and made durable together: one sync instead of two per sidecar.
    (void)paths::sync_then_commit(stage_pack_file_metas(game_dir, metas));
}

}  // namespace modrinth
