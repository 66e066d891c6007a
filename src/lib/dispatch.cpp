/*
 * Matches a command name to its registered handler, runs the handler and sends its result or error
 * through the reply as compact JSON text. A fixed index states which commands exist and which are
 * asynchronous, and registration is held to it, so invoke can choose by the entry's kind alone:
 * synchronous handlers run on the calling thread, asynchronous ones in a runtime task. Both go
 * through run_changing, which takes the guards a handler's declared changes call for. The Call
 * helpers look up arguments and word the errors about them.
 */
#include "lib/dispatch.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lib {

namespace {

// Every command the front end may call, with its kind (true: asynchronous).
constexpr CommandInfo kCommands[] = {
    {"cmd_add_local_files", true},
    {"cmd_add_offline_account", false},
    {"cmd_adopt_content_file", true},
    {"cmd_apply_mod_preset", false},
    {"cmd_backfill_mod_sides", true},
    {"cmd_backup_world", true},
    {"cmd_cancel_auth", false},
    {"cmd_cancel_duplicate", false},
    {"cmd_cancel_task", false},
    {"cmd_check_modpack_update", true},
    {"cmd_check_online", true},
    {"cmd_check_updates", true},
    {"cmd_cleanup_storage", true},
    {"cmd_clear_auth", false},
    {"cmd_create_desktop_shortcut", false},
    {"cmd_create_instance", true},
    {"cmd_create_instance_group", false},
    {"cmd_data_dir_problem", false},
    {"cmd_delete_instance", true},
    {"cmd_delete_instance_group", false},
    {"cmd_delete_managed_java", false},
    {"cmd_delete_mod_preset", false},
    {"cmd_delete_saved_skin", false},
    {"cmd_delete_screenshot", false},
    {"cmd_delete_world", false},
    {"cmd_delete_world_backup", false},
    {"cmd_detect_java", true},
    {"cmd_discord_activity", false},
    {"cmd_discord_resume_playing", false},
    {"cmd_discord_set_player", false},
    {"cmd_download_import", true},
    {"cmd_download_java", true},
    {"cmd_duplicate_instance", true},
    {"cmd_duplicate_world", true},
    {"cmd_estimate_export_size", true},
    {"cmd_export_instance", true},
    {"cmd_export_mrpack", true},
    {"cmd_export_skin", true},
    {"cmd_fetch_fabric_versions", true},
    {"cmd_fetch_forge_versions", true},
    {"cmd_fetch_loader_game_versions", true},
    {"cmd_fetch_neoforge_versions", true},
    {"cmd_fetch_quilt_versions", true},
    {"cmd_fetch_skin", true},
    {"cmd_fetch_vanilla_versions", true},
    {"cmd_get_all_accounts", false},
    {"cmd_get_instance", true},
    {"cmd_get_locale_dir", false},
    {"cmd_get_minecraft_profile", true},
    {"cmd_get_modrinth_categories", true},
    {"cmd_get_modrinth_project", true},
    {"cmd_get_modrinth_projects", true},
    {"cmd_get_modrinth_team", true},
    {"cmd_get_modrinth_versions", true},
    {"cmd_get_project_sides", true},
    {"cmd_get_running_instances", false},
    {"cmd_get_settings", false},
    {"cmd_get_storage_info", true},
    {"cmd_get_system_ram_mb", false},
    {"cmd_get_version_notes", true},
    {"cmd_identify_content", true},
    {"cmd_ignore_content_file", false},
    {"cmd_import_instance", true},
    {"cmd_import_mrpack_file", true},
    {"cmd_import_world", true},
    {"cmd_install_content", true},
    {"cmd_install_datapack", false},
    {"cmd_install_datapack_from_modrinth", true},
    {"cmd_install_mod", true},
    {"cmd_install_modpack", true},
    {"cmd_last_good_diff", true},
    {"cmd_launch_instance", true},
    {"cmd_link_content", true},
    {"cmd_list_configs", true},
    {"cmd_list_content", false},
    {"cmd_list_instance_groups", false},
    {"cmd_list_instances", true},
    {"cmd_list_locale_files", false},
    {"cmd_list_logs", false},
    {"cmd_list_mod_presets", false},
    {"cmd_list_saved_skins", false},
    {"cmd_list_screenshots", false},
    {"cmd_list_world_backups", false},
    {"cmd_list_worlds", false},
    {"cmd_load_saved_auth", false},
    {"cmd_mark_working", true},
    {"cmd_missing_import_files", true},
    {"cmd_mod_dependencies", true},
    {"cmd_open_instance_folder", false},
    {"cmd_open_locale_dir", false},
    {"cmd_open_screenshots_folder", false},
    {"cmd_open_world_folder", false},
    {"cmd_profiles_save_blocked", false},
    {"cmd_read_config", false},
    {"cmd_read_image_b64", false},
    {"cmd_read_locale", false},
    {"cmd_read_log", false},
    {"cmd_read_skin_file", true},
    {"cmd_refresh_auth", true},
    {"cmd_refresh_profile", true},
    {"cmd_remove_account", false},
    {"cmd_remove_content_file", false},
    {"cmd_remove_datapack", false},
    {"cmd_rename_instance_group", false},
    {"cmd_restore_last_good", true},
    {"cmd_restore_running_state", false},
    {"cmd_restore_world_backup", true},
    {"cmd_reveal_screenshot", false},
    {"cmd_save_mod_preset", false},
    {"cmd_save_skin", false},
    {"cmd_search_configs", true},
    {"cmd_search_modrinth", true},
    {"cmd_set_active_cape", true},
    {"cmd_set_content_enabled", false},
    {"cmd_set_content_locked", false},
    {"cmd_set_data_dir", true},
    {"cmd_set_instance_group", false},
    {"cmd_set_settings", false},
    {"cmd_share_check", true},
    {"cmd_share_draft", true},
    {"cmd_share_export_key", false},
    {"cmd_share_export_server", true},
    {"cmd_share_import_key", true},
    {"cmd_share_install", true},
    {"cmd_share_leave", false},
    {"cmd_share_lookup", true},
    {"cmd_share_optional", false},
    {"cmd_share_publish", true},
    {"cmd_share_report", true},
    {"cmd_share_stop", true},
    {"cmd_share_update", true},
    {"cmd_start_auth", true},
    {"cmd_stop_instance", false},
    {"cmd_switch_account", false},
    {"cmd_take_pending_launch", false},
    {"cmd_undo_restore", true},
    {"cmd_unlink_content", false},
    {"cmd_update_content", true},
    {"cmd_update_instance", true},
    {"cmd_update_modpack", true},
    {"cmd_update_saved_skin", false},
    {"cmd_upload_log", true},
    {"cmd_upload_skin", true},
    {"cmd_verify_java_path", true},
    {"cmd_write_config", false},
};

}  // namespace

std::span<const CommandInfo> command_index() { return kCommands; }

// A linear search. The result points into the constant table, so it stays valid for the whole run;
// an unknown name gives null.
const CommandInfo* find_command_info(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// Null when the arguments are raw bytes, are not an object or lack the key. A key that is present
// with a JSON null still gives a pointer, so callers can tell the two apart. The pointer leads
// into args_ and must not outlive the Call.
const Json* Call::lookup(std::string_view key) const {
    const auto* j = std::get_if<Json>(&args_);
    if (!j || !j->is_object()) return nullptr;
    auto it = j->find(key);
    return it == j->end() ? nullptr : &*it;
}

// Gives an error only when the call came with a bytes payload, where no key can be looked up; for
// JSON arguments it gives nothing, even if the key is absent.
std::optional<std::string> Call::bytes_error(std::string_view key) const {
    if (!std::holds_alternative<RawBody>(args_)) return std::nullopt;
    return wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 name_, key));
}

namespace {
// The match is by case: "path" and "worldPath" count, "filepath" does not. A path argument under
// another kind of key therefore misses the NUL test below.
bool names_a_path(std::string_view key) {
    return key == "path" || key == "paths" || key.ends_with("Path") || key.ends_with("Paths");
}
}  // namespace

std::optional<std::string> Call::path_error(std::string_view key, const std::string& text) {
    // System calls take a path as a C string that ends at the first NUL, so "a\0b" would reach
    // them as "a", a different file from the one named.
    if (!names_a_path(key) || text.find('\0') == std::string::npos) return std::nullopt;
    return invalid_value(Json(text), "a path without NUL bytes");
}

// Reports the first bad entry only; an empty list has no error.
std::optional<std::string> Call::path_error(std::string_view key, const std::vector<std::string>& texts) {
    for (const auto& t : texts)
        if (auto e = path_error(key, t)) return e;
    return std::nullopt;
}

std::string Call::wrap(std::string_view key, const std::string& msg) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, name_, msg);
}

void Registry::sync(std::string_view name, Handler h, Changes changes) { add(name, false, std::move(h), changes); }
void Registry::async(std::string_view name, Handler h, Changes changes) { add(name, true, std::move(h), changes); }

// An unregistered name gives a default Changes, the same as a command registered with nothing
// declared, so this cannot tell whether a name exists.
Changes Registry::changes_of(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? Changes{} : it->second.changes;
}

void Registry::add(std::string_view name, bool async, Handler h, Changes changes) {
    const auto* info = find_command_info(name);
    // A name missing from the index, or registered as the other kind, ends the program at
    // registration. Otherwise a long operation could run on the caller's thread, or callers that
    // go by the index would expect the wrong order. A new command thus needs its line in the table
    // as well as its handler.
    if (!info || info->async != async) {
        std::fprintf(stderr, "command %.*s registered %s but the index says otherwise\n", int(name.size()),
                     name.data(), async ? "async" : "sync");
        std::abort();
    }
    // Registering a name again replaces the earlier handler and its changes.
    handlers_.insert_or_assign(std::string(name), Entry{async, std::move(h), changes});
}

std::vector<std::string> Registry::names() const {
    std::vector<std::string> out;
    for (const auto& [k, _] : handlers_) out.push_back(k);
    return out;
}

namespace {
void answer(const Reply& reply, const Answer& a) {
    if (a) {
        reply(true, compact(*a));
    } else {
        // The error text is made a JSON string, quoted and escaped, so the receiver can parse both
        // outcomes the same way; the flag tells them apart.
        reply(false, compact(Json(a.error())));
    }
}

// Turns a thrown std::exception into an ordinary failed answer, so the reply is still called: a
// handler that throws with the text "x" answers "internal error: x".
Answer run_guarded(const Handler& h, Call& call) {
    try {
        return h(call);
    } catch (const std::exception& e) {
        // Failures are values; an exception here is a fault of the operation.
        return fail(fmt::format("internal error: {}", e.what()));
    }
}

// The guards are let go before the answer leaves, so a call made on the answer finds them free.
Answer run_changing(const Handler& h, const Changes& changes, const ChangeGuards& guards, Call& call) {
    std::shared_ptr<void> held;
    // Guards are asked for only when the command declares that it changes the data folder or names
    // an instance key. With no guard function set, the handler runs without holding anything.
    if (guards && (changes.data_folder || !changes.instance_key.empty())) {
        auto g = guards(call, changes);
        // A refused guard becomes the answer and the handler does not run, so nothing has been
        // changed at that point.
        if (!g) return fail(g.error());
        // The held pointer keeps the guard for the whole run of the handler; if something escapes
        // run_guarded, its destructor still lets go.
        held = std::move(*g);
    }
    auto a = run_guarded(h, call);
    held.reset();
    return a;
}
}  // namespace

// Returns false, without touching the reply, when no handler has the name; the caller must then
// answer itself. True means the call was taken on: a synchronous one has already been answered, an
// asynchronous one may still be running. The handler table is read without a lock, so registration
// must be finished before calls arrive from several threads.
bool Registry::invoke(const AppHandle& app, std::string name, std::variant<Json, RawBody> args, Reply reply) const {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return false;
    const Entry& e = it->second;
    if (!e.async) {
        // The name is moved from only here, after the search is done; `e` refers to the table's
        // entry and not to the name.
        Call call(std::move(name), std::move(args), app);
        answer(reply, run_changing(e.handler, e.changes, guards_, call));
        return true;
    }
    // The task outlives this function, so it shares ownership of the Call. The pointer also gives
    // the handler a Call it can modify, which a Call captured by value in a non-mutable lambda
    // would not.
    auto call = std::make_shared<Call>(std::move(name), std::move(args), app);
    // Handler, changes and guards are copied into the task, so it uses neither the Registry nor
    // its entry once invoke has returned.
    app.runtime().spawn([call, h = e.handler, changes = e.changes, guards = guards_, reply = std::move(reply)] {
        answer(reply, run_changing(h, changes, guards, *call));
    });
    return true;
}

}  // namespace lib
