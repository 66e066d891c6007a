// The suites' entry: tests start games and downloads whose watchers outlive them, so a suite ends
// the way the launcher does.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/background.hpp"

namespace {

namespace fs = std::filesystem;

// A test that goes wrong must never reach the account's own files: every run has a home and XDG
// folders of its own, made below the home CTest gives, and a run in the real home stops at once.
bool is_real_home(const fs::path& home) {
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir) return true;
    std::error_code ec;
    return fs::equivalent(home, pw->pw_dir, ec) || fs::path(pw->pw_dir).lexically_normal() == home.lexically_normal();
}

std::string own_home;

bool enter_own_home() {
    const char* given = std::getenv("HOME");
    if (!given || !*given || is_real_home(given)) {
        std::fprintf(stderr, "tests: HOME is %s, this account's own home; run the tests through ctest, "
                             "which gives them a home of their own, or set HOME to a folder for them.\n",
                     given && *given ? given : "unset");
        return false;
    }
    std::error_code ec;
    fs::create_directories(given, ec);
    std::string pattern = (fs::path(given) / ("run-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("tests: mkdtemp");
        return false;
    }
    own_home = pattern;
    const fs::path h = own_home;
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                             {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}}) {
        fs::create_directories(h / sub, ec);
        ::setenv(name, (h / sub).c_str(), 1);
    }
    ::setenv("HOME", h.c_str(), 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it to discover them) touches nothing.
    if (!GTEST_FLAG_GET(list_tests) && !enter_own_home()) return 2;
    int code = RUN_ALL_TESTS();
    if (!own_home.empty()) {
        std::error_code ec;
        fs::remove_all(own_home, ec);
    }
    lib::end_process(code);
}
