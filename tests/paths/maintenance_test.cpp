#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "kit/kit.hpp"
#include "paths/maintenance.hpp"

namespace fs = std::filesystem;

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

// A reservation is created once under its name and held while its owner runs: a clean-up (in
// this process or another) removes it only once its owner has let go.
TEST(LockedReservations, RemovedOnlyWhenNobodyHoldsThem) {
    kit::TempDir d;
    const auto file = d / "W_2024-01-01_00-00-00.zip.part";
    auto other_process_removes = [&] {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(paths::remove_if_unheld(file) ? 0 : 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WEXITSTATUS(status) == 0;
    };
    {
        auto held = paths::reserve_locked_file(file);
        ASSERT_TRUE(held) << held.error();
        ASSERT_TRUE(*held);
        auto again = paths::reserve_locked_file(file);
        ASSERT_TRUE(again) << again.error();
        EXPECT_FALSE(*again) << "a taken name is never reserved twice";
        EXPECT_FALSE(paths::remove_if_unheld(file));
        EXPECT_FALSE(other_process_removes());
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_TRUE(other_process_removes());
    EXPECT_FALSE(fs::exists(file));
    // A folder of that name is never taken for a reservation.
    fs::create_directories(file);
    EXPECT_FALSE(paths::remove_if_unheld(file));
    EXPECT_TRUE(fs::is_directory(file));
}

// A lock file its holder removed (a deleted instance's) is made again by the next taker, and
// holders of the new file exclude each other.
TEST(LockedReservations, ALockFileRemovedByItsHolderIsTakenAfresh) {
    kit::TempDir d;
    const auto lock = d / "locks" / "x.lock";
    {
        auto first = paths::try_lock_file(lock, true, "busy");
        ASSERT_TRUE(first) << first.error();
        fs::remove(lock);
        auto second = paths::try_lock_file(lock, true, "busy");
        ASSERT_TRUE(second) << second.error();
        auto third = paths::try_lock_file(lock, false, "busy");
        ASSERT_FALSE(third);
        EXPECT_EQ(third.error(), "busy");
    }
    // Made only when asked to.
    fs::remove(lock);
    auto none = paths::try_lock_file_if(lock, true, "busy", [] { return false; });
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(lock));
}
