#pragma once
// The desktop program: the one window with the page, the bridge, the tray icon and the
// single-instance hand-over, on GTK 3 and WebKitGTK.
#include "shell/assets.hpp"

namespace shell {

// Runs the program with `assets` as its front end; returns the process exit code.
int run(int argc, char** argv, const AssetTable& assets);

}  // namespace shell
