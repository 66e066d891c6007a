/*
 * Runs the install and update flows for a shared instance. Both fetch the share, compare its
 * sequence with the one the caller expects, and hand the work to install_share with a cancel guard
 * and a callback that records the share on the instance. They differ in what surrounds that call:
 * an install creates the instance first and deletes it again on failure, while an update merges
 * settings and declined mods with the stored follow state and leaves the instance in place.
 */
#include <algorithm>

#include "instance/instance.hpp"
#include "instance/unfinished.hpp"
#include "activity/activity.hpp"
#include "paths/paths.hpp"
#include "share/install/install.hpp"
#include "share/rules/rules.hpp"

namespace share::install {

namespace {

// fetch_share can succeed with an answer other than a FetchedShare; any such answer is reported as
// not found.
lib::Result<share::mod::FetchedShare> fetch_current(const share::mod::ClientOptions& client, std::string_view code) {
    auto f = share::mod::fetch_share(client, code);
    if (!f) return lib::fail(f.error());
    auto* got = std::get_if<share::mod::FetchedShare>(&*f);
    if (!got) return lib::fail("share:not_found");
    return std::move(*got);
}

void emit_started(const lib::AppHandle& app, const std::string& id) {
    (void)app.emit("import:started", lib::Json{{"instanceId", id}, {"cancellable", true}});
}
void emit_done(const lib::AppHandle& app, const std::string& id) {
    (void)app.emit("import:done", lib::Json{{"instanceId", id}, {"failed", lib::Json::array()}});
}

// Reloads the mods list from the instance's mods folder, so the returned record shows what is on
// disk after the install.
records::Instance with_mods(const lib::AppHandle& app, records::Instance inst) {
    inst.mods = instance::load_installed_content(paths::instance_game_dir(app, inst.id) / "mods");
    return inst;
}

}  // namespace

lib::Result<records::Instance> share_install(const lib::AppHandle& app, std::string_view code_text,
                                              const std::optional<std::string>& name,
                                              const std::vector<std::string>& declined, std::uint64_t expected,
                                              const std::optional<std::string>& task_id, const InstallOptions& opts) {
    cancel::TaskCancelGuard guard;
    // Tracked before the fetch, because the instance id that serves as the second key doesn't
    // exist yet.
    if (task_id) cancel::track_cancellable_task(guard, *task_id);
    auto code = share::mod::normalize_share_code(code_text);
    if (!code) return lib::fail("share:bad_code");
    auto share = fetch_current(opts.client, *code);
    if (!share) return lib::fail(share.error());
    // The caller's choices, such as the declined mods, belong to one sequence of the share. If 4
    // was expected and 5 is fetched, the flow stops before anything is created.
    if (share->manifest.sequence != expected) return lib::fail("share:changed");
    auto details = share::mod::instance_settings_from_manifest(share->manifest);

    records::CreateInstanceRequest req;
    // A missing name or one of white space only, such as "  ", falls back to the share's own name.
    // A usable name is passed on as given, not trimmed.
    req.name = name && !share::rules::trim_white_space(*name).empty() ? *name : details.name;
    req.minecraftVersion = share->manifest.minecraft;
    req.loader = share->manifest.loader;
    req.loaderVersion = share->manifest.loaderVersion;
    req.icon = details.icon;
    req.notes = details.notes;
    req.javaSettings = details.java;
    // Marked unfinished until installed: a crash midway leaves the start-up an import to remove.
    auto created = instance::create_imported_instance(app, req);
    if (!created) return lib::fail(created.error());
    const std::string id = created->instance.id;

    cancel::track_cancellable_task(guard, "import:" + id);
    emit_started(app, id);
    // A new instance has no earlier state to compare with, hence the empty FollowState.
    auto outcome = install_share(app, id, *share, declined, share::mod::FollowState{}, guard,
                                 [&] { return share::mod::set_share_source(app, id, *share); }, opts);
    // Sent on success and failure alike, so each import:started gets its import:done. Errors
    // returned before emit_started send neither event.
    emit_done(app, id);
    if (!outcome) {
        (void)instance::delete_instance(app, id);
        return lib::fail(outcome.error());
    }
    // Cleared only once install_share has succeeded; clearing it earlier would let a crash leave a
    // half-filled instance that looks complete.
    if (auto s = created->unfinished.clear(); !s) return lib::fail(s.error());
    return with_mods(app, std::move(outcome->instance));
}

lib::Result<ShareUpdateResult> share_update(const lib::AppHandle& app, std::string_view instance_id,
                                            std::uint64_t expected, const std::vector<std::string>& declined,
                                            const std::vector<std::string>& restored, const InstallOptions& opts) {
    // Checked first, before the follow state is read or the network is used.
    if (activity::is_instance_active(app, instance_id)) return lib::fail("Stop the instance before updating.");
    auto previous = share::mod::read_follow_state(app, instance_id);
    if (!previous) return lib::fail(previous.error());
    cancel::TaskCancelGuard guard;
    cancel::track_cancellable_task(guard, "import:" + std::string(instance_id));
    auto share = fetch_current(opts.client, previous->code);
    if (!share) return lib::fail(share.error());
    // Compares the fetched share with the stored follow state before its sequence or content is
    // used.
    if (auto s = share::mod::check_share_continuity(*previous, *share); !s) return lib::fail(s.error());
    if (share->manifest.sequence != expected) return lib::fail("share:changed");

    // The new list is (previous + declined) minus restored. With previous {a, b}, declined {b, c}
    // and restored {a}, it becomes {b, c}. A path in both declined and restored ends up not
    // declined, since the removal runs last.
    std::vector<std::string> now_declined = previous->declined;
    now_declined.insert(now_declined.end(), declined.begin(), declined.end());
    std::erase_if(now_declined, [&](const std::string& p) {
        return std::find(restored.begin(), restored.end(), p) != restored.end();
    });
    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(now_declined.begin(), now_declined.end());
    now_declined.erase(std::unique(now_declined.begin(), now_declined.end()), now_declined.end());

    const std::string id(instance_id);
    auto inst = share::mod::find_instance_for_share(app, id);
    if (!inst) return lib::fail(inst.error());
    // A three-way merge: the instance's present details, the details last received from the share,
    // and those of the new manifest. The middle one lets local changes be told from changes in the
    // share.
    auto merged = share::mod::merge_share_details(share::mod::details_from_instance(*inst),
                                                  share::mod::base_share_details(previous->received, *inst),
                                                  share::mod::instance_settings_from_manifest(share->manifest));
    emit_started(app, id);
    auto outcome = install_share(app, id, *share, now_declined, *previous, guard,
                                 [&] { return share::mod::apply_share_update_to_instance(app, id, merged, *share); }, opts);
    emit_done(app, id);
    // Unlike a failed install, a failed update doesn't delete the instance, which existed before
    // this call.
    if (!outcome) return lib::fail(outcome.error());
    return ShareUpdateResult{with_mods(app, std::move(outcome->instance)), std::move(outcome->kept_edits)};
}

}  // namespace share::install
