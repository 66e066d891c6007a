// The file kernel: reads that never wait on a pipe or read a device, walks that stay inside
// their tree, deliveries that never tear the file they replace, and the sweep of dead writers'
// partial files.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace {

// Returns the entries a walk visits as sorted relative names, folders marked by a trailing slash,
// so that tests can compare whole lists without relying on the order of the walk. The visitor
// answers true throughout, which keeps the walk going. A failed walk is reported with EXPECT,
// since ASSERT can only be used in functions returning void.
std::vector<std::string> walked(const fs::path& root, const paths::WalkOptions& o = {}) {
    std::vector<std::string> out;
    auto s = paths::walk_tree(root, o, [&](const paths::TreeEntry& e) -> lib::Result<bool> {
        out.push_back(e.relative.generic_string() + (e.folder ? "/" : ""));
        return true;
    });
    EXPECT_TRUE(s) << s.error();
    std::sort(out.begin(), out.end());
    return out;
}

// The pid of a process that has ended (and been reaped).
pid_t ended_pid() {
    pid_t pid = ::fork();
    // The child must also be reaped: until then it stays a zombie, its number is still taken, and
    // a check for a running process would find it.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky: a
// regular file's 0100644 becomes 0644. The struct starts zeroed, so a path that cannot be read
// gives 0, which matches none of the modes expected here.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(ReadFile, OnlyRegularFilesAreRead) {
    kit::TempDir d;
    // Nobody ever opens the writing end, so a plain blocking open for reading would wait here for
    // good.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the field into a zeroed struct keeps the terminating
    // null. The temporary folder's path has to be short enough, or the socket would be bound under
    // a cut name.
    std::strncpy(addr.sun_path, (d / "sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_directory(d / "folder");
    // The link itself is harmless to look at; the refusal has to depend on what it leads to, while
    // plain-link shows that links as such are accepted.
    fs::create_symlink("/dev/zero", d / "zero-link");
    kit::write_file(d / "plain", "text");
    fs::create_symlink(d / "plain", d / "plain-link");
    // Pipes and devices get the library's own message. Socket, folder and missing file are
    // expected with the system's text instead: opening a socket file, for instance, fails with
    // ENXIO, which is 6 on Linux.
    struct Case {
        fs::path path;
        std::string want;  // the text, or the error
        bool ok;
    } cases[] = {
        {d / "plain", "text", true},
        {d / "plain-link", "text", true},
        {d / "fifo", std::string(paths::kNotRegularFile), false},
        {"/dev/zero", std::string(paths::kNotRegularFile), false},
        {"/dev/null", std::string(paths::kNotRegularFile), false},
        {d / "zero-link", std::string(paths::kNotRegularFile), false},
        {d / "sock", "No such device or address (os error 6)", false},
        {d / "folder", "Is a directory (os error 21)", false},
        {d / "missing", "No such file or directory (os error 2)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto started = std::chrono::steady_clock::now();
        auto r = paths::read_file(c.path, paths::FileKind::document);
        EXPECT_LT(std::chrono::steady_clock::now() - started, kit::hang_bound());
        // Stops the test on a mismatch, because the next line picks the value or the error by
        // c.ok, and taking the value of a failed result would be undefined.
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error(), c.want);
    }
    ::close(sock);
}

TEST(ReadFile, FilesPastTheirKindsCapAreRefusedWhole) {
    kit::TempDir d;
    // The two files sit on either side of the limit: one byte over is an error and not a shortened
    // text, while exactly the limit is still read in full.
    kit::write_file(d / "key", std::string(paths::size_cap(paths::FileKind::key) + 1, 'k'));
    kit::write_file(d / "fits", std::string(paths::size_cap(paths::FileKind::key), 'k'));
    auto big = paths::read_file(d / "key", paths::FileKind::key);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), paths::kFileTooLarge);
    auto fits = paths::read_file(d / "fits", paths::FileKind::key);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), paths::size_cap(paths::FileKind::key));
}

// The beginning of a file, for files the system makes up as they are read (their size shows as
// 0) and reports of which only the top is shown; special files are refused as by read_file.
TEST(ReadHead, ReadsAtMostItsLimitWhateverTheSizeSays) {
    kit::TempDir d;
    kit::write_file(d / "report", "first\nsecond\n");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    // The limit is an upper bound and not a demand: 6 cuts just after the first newline, 1000
    // returns all 13 bytes, and 0 is a success with empty text. The special files are refused
    // although ten bytes could be had from /dev/zero.
    struct Case {
        fs::path path;
        std::uint64_t limit;
        std::string want;  // the text, or the error
        bool ok;
    } cases[] = {
        {d / "report", 6, "first\n", true},
        {d / "report", 1000, "first\nsecond\n", true},
        {d / "report", 0, "", true},
        {d / "fifo", 10, std::string(paths::kNotRegularFile), false},
        {"/dev/zero", 10, std::string(paths::kNotRegularFile), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + " " + std::to_string(c.limit));
        auto r = paths::read_head(c.path, c.limit);
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error(), c.want);
    }
    // Its status gives 0 bytes, its reading more.
    ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
    auto status = paths::read_head("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    // Five bytes are exactly the label "Name:", so the limit also holds where the reported size is
    // of no use.
    auto head = paths::read_head("/proc/self/status", 5);
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, "Name:");
}

TEST(WalkTree, StaysInsideItsTreeAndStopsAtLoops) {
    kit::TempDir d;
    fs::path root = d / "world";
    kit::write_file(root / "level.dat", "l");
    kit::write_file(root / "region" / "r.0.0.mca", "r");
    kit::write_file(d / "outside" / "secret.txt", "s");
    fs::create_directory_symlink(d / "outside", root / "out-link");     // out of the tree
    fs::create_symlink(d / "outside" / "secret.txt", root / "out-file");  // out of the tree
    fs::create_directory_symlink("/", root / "root-link");               // the whole disk
    fs::create_directory_symlink(root, root / "region" / "loop");        // back to the top
    fs::create_symlink(root / "self", root / "self");                    // a link to itself
    fs::create_symlink(root / "level.dat", root / "inner-file");         // inside: followed
    fs::create_directory_symlink(root / "region", root / "inner-dir");   // inside: followed
    // The pipe and both partial names below must be missing from either list, since the walk
    // reports neither special files nor staged work.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    kit::write_file(root / (std::string(paths::kPartialPrefix) + "level.dat.1-0"), "partial");
    fs::create_directory(root / (std::string(paths::kPartialPrefix) + "staging"));

    // The region file shows up twice, once under its own folder and once through inner-dir. The
    // loop link is absent under both, as are the self link and the links that leave the tree.
    std::vector<std::string> followed = {"inner-dir/", "inner-dir/r.0.0.mca", "inner-file", "level.dat",
                                         "region/", "region/r.0.0.mca"};
    EXPECT_EQ(walked(root, {.follow_inner_links = true}), followed);
    // Without the option even links to places inside the tree are left out, so each file appears
    // once.
    std::vector<std::string> plain = {"level.dat", "region/", "region/r.0.0.mca"};
    EXPECT_EQ(walked(root), plain);
}

TEST(WalkTree, ARootReachedThroughALinkIsItsOwnTree) {
    kit::TempDir d;
    kit::write_file(d / "real" / "a.txt", "a");
    // Its target does not exist. The walk has to pass over such a link and still succeed, as
    // walked() checks.
    fs::create_directory_symlink(d / "real" / "sub-of-nothing", d / "real" / "dangling");
    fs::create_directory_symlink(d / "real", d / "via");
    // The target is spelled through "via", while the tree really lies in "real". Whether it is
    // inside can only be told once both root and target are resolved.
    fs::create_symlink(d / "via" / "a.txt", d / "real" / "b.txt");  // inside, named through the link
    std::vector<std::string> want = {"a.txt", "b.txt"};
    EXPECT_EQ(walked(d / "via", {.follow_inner_links = true}), want);
}

TEST(WalkTree, RefusesADestinationInsideItsSource) {
    kit::TempDir d;
    kit::write_file(d / "src" / "a.txt", "a");
    fs::create_directory_symlink(d / "src", d / "alias");
    // The destinations need not exist yet, so the check has to cope with missing tail parts. It
    // must see through the alias and the "..", and compare whole path parts: "srcx" begins with
    // "src" but lies beside it. The source itself counts as inside.
    struct Case {
        fs::path dest;
        bool refused;
    } cases[] = {
        {d / "src" / "datapacks" / "src", true},
        {d / "src", true},
        {d / "alias" / "new", true},
        {d / "src" / ".." / "src" / "x", true},
        {d / "srcx", false},
        {d / "other" / "src", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest.string());
        auto s = paths::walk_tree(d / "src", {.destination = c.dest},
                                  [](const paths::TreeEntry&) -> lib::Result<bool> { return true; });
        EXPECT_EQ(!s, c.refused);
        if (!s) { EXPECT_EQ(s.error(), paths::kDestinationInsideSource); }
    }
}

TEST(DirSize, CountsRegularFilesOnly) {
    kit::TempDir d;
    kit::write_file(d / "f" / "a", std::string(10, 'a'));
    kit::write_file(d / "f" / "sub" / "b", std::string(5, 'b'));
    kit::write_file(d / "f" / (std::string(paths::kPartialPrefix) + "a.7-1"), std::string(1000, 'p'));
    kit::write_file(d / "big", std::string(100, 'x'));
    fs::create_symlink(d / "big", d / "f" / "link");
    ASSERT_EQ(::mkfifo((d / "f" / "pipe").c_str(), 0644), 0);
    // Only a (10) and sub/b (5) count. The partial's 1000 bytes, the 100 behind the link and the
    // pipe add nothing, and a missing folder gives 0 instead of an error.
    EXPECT_EQ(paths::dir_size(d / "f"), 15u);
    EXPECT_EQ(paths::dir_size(d / "missing"), 0u);
}

TEST(Deliver, ReplacesWithExactlyTheModeAskedForWhateverTheUmask) {
    kit::TempDir d;
    fs::path dest = d / "key.json";
    // The old file is made readable by others first, so a delivery that took over the mode of the
    // file it replaces would fail the check for 0600.
    kit::write_file(dest, "old");
    ::chmod(dest.c_str(), 0644);
    // With no mask nothing is stripped from a file's creation mode, so a private file is private
    // only if the delivery asks for it. The mask belongs to the whole process and is put back
    // before the ASSERT, which may leave the test early.
    mode_t old_mask = ::umask(0);
    auto s = paths::deliver_bytes(dest, "secret", paths::kPrivateFileMode);
    ::umask(old_mask);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(kit::read_file(dest), "secret");
    EXPECT_EQ(mode_of(dest), 0600u);
    // The opposite case: this mask would reduce 0644 to 0600 at creation, so the mode has to be
    // set explicitly afterwards.
    old_mask = ::umask(0077);
    s = paths::deliver_bytes(d / "pack.zip", "pack", paths::kSharedFileMode);
    ::umask(old_mask);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(mode_of(d / "pack.zip"), 0644u);
}

TEST(Deliver, RunsTheStepBeforeTheRenameWithTheNewFileWholeAndTheOldOneInPlace) {
    kit::TempDir d;
    fs::path dest = d / "doc.json";
    kit::write_file(dest, "old");
    int runs = 0;
    // The step is the caller's last chance to act on the old file, here to back it up. It runs
    // inside deliver_bytes, after the new content is complete and before the name changes hands.
    auto s = paths::deliver_bytes(dest, "new", paths::kPrivateFileMode, [&] {
        ++runs;
        EXPECT_EQ(kit::read_file(dest), "old");
        std::vector<std::string> partials;
        for (const auto& e : fs::directory_iterator(d.path()))
            if (e.path().filename().string().starts_with(paths::kPartialPrefix))
                partials.push_back(kit::read_file(e.path()));
        // Exactly one partial, in the target's own folder and already holding the full text; an
        // empty or half-written one would mean that the step ran too early.
        EXPECT_EQ(partials, std::vector<std::string>{"new"});
        fs::copy_file(dest, d / "doc.json.bak");
    });
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(kit::read_file(dest), "new");
    EXPECT_EQ(kit::read_file(d / "doc.json.bak"), "old");
}

TEST(Deliver, AFailedDeliveryLeavesTheOldFileAndNoPartial) {
    using lib::fsfault::Op;
    // Each case breaks a different stage of the copying path: filling the partial, syncing it, and
    // giving it the final name.
    struct Case {
        const char* what;
        Op op;
        int err;
        std::string want;
    } cases[] = {
        {"full disk", Op::write, ENOSPC, "No space left on device (os error 28)"},
        {"failed sync", Op::fsync, EIO, "Input/output error (os error 5)"},
        {"failed rename", Op::rename, EACCES, "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::TempDir d;
        fs::path dest = d / "export.mxpack";
        kit::write_file(dest, "the old pack");
        kit::write_file(d / "data" / "pack.tmp", std::string(1 << 20, 'n'));
        {
            // Another volume: the rename of the finished file fails, so it is copied.
            lib::fsfault::Scoped cross(Op::rename, "export.mxpack", EXDEV);
            // In the rename case two rename faults match the same target, and the error that must
            // come out is EACCES, not the EXDEV that only leads to the copy.
            lib::fsfault::arm(c.op, "export.mxpack", c.err, c.op == Op::rename ? 1 : -1);
            auto s = paths::deliver_move(d / "data" / "pack.tmp", dest, paths::kSharedFileMode);
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error(), c.want);
        }
        EXPECT_EQ(kit::read_file(dest), "the old pack");
        std::vector<std::string> left;
        // Lists the folder completely instead of looking for a prefix, so a leftover under any
        // name would show.
        for (const auto& e : fs::directory_iterator(d.path())) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"data", "export.mxpack"}));
        // The source is gone even though the delivery failed: deliver_move takes it over, and a
        // caller cannot try again with the same file.
        EXPECT_FALSE(fs::exists(d / "data" / "pack.tmp"));
    }
}

TEST(Deliver, MovesAFinishedFileAcrossVolumes) {
    kit::TempDir d;
    kit::write_file(d / "tmp", "pack bytes");
    kit::write_file(d / "dest", "old");
    // Both files are in one folder, so the injected EXDEV is what stands for a volume boundary and
    // forces the bytes to be copied.
    lib::fsfault::Scoped cross(lib::fsfault::Op::rename, "dest", EXDEV);
    auto s = paths::deliver_move(d / "tmp", d / "dest", paths::kSharedFileMode);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(kit::read_file(d / "dest"), "pack bytes");
    EXPECT_FALSE(fs::exists(d / "tmp"));
}

TEST(StalePartials, OnlyThoseOfEndedWritersAreRemovedAnywhereBelow) {
    kit::TempDir d;
    const std::string prefix(paths::kPartialPrefix);
    pid_t gone = ended_pid();
    // Both helpers build names of one shape, prefix, name, dot, process number, dash, counter;
    // only the number tells a dead writer's file from a live one's.
    auto dead = [&](const std::string& name) { return prefix + name + "." + std::to_string(gone) + "-3"; };
    auto live = [&](const std::string& name) { return prefix + name + "." + std::to_string(::getpid()) + "-3"; };
    std::vector<fs::path> removed = {
        d / "libraries" / "org" / "lwjgl" / dead("lwjgl.jar"),
        d / "assets" / "objects" / "ab" / dead("ab12"),
        d / "instances" / "i" / "minecraft" / "mods" / ".meta" / dead("a.jar.json"),
        d / dead("launcher_profiles.json"),
    };
    // Four reasons to stay: a writer still running, a name without a process number, an ordinary
    // file inside a folder named that way, and a finished file beside a removed partial. Removing
    // by prefix alone would delete the saves here.
    std::vector<fs::path> kept = {
        d / "libraries" / "org" / live("lwjgl.jar"),
        d / "instances" / "i" / "minecraft" / "saves" / (prefix + "World"),
        d / "instances" / "i" / "minecraft" / "saves" / (prefix + "replaced-World") / "level.dat",
        d / "assets" / "objects" / "ab" / "ab12",
    };
    for (const auto& p : removed) kit::write_file(p, "x");
    for (const auto& p : kept) kit::write_file(p, "x");
    fs::create_directories(d / "versions" / dead("1.20.1"));
    kit::write_file(d / "versions" / dead("1.20.1") / "1.20.1.json", "x");
    // Added only now, because the loop above writes a plain file at each path in the list and this
    // one has to be a folder.
    removed.push_back(d / "versions" / dead("1.20.1"));

    // The folder counts as one removal whatever it holds, so four files and one folder give 5.
    EXPECT_EQ(paths::clear_stale_partials_below(d.path()), removed.size());
    for (const auto& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST(StalePartials, AnOwnerIsEndedWhenItsLockIsFreeOrNoProcessRunsUnderItsNumber) {
    kit::TempDir d;
    const std::string prefix(paths::kPartialPrefix);
    auto named = [&](const std::string& name, pid_t pid) {
        return d / (prefix + name + "." + std::to_string(pid) + "-7");
    };
    // Sets the time back about thirty years, so that any rule based on age would call the entry
    // stale.
    auto aged = [](const fs::path& p) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
    };
    // This process's own staging, locked while it works on it, whose time lags far behind.
    auto held = paths::StagingFolder::make(paths::partial_path(d / "held"));
    ASSERT_TRUE(held) << held.error();
    aged(held->path());
    struct Case {
        fs::path partial;
        bool ended;
    };
    // A process number in use means a live owner, unless a lock file is there that nobody holds.
    // Names without a valid number, such as "12x", have no known owner and do not count as ended.
    // The lines below reach into this list by index, so its order matters.
    std::vector<Case> cases = {
        {named("a", ended_pid()), true},
        {named("b", ::getpid()), false},
        {held->path(), false},
        // A lock file nobody holds: its owner ended and this process got its number since.
        {named("reused", ::getpid()), true},
        {d / (prefix + "fixed-name"), false},
        {d / (prefix + "c.12x-3"), false},
    };
    for (const auto& c : cases) fs::create_directories(c.partial);
    aged(cases[1].partial);
    // An empty lock file that no one has locked outweighs the running process number in the name.
    kit::write_file(cases[3].partial / std::string(paths::kOwnerLockName), "");
    for (const auto& c : cases) EXPECT_EQ(paths::partial_owner_ended(c.partial), c.ended) << c.partial;

    // Another process's sweep follows the same rule, in the folder only when asked.
    fs::path inner = d / "inner" / named("x", ended_pid()).filename();
    fs::create_directories(inner);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child is to remove exactly two, "a" and "reused"; the false keeps it out of "inner". It
    // must leave by _exit, since running the destructor of its copy of the staging object could
    // take away the lock file that the parent still needs.
    if (child == 0) ::_exit(paths::clear_stale_partials_below(d.path(), false) == 2 ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(inner));
    EXPECT_TRUE(fs::exists(cases[1].partial));
    // The parent's lock protects the staging from another process too, although its time was set
    // far back.
    EXPECT_TRUE(fs::exists(held->path() / std::string(paths::kOwnerLockName)));
}

// The lock file is the staging's own bookkeeping: it is gone once the owner lets the folder go,
// and a staging without its owner in the name is refused.
TEST(StagingFolder, LetsGoOfItsLockFileAndNeedsAnOwner) {
    kit::TempDir d;
    // Kept outside the block, since the folder is examined after its owner object is gone: the
    // folder stays, only the lock file goes.
    fs::path path;
    {
        auto held = paths::StagingFolder::make(paths::partial_path(d / "world"));
        ASSERT_TRUE(held) << held.error();
        path = held->path();
        EXPECT_FALSE(paths::partial_owner_ended(path));
    }
    EXPECT_TRUE(fs::is_empty(path));
    // "fixed" names no owner and the second names process 1, so both are refused. The third
    // carries this process's number and is accepted, though it does not start with the usual
    // partial prefix.
    for (const fs::path& p : {d / "fixed", d / ".jdk-17.staging-1-1", d / (".jdk-17.staging-" + std::to_string(::getpid()) + "-1")}) {
        auto made = paths::StagingFolder::make(p);
        EXPECT_EQ(made.has_value(), p.filename().native().ends_with(std::to_string(::getpid()) + "-1")) << p;
    }
}
