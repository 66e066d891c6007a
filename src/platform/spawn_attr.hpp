#pragma once
// Private to platform: the spawn attributes every child program of ours starts with.
#include <spawn.h>

namespace platform {

// Initialises `attr` so the child starts with no blocked signals and the default handling of the
// ones a terminal, a closed pipe or its own children send, whatever this process has set up for itself, plus
// `flags` (POSIX_SPAWN_SETPGROUP, POSIX_SPAWN_SETSID, ...).
void init_child_attributes(posix_spawnattr_t& attr, short flags);

}  // namespace platform
