// The suites' entry: tests start games and downloads whose watchers outlive them, so a suite ends
// the way the launcher does.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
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
std::string own_short;  // the run's runtime and temporary folders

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
    // The account's runtime folder holds its desktop's sockets (a Discord client, the session bus,
    // a running launcher) and its bus a keyring: a run has a runtime folder of its own, a bus
    // address that leads nowhere (with none GLib may start one) and the key file for secrets. A
    // test that needs a bus starts its own.
    // Both sit in a short folder of the run's own under /tmp (not the TMPDIR given, which may be the
    // account's): a socket's path is limited to 107 bytes, and a test's sockets go below them.
    std::string short_pattern = "/tmp/morvex-run-XXXXXX";
    if (!::mkdtemp(short_pattern.data())) {
        std::perror("tests: mkdtemp");
        return false;
    }
    own_short = short_pattern;
    // Others may pass through to a test's own folder that lets them in (as through /tmp), never list.
    ::chmod(own_short.c_str(), 0711);
    const fs::path run = fs::path(own_short) / "run";
    fs::create_directories(run, ec);
    ::chmod(run.c_str(), 0700);
    const fs::path tmp = fs::path(own_short) / "tmp";
    fs::create_directories(tmp, ec);
    ::chmod(tmp.c_str(), 0711);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) ::setenv(name, tmp.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (run / "no-bus").string()).c_str(), 1);
    ::setenv("MORVEX_SECRET_BACKEND", "file", 1);
    // Any other variable that hands over one of the account's sockets (an agent's, say) goes.
    std::vector<std::string> handed;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = kv.substr(eq + 1);
        if (value.starts_with("unix:path=")) value = value.substr(10);
        value = value.substr(0, value.find_first_of(",;:"));
        if (value.starts_with("/") && !value.starts_with(own_home + "/") && !value.starts_with(own_short + "/") &&
            fs::is_socket(fs::path(value), ec))
            handed.emplace_back(kv.substr(0, eq));
    }
    for (const auto& name : handed) ::unsetenv(name.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it to discover them) touches nothing.
    if (!GTEST_FLAG_GET(list_tests) && !enter_own_home()) return 2;
    int code = RUN_ALL_TESTS();
    std::error_code ec;
    if (!own_home.empty()) fs::remove_all(own_home, ec);
    if (!own_short.empty()) fs::remove_all(own_short, ec);
    lib::end_process(code);
}
