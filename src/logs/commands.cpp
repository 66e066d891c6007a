/*
 * Registers the commands that list, read and upload logs; an argument that cannot be read becomes
 * the answer before the work starts.
 */
#include "lib/dispatch.hpp"
#include "logs/logs.hpp"

namespace logs {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_list_logs", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        // list_logs returns a plain vector with no error channel, so its codec is called directly;
        // an unsafe instance id therefore shows up as an empty list.
        return lib::Codec<std::vector<LogEntry>>::write(list_logs(c.app(), *id));
    });
    reg.sync("cmd_read_log", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto name = c.arg<std::string>("name");
        if (!name) return lib::fail(name.error());
        return lib::encode(read_log(c.app(), *id, *name));
    });
    reg.async("cmd_upload_log", [](lib::Call& c) -> lib::Answer {
        auto content = c.arg<std::string>("content");
        if (!content) return lib::fail(content.error());
        return lib::encode(upload_log(c.app(), *content));
    });
}

void setup(const lib::AppHandle&) {}

}  // namespace logs
