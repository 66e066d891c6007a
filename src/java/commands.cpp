#include "java/java.hpp"
#include "lib/dispatch.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"

namespace java {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_detect_java", [](lib::Call& c) -> lib::Answer {
        return lib::write(find_java_installations(runtimes_dir(c.app())));
    });
    reg.async("cmd_verify_java_path", [](lib::Call& c) -> lib::Answer {
        auto path = c.arg<std::string>("path");
        if (!path) return lib::fail(path.error());
        return lib::encode(verify_java_path(*path));
    });
    reg.async("cmd_download_java", [](lib::Call& c) -> lib::Answer {
        auto major = c.arg<std::uint32_t>("major");
        if (!major) return lib::fail(major.error());
        return lib::encode(download_java_runtime(c.app(), *major));
    }, lib::Changes::folder());
    reg.sync("cmd_delete_managed_java", [](lib::Call& c) -> lib::Answer {
        auto major = c.arg<std::uint32_t>("major");
        if (!major) return lib::fail(major.error());
        return lib::encode(delete_managed_java(c.app(), *major));
    }, lib::Changes::folder());
}

// A runtime swap cut short between its renames is finished or undone, and what an unpack killed
// part way left goes. Nothing on a data folder whose disk is not there.
void setup(const lib::AppHandle& app) {
    if (paths::data_dir_available(app)) clear_ended_java_installs(runtimes_dir(app));
}

}  // namespace java
