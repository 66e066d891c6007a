/*
 * Runs ZIP and tar.gz extraction on archives made by the fixture builders and looks at what lands
 * on disk. Some tests expect success and check contents, permissions and links; others expect a
 * refusal with an exact error text and then check that nothing appeared outside the target. The
 * archives are written to a temporary folder and extracted to a path below it, so even a failed
 * check leaves its traces inside that folder. The first test covers the name check on its own,
 * without an archive.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive/archive.hpp"
#include "archive/builders.hpp"
#include "kit/kit.hpp"

namespace fs = std::filesystem;

// A ".." component is refused even where the path would end inside, as in "a/..", and a backslash
// counts as a separator. Dots within a longer name, as in "a/b..c" or "...", are ordinary. Empty
// and "." components are dropped, so "./a//b/" gives "a/b", and an empty name gives an empty path
// instead of an error.
TEST(SafeRelativePath, RefusesNamesThatLeaveTheTarget) {
    struct Case {
        std::string_view name;
        const char* want;  // nullptr = refused
    } cases[] = {
        {"a/b.txt", "a/b.txt"},  {"./a//b/", "a/b"},   {"dir/", "dir"},         {"", ""},
        {"/etc/passwd", nullptr}, {"../x", nullptr},  {"a/../../x", nullptr},  {"a/..", nullptr},
        {"C:/Windows", nullptr},  {"c:x", nullptr},   {"a\\..\\..\\x", nullptr}, {"..\\x", nullptr},
        {"a/b..c", "a/b..c"},     {"...", "..."},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto r = archive::safe_relative_path(c.name);
        if (c.want) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->generic_string(), c.want);
        } else {
            ASSERT_FALSE(r);
            // The message quotes the name as the archive holds it, before any normalising.
            EXPECT_EQ(r.error(), "Unsafe path in archive: " + std::string(c.name));
        }
    }
}

// One archive mixes stored, zstd, xz, bzip2 and LZMA entries, so the extractor must choose a
// decoder per entry. The entries under lib/ have no folder entry of their own, so their parent has
// to be created on the way.
TEST(ExtractZip, WritesEntriesOfEveryMethodWithTheirPermissions) {
    kit::TempDir tmp;
    kit::write_file(tmp / "a.zip", fixture::zip_bytes({
                                       fixture::entry("bin/", "", 0, 040755),
                                       fixture::entry("bin/java", "#!exe", 93, 0100755),
                                       fixture::entry("lib/one.txt", "one", 95),
                                       fixture::entry("lib/two.txt", "two", 12),
                                       fixture::entry("lib/three.txt", "three", 14, 0104755),
                                   }));
    ASSERT_TRUE(archive::extract_zip(tmp / "a.zip", tmp / "out"));
    EXPECT_EQ(kit::read_file(tmp / "out/bin/java"), "#!exe");
    EXPECT_EQ(kit::read_file(tmp / "out/lib/one.txt"), "one");
    EXPECT_EQ(kit::read_file(tmp / "out/lib/two.txt"), "two");
    EXPECT_EQ(kit::read_file(tmp / "out/lib/three.txt"), "three");
    struct stat st {};
    ::stat((tmp / "out/bin/java").c_str(), &st);
    // The mode 0100755 in the directory record must reach the disk.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ::stat((tmp / "out/lib/three.txt").c_str(), &st);
    // The entry was recorded as 0104755, so the set-user-id bit was there to be dropped.
    EXPECT_FALSE(st.st_mode & S_ISUID) << "set-id bits are never restored";
}

// In the chained case a/b/s points two levels up from a/b, which is the target itself; a/b/s/.. is
// therefore the target's parent. Judging the second link by its text alone would miss this, since
// "a/b/s/.." looks as if it ended in a/b.
TEST(ExtractZip, RefusesZipSlipAndEscapingLinks) {
    struct Case {
        const char* name;
        std::vector<fixture::RawEntry> entries;
        std::string want;
    } cases[] = {
        {"parent", {fixture::entry("ok.txt", "ok"), fixture::entry("../evil.txt", "x")}, "Unsafe path in archive: ../evil.txt"},
        {"absolute", {fixture::entry("/tmp/evil.txt", "x")}, "Unsafe path in archive: /tmp/evil.txt"},
        {"drive", {fixture::entry("C:/evil.txt", "x")}, "Unsafe path in archive: C:/evil.txt"},
        {"backslash", {fixture::entry("a\\..\\..\\evil.txt", "x")}, "Unsafe path in archive: a\\..\\..\\evil.txt"},
        {"link out", {fixture::entry("l", "../../etc", 0, 0120777)}, "Unsafe link in archive: l -> ../../etc"},
        {"absolute link", {fixture::entry("l", "/etc", 0, 0120777)}, "Unsafe link in archive: l -> /etc"},
        // Each link alone stays inside by its name; together they point above the target.
        {"chained links",
         {fixture::entry("a/b/s", "../..", 0, 0120777), fixture::entry("t", "a/b/s/..", 0, 0120777)},
         "Unsafe link in archive: t -> a/b/s/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TempDir tmp;
        kit::write_file(tmp / "a.zip", fixture::zip_bytes(c.entries));
        // The target lies two levels below the temporary folder, so a name that climbs one or two
        // levels would still land where the checks below can see it.
        auto s = archive::extract_zip(tmp / "a.zip", tmp / "box/out");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.want);
        // From box/out, both ../evil.txt and a/../../evil.txt would end here.
        EXPECT_FALSE(fs::exists(tmp / "box/evil.txt"));
        EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
        // is_symlink looks at the link itself, so it would also notice one whose target does not
        // exist.
        EXPECT_FALSE(fs::is_symlink(tmp / "box/out/l"));
        EXPECT_FALSE(fs::is_symlink(tmp / "box/out/t"));
    }
}

// A ".." in a link target is allowed as long as the result stays inside: from legal/other,
// ../base/LICENSE leads to legal/base/LICENSE. Reading through the link then proves that it was
// written with a working target.
TEST(ExtractZip, KeepsLinksThatStayInside) {
    kit::TempDir tmp;
    kit::write_file(tmp / "a.zip", fixture::zip_bytes({
                                       fixture::entry("legal/base/LICENSE", "text"),
                                       fixture::entry("legal/other/LICENSE", "../base/LICENSE", 0, 0120777),
                                   }));
    ASSERT_TRUE(archive::extract_zip(tmp / "a.zip", tmp / "out"));
    EXPECT_TRUE(fs::is_symlink(tmp / "out/legal/other/LICENSE"));
    EXPECT_EQ(kit::read_file(tmp / "out/legal/other/LICENSE"), "text");
}

// Covers a size that is honestly declared but above the limit, a size that is declared falsely,
// and too many entries. The 8 MiB of zeros shrink to very little, so the archives themselves stay
// small.
TEST(ExtractZip, CapsTheExpandedSizeAndTheEntryCount) {
    const std::string zeros(8 << 20, '\0');
    struct Case {
        const char* name;
        std::vector<fixture::RawEntry> entries;
        archive::ExtractOptions opts;
        std::string want;
    };
    archive::ExtractOptions small;
    // 1 MiB, an eighth of what the zeros expand to.
    small.max_total_bytes = 1 << 20;
    archive::ExtractOptions few;
    few.max_entries = 3;
    // The header claims 10 bytes; the data expand to 8 MiB.
    auto liar = fixture::entry("bomb.bin", zeros, 93);
    // CRC and compressed data still belong to the full 8 MiB; zip_bytes() writes the false size as
    // it stands.
    liar.size = 10;
    std::vector<fixture::RawEntry> many;
    for (int i = 0; i < 5; ++i) many.push_back(fixture::entry("f" + std::to_string(i), "x"));
    // The lying entry runs with default options, so its refusal does not depend on the lowered
    // byte limit.
    std::vector<Case> cases = {
        {"declared too big", {fixture::entry("bomb.bin", zeros, 8)}, small, "Archive expands beyond the size limit"},
        {"lying header", {liar}, {}, "CRC error in entry bomb.bin"},
        {"too many entries", many, few, "Archive has too many entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TempDir tmp;
        kit::write_file(tmp / "a.zip", fixture::zip_bytes(c.entries));
        auto s = archive::extract_zip(tmp / "a.zip", tmp / "out", c.opts);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.want);
        std::error_code ec;
        // A partial file may or may not remain after the failure; if it does, it must be far
        // shorter than the full 8 MiB.
        if (fs::exists(tmp / "out/bomb.bin")) {
            EXPECT_LE(fs::file_size(tmp / "out/bomb.bin", ec), 1u << 20);
        }
    }
}

TEST(ExtractZip, StripsTheTopFolderAndStopsWhenAsked) {
    kit::TempDir tmp;
    kit::write_file(tmp / "a.zip", fixture::zip_bytes({
                                       fixture::entry("jdk-21/", ""),
                                       fixture::entry("jdk-21/bin/java", "j", 8),
                                       fixture::entry("README", "outside the folder"),
                                   }));
    archive::ExtractOptions o;
    // With the prefix removed, jdk-21/bin/java lands at bin/java. README does not start with it
    // and is skipped without an error.
    o.strip_prefix = "jdk-21/";
    ASSERT_TRUE(archive::extract_zip(tmp / "a.zip", tmp / "out", o));
    EXPECT_EQ(kit::read_file(tmp / "out/bin/java"), "j");
    EXPECT_FALSE(fs::exists(tmp / "out/README"));
    EXPECT_FALSE(fs::exists(tmp / "out/jdk-21"));

    archive::ExtractOptions stop;
    // Returning false from the progress callback asks the extraction to stop, which is reported as
    // the error "cancelled".
    stop.progress = [](std::uint64_t) { return false; };
    auto s = archive::extract_zip(tmp / "a.zip", tmp / "out2", stop);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "cancelled");
}

// The names start with "./" while the prefix does not, so the leading "./" must be dropped before
// the prefix is compared.
TEST(ExtractTarGz, KeepsExecutableBitsAndInsideLinks) {
    kit::TempDir tmp;
    kit::write_file(tmp / "j.tar.gz", fixture::gzip(fixture::tar_bytes({
                                          {"./jdk/", '5', "", 0755, ""},
                                          {"./jdk/bin/java", '0', "ELF", 04755, ""},
                                          {"./jdk/legal/a/NOTICE", '0', "notice", 0644, ""},
                                          {"./jdk/legal/b/NOTICE", '2', "", 0777, "../a/NOTICE"},
                                          {"./jdk/lib/hard", '1', "", 0644, "./jdk/legal/a/NOTICE"},
                                          {"./other", '0', "skip me", 0644, ""},
                                      })));
    archive::ExtractOptions o;
    o.strip_prefix = "jdk/";
    auto s = archive::extract_tar_gz(tmp / "j.tar.gz", tmp / "rt", o);
    ASSERT_TRUE(s) << s.error();
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "rt/bin/java").c_str(), &st), 0);
    // Recorded as 04755: the permission bits are kept in full and the set-user-id bit is dropped.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(st.st_mode & S_ISUID);
    EXPECT_TRUE(fs::is_symlink(tmp / "rt/legal/b/NOTICE"));
    EXPECT_EQ(kit::read_file(tmp / "rt/legal/b/NOTICE"), "notice");
    // A hard link names its target by archive path, ./jdk/legal/a/NOTICE, so the same prefix has
    // to come off the target as well. A symlink's target is relative to the link and stays as it
    // is.
    EXPECT_EQ(kit::read_file(tmp / "rt/lib/hard"), "notice");
    EXPECT_FALSE(fs::exists(tmp / "rt/other"));
}

// The last case is refused at the link d, before d/evil is reached: with d pointing to "..", that
// file would be written to box/evil.
TEST(ExtractTarGz, RefusesEscapes) {
    struct Case {
        const char* name;
        std::vector<fixture::TarEntry> entries;
        std::string want;
    } cases[] = {
        {"parent", {{"../evil", '0', "x", 0644, ""}}, "Unsafe path in archive: ../evil"},
        {"absolute", {{"/evil", '0', "x", 0644, ""}}, "Unsafe path in archive: /evil"},
        {"link out", {{"l", '2', "", 0777, "../../x"}}, "Unsafe link in archive: l -> ../../x"},
        {"hard link out", {{"h", '1', "", 0644, "../outside"}}, "Unsafe link in archive: h -> ../outside"},
        // A file written through a link made by the same archive would land outside.
        {"write through link",
         {{"d", '2', "", 0777, ".."}, {"d/evil", '0', "x", 0644, ""}},
         "Unsafe link in archive: d -> .."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TempDir tmp;
        kit::write_file(tmp / "a.tgz", fixture::gzip(fixture::tar_bytes(c.entries)));
        auto s = archive::extract_tar_gz(tmp / "a.tgz", tmp / "box/out");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.want);
        // These are the places one and two levels above the target, where an escaped file would
        // show up.
        EXPECT_FALSE(fs::exists(tmp / "box/evil"));
        EXPECT_FALSE(fs::exists(tmp / "evil"));
    }
}

// Here the missing file is checked for its exact text, the content that is not gzip just for
// failing.
TEST(ExtractTarGz, NotATarGzFails) {
    kit::TempDir tmp;
    kit::write_file(tmp / "x.tgz", "plain text");
    EXPECT_FALSE(archive::extract_tar_gz(tmp / "x.tgz", tmp / "out"));
    auto missing = archive::extract_tar_gz(tmp / "none.tgz", tmp / "out");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
