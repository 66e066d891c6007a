/*
 * Registers the command that exports an instance's server pack, turning its three arguments into
 * one `export_server_pack` call and the result into JSON.
 */
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "paths/paths.hpp"
#include "share/publish/publish.hpp"
#include "share/server_pack/server_pack.hpp"

namespace share::server_pack {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_share_export_server", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        auto choices = c.arg<share::publish::PublishChoices>("choices");
        auto dest = c.arg<std::string>("destPath");
        // All three arguments are decoded before this point, but only the first error is returned,
        // in the order instance, choices, destination.
        if (!id) return lib::fail(id.error());
        if (!choices) return lib::fail(choices.error());
        if (!dest) return lib::fail(dest.error());
        auto r = export_server_pack(c.app(), *id, *choices, *dest);
        if (!r) return lib::fail(r.error());
        return server_pack_result_json(*r);
    }, lib::Changes::reads_instance("instanceId"));
}

void setup(const lib::AppHandle&) {}

}  // namespace share::server_pack
