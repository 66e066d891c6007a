// The shell suites' own X server ends with the suite, which ends without static destructors.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/background.hpp"
#include "shell_kit.hpp"

namespace {

using namespace shellkit;

// Gone, or only waiting to be reaped by a parent that never does.
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

TEST(ShellKit, TheSuitesXServerEndsWithTheSuite) {
    if (const char* out = std::getenv("MORVEX_TEST_XVFB_PID")) {
        // the inner run: start the server, say which it is, end the way a suite ends
        if (!Xvfb::get().ok()) lib::end_process(3);
        kit::write_file(out, std::to_string(Xvfb::get().pid()));
        lib::end_process(0);
    }
    kit::TempDir dir;
    auto file = (dir / "pid").string();
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("MORVEX_TEST_XVFB_PID", file.c_str(), 1);
        ::execl("/proc/self/exe", "test_shell", "--gtest_filter=ShellKit.TheSuitesXServerEndsWithTheSuite", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "inner run status " << status;
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(file);
    pid_t server = 0;
    ASSERT_TRUE(in >> server) << "the inner run named no server";
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!ended(server) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    bool gone = ended(server);
    if (!gone) ::kill(server, SIGKILL);
    EXPECT_TRUE(gone) << "the inner suite's X server " << server << " outlived it";
}

}  // namespace
