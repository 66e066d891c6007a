#include "lib/dispatch.hpp"
#include "storage/storage.hpp"

namespace storage {

using lib::Answer;
using lib::Call;
using lib::encode;

void register_commands(lib::Registry& reg) {
    reg.async("cmd_set_data_dir", [](Call& c) -> Answer {
        auto path = c.opt<std::string>("path");
        if (!path) return lib::fail(path.error());
        return encode(set_data_dir(c.app(), *path));
    });
    reg.async("cmd_get_storage_info", [](Call& c) -> Answer { return encode(get_storage_info(c.app())); });
    reg.async("cmd_cleanup_storage", [](Call& c) -> Answer {
        auto dry_run = c.arg<bool>("dryRun");
        if (!dry_run) return lib::fail(dry_run.error());
        return encode(cleanup_storage(c.app(), *dry_run));
    });
}

// The data folder itself is settled by the paths area; nothing to start here.
void setup(const lib::AppHandle&) {}

}  // namespace storage
