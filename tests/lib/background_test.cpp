// The end of the process with work still running: what records a launch or a session finishes,
// and threads that are never joined (a game's watchers) do not crash the end.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/kit.hpp"
#include "lib/background.hpp"
#include "lib/digest.hpp"
#include "lib/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVar = "MORVEX_TEST_BACKGROUND_CHILD";

// The child (disabled: run only by EndOfProcess): threads that hash and read shared tables
// without pause, as a game's watchers and a refresh do, plus one piece of counted work that writes
// its file late; then the end.
TEST(BackgroundChild, DISABLED_EndsWithWorkRunning) {
    const char* out = std::getenv(kChildVar);
    if (!out) GTEST_SKIP() << "run by EndOfProcess";
    for (int i = 0; i < 4; ++i)
        std::thread([] {
            std::string text(4096, 'x');
            for (;;) {
                auto h = lib::sha1_hex(text);
                text[0] = h[0];
                (void)lib::member(lib::Json::object(), "missing");
            }
        }).detach();
    std::string file = out;
    lib::run_in_background([file] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::ofstream(file) << "recorded";
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lib::end_process(7);
}

TEST(EndOfProcess, WaitsForRecordsAndSurvivesWatchers) {
    kit::TempDir dir;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::path file = dir / ("record-" + std::to_string(round));
        std::string var = std::string(kChildVar) + "=" + file.string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(var.data());
        env.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe");
        std::string filter = "--gtest_filter=BackgroundChild.DISABLED_EndsWithWorkRunning";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 7);
        EXPECT_EQ(kit::read_file(file), "recorded");
    }
}

}  // namespace
