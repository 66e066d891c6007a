#include "archive/archive.hpp"
#include "lib/dispatch.hpp"

namespace archive {

// The archive layer serves other areas; it has no commands of its own.
void register_commands(lib::Registry&) {}
void setup(const lib::AppHandle&) {}

}  // namespace archive
