#pragma once
// The whole back end without a window: every area's commands and start-up work.
#include "lib/app.hpp"
#include "lib/dispatch.hpp"

#include <string>

namespace core {

// Registers the commands of every area that is built.
void register_all(lib::Registry& reg);

// The start-up work of the setup hook that needs no window: resolve the data folder, start the
// clean-up, create the top-level folders, install the locale, load the launcher document and put
// the shared objects under management. Runs once, before the first command.
void setup(const lib::AppHandle& app);

// The table of outside services (name, variable, default, value in force), one line each.
std::string endpoints_text();

}  // namespace core
