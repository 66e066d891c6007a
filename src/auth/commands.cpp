#include "auth/auth.hpp"
#include "lib/dispatch.hpp"

namespace auth {

using lib::Answer;
using lib::Call;

void register_commands(lib::Registry& reg) {
    reg.async("cmd_start_auth", [](Call& c) -> Answer { return lib::encode(start_auth(c.app())); });
    reg.sync("cmd_cancel_auth", [](Call& c) -> Answer {
        if (auto* t = c.app().try_state<AuthCancelToken>()) t->cancel();
        return lib::Json(nullptr);
    });
    reg.async("cmd_refresh_auth", [](Call& c) -> Answer { return lib::write(refresh_auth(c.app())); });
}

void setup(const lib::AppHandle& app) {
    (void)services(app);
    spawn_background_auth_refresh(app);
}

}  // namespace auth
