/*
 * Remembers which variables were set for the page and leaves them out of the environment built for
 * other programs.
 */
#include "lib/child_env.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/lasting.hpp"

extern char** environ;

namespace lib {
namespace {

// Read by spawns on threads that may outlive main.
std::vector<std::string>& page_only() {
    static lib::Lasting<std::vector<std::string>> names;
    return *names;
}

}  // namespace

void set_for_page(const char* name, const char* value) {
    // A variable the user set is not recorded, so child programs still receive it.
    if (std::getenv(name)) return;
    if (::setenv(name, value, 0) == 0) page_only().emplace_back(name);
}

std::vector<char*> child_environment() {
    std::vector<char*> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto name = kv.substr(0, kv.find('='));
        bool ours = false;
        for (const auto& n : page_only()) ours = ours || n == name;
        if (!ours) out.push_back(*e);
    }
    // The null pointer marks the end of the array for posix_spawn and execve.
    out.push_back(nullptr);
    return out;
}

}  // namespace lib
