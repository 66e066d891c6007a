// A .mrpack: modrinth.index.json read from the archive (or given alone), the game and loader
// requirements, and the per-file rules of the index (paths, download hosts, catalogue ids).
#include "archive/archive.hpp"
#include "fuzz/fuzz.hpp"
#include "modrinth/modrinth.hpp"
#include "pack_rules/pack_rules.hpp"

namespace {

// Joins the path to a made-up /root and folds the dots by text alone, without touching the disk:
// "a/../../x" becomes "/x", whose form relative to /root is "../x", so the answer is false. An
// absolute path such as "/etc" replaces /root in the join and fails the same way.
bool stays_below_root(std::string_view rel) {
    auto joined = (std::filesystem::path("/root") / rel).lexically_normal();
    auto back = joined.lexically_relative("/root");
    return !back.empty() && *back.begin() != "..";
}

void check_index(const lib::Json& index) {
    (void)modrinth::read_mrpack_requirements(index);
    if (!index.is_object()) return;
    auto files = index.find("files");
    if (files == index.end() || !files->is_array()) return;
    (void)pack_rules::client_download_bytes(*files);
    for (const auto& e : *files) {
        if (!e.is_object()) continue;
        if (auto p = e.find("path"); p != e.end() && p->is_string()) {
            auto path = p->get<std::string>();
            // The check runs one way: a path the rule accepts must stay below the root, while a
            // refused path proves nothing and is let through.
            if (modrinth::is_safe_pack_path(path) && !stays_below_root(path)) __builtin_trap();
            (void)modrinth::pack_path_top_folder(path);
        }
        if (auto d = e.find("downloads"); d != e.end() && d->is_array())
            for (const auto& u : *d)
                if (u.is_string()) {
                    (void)pack_rules::is_allowed_download_url(u.get<std::string>());
                    (void)modrinth::parse_modrinth_cdn_url(u.get<std::string>());
                }
        if (auto h = e.find("hashes"); h != e.end()) (void)pack_rules::verify_file_hashes("", *h);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);
    // Bytes that open as a ZIP are never tried as bare JSON, even when the archive has no readable
    // index; only then do the entry names get checked too.
    if (auto zip = archive::ZipReader::from_bytes(std::string(in))) {
        if (auto index = modrinth::read_mrpack_index(*zip)) check_index(*index);
        for (const auto& e : zip->entries()) (void)modrinth::is_safe_pack_path(e.name);
    } else if (auto index = lib::parse_text(in)) {
        check_index(*index);
    }
    return 0;
}
