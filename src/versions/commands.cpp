/*
 * Binds the version-listing commands to the fetch functions of this area. Each handler reads its
 * one argument from the call, passes it on and encodes what the fetch returns, so the handlers
 * keep no state between calls. An argument that cannot be read ends the command with that read
 * error before any fetch starts.
 */
#include "lib/dispatch.hpp"
#include "versions/versions.hpp"

namespace versions {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_fetch_vanilla_versions", [](lib::Call& c) -> lib::Answer {
        auto snaps = c.arg<bool>("includeSnapshots");
        if (!snaps) return lib::fail(snaps.error());
        return lib::encode(fetch_vanilla_versions(c.app(), *snaps));
    });
    reg.async("cmd_fetch_fabric_versions", [](lib::Call& c) -> lib::Answer {
        auto mc = c.arg<std::string>("minecraftVersion");
        if (!mc) return lib::fail(mc.error());
        return lib::encode(fetch_fabric_versions(c.app(), *mc));
    });
    reg.async("cmd_fetch_quilt_versions", [](lib::Call& c) -> lib::Answer {
        auto mc = c.arg<std::string>("minecraftVersion");
        if (!mc) return lib::fail(mc.error());
        return lib::encode(fetch_quilt_versions(c.app(), *mc));
    });
    reg.async("cmd_fetch_forge_versions", [](lib::Call& c) -> lib::Answer {
        auto mc = c.arg<std::string>("minecraftVersion");
        if (!mc) return lib::fail(mc.error());
        return lib::encode(fetch_forge_versions(c.app(), *mc));
    });
    reg.async("cmd_fetch_neoforge_versions", [](lib::Call& c) -> lib::Answer {
        auto mc = c.arg<std::string>("minecraftVersion");
        if (!mc) return lib::fail(mc.error());
        return lib::encode(fetch_neoforge_versions(c.app(), *mc));
    });
    reg.async("cmd_fetch_loader_game_versions", [](lib::Call& c) -> lib::Answer {
        auto loader = c.arg<std::string>("loader");
        if (!loader) return lib::fail(loader.error());
        // Unlike the other fetches here, this one takes only the loader name and no app handle.
        return lib::encode(fetch_loader_game_versions(*loader));
    });
}

// Nothing to prepare at start-up; the function exists because core::setup calls it in its
// sequence.
void setup(const lib::AppHandle&) {}

}  // namespace versions
