#include "lib/dispatch.hpp"
#include "net/net.hpp"
#include "net/transfer.hpp"

namespace net {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_check_online", [](lib::Call&) -> lib::Answer { return lib::Json(check_online()); });
}

void setup(const lib::AppHandle&) { global_init(); }

}  // namespace net
