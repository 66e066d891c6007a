#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "share/publish/publish.hpp"

namespace share::publish {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_share_export_key", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        auto dest = c.arg<std::string>("destPath");
        if (!id) return id.error();
        if (!dest) return dest.error();
        return lib::encode(export_share_key(c.app(), *id, *dest));
    });
}

void setup(const lib::AppHandle&) {}

}  // namespace share::publish
