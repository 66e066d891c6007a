/*
 * Exposes saving, restoring, undoing and comparing an instance's last-good setup as commands, and
 * installs the hook that saves it after a session. The three commands that change files share one
 * path: read the identifier, optionally refuse an active instance, then run the work on the
 * blocking pool and encode its status. The comparison has its own handler because it answers with
 * data or null. The hook does not pass through a command, so it takes its own holds first.
 */
#include "launcher/launcher.hpp"
#include "activity/activity.hpp"
#include "lib/diag.hpp"
#include "lib/dispatch.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "snapshot/snapshot.hpp"

namespace snapshot {

namespace {

constexpr std::string_view kStopBeforeRestore = "Stop the instance before restoring it.";

template <class Work>
lib::Answer on_blocking_pool(lib::Call& c, bool refuse_while_active, Work work) {
    auto id = c.arg<std::string>("instanceId");
    if (!id) return lib::fail(id.error());
    // Restore and undo replace the game's folders and pass true; saving only copies from them and
    // passes false.
    if (refuse_while_active && activity::is_instance_active(c.app(), *id))
        return lib::fail(std::string(kStopBeforeRestore));
    auto app = c.app();
    // The closure owns its copies of the handle and identifier, so it does not depend on the call
    // object.
    return lib::encode(app.runtime().run_blocking([app, id = *id, work] { return work(app, id); }));
}

}  // namespace

void register_commands(lib::Registry& reg) {
    reg.async("cmd_mark_working", [](lib::Call& c) { return on_blocking_pool(c, false, save_last_good_snapshot); }, lib::Changes::instance("instanceId"));
    reg.async("cmd_restore_last_good", [](lib::Call& c) { return on_blocking_pool(c, true, restore_last_good_setup); }, lib::Changes::instance("instanceId"));
    reg.async("cmd_undo_restore", [](lib::Call& c) { return on_blocking_pool(c, true, undo_setup_restore); }, lib::Changes::instance("instanceId"));
    reg.async("cmd_last_good_diff", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto app = c.app();
        auto r = app.runtime().run_blocking([app, id = *id] { return diff_last_good_setup(app, id); });
        if (!r) return lib::fail(r.error());
        // No comparison is a successful null answer, distinct from the failure above.
        if (!*r) return lib::Json(nullptr);
        return lib::Codec<LastGoodDiff>::write(**r);
    });
}

// The game watcher records the working setup after a clean session through this hook.
void setup(const lib::AppHandle& app) {
    // Leftovers are settled before the hook below is installed, so none of them come from a
    // marking it started.
    recover_interrupted_markings(paths::data_dir(app) / "instances");
    auto hooks = app.try_state<launcher::SessionHooks>();
    if (!hooks) {
        auto made = std::make_shared<launcher::SessionHooks>();
        app.manage(made);
        hooks = made.get();
    }
    // After the answer of the launch, so it takes its own holds; a user's task on the instance
    // goes first and this snapshot is skipped.
    hooks->save_last_good_snapshot = [](const lib::AppHandle& a, const std::string& id) -> lib::Status {
        auto folder = paths::begin_maintenance(a, paths::Maintenance::shared);
        if (!folder) {
            // A refused hold returns success: a skipped snapshot is not a failure, and the earlier
            // last-good stays.
            lib::diag("[snapshot]", "skipped the working setup of {}: {}", id, folder.error());
            return {};
        }
        auto op = activity::begin_instance_operation(a, id);
        if (!op) {
            lib::diag("[snapshot]", "skipped the working setup of {}: {}", id, op.error());
            return {};
        }
        // Both holds are locals, so they last until the save has returned.
        return save_last_good_snapshot(a, id);
    };
}

}  // namespace snapshot
