/*
 * Checks copying of folder trees in its two forms: a plan that is filled first and then run with
 * progress and cancel, and a single call that does it all. The plan lists folders and files with
 * their sizes, so the total is known before the first byte is copied. Both forms leave out links,
 * pipes and chosen names at the top level. Further tests cover the size count and failures
 * injected into single file operations.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/copy.hpp"

namespace fs = std::filesystem;

namespace {

void sized_file(const fs::path& p, std::uint64_t size, char fill = 'x') {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, fill);
    // Writes in blocks of 1 MiB with a shorter last one: 16777217 bytes become 16 full blocks and
    // 1 byte. A size of 0 still creates the file.
    for (std::uint64_t left = size; left > 0;) {
        auto n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// A source tree with a link to a big folder, a file link, and a folder named like a left-out one
// one level down.
struct Tree {
    kit::TempDir d;
    fs::path src = d / "src";
    Tree() {
        kit::write_file(src / "a.txt", "0123456789");
        fs::create_directories(src / "saves" / "w1");
        kit::write_file(src / "saves" / "w1" / "level.dat", "level");
        kit::write_file(src / "saves" / "w1" / "session.lock", "lock");  // deeper: copied
        kit::write_file(src / "session.lock", "top");                   // top: left out
        fs::create_directories(src / "empty");
        // Lies beside src, so it can enter a copy only through the links below. Following one
        // would add 1048576 bytes to a tree of 19.
        sized_file(d / "big" / "blob", 1 << 20);
        fs::create_directory_symlink(d / "big", src / "big-link");
        fs::create_symlink(d / "big" / "blob", src / "blob-link");
    }
};

}  // namespace

TEST(PlanTreeCopy, SkipsLinksAndTopLevelNamesOnly) {
    Tree t;
    paths::TreeCopyPlan plan;
    ASSERT_TRUE(paths::plan_tree_copy(plan, t.src, t.d / "dst", {"session.lock"}).has_value());
    ASSERT_FALSE(plan.directories.empty());
    // The destination root comes first because the other folders are created inside it.
    EXPECT_EQ(plan.directories.front(), t.d / "dst");
    std::vector<fs::path> dests;
    std::uint64_t total = 0;
    for (const auto& f : plan.files) {
        dests.push_back(f.destination.lexically_relative(t.d / "dst"));
        total += f.size;
    }
    // Folder iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(dests.begin(), dests.end());
    EXPECT_EQ(dests, (std::vector<fs::path>{"a.txt", "saves/w1/level.dat", "saves/w1/session.lock"}));
    EXPECT_EQ(total, 10u + 5u + 4u);
    EXPECT_EQ(plan.directories.size(), 4u);  // dst, saves, saves/w1, empty
}

TEST(PlanTreeCopy, MissingSourceFailsAndLeavesThePlanAlone) {
    kit::TempDir d;
    paths::TreeCopyPlan plan;
    // Stands for the result of an earlier planning call, which a failing one must not disturb.
    plan.directories.push_back(d / "earlier");
    auto r = paths::plan_tree_copy(plan, d / "nope", d / "dst");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(plan.directories.size(), 1u);
    EXPECT_TRUE(plan.files.empty());
}

TEST(RunTreeCopy, CopiesTheTreeWithProgressUpToTheTotal) {
    Tree t;
    paths::TreeCopyPlan plan;
    ASSERT_TRUE(paths::plan_tree_copy(plan, t.src, t.d / "dst", {"session.lock"}).has_value());
    // A second planning call adds to the same plan.
    fs::create_directories(t.d / "extra");
    kit::write_file(t.d / "extra" / "e.txt", "eee");
    // The target "more" lies inside the first destination, so the folders of both calls end up in
    // one tree.
    ASSERT_TRUE(paths::plan_tree_copy(plan, t.d / "extra", t.d / "dst" / "more").has_value());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto r = paths::run_tree_copy(plan, [&](std::uint64_t c, std::uint64_t tot) {
        calls.emplace_back(c, tot);
        return true;
    });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(kit::read_file(t.d / "dst" / "a.txt"), "0123456789");
    EXPECT_EQ(kit::read_file(t.d / "dst" / "saves" / "w1" / "session.lock"), "lock");
    EXPECT_EQ(kit::read_file(t.d / "dst" / "more" / "e.txt"), "eee");
    EXPECT_FALSE(fs::exists(t.d / "dst" / "session.lock"));
    // symlink_status looks at the link itself. A plain exists would follow it and report a copied
    // but broken link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.d / "dst" / "big-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.d / "dst" / "blob-link")));
    EXPECT_TRUE(fs::is_directory(t.d / "dst" / "empty"));
    ASSERT_EQ(calls.size(), 4u);  // one per small file
    // Progress runs over both planned trees together: 10 + 5 + 4 from the first and 3 from the
    // second.
    EXPECT_EQ(calls.back().first, 22u);
    EXPECT_EQ(calls.back().second, 22u);
}

TEST(RunTreeCopy, ChunkBoundaryAtSixteenMebibytes) {
    struct Case {
        std::uint64_t size;
        // Below 16 MiB a file is copied in one go with one call. From 16777216 bytes on it goes in
        // chunks of 4 MiB, with one call more than there are chunks: 4 chunks give 5 calls, and
        // one byte more makes a fifth chunk and 6 calls.
        std::size_t calls;
    } cases[] = {{16777215, 1}, {16777216, 5}, {16777216 + 1, 6}};
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        kit::TempDir d;
        sized_file(d / "src" / "f.bin", c.size, 'q');
        paths::TreeCopyPlan plan;
        ASSERT_TRUE(paths::plan_tree_copy(plan, d / "src", d / "dst").has_value());
        std::size_t calls = 0;
        std::uint64_t last = 0;
        ASSERT_TRUE(paths::run_tree_copy(plan, [&](std::uint64_t copied, std::uint64_t total) {
                        // The total stays the same through the run, while the copied count must
                        // reach it in the last call.
                        EXPECT_EQ(total, c.size);
                        ++calls;
                        last = copied;
                        return true;
                    }).has_value());
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(last, c.size);
        EXPECT_EQ(fs::file_size(d / "dst" / "f.bin"), c.size);
    }
}

TEST(RunTreeCopy, CallbackFalseCancelsAfterTheCurrentChunk) {
    kit::TempDir d;
    // At 20 MiB the file is above the chunk limit, so the callback is asked while it is still
    // being copied.
    sized_file(d / "src" / "f.bin", 20 * 1024 * 1024);
    kit::write_file(d / "src" / "z-small", "s");
    paths::TreeCopyPlan plan;
    ASSERT_TRUE(paths::plan_tree_copy(plan, d / "src", d / "dst").has_value());
    // Put the large file first so the first answer comes after its first chunk.
    std::stable_partition(plan.files.begin(), plan.files.end(), [](const auto& f) { return f.size > 1; });
    int calls = 0;
    // The first call already makes calls 1, and 1 < 1 is false, so the run is cancelled at once.
    auto r = paths::run_tree_copy(plan, [&](std::uint64_t, std::uint64_t) { return ++calls < 1; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_EQ(calls, 1);
    // The first chunk stays on disk: a cancelled run leaves the partial file for the caller to
    // deal with.
    EXPECT_EQ(fs::file_size(d / "dst" / "f.bin"), 4u * 1024 * 1024);
    EXPECT_FALSE(fs::exists(d / "dst" / "z-small"));
}

TEST(RunTreeCopy, EmptySourceMakesTheFolderWithoutProgress) {
    kit::TempDir d;
    fs::create_directories(d / "src");
    paths::TreeCopyPlan plan;
    ASSERT_TRUE(paths::plan_tree_copy(plan, d / "src", d / "dst").has_value());
    int calls = 0;
    // The comma expression would count a call and still return true, so an unexpected call shows
    // up below instead of cancelling the run.
    ASSERT_TRUE(paths::run_tree_copy(plan, [&](auto, auto) { return ++calls, true; }).has_value());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::is_directory(d / "dst"));
}

TEST(RunTreeCopy, FailuresEndTheRunWithTheSystemText) {
    using lib::fsfault::Op;
    struct Case {
        Op op;
        std::string needle;
        // The rows reach three separate steps: making a folder, copying a small file whole, and
        // writing a large file in chunks.
        int err;
    } cases[] = {{Op::mkdir, "dst", EACCES}, {Op::copy, "a.txt", ENOSPC}, {Op::write, "f.bin", EIO}};
    for (const auto& c : cases) {
        kit::TempDir d;
        kit::write_file(d / "src" / "a.txt", "a");
        // 17 MiB puts this file over the 16 MiB limit, so it takes the chunked path where the
        // write fault applies.
        sized_file(d / "src" / "f.bin", 17 * 1024 * 1024);
        paths::TreeCopyPlan plan;
        ASSERT_TRUE(paths::plan_tree_copy(plan, d / "src", d / "dst").has_value());
        // Set only after planning, so the fault hits the run itself, and lifted at the end of each
        // round.
        lib::fsfault::Scoped fault(c.op, c.needle, c.err);
        auto r = paths::run_tree_copy(plan, [](auto, auto) { return true; });
        ASSERT_FALSE(r.has_value());
        // The text is the system's message plus the number: EACCES gives "Permission denied (os
        // error 13)" on Linux.
        EXPECT_EQ(r.error(), fmt::format("{} (os error {})", std::generic_category().message(c.err), c.err));
    }
}

TEST(CopyDirRecursive, CopiesWithoutLinksAndTopLevelNames) {
    Tree t;
    ASSERT_TRUE(paths::copy_dir_recursive(t.src, t.d / "copy", {"session.lock"}).has_value());
    EXPECT_EQ(kit::read_file(t.d / "copy" / "saves" / "w1" / "level.dat"), "level");
    EXPECT_EQ(kit::read_file(t.d / "copy" / "saves" / "w1" / "session.lock"), "lock");
    EXPECT_FALSE(fs::exists(t.d / "copy" / "session.lock"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.d / "copy" / "big-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.d / "copy" / "blob-link")));
    // The sum of 19 bytes also shows that nothing behind the links was copied under another name.
    EXPECT_EQ(paths::dir_size(t.d / "copy"), 10u + 5u + 4u);

    auto r = paths::copy_dir_recursive(t.d / "missing", t.d / "copy2");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(DirSize, CountsFileLengthsAndSkipsLinks) {
    kit::TempDir d;
    // A missing folder counts as 0 and is not an error, unlike a missing source for a copy.
    EXPECT_EQ(paths::dir_size(d / "missing"), 0u);
    kit::write_file(d / "f" / "ten", "0123456789");
    // These 3 MiB are reachable from "f" only through the link, so counting them would give far
    // more than 10.
    sized_file(d / "big" / "blob", 3 << 20);
    fs::create_directory_symlink(d / "big", d / "f" / "link");
    EXPECT_EQ(paths::dir_size(d / "f"), 10u);
    kit::write_file(d / "f" / "sub" / "three", "abc");
    EXPECT_EQ(paths::dir_size(d / "f"), 13u);
}

// A named pipe in a copied tree is left out; opening it for reading would wait for a writer.
TEST(CopyDirRecursive, LeavesPipesOut) {
    kit::TempDir d;
    kit::write_file(d / "src" / "config" / "a.toml", "a = 1");
    ASSERT_EQ(::mkfifo((d / "src" / "config" / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(paths::copy_dir_recursive(d / "src", d / "copy", {}).has_value());
    EXPECT_EQ(kit::read_file(d / "copy" / "config" / "a.toml"), "a = 1");
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "copy" / "config" / "pipe")));
    paths::TreeCopyPlan plan;
    ASSERT_TRUE(paths::plan_tree_copy(plan, d / "src", d / "planned").has_value());
    // The pipe is left out of the plan too, so running it would not open the pipe either.
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.files[0].source, d / "src" / "config" / "a.toml");
}
