/*
 * Tracks which instances have a game starting or running, and gives out a lock per instance. The
 * registry keeps two maps, each behind its own mutex, and no method takes both, so a view across
 * the two is not a single snapshot. The activity questions ask those maps first and turn to the
 * markers last. The instance operations don't consult the registry: they turn the id into a lock
 * file path and try to lock it.
 */
#include "activity/activity.hpp"

#include "activity/marker.hpp"

#include "lib/digest.hpp"
#include "paths/paths.hpp"

namespace activity {

// An id that is already there gets the new handle, and the map lets go of its share in the old
// one.
void ProcessRegistry::add_preparing(std::string id, std::shared_ptr<LaunchHandle> handle) {
    std::lock_guard lock(preparing_m_);
    preparing_[std::move(id)] = std::move(handle);
}

// Lookup, move and erase happen under one lock, so of two threads racing for an id only one gets
// the handle and the other gets null.
std::shared_ptr<LaunchHandle> ProcessRegistry::remove_preparing(std::string_view id) {
    std::lock_guard lock(preparing_m_);
    auto it = preparing_.find(id);
    if (it == preparing_.end()) return nullptr;
    auto h = std::move(it->second);
    preparing_.erase(it);
    return h;
}

// The caller gets its own share in the handle, which stays valid even if another thread removes
// the entry right after.
std::shared_ptr<LaunchHandle> ProcessRegistry::find_preparing(std::string_view id) {
    std::lock_guard lock(preparing_m_);
    auto it = preparing_.find(id);
    return it == preparing_.end() ? nullptr : it->second;
}

// Leaves the preparing entry alone. Call this before remove_preparing, or a check made between the
// two finds the id in neither map.
void ProcessRegistry::set_running(std::string id, std::uint32_t pid) {
    std::lock_guard lock(running_m_);
    running_[std::move(id)] = pid;
}

std::optional<std::uint32_t> ProcessRegistry::remove_running(std::string_view id) {
    std::lock_guard lock(running_m_);
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    auto pid = it->second;
    running_.erase(it);
    return pid;
}

std::optional<std::uint32_t> ProcessRegistry::running_pid(std::string_view id) {
    std::lock_guard lock(running_m_);
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    return it->second;
}

// The ids are copied out under the lock, so the caller can loop without holding it, but a game may
// have started or ended by then.
std::vector<std::string> ProcessRegistry::running_ids() {
    std::lock_guard lock(running_m_);
    std::vector<std::string> out;
    out.reserve(running_.size());
    for (const auto& [id, pid] : running_) out.push_back(id);
    return out;
}

bool ProcessRegistry::is_preparing(std::string_view id) {
    std::lock_guard lock(preparing_m_);
    return preparing_.find(id) != preparing_.end();
}

bool ProcessRegistry::is_running(std::string_view id) {
    std::lock_guard lock(running_m_);
    return running_.find(id) != running_.end();
}

bool ProcessRegistry::any_preparing() {
    std::lock_guard lock(preparing_m_);
    return !preparing_.empty();
}

bool ProcessRegistry::any_running() {
    std::lock_guard lock(running_m_);
    return !running_.empty();
}

bool is_instance_active(const lib::AppHandle& app, std::string_view instance_id) {
    auto& reg = app.state<ProcessRegistry>();
    // Preparing first: a starting game enters the running map before it leaves the preparing one,
    // so in this order it is seen in one map or the other.
    if (reg.is_preparing(instance_id)) return true;
    if (reg.is_running(instance_id)) return true;
    // Another launcher process's game, or one that outlived the process that launched it.
    return marker_names_live_game(app, instance_id);
}

// Keeps the same order as the check for one instance, for the same reason: a game moving between
// the maps is not missed.
bool is_any_game_active(const lib::AppHandle& app) {
    auto& reg = app.state<ProcessRegistry>();
    if (reg.any_preparing()) return true;
    if (reg.any_running()) return true;
    return any_marker_names_live_game(app);
}

// Differs from is_any_game_active only in the last step, where a marker of this boot is enough and
// need not name a live game.
bool is_any_game_marked(const lib::AppHandle& app) {
    auto& reg = app.state<ProcessRegistry>();
    if (reg.any_preparing()) return true;
    if (reg.any_running()) return true;
    return any_marker_of_this_boot(app);
}

std::filesystem::path instance_lock_file(const lib::AppHandle& app, std::string_view instance_id) {
    // Beside the maintenance lock in the application-data folder, which never moves; named by a
    // digest so that any id gives a plain file name.
    return paths::app_data_dir(app) / "instance-locks" / (lib::sha1_hex(instance_id) + ".lock");
}

// Only an exclusive hold sets the lock's exclusive flag; any other hold passes false.
lib::Result<InstanceOperation> begin_instance_operation(const lib::AppHandle& app, std::string_view instance_id,
                                                        InstanceHold hold) {
    return paths::try_lock_file(instance_lock_file(app, instance_id), hold == InstanceHold::exclusive, kInstanceBusy);
}

// Uses the same lock file as begin_instance_operation, so holds taken through either one meet. The
// optional leaves room for a result that is neither a hold nor an error.
lib::Result<std::optional<InstanceOperation>> begin_known_instance_operation(const lib::AppHandle& app,
                                                                             std::string_view instance_id,
                                                                             InstanceHold hold,
                                                                             const std::function<bool()>& known) {
    return paths::try_lock_file_if(instance_lock_file(app, instance_id), hold == InstanceHold::exclusive, kInstanceBusy,
                                   known);
}

}  // namespace activity
