/*
 * Checks, against real files in a temporary folder, how staged content reaches its final name and
 * what remains when a step fails. Content is first written under a partial name, then moved to its
 * target either by one call that syncs and renames, or by a placement that renames first and is
 * synced afterwards. Injected faults make a chosen sync or rename fail, so that the state left on
 * disk can be compared. Forked children stand in for other writers, both running ones that compete
 * for a document and ended ones whose partials may be cleared.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

TEST(SyncThenCommit, StagedFilesAndFolderLandWithOneSync) {
    kit::TempDir d;
    kit::write_file(d / "a.txt", "old");
    auto a = paths::write_partial(d / "a.txt", "new a");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(kit::read_file(d / "a.txt"), "old") << "a partial write must not touch the target";
    // Declared outside the block because the staging object is gone by the time of the commit; the
    // folder itself must outlive it, or there would be nothing to rename.
    fs::path tree;
    {
        auto staged = paths::StagingFolder::make(paths::partial_path(d / "pack"));
        ASSERT_TRUE(staged) << staged.error();
        tree = staged->path();
        fs::create_directories(tree / "sub");
        kit::write_file(tree / "sub" / "f", "x");
    }

    ASSERT_TRUE(paths::sync_then_commit({{*a, d / "a.txt"}, {tree, d / "pack"}}));
    EXPECT_EQ(kit::read_file(d / "a.txt"), "new a");
    EXPECT_EQ(kit::read_file(d / "pack" / "sub" / "f"), "x");
    EXPECT_FALSE(fs::exists(*a));
    EXPECT_FALSE(fs::exists(tree));
}

// A failed sync commits nothing and leaves no partial behind; a failed rename keeps the entries
// already committed and drops the rest.
TEST(SyncThenCommit, FailuresLeaveNoPartials) {
    struct Case {
        lib::fsfault::Op op;
        std::string needle;
        // The sync fault hits before any rename, so even "one" is absent. The rename fault matches
        // only "two", so "one" is already in place when it strikes.
        bool first_committed;
    } cases[] = {
        {lib::fsfault::Op::fsync, "morvex-partial", false},
        {lib::fsfault::Op::rename, "two", true},
    };
    for (const auto& c : cases) {
        kit::TempDir d;
        auto one = paths::write_partial(d / "one", "1");
        auto two = paths::write_partial(d / "two", "2");
        ASSERT_TRUE(one && two);
        // Armed only after both partials exist, so the failure falls in the commit and not in the
        // preparation.
        lib::fsfault::Scoped fault(c.op, c.needle, ENOSPC);
        auto s = paths::sync_then_commit({{*one, d / "one"}, {*two, d / "two"}});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), paths::os_error_text(ENOSPC));
        EXPECT_EQ(fs::exists(d / "one"), c.first_committed);
        EXPECT_FALSE(fs::exists(d / "two"));
        EXPECT_FALSE(fs::exists(*one));
        EXPECT_FALSE(fs::exists(*two));
    }
}

// Under a work mark the names come first: in order (a later entry of the same path wins), and a
// failed rename leaves the entries before it placed and no partial of the rest; the one sync
// then answers for everything placed.
TEST(MarkedPlacement, PlacesInOrderAndLeavesNoPartials) {
    kit::TempDir d;
    fs::create_directories(d / "mods");
    auto first = paths::write_partial(d / "mods" / "a.jar", "download");
    auto second = paths::write_partial(d / "mods" / "a.jar", "override");
    auto refused = paths::write_partial(d / "b.txt", "b");
    auto after = paths::write_partial(d / "c.txt", "c");
    ASSERT_TRUE(first && second && refused && after);
    paths::MarkedPlacement placement;
    // Both entries share one target, so the second rename replaces what the first put there:
    // "download" lands, then "override".
    ASSERT_TRUE(placement.place(std::vector<paths::Commit>{{*first, d / "mods" / "a.jar"}, {*second, d / "mods" / "a.jar"}}));
    EXPECT_EQ(kit::read_file(d / "mods" / "a.jar"), "override");
    {
        // The fault matches b.txt alone. c.txt could have been placed, but it comes later in the
        // list, so it must be dropped together with its partial.
        lib::fsfault::Scoped fault(lib::fsfault::Op::rename, "b.txt", ENOSPC);
        auto s = placement.place(std::vector<paths::Commit>{{*refused, d / "b.txt"}, {*after, d / "c.txt"}});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), paths::os_error_text(ENOSPC));
    }
    EXPECT_FALSE(fs::exists(*refused));
    EXPECT_FALSE(fs::exists(*after));
    EXPECT_FALSE(fs::exists(d / "c.txt"));
    {
        lib::fsfault::Scoped fault(lib::fsfault::Op::fsync, "mods", EIO);
        auto s = placement.sync();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), paths::os_error_text(EIO));
    }
    // A failed sync does not spoil the placement: with the fault gone, the same object can be
    // asked again and answers for what it placed.
    EXPECT_TRUE(placement.sync());
}

// Read-change-write under the lock from many processes at once loses no increment.
TEST(DocumentLock, ExcludesOtherProcesses) {
    kit::TempDir d;
    fs::path doc = d / "counter";
    kit::write_file(doc, "0");
    constexpr int kProcs = 6, kRounds = 40;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kRounds; ++i) {
                // Taken anew in each round and released at the end of the loop body, so the
                // processes alternate; the read and the write must both happen while it is held.
                paths::DocumentLock lock(doc);
                int n = std::stoi(kit::read_file(doc));
                // Gives the other processes a chance to run between the read and the write, where
                // a lock that fails to exclude them would lose an increment.
                std::this_thread::yield();
                // Leaving by _exit skips destructors and the test runner's own shutdown, which
                // belong to the parent; code 2 makes the failed write visible there.
                if (!paths::write_atomic(doc, std::to_string(n + 1))) ::_exit(2);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Six processes of 40 rounds each must end at 240; two that read the same number would leave
    // it lower.
    EXPECT_EQ(kit::read_file(doc), std::to_string(kProcs * kRounds));
}

TEST(FileStamp, ChangesWhenTheFileIsReplaced) {
    kit::TempDir d;
    fs::path doc = d / "doc";
    EXPECT_FALSE(paths::file_stamp(doc).exists);
    kit::write_file(doc, "a");
    auto before = paths::file_stamp(doc);
    EXPECT_EQ(before, paths::file_stamp(doc));
    // Old and new text are both one byte long, so a stamp built on size alone would not notice the
    // change.
    ASSERT_TRUE(paths::write_atomic(doc, "b"));
    EXPECT_NE(before, paths::file_stamp(doc));
}

// Only partial files of writers that have ended are leftovers; a running writer's is its work.
TEST(StalePartials, OnlyThoseOfEndedWritersAreCleared) {
    kit::TempDir d;
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    auto made = paths::make_partial_file(paths::partial_path(d / "doc.json"));
    ASSERT_TRUE(made) << made.error();
    ::close(made->fd);
    const fs::path mine = made->path;
    const fs::path theirs = d / (std::string(paths::kPartialPrefix) + "doc.json." + std::to_string(ended) + "-0");
    // Carries no writer number at all. This sweep is expected to clear it, whereas
    // clear_stale_partials_below keeps such names.
    const fs::path old_style = d / (std::string(paths::kPartialPrefix) + "doc.json");
    const fs::path folder = d / (std::string(paths::kPartialPrefix) + "pack." + std::to_string(ended) + "-3");
    for (const auto& p : {mine, theirs, old_style}) kit::write_file(p, "x");
    fs::create_directories(folder / "sub");
    kit::write_file(d / "doc.json", "{}");

    paths::clear_stale_partials(d.path());
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_FALSE(fs::exists(theirs));
    EXPECT_FALSE(fs::exists(old_style));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(d / "doc.json"));
}
