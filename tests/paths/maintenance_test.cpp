#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "kit/kit.hpp"
#include "paths/maintenance.hpp"

using paths::Maintenance;

// Moves and clean-ups exclude everything; installs, imports and exports only exclude those. The
// same holds between two processes on one folder.
TEST(Maintenance, ConflictsAreRefusedInThisAndOtherProcesses) {
    struct Case {
        Maintenance held, wanted;
        bool allowed;
    } cases[] = {
        {Maintenance::shared, Maintenance::shared, true},
        {Maintenance::shared, Maintenance::exclusive, false},
        {Maintenance::exclusive, Maintenance::shared, false},
        {Maintenance::exclusive, Maintenance::exclusive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << int(c.held) << ", wanted " << int(c.wanted));
        kit::TestApp t;
        {
            auto held = paths::begin_maintenance(t.app, c.held);
            ASSERT_TRUE(held) << held.error();
            auto here = paths::begin_maintenance(t.app, c.wanted);
            EXPECT_EQ(bool(here), c.allowed);
            if (!here) {
                EXPECT_EQ(here.error(), paths::kMaintenanceBusy);
            }
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) ::_exit(paths::begin_maintenance(t.app, c.wanted) ? 0 : 1);
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_EQ(WEXITSTATUS(status) == 0, c.allowed) << "in another process";
        }
        // Released with the guard.
        EXPECT_TRUE(paths::begin_maintenance(t.app, Maintenance::exclusive));
    }
}
