#pragma once
// The one door between a world's backup and every change that replaces or removes the world's
// files (a restore, a delete, a data pack, a pack update writing under saves/, the instance's
// removal): an advisory lock on the world folder itself (flock, so it holds between processes
// and between two opens in one process, and leaves no file behind). A backup holds it shared
// while it reads the world; a change takes it exclusively and is refused while a backup holds it.
#include <filesystem>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace paths {

namespace fs = std::filesystem;

inline constexpr std::string_view kBackupRunning = "A backup of this world is running.";

class WorldHold {
public:
    WorldHold() = default;
    explicit WorldHold(int fd) : fd_(fd) {}
    WorldHold(WorldHold&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    WorldHold& operator=(WorldHold&& o) noexcept;
    WorldHold(const WorldHold&) = delete;
    WorldHold& operator=(const WorldHold&) = delete;
    ~WorldHold();

private:
    int fd_ = -1;
};

// For a change of the world folder `world` (a link followed: the world it leads to): fails with
// kBackupRunning while a backup of it runs, in this process or another; waits for another change
// of it to end. A world that is not there, or a file system without locks, holds nothing.
lib::Result<WorldHold> hold_world_for_change(const fs::path& world);
// The same for every world folder in `saves`, all or none.
lib::Result<std::vector<WorldHold>> hold_worlds_for_change(const fs::path& saves);
// For a backup of `world`: waits while a change of it runs.
WorldHold hold_world_for_backup(const fs::path& world);

}  // namespace paths
