#pragma once
// Variables the program sets for its web page's processes only: WebKit starts them with the
// program's environment, and there is no other way in. The programs the launcher starts itself
// (the game, the browser, the file manager) get the environment the launcher was given.
#include <string>
#include <vector>

namespace lib {

// Sets `name` unless the user already set it. Call before any thread exists: the environment is
// not safe to change beside one.
void set_for_page(const char* name, const char* value);

// The environment without the variables set_for_page set, for posix_spawn and execve: pointers
// into the environment itself, valid until it next changes.
std::vector<char*> child_environment();

}  // namespace lib
