/*
 * Registers the command that adds files to an instance: both arguments are read before
 * add_local_files runs, and the first one that cannot be read becomes the answer.
 */
#include "lib/dispatch.hpp"
#include "local_files/local_files.hpp"

namespace local_files {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_add_local_files", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto files = c.arg<std::vector<std::string>>("paths");
        if (!files) return lib::fail(files.error());
        return lib::encode(add_local_files(c.app(), *id, *files));
    }, lib::Changes::instance("instanceId"));
}

void setup(const lib::AppHandle&) {}

}  // namespace local_files
