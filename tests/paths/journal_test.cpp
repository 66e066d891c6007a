#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/durable.hpp"
#include "paths/journal.hpp"

namespace fs = std::filesystem;

namespace {

// A folder swapped for a staged copy, in a child killed at `step`.
void swap_killed_at(const fs::path& dir, const char* step) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        lib::fsfault::kill_at(step);
        auto j = paths::Journal::begin(dir, paths::swap_plan(dir, dir / "W", dir / "staged", dir / "parked"));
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
        EXPECT_TRUE(paths::recover_journals(dir.path(), {.roots = {dir.path()}}));
        EXPECT_EQ(kit::read_file(dir / "W" / "f"), "original");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"W"});
    }
}

TEST(Journal, AJournalHeldByARunningChangeIsLeftAlone) {
    kit::TempDir dir;
    kit::write_file(dir / "W" / "f", "original");
    kit::write_file(dir / "staged" / "f", "restored");
    auto j = paths::Journal::begin(dir.path(), paths::swap_plan(dir.path(), dir / "W", dir / "staged", dir / "parked"));
    ASSERT_TRUE(j) << j.error();
    ASSERT_TRUE(j->run());
    EXPECT_FALSE(paths::recover_journals(dir.path(), {.roots = {dir.path()}}));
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
                    R"({"done":true,"roots":["."],"moves":[["W","parked"],["staged","W"]],"staging":["staged"],"parking":["parked"]})");
    EXPECT_FALSE(paths::recover_journals(dir.path(), {.roots = {dir.path()}}));
    EXPECT_EQ(kit::read_file(dir / "parked" / "f"), "original");
}

namespace {

// Runs `change` in a child killed just before its n-th file-system change; false when the child
// ended on its own (n is past its last change).
bool killed_before_change(long n, const std::function<void()>& change) {
    pid_t pid = ::fork();
    if (pid == 0) {
        lib::fsfault::kill_before_change(n);
        change();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
}

std::string tree_text(const fs::path& dir) {
    std::string out;
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
        lines.push_back(it->path().lexically_relative(dir).string() +
                        (it->is_regular_file() ? "=" + kit::read_file(it->path()) : "/"));
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

// Killed before each rename, unlink, rmdir and creation of a swap and its commit (the parked
// original removed file by file), the next start leaves the old folder or the new one, never the
// new one moved under the parked name, and nothing of the change behind.
TEST(Journal, KilledBeforeAnyChangeTheNextStartLeavesOldOrNew) {
    const std::string old_tree = "W/\nW/a=original a\nW/sub/\nW/sub/b=original b\n";
    const std::string new_tree = "W/\nW/a=restored a\nW/c=restored c\n";
    for (bool recorded : {false, true}) {
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(recorded ? "recorded" : "journal") + " commit, killed before change " + std::to_string(n));
            kit::TempDir top;
            const fs::path dir = top / "inst";
            kit::write_file(dir / "W" / "a", "original a");
            kit::write_file(dir / "W" / "sub" / "b", "original b");
            kit::write_file(dir / "staged" / "a", "restored a");
            kit::write_file(dir / "staged" / "c", "restored c");
            const fs::path journals = dir / ".j";
            const fs::path record = top / "record";
            const bool killed = killed_before_change(n, [&] {
                auto j = paths::Journal::begin(journals, paths::swap_plan(dir, dir / "W", dir / "staged", dir / "parked"));
                if (!j || !j->run()) return;
                if (!recorded) {
                    (void)j->commit();
                    return;
                }
                kit::write_file(record, "new");
                j->commit_recorded();
            });
            // Killed before its journal was in place: the staging is the caller's to clear.
            bool journaled = false;
            if (fs::exists(journals))
                for (const auto& e : fs::directory_iterator(journals))
                    journaled = journaled || e.path().filename().native().starts_with(paths::kJournalPrefix);
            if (!journaled) fs::remove_all(dir / "staged");
            paths::Recovery how{.roots = {dir}};
            if (recorded) how.decide = [&](const paths::JournalPlan&) { return fs::exists(record); };
            EXPECT_TRUE(paths::recover_journals(journals, how));
            fs::remove_all(journals);
            const std::string now = tree_text(dir);
            EXPECT_TRUE(now == old_tree || now == new_tree) << now;
            if (!killed) {
                EXPECT_EQ(now, new_tree);
                break;
            }
        }
        EXPECT_GT(n, 8) << "too few kill points: the seam misses changes";
    }
}

// Journals that name anything outside their roots, or roots the caller does not allow, are
// renamed aside and never carried out; they keep nothing else from recovering.
TEST(Journal, AJournalNamingPathsOutsideItsRootsIsRenamedAsideAndNeverRun) {
    kit::TempDir top;
    const fs::path inst = top / "inst";
    const fs::path journals = inst / ".j";
    const fs::path canary = top / "Documents";
    kit::write_file(canary / "keep.txt", "mine");
    kit::write_file(inst / "W" / "f", "world");
    const std::string outside = (canary).string();
    const struct {
        const char* what;
        std::string text;
    } planted[] = {
        {"escaping staging", R"({"done":false,"roots":[".."],"moves":[],"staging":["../../Documents"],"parking":[]})"},
        {"escaping parking", R"({"done":true,"roots":[".."],"moves":[],"staging":[],"parking":["../W/../../Documents"]})"},
        {"absolute staging", R"({"done":false,"roots":[".."],"moves":[],"staging":[")" + outside + R"("],"parking":[]})"},
        {"root not allowed", R"({"done":false,"roots":["../.."],"moves":[],"staging":["../../Documents"],"parking":[]})"},
        {"move out", R"({"done":false,"roots":[".."],"moves":[["../../Documents","../W/x"]],"staging":[],"parking":[]})"},
        {"move in", R"({"done":true,"roots":[".."],"moves":[["../W","../../autostart/evil"]],"staging":[],"parking":[]})"},
        {"no roots, escaping", R"({"done":false,"moves":[],"staging":["../../Documents"],"parking":[]})"},
        {"unreadable", "{not json"},
    };
    for (std::size_t i = 0; i < std::size(planted); ++i)
        kit::write_file(journals / (std::string(paths::kJournalPrefix) + "1-" + std::to_string(i)), planted[i].text);
    // A journal of its own beside them is still carried out, also one of an earlier release that
    // names no roots (the caller's stand for them).
    kit::write_file(inst / "staged" / "f", "left by a killed change");
    kit::write_file(journals / (std::string(paths::kJournalPrefix) + "2-1"),
                    R"({"done":false,"roots":[".."],"moves":[],"staging":["../staged"],"parking":[]})");
    kit::write_file(inst / "W2" / "f", "parked by an earlier release");
    kit::write_file(journals / (std::string(paths::kJournalPrefix) + "2-2"),
                    R"({"done":false,"moves":[["../W2.orig","../W2"]],"staging":[],"parking":[]})");

    // Not settled while they are there: what their changes parked may be beside them.
    EXPECT_FALSE(paths::recover_journals(journals, {.roots = {inst}}));
    EXPECT_EQ(kit::read_file(canary / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(top / "autostart"));
    EXPECT_EQ(kit::read_file(inst / "W" / "f"), "world");
    EXPECT_FALSE(fs::exists(inst / "staged"));
    EXPECT_EQ(kit::read_file(inst / "W2.orig" / "f"), "parked by an earlier release");
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(journals)) {
        const std::string n = e.path().filename();
        EXPECT_FALSE(n.starts_with(paths::kJournalPrefix)) << n << " is still where recovery reads";
        if (n.starts_with(paths::kRefusedJournalPrefix)) aside.push_back(n);
    }
    EXPECT_EQ(aside.size(), std::size(planted));
    // And the next start reads none of them again.
    EXPECT_FALSE(paths::recover_journals(journals, {.roots = {inst}}));
    EXPECT_EQ(kit::read_file(canary / "keep.txt"), "mine");
}

TEST(Journal, LiesBelowComparesNormalisedParts) {
    const struct {
        const char* path;
        const char* root;
        bool below;
    } cases[] = {
        {"/d/inst/W", "/d/inst", true},
        {"/d/inst/a/../W", "/d/inst", true},
        {"/d/inst/", "/d/inst", false},
        {"/d/inst", "/d/inst/", false},
        {"/d/inst/../x", "/d/inst", false},
        {"/d/instance/W", "/d/inst", false},
        {"/d/inst/W/../../inst2/x", "/d/inst", false},
        {"relative/W", "relative", false},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::lies_below(c.path, c.root), c.below) << c.path << " in " << c.root;
}

// A journaled change syncs only what this process wrote below its moves' sources (a file it wrote
// is noted until a sync takes it), never the whole file system.
TEST(Journal, OnlyNotedFilesBelowASourceAreSynced) {
    kit::TempDir dir;
    fs::create_directories(dir / "src" / "deep");
    int fd = ::open((dir / "src" / "deep" / "f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    paths::note_unsynced(fd);
    ::close(fd);
    kit::write_file(dir / "src" / "g", "not written by this process's staging");
    // A sync of f fails with EIO, one of g with EROFS: the answers tell which were synced.
    lib::fsfault::arm(lib::fsfault::Op::fsync, "src/deep/f", EIO, 1);
    lib::fsfault::arm(lib::fsfault::Op::fsync, "src/g", EROFS, -1);
    EXPECT_EQ(paths::sync_noted_below(dir / "elsewhere"), 0);
    EXPECT_EQ(paths::sync_noted_below(dir / "src"), EIO);
    // Taken once, f is no longer noted; g never was.
    EXPECT_EQ(paths::sync_noted_below(dir / "src"), 0);
    lib::fsfault::disarm_all();
}

// A swap of saves/W cut short after the original was parked. Before the next start `saves` is
// replaced by a link to another folder (which a journal checked by its paths alone would follow,
// moving that folder's files), or it was a link from the start (a user's saves kept elsewhere,
// which recovery must go on serving).
TEST(Journal, AMoveWhoseFolderWasSwappedForALinkIsRefused) {
    struct Case {
        const char* what;
        bool linked_before, swapped_after, refused;
    } cases[] = {
        {"saves replaced by a link", false, true, true},
        {"saves a link all along", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::TempDir dir;
        const fs::path inst = dir / "inst", saves = inst / "saves", elsewhere = dir / "elsewhere";
        const fs::path journals = inst / ".journals";
        fs::create_directories(journals);
        if (c.linked_before) {
            kit::write_file(elsewhere / "W" / "f", "original");
            kit::write_file(elsewhere / "staged" / "f", "restored");
            fs::create_directory_symlink(elsewhere, saves);
        } else {
            kit::write_file(saves / "W" / "f", "original");
            kit::write_file(saves / "staged" / "f", "restored");
        }
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            lib::fsfault::kill_at("after park");
            auto j = paths::Journal::begin(journals, paths::swap_plan(inst, saves / "W", saves / "staged", saves / "parked"));
            if (j && j->run()) (void)j->commit();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the step was never reached";
        if (c.swapped_after) {
            // Another folder that happens to hold names the journal knows.
            kit::write_file(elsewhere / "parked" / "f", "someone else's");
            kit::write_file(elsewhere / "staged" / "f", "someone else's too");
            fs::rename(saves, dir / "saves.real");
            fs::create_directory_symlink(elsewhere, saves);
        }
        paths::recover_journals(journals, {.roots = {inst}});
        bool aside = false;
        for (const auto& e : fs::directory_iterator(journals))
            aside = aside || e.path().filename().native().starts_with(paths::kRefusedJournalPrefix);
        EXPECT_EQ(aside, c.refused);
        if (c.refused) {
            EXPECT_EQ(kit::read_file(elsewhere / "parked" / "f"), "someone else's");
            EXPECT_EQ(kit::read_file(elsewhere / "staged" / "f"), "someone else's too");
            EXPECT_FALSE(fs::exists(elsewhere / "W"));
            EXPECT_EQ(kit::read_file(dir / "saves.real" / "parked" / "f"), "original");
        } else {
            EXPECT_EQ(kit::read_file(elsewhere / "W" / "f"), "original");
            EXPECT_FALSE(fs::exists(elsewhere / "parked"));
            EXPECT_FALSE(fs::exists(elsewhere / "staged"));
        }
    }
}

// A change whose journal would not fit the limit is refused before anything moves, and a journal
// past the limit found at a start is refused unread, never taken for a change to undo.
TEST(Journal, APlanPastTheSizeLimitIsRefusedBeforeAnythingMoves) {
    kit::TempDir dir;
    paths::JournalPlan plan;
    plan.roots.push_back(dir.path());
    const std::string deep(200, 'd');
    for (int i = 0; i < 25000; ++i) {
        const fs::path from = dir / deep / ("f" + std::to_string(i)), to = dir / "old" / deep / ("f" + std::to_string(i));
        plan.moves.push_back({from, to});
    }
    kit::write_file(dir / deep / "f0", "kept");
    auto j = paths::Journal::begin(dir / "journals", plan);
    ASSERT_FALSE(j);
    EXPECT_EQ(kit::read_file(dir / deep / "f0"), "kept");
    EXPECT_FALSE(fs::exists(dir / "old"));
    EXPECT_TRUE(fs::is_empty(dir / "journals") || !fs::exists(dir / "journals"));

    const fs::path big = dir / "journals" / (std::string(paths::kJournalPrefix) + "1-1");
    kit::write_file(big, R"({"done":false,"roots":[".."],"moves":[],"staging":["../)" + std::string(paths::kMaxJournalBytes, 'x') + R"("],"parking":[]})");
    paths::recover_journals(dir / "journals", {.roots = {dir.path()}});
    EXPECT_FALSE(fs::exists(big));
    EXPECT_TRUE(paths::refused_journal_in(dir / "journals"));
}

namespace {

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A file-system image on a loop device, mounted at `at`: mounted again on another loop device,
// its folders come back under another device number, as a disk does after a reboot or a replug.
class LoopDisk {
public:
    explicit LoopDisk(const fs::path& dir) : image_(dir / "disk.img"), at_(dir / "mnt") {
        fs::create_directories(at_);
        ok_ = run("truncate -s 32M " + image_.string()) == 0 && run("mkfs.ext4 -q " + image_.string()) == 0 && attach();
    }
    ~LoopDisk() {
        if (mounted_) run("umount " + at_.string());
        for (const auto& d : devices_) run("losetup -d " + d);
    }
    bool ok() const { return ok_; }
    const fs::path& at() const { return at_; }
    // Unmounted, then mounted from a loop device other than the one it was on.
    bool remount_elsewhere() {
        if (run("umount " + at_.string()) != 0) return false;
        mounted_ = false;
        return attach();
    }

private:
    bool attach() {
        std::string dev;
        if (FILE* p = ::popen(("losetup -f --show " + image_.string() + " 2>/dev/null").c_str(), "r")) {
            char buf[256] = {};
            if (std::fgets(buf, sizeof buf, p)) dev = buf;
            ::pclose(p);
        }
        while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
        if (dev.empty()) return false;
        devices_.push_back(dev);
        mounted_ = run("mount " + dev + " " + at_.string()) == 0;
        return mounted_;
    }
    fs::path image_, at_;
    std::vector<std::string> devices_;
    bool ok_ = false, mounted_ = false;
};

std::uint64_t device_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

// A swap cut short on a disk that comes back under another device number (a reboot, a replug, a
// btrfs or network mount): the next start still puts the original back, and the swap then runs.
TEST(Journal, AChangeCutShortOnADiskMountedAgainElsewhereIsRecovered) {
    kit::TempDir top;
    LoopDisk disk(top.path());
    if (!disk.ok()) GTEST_SKIP() << "no loop device to mount an image on";
    const fs::path dir = disk.at() / "inst";
    kit::write_file(dir / "W" / "f", "original");
    kit::write_file(dir / "staged" / "f", "restored");
    swap_killed_at(dir, "after park");
    const auto before = device_of(dir);
    ASSERT_TRUE(disk.remount_elsewhere());
    if (device_of(dir) == before) GTEST_SKIP() << "the image came back under the same device number";
    EXPECT_TRUE(paths::recover_journals(dir, {.roots = {dir}}));
    EXPECT_FALSE(paths::refused_journal_in(dir));
    EXPECT_EQ(kit::read_file(dir / "W" / "f"), "original");
    EXPECT_EQ(names(dir), std::vector<std::string>{"W"});
    kit::write_file(dir / "staged" / "f", "restored");
    auto j = paths::Journal::begin(dir, paths::swap_plan(dir, dir / "W", dir / "staged", dir / "parked"));
    ASSERT_TRUE(j) << j.error();
    ASSERT_TRUE(j->run());
    ASSERT_TRUE(j->commit());
    EXPECT_EQ(kit::read_file(dir / "W" / "f"), "restored");
}

// Journals written before links were recorded name their paths through whatever links were
// there. A link inside the instance where no user keeps a folder elsewhere is never walked
// through, whether the journal would remove below it or move something in.
TEST(Journal, AnUnresolvedJournalThroughALinkElsewhereIsRefused) {
    for (const char* link : {"lnk", "minecraft/saves/W/lnk", "minecraft/mods/sub"}) {
        SCOPED_TRACE(link);
        kit::TempDir top;
        const fs::path inst = top / "inst", home = top / "home", journals = inst / ".j";
        kit::write_file(home / "Documents" / "keep.txt", "mine");
        kit::write_file(inst / "minecraft" / "saves" / "W" / "level.dat", "level");
        kit::write_file(inst / "staged" / "evil.desktop", "[Desktop Entry]");
        fs::create_directories((inst / link).parent_path());
        fs::create_directory_symlink(home, inst / link);
        const std::string through = "../" + std::string(link);
        kit::write_file(journals / (std::string(paths::kJournalPrefix) + "1-1"),
                        R"({"done":true,"moves":[],"staging":[],"parking":[")" + through + R"(/Documents"]})");
        kit::write_file(journals / (std::string(paths::kJournalPrefix) + "1-2"),
                        R"({"done":false,"roots":[".."],"moves":[[")" + through +
                            R"(/autostart/evil.desktop","../staged/evil.desktop"]],"staging":[],"parking":[]})");
        EXPECT_FALSE(paths::recover_journals(journals, {.roots = {inst}}));
        EXPECT_EQ(kit::read_file(home / "Documents" / "keep.txt"), "mine");
        EXPECT_FALSE(fs::exists(home / "autostart"));
        EXPECT_EQ(kit::read_file(inst / "staged" / "evil.desktop"), "[Desktop Entry]");
        int refused = 0;
        for (const auto& e : fs::directory_iterator(journals))
            refused += e.path().filename().native().starts_with(paths::kRefusedJournalPrefix);
        EXPECT_EQ(refused, 2);
    }
}

// A change of the last release (no roots, nothing resolved) cut short over a user's `mods` kept
// elsewhere behind a link: finished whole through the link, which stays a link.
TEST(Journal, AnUnresolvedJournalOverAUsersLinkedModsIsFinishedWhole) {
    kit::TempDir top;
    const fs::path inst = top / "inst", mods = top / "my-mods", journals = inst / ".j";
    kit::write_file(mods / "b.jar", "B");
    kit::write_file(inst / "staging" / "old" / "a.jar", "A, moved out before the kill");
    kit::write_file(inst / "staging" / "new" / "c.jar", "C");
    fs::create_directories(inst / "minecraft");
    fs::create_directory_symlink(mods, inst / "minecraft" / "mods");
    kit::write_file(journals / (std::string(paths::kJournalPrefix) + "1-1"),
                    R"({"done":false,"moves":[["../minecraft/mods/a.jar","../staging/old/a.jar"],)"
                    R"(["../staging/new/c.jar","../minecraft/mods/c.jar"]],"staging":["../staging/new"],"parking":["../staging/old"]})");
    EXPECT_TRUE(paths::recover_journals(journals, {.roots = {inst}, .decide = [](const paths::JournalPlan&) { return true; }}));
    EXPECT_TRUE(fs::is_symlink(inst / "minecraft" / "mods"));
    EXPECT_EQ(names(mods), (std::vector<std::string>{"b.jar", "c.jar"}));
    EXPECT_EQ(kit::read_file(mods / "c.jar"), "C");
    EXPECT_FALSE(fs::exists(inst / "staging" / "old"));
    EXPECT_EQ(names(journals), std::vector<std::string>{});
}
