#include "config_files/config_files.hpp"
#include "lib/dispatch.hpp"

namespace config_files {

using lib::Answer;
using lib::Call;

void register_commands(lib::Registry& reg) {
    reg.async("cmd_list_configs", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::encode(list_configs(c.app(), *id));
    });
    reg.async("cmd_search_configs", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto query = c.arg<std::string>("query");
        if (!query) return lib::fail(query.error());
        return lib::encode(search_configs(c.app(), *id, *query));
    });
    reg.sync("cmd_read_config", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto path = c.arg<std::string>("path");
        if (!path) return lib::fail(path.error());
        return lib::encode(read_config(c.app(), *id, *path));
    });
    reg.sync("cmd_write_config", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto path = c.arg<std::string>("path");
        if (!path) return lib::fail(path.error());
        auto text = c.arg<std::string>("text");
        if (!text) return lib::fail(text.error());
        auto modified = c.arg<std::uint64_t>("modified");
        if (!modified) return lib::fail(modified.error());
        return lib::encode(write_config(c.app(), *id, *path, *text, *modified));
    }, lib::Changes::folder());
}

void setup(const lib::AppHandle&) {}

}  // namespace config_files
