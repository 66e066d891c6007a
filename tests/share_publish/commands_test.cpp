/*
 * Calls each share command listed here with input that must fail, and looks for the error text
 * that only the right handler and arguments would give. No case gets as far as a successful share.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"

// The share commands through the real dispatcher, as the front end reaches them.
TEST(ShareCommands, WiredWithTheirArgumentsAndErrors) {
    // A new home holds no instance "x", which is where the "not found" answers come from.
    kit::TempDir home;
    // The expected texts also show which check comes first: publishing with empty choices
    // complains about the name, and importing a key about the missing file, before the absent
    // instance is noticed.
    struct Case { const char* cmd; const char* args; const char* want; } cases[] = {
        {"cmd_share_export_key", R"({"instanceId":"x","destPath":"/nonexistent/k.json"})", "Instance x not found"},
        {"cmd_share_report", R"({"code":"bad","reason":""})", "share:bad_code"},
        {"cmd_share_stop", R"({"instanceId":"x"})", "Instance x not found"},
        {"cmd_share_draft", R"({"instanceId":"x"})", "Instance x not found"},
        {"cmd_share_publish", R"({"instanceId":"x","request":{"choices":{},"changelog":""}})", "share:bad_name"},
        {"cmd_share_import_key", R"({"instanceId":"x","srcPath":"/nonexistent/k.json"})", "No such file or directory"},
        {"cmd_share_export_server", R"({"instanceId":"x","choices":{},"destPath":"/tmp/none.zip"})", "Instance x not found"},
        {"cmd_share_install", R"({"code":"bad","name":null,"declined":[],"expected":1,"taskId":null})", "share:bad_code"},
        {"cmd_share_update", R"({"instanceId":"x","expected":1,"declined":[],"restored":[]})", "share:not_following"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto r = kit::invoke(home.path(), c.cmd, c.args);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out << r.err;
    }
    // Only the changelog type is wrong, and the error names the whole `request` argument, not the
    // inner field.
    auto bad = kit::invoke(home.path(), "cmd_share_publish", R"({"instanceId":"x","request":{"choices":{},"changelog":5}})");
    EXPECT_EQ(bad.exit_code, 1) << bad.out;
    EXPECT_NE(bad.out.find("invalid args `request`"), std::string::npos) << bad.out;
}
