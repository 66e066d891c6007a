/*
 * Turns an instance's share draft into a server pack on disk. Mods and unidentified files are
 * reduced to plain rows and filtered for the server, the included configuration files are added by
 * path, and the ZIP is written from the game folder.
 */
#include "paths/paths.hpp"
#include "share/publish/publish.hpp"
#include "share/server_pack/server_pack.hpp"

namespace share::server_pack {

namespace {
// The codec's text form is what `server_pack_mod_entries` compares with "players" and "optional".
std::string audience_text(share::publish::ShareAudience a) {
    return lib::Codec<share::publish::ShareAudience>::write(a).get<std::string>();
}
}  // namespace

lib::Result<ServerPackResult> export_server_pack(const lib::AppHandle& app, std::string_view instance_id,
                                                 const share::publish::PublishChoices& choices, const fs::path& dest) {
    auto draft = share::publish::build_share_draft(app, instance_id, choices);
    if (!draft) return lib::fail(draft.error());
    std::vector<PackRow> mods, missing;
    for (const auto& m : draft->mods) mods.push_back({m.path, m.folder, m.serverSide, audience_text(m.who)});
    // Unidentified files carry no server-side information, so an optional one is kept where an
    // optional mod marked "unsupported" is dropped.
    for (const auto& m : draft->missing) missing.push_back({m.path, m.folder, std::nullopt, audience_text(m.who)});
    auto mod_entries = server_pack_mod_entries(mods, missing);
    std::vector<std::string> files;
    for (const auto& f : draft->files)
        if (f.included) files.push_back(f.path);
    if (mod_entries.empty() && files.empty()) return lib::fail("share:empty_server_pack");
    auto game_dir = paths::instance_game_dir(app, instance_id);
    auto written = app.runtime().run_blocking(
        [&] { return write_server_pack_zip(game_dir, mod_entries, files, dest); });
    if (!written) return lib::fail(written.error());
    // Saved last, so a failed export does not store its choices.
    if (auto s = share::publish::write_publish_choices(app, instance_id, choices); !s) return lib::fail(s.error());
    return ServerPackResult{mod_entries.size(), files.size()};
}

}  // namespace share::server_pack
