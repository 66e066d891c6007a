/*
 * Runs paths::reveal_in_explorer against shell scripts that stand in for xdg-open and dbus-send,
 * then compares the arguments those scripts recorded. The exit code given to the fake dbus-send
 * chooses the path under test: 0 lets the file-manager call succeed, 1 makes it fail so that the
 * folder is opened instead. The last test has no fakes and points PATH at an empty folder, so that
 * starting a program fails.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/kit.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace {

// Fake file-manager programs on PATH that record their arguments, one per line.
struct FakeDesktop {
    kit::TempDir d;
    std::optional<kit::ScopedEnv> path_env;
    explicit FakeDesktop(int dbus_exit) {
        write_tool("xdg-open", 0);
        write_tool("dbus-send", dbus_exit);
        // The system folders stay behind the fakes because the scripts themselves call mv.
        path_env.emplace("PATH", d.path().string() + ":/usr/bin:/bin");
    }
    void write_tool(const std::string& name, int exit_code) {
        // The list is written under a .tmp name and then renamed. args_of polls for the final
        // name, so it cannot read a half-written list.
        kit::write_file(d / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                      (d / (name + ".args")).string() + ".tmp\"\nmv \"" +
                                      (d / (name + ".args")).string() + ".tmp\" \"" +
                                      (d / (name + ".args")).string() + "\"\nexit " + std::to_string(exit_code) +
                                      "\n");
        fs::permissions(d / name, fs::perms::owner_all);
    }
    std::optional<std::string> args_of(const std::string& name) const {
        // Polls 200 times with 20 ms between, about 4 seconds, because the started script may
        // still be running when reveal_in_explorer returns.
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(d / (name + ".args"))) return kit::read_file(d / (name + ".args"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
};

}  // namespace

TEST(RevealInExplorer, OpensTheFolderAsOneArgument) {
    FakeDesktop fake(0);
    ASSERT_TRUE(paths::reveal_in_explorer("/tmp/my worlds/-x", false).has_value());
    EXPECT_EQ(fake.args_of("xdg-open"), "/tmp/my worlds/-x\n");
}

TEST(RevealInExplorer, SelectsTheFileThroughTheFileManager) {
    FakeDesktop fake(0);
    ASSERT_TRUE(paths::reveal_in_explorer("/tmp/my worlds/a,b.zip", true).has_value());
    auto args = fake.args_of("dbus-send");
    ASSERT_TRUE(args);
    EXPECT_NE(args->find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos);
    // The comma would split dbus-send's array; it is escaped in the address.
    EXPECT_NE(args->find("array:string:file:///tmp/my%20worlds/a%2Cb.zip\n"), std::string::npos) << *args;
}

TEST(RevealInExplorer, WithoutAFileManagerServiceOpensTheFolder) {
    FakeDesktop fake(1);
    ASSERT_TRUE(paths::reveal_in_explorer("/tmp/my worlds/a.zip", true).has_value());
    EXPECT_EQ(fake.args_of("xdg-open"), "/tmp/my worlds\n");
}

TEST(RevealInExplorer, NoProgramToStartIsAnError) {
    kit::TempDir empty;
    kit::ScopedEnv path_env("PATH", empty.path().string());
    auto r = paths::reveal_in_explorer("/tmp", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}
