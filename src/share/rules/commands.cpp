#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "share/rules/rules.hpp"

namespace share::rules {

// The rules are plain functions for the other sharing areas; no command of their own.
void register_commands(lib::Registry&) {}

void setup(const lib::AppHandle&) {}

}  // namespace share::rules
