#pragma once
// The server pack: the mods a dedicated server needs and the chosen configuration files, laid out
// as in the game folder, in one ZIP.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace share::server_pack {

namespace fs = std::filesystem;

// What the pack reads of a draft row (mods and unidentified files alike).
struct PackRow {
    std::string path;    // "mods/x.jar"
    std::string folder;  // "mods", "resourcepacks", "shaderpacks"
    std::optional<std::string> serverSide;
    std::string who;     // "everyone", "players", "server", "optional"
};

// Catalogue mods first, then unidentified files; only the "mods" folder.
std::vector<std::string> server_pack_mod_entries(const std::vector<PackRow>& mods, const std::vector<PackRow>& missing);

// Mods stored, configuration files deflated; written to "<dest>.zip.part" and renamed over dest.
lib::Status write_server_pack_zip(const fs::path& game_dir, const std::vector<std::string>& mods,
                                  const std::vector<std::string>& files, const fs::path& dest);

struct ServerPackResult {
    std::uint64_t mods = 0;
    std::uint64_t files = 0;
};
lib::Json server_pack_result_json(const ServerPackResult& r);

}  // namespace share::server_pack

namespace share::publish {
struct PublishChoices;
}

namespace share::server_pack {

// Builds the draft from the choices, writes the pack and then saves the choices.
lib::Result<ServerPackResult> export_server_pack(const lib::AppHandle& app, std::string_view instance_id,
                                                 const share::publish::PublishChoices& choices, const fs::path& dest);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace share::server_pack
