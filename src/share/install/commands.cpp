/*
 * Registers the async commands that install a shared instance and update an existing one. Each
 * handler decodes its arguments, passes them to share_install or share_update, and turns the
 * result into JSON or an error. All checks come before the call, so a bad argument stops the
 * command before the flow begins.
 */
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "share/install/install.hpp"

namespace share::install {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_share_install", [](lib::Call& c) -> lib::Answer {
        auto code = c.arg<std::string>("code");
        auto name = c.opt<std::string>("name");
        auto declined = c.arg<std::vector<std::string>>("declined");
        auto expected = c.arg<std::uint64_t>("expected");
        auto task = c.opt<std::string>("taskId");
        // The first bad argument in this order supplies the error. The results may be dereferenced
        // only after their checks; `*name` and `*task` are then still optionals that may be empty.
        if (!code) return lib::fail(code.error());
        if (!name) return lib::fail(name.error());
        if (!declined) return lib::fail(declined.error());
        if (!expected) return lib::fail(expected.error());
        if (!task) return lib::fail(task.error());
        auto inst = share_install(c.app(), *code, *name, *declined, *expected, *task);
        if (!inst) return lib::fail(inst.error());
        return lib::write(*inst);
    }, lib::Changes::folder());
    reg.async("cmd_share_update", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        auto expected = c.arg<std::uint64_t>("expected");
        auto declined = c.arg<std::vector<std::string>>("declined");
        auto restored = c.arg<std::vector<std::string>>("restored");
        if (!id) return lib::fail(id.error());
        if (!expected) return lib::fail(expected.error());
        if (!declined) return lib::fail(declined.error());
        if (!restored) return lib::fail(restored.error());
        auto r = share_update(c.app(), *id, *expected, *declined, *restored);
        if (!r) return lib::fail(r.error());
        // The answer carries the kept edits beside the instance, unlike the install command, which
        // returns the instance alone.
        return share::mod::share_update_result_json(r->instance, r->keptEdits);
    }, lib::Changes::instance("instanceId"));
}

void setup(const lib::AppHandle&) {}

}  // namespace share::install
