#include "cancel/cancel.hpp"
#include "lib/dispatch.hpp"

namespace cancel {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_cancel_task", [](lib::Call& c) -> lib::Answer {
        auto task = c.arg<std::string>("task");
        if (!task) return lib::fail(task.error());
        request_cancel(std::move(*task));
        return lib::Json(nullptr);
    });
}

void setup(const lib::AppHandle&) {}

}  // namespace cancel
