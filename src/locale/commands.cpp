#include "lib/dispatch.hpp"
#include "locale/locale.hpp"

namespace locale {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_read_locale", [](lib::Call& c) -> lib::Answer {
        auto code = c.arg<std::string>("code");
        if (!code) return lib::fail(code.error());
        return lib::encode(cmd_read_locale(c.app(), *code));
    });
    reg.sync("cmd_get_locale_dir", [](lib::Call& c) -> lib::Answer { return lib::encode(cmd_get_locale_dir(c.app())); });
    reg.sync("cmd_open_locale_dir", [](lib::Call& c) -> lib::Answer { return lib::encode(cmd_open_locale_dir(c.app())); });
    reg.sync("cmd_list_locale_files",
             [](lib::Call& c) -> lib::Answer { return lib::encode(cmd_list_locale_files(c.app())); });
}

// The built-in files are in place before the watcher exists, so installing them raises no events.
void setup(const lib::AppHandle& app) {
    install_builtin_locale(app);
    start_locale_watcher(app);
}

}  // namespace locale
