// The folder the page's process loads its extension from holds the program's copy alone, in
// folders of the user's own that are never followed through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <set>

#include "kit/kit.hpp"
#include "paths/paths.hpp"
#include "shell/extension_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFile = "ext.so";
constexpr std::string_view kBytes = "the program's own library";

// Lists names without following the entries, so links and folders count like files. A set makes
// the comparison independent of directory order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// lstat looks at the entry itself, so a link is not mistaken for its target. The mask keeps the
// permission bits together with setuid, setgid and sticky.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Each case prepares a different state under base, and all must end the same way: real folders
// with mode 0700 and a real file with mode 0600 and the right bytes.
TEST(ExtensionFolder, HoldsTheProgramsCopyAloneInFoldersOfItsOwn) {
    // Carries the prefix the program gives its partial files, which is what sets it apart from a
    // stray file in the folder.
    const std::string partial = std::string(paths::kPartialPrefix) + "ext.so.12345-0";
    struct Case {
        const char* what;
        std::function<void(const fs::path& base, const fs::path& outside)> before;
        std::set<std::string> left;  // what the folder holds after
    } cases[] = {
        {"nothing there yet", [](auto&, auto&) {}, {"ext.so"}},
        {"a library planted beside the copy",
         [](auto& base, auto&) {
             fs::create_directories(base / "ext/build");
             kit::write_file(base / "ext/build/ext.so", kBytes);
             // The copy is already right in content and mode, so this case is about the neighbours
             // alone: both the extra library and the subfolder have to go.
             fs::permissions(base / "ext/build/ext.so", fs::perms(0600));
             kit::write_file(base / "ext/build/planted.so", "planted");
             fs::create_directories(base / "ext/build/sub");
         },
         {"ext.so"}},
        {"the build folder a link to a folder anyone can write in",
         [](auto& base, auto& outside) {
             fs::create_directories(base / "ext");
             // The link must be replaced by a real folder, with the folder it pointed to left as
             // it was.
             fs::create_symlink(outside, base / "ext/build");
         },
         {"ext.so"}},
        {"the folder above it a link",
         [](auto& base, auto& outside) {
             // With build present behind the link, following "ext" would find a usable folder, so
             // every level has to be checked and not just the last.
             fs::create_directories(outside / "build");
             fs::create_symlink(outside, base / "ext");
         },
         {"ext.so"}},
        {"a damaged copy, open to others",
         [](auto& base, auto&) {
             fs::create_directories(base / "ext/build");
             kit::write_file(base / "ext/build/ext.so", "damaged");
             // Both modes are set wide open here and must come back as 0700 and 0600, along with
             // the repaired content.
             fs::permissions(base / "ext/build", fs::perms(0777));
             fs::permissions(base / "ext/build/ext.so", fs::perms(0666));
         },
         {"ext.so"}},
        {"the copy a link to the same bytes elsewhere",
         [](auto& base, auto& outside) {
             fs::create_directories(base / "ext/build");
             kit::write_file(outside / "ext.so", kBytes);
             // The bytes behind the link are correct, so comparing content alone would accept it;
             // the link itself must still give way to a real file.
             fs::create_symlink(outside / "ext.so", base / "ext/build/ext.so");
         },
         {"ext.so"}},
        {"another start's copy under way",
         [&](auto& base, auto&) {
             fs::create_directories(base / "ext/build");
             // Another start may still be writing this file, so the clean-up that removes planted
             // files has to spare it.
             kit::write_file(base / "ext/build" / partial, "half");
         },
         {"ext.so", partial}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::TempDir tmp;
        const fs::path base = tmp.path() / "cache";
        const fs::path outside = tmp.path() / "anyone";
        fs::create_directories(base);
        fs::create_directories(outside);
        fs::permissions(outside, fs::perms(0777));
        kit::write_file(outside / "planted.so", "planted");
        c.before(base, outside);
        // Taken after the case's own set-up, because some cases add entries to the outside folder
        // themselves.
        const std::set<std::string> outside_before = names_in(outside);

        auto dir = shell::prepare_extension_dir(base, {"ext", "build"}, kFile, kBytes);
        ASSERT_TRUE(dir) << dir.error();
        // The answer is the resolved path, so the expected one is resolved too in case the
        // temporary folder is reached through a link.
        EXPECT_EQ(*dir, fs::canonical(base) / "ext/build");
        EXPECT_FALSE(fs::is_symlink(base / "ext"));
        EXPECT_FALSE(fs::is_symlink(base / "ext/build"));
        EXPECT_EQ(names_in(*dir), c.left);
        EXPECT_FALSE(fs::is_symlink(*dir / kFile));
        EXPECT_EQ(kit::read_file(*dir / kFile), kBytes);
        EXPECT_EQ(mode_of(base / "ext"), 0700u);
        EXPECT_EQ(mode_of(*dir), 0700u);
        EXPECT_EQ(mode_of(*dir / kFile), 0600u);
        // nothing was written or removed where a link pointed
        EXPECT_EQ(names_in(outside), outside_before);
        if (fs::exists(outside / "ext.so") && !outside_before.contains("ext.so")) ADD_FAILURE() << "copy written outside";
    }
}

// Here the trouble lies in base or above it, in folders that are not the program's to repair, so
// the call must refuse instead of tightening them as it does with its own.
TEST(ExtensionFolder, RefusesAPlaceOthersCanWriteIn) {
    kit::TempDir tmp;
    struct Case {
        const char* what;
        fs::path base;      // asked for
        fs::path open;      // made writable by anyone
        fs::perms perms;
        // Whether the place is accepted. The sticky folder is, although anyone can write in it:
        // the sticky bit keeps other users from renaming or removing entries they do not own.
        bool fit;
    } cases[] = {
        {"the base folder", tmp.path() / "a/cache", tmp.path() / "a/cache", fs::perms(0777), false},
        {"a folder above it", tmp.path() / "b/up/cache", tmp.path() / "b/up", fs::perms(0777), false},
        {"a folder above it that is sticky", tmp.path() / "c/up/cache", tmp.path() / "c/up", fs::perms(01777), true},
        {"a link on the way to a folder anyone can write in", tmp.path() / "d/link/cache", tmp.path() / "d/real", fs::perms(0777), false},
    };
    // The target and the link must exist before the loop, so that create_directories on
    // "d/link/cache" passes through the link instead of making a plain "link" folder.
    fs::create_directories(tmp.path() / "d/real/cache");
    fs::create_directories(tmp.path() / "d");
    fs::create_symlink(tmp.path() / "d/real", tmp.path() / "d/link");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.base);
        // Set explicitly after creation, since the mode of a new folder is cut down by the umask.
        fs::permissions(c.open, c.perms);
        auto dir = shell::prepare_extension_dir(c.base, {"ext", "build"}, kFile, kBytes);
        EXPECT_EQ(dir.has_value(), c.fit) << (dir ? dir->string() : dir.error());
        // A refusal must also come before the library is written, so the file exists in the
        // accepted case alone.
        EXPECT_EQ(fs::exists(c.base / "ext/build" / kFile), c.fit);
    }
}

}  // namespace
