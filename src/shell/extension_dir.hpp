#pragma once
// The folder the page's process loads its extension from. The engine loads every library in it
// into the process that holds the bridge to every command, so it must hold the program's own copy
// and nothing else, in folders no one else can change.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace shell {

namespace fs = std::filesystem;

// Makes `base`/`folders...` (the last one the folder to load from), with `file` holding exactly
// `bytes`, and answers the folder's path with every link resolved. `base` may be reached through
// links, but it and every folder above it must belong to the user or to root, and none may be
// writable by anyone else unless it is sticky. `folders` are the program's own: never followed
// through a link (a link or a file in their place is removed and a folder made), owned by the
// user, given mode 0700. Anything in the last folder but `file` and partial copies under way is
// removed. Error: what made the folder unfit, when it could not be made fit.
lib::Result<fs::path> prepare_extension_dir(const fs::path& base, const std::vector<std::string>& folders,
                                            std::string_view file, std::string_view bytes);

}  // namespace shell
