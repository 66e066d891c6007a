/*
 * Checks the shell's string rules: which page addresses count as the app's own, which commands are
 * granted and how a refusal reads, and how percent escapes decode. The first two run over tables
 * of input and expected answer and print the input on a mismatch, so a new rule needs just another
 * row.
 */
#include <gtest/gtest.h>

#include "shell/config.hpp"

namespace {

// The host has to match whole: "localhost.evil" begins with "localhost" and still fails, as does
// an added port, while a missing path or a "#/settings" fragment changes nothing.
TEST(PageOrigin, OnlyTheAppsOwnOriginCounts) {
    struct Case {
        std::string_view uri;
        bool app;
    } cases[] = {
        {"morvex-app://localhost/index.html", true},
        {"morvex-app://localhost", true},
        {"morvex-app://localhost/#/settings", true},
        {"morvex-app://localhost.evil/index.html", false},
        {"morvex-app://localhost:81/index.html", false},
        {"morvex-app://other/index.html", false},
        {"https://localhost/index.html", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"", false},
    };
    for (auto [uri, app] : cases) EXPECT_EQ(shell::is_app_uri(uri), app) << uri;
}

// Access is decided per command, not per plugin: clipboard read_text is Allowed, read_image is
// not. Refused and unknown names stay apart: plugin:fs|read_file gives NotAllowed,
// plugin:nothing|x gives NotFound.
TEST(ShellCommandAccess, GrantedServicesOnly) {
    using shell::Access;
    struct Case {
        std::string_view cmd;
        Access want;
    } cases[] = {
        {"plugin:window|minimize", Access::Allowed},
        {"plugin:window|toggle_maximize", Access::Allowed},
        {"plugin:window|close", Access::Allowed},
        {"plugin:window|hide", Access::Allowed},
        {"plugin:window|show", Access::Allowed},
        {"plugin:window|start_dragging", Access::Allowed},
        {"plugin:dialog|open", Access::Allowed},
        {"plugin:clipboard|read_text", Access::Allowed},
        {"plugin:clipboard|write_image", Access::Allowed},
        {"plugin:clipboard|read_image", Access::NotAllowed},
        {"plugin:updater|check", Access::Allowed},
        {"plugin:process|restart", Access::Allowed},
        {"plugin:window|set_focus", Access::NotAllowed},
        {"plugin:window|set_size", Access::NotAllowed},
        {"plugin:deep-link|get_current", Access::NotAllowed},
        {"plugin:fs|read_file", Access::NotAllowed},
        {"plugin:fs|write_file", Access::NotAllowed},
        {"plugin:probe|report", Access::NotFound},
        {"plugin:nothing|x", Access::NotFound},
    };
    for (auto [cmd, want] : cases) EXPECT_EQ(shell::shell_command_access(cmd), want) << cmd;
    // Both messages are compared whole, so rewording either one fails here.
    EXPECT_EQ(shell::access_error(Access::NotAllowed, "plugin:fs|read_file"),
              "Command plugin:fs|read_file not allowed by ACL");
    EXPECT_EQ(shell::access_error(Access::NotFound, "plugin:x|y"), "Command plugin:x|y not found");
}

TEST(PercentDecode, DecodesAndRefusesBadEscapes) {
    EXPECT_EQ(shell::percent_decode("%2Fhome%2Fa%20b.png"), "/home/a b.png");
    EXPECT_EQ(shell::percent_decode("plain"), "plain");
    // A bad escape yields no result at all, not a partly decoded string; this one stops after a
    // single digit.
    EXPECT_FALSE(shell::percent_decode("%2"));
    EXPECT_FALSE(shell::percent_decode("%zz"));
    // %00 is valid hex, but it would put a NUL inside the string, so the whole input is refused.
    EXPECT_FALSE(shell::percent_decode("a%00b"));
}

}  // namespace
