#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/journal.hpp"

namespace fs = std::filesystem;

namespace {

// A folder swapped for a staged copy, in a child killed at `step`.
void swap_killed_at(const fs::path& dir, const char* step) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        lib::fsfault::kill_at(step);
        auto j = paths::Journal::begin(dir, paths::swap_plan(dir / "W", dir / "staged", dir / "parked"));
        if (j && j->run()) (void)j->commit();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the step was never reached";
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Journal, SwapCutShortIsUndoneAtTheNextStart) {
    for (const char* step : {"before swap", "after park", "during commit"}) {
        SCOPED_TRACE(step);
        kit::TempDir dir;
        kit::write_file(dir / "W" / "f", "original");
        kit::write_file(dir / "staged" / "f", "restored");
        swap_killed_at(dir.path(), step);
        EXPECT_TRUE(paths::recover_journals(dir.path()));
        EXPECT_EQ(kit::read_file(dir / "W" / "f"), "original");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"W"});
    }
}

TEST(Journal, AJournalHeldByARunningChangeIsLeftAlone) {
    kit::TempDir dir;
    kit::write_file(dir / "W" / "f", "original");
    kit::write_file(dir / "staged" / "f", "restored");
    auto j = paths::Journal::begin(dir.path(), paths::swap_plan(dir / "W", dir / "staged", dir / "parked"));
    ASSERT_TRUE(j) << j.error();
    ASSERT_TRUE(j->run());
    EXPECT_FALSE(paths::recover_journals(dir.path()));
    EXPECT_EQ(kit::read_file(dir / "W" / "f"), "restored");
    EXPECT_EQ(kit::read_file(dir / "parked" / "f"), "original");
    ASSERT_TRUE(j->commit());
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"W"});
}

// A change recorded as done whose target cannot be put in place keeps its parked original.
TEST(Journal, ParkedOriginalStaysWhileItsTargetIsMissing) {
    kit::TempDir dir;
    kit::write_file(dir / "parked" / "f", "original");
    kit::write_file(dir / (std::string(paths::kJournalPrefix) + "1-1"),
                    R"({"done":true,"moves":[["W","parked"],["staged","W"]],"staging":["staged"],"parking":["parked"]})");
    EXPECT_FALSE(paths::recover_journals(dir.path()));
    EXPECT_EQ(kit::read_file(dir / "parked" / "f"), "original");
}
