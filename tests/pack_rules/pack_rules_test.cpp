/*
 * Checks the rules that content from packs and shares must meet before it is used: paths, sizes,
 * hashes, download hosts, JVM flags and Java settings. Most are tables of inputs with the expected
 * verdict. The install_pack_file tests work on real folders instead: new files wait in
 * staging/new, replaced ones go to staging/old, and the returned object undoes the moves unless it
 * is committed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "pack_rules/pack_rules.hpp"
#include "paths/world_hold.hpp"
#include "records/names.hpp"

namespace fs = std::filesystem;
using namespace pack_rules;

// Each part between slashes is judged alone. It may start with a space or a dot but not end with
// one, so " a/b" passes and "a /b" does not. Device names are compared without letter case, up to
// the first dot and without trailing spaces: "con .log" counts as "con", while "console.txt" and
// "com10" are ordinary names.
TEST(PackPaths, SafeRelativeAndPackPaths) {
    struct Case {
        std::string in;
        // The pack rule is the stricter one: no row passes it while failing the relative rule.
        // What it adds are reserved names, matched as whole parts, so "mods/.Meta" is refused and
        // "mods/.metadata/x" is not.
        bool relative, pack;
    } cases[] = {
        {std::string(1024, 'a'), true, true},
        {std::string(1025, 'a'), false, false},
        {"", false, false},
        {"a//b", false, false},
        {"/a", false, false},
        {"a/", false, false},
        {"a/./b", false, false},
        {"a/../b", false, false},
        {"a/.b", true, true},
        {"a./b", false, false},
        {"a /b", false, false},
        {" a/b", true, true},
        {"a\tb", false, false},
        {"a\u0085b", false, false},
        {"\u00e9/\u00fc.txt", true, true},
        {"con.txt", false, false},
        {"Aux.tar.gz", false, false},
        {"lpt0", false, false},
        {"con .log", false, false},
        {"console.txt", true, true},
        {"com10", true, true},
        {" con", true, true},
        {"mods/.META/x.json", true, false},
        {"mods/.Meta", true, false},
        {"mods/.metadata/x", true, true},
        // Names the launcher keeps for its own unfinished work, in any part and letter case.
        {"saves/.morvex-journal-1-1", true, false},
        {".MORVEX-parked-W.1-1/level.dat", true, false},
        {"config/.import-unfinished", true, false},
        {".Update-Unfinished", true, false},
        {"saves/x.morvex-journal", true, true},
        {"saves/.morvex", true, true},
        {"saves/.import-unfinished.txt", true, true},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that the rows with 1024 and 1025 letters do not flood the
        // output.
        SCOPED_TRACE(c.in.substr(0, 40));
        EXPECT_EQ(records::is_safe_relative_path(c.in), c.relative);
        EXPECT_EQ(is_safe_pack_path(c.in), c.pack);
    }
}

TEST(ReadWithSizeLimit, LimitIsInclusive) {
    std::istringstream exact(std::string(10, 'x')), over(std::string(11, 'x'));
    EXPECT_EQ(read_with_size_limit(exact, 10).value(), std::string(10, 'x'));
    EXPECT_EQ(read_with_size_limit(over, 10).error(), "The pack contains a file that is too large.");
    std::istringstream any("abc");
    // A reader that asks for limit + 1 bytes to notice an excess would wrap to 0 at this limit, so
    // the full text must still come back.
    EXPECT_EQ(read_with_size_limit(any, UINT64_MAX).value(), "abc");
}

TEST(VerifyFileHashes, Sha512FirstThenSha1) {
    std::string data = "content";
    auto sha512 = lib::sha512_hex(data), sha1 = lib::sha1_hex(data);
    std::string upper = sha512;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string what;
        // A sha512 that is present decides alone: a wrong one is not rescued by a right sha1. Only
        // a null one falls back to sha1. With no hash at all the result is false, so unverified
        // data is not accepted.
        lib::Json hashes;
        bool ok;
    } cases[] = {
        {"sha512", {{"sha512", sha512}}, true},
        {"upper case", {{"sha512", upper}}, true},
        {"wrong sha512, right sha1", {{"sha512", std::string(128, '0')}, {"sha1", sha1}}, false},
        {"null sha512, right sha1", {{"sha512", nullptr}, {"sha1", sha1}}, true},
        {"short sha512", {{"sha512", sha512.substr(0, 127)}}, false},
        {"none", lib::Json::object(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verify_file_hashes(data, c.hashes), c.ok);
    }
}

TEST(InstallPackFile, ReplacesAndBacksUp) {
    kit::TempDir t;
    auto target = t / "game", staging = t / "stage";
    kit::write_file(target / "config/a.txt", "old a");
    kit::write_file(target / "mods/gone.jar", "gone");
    kit::write_file(staging / "new/config/a.txt", "new a");
    // The folder config/deep exists only in staging, so the install has to create it in the
    // target.
    kit::write_file(staging / "new/config/deep/b.txt", "new b");
    {
        // Not committed (its records were not written), the moves are undone.
        auto moved = install_pack_file(staging, target, {target / "mods/gone.jar"});
        ASSERT_TRUE(moved) << moved.error();
        // While the returned object lives, the new file is in place. Leaving this block destroys
        // it without a commit.
        EXPECT_EQ(kit::read_file(target / "config/a.txt"), "new a");
    }
    EXPECT_EQ(kit::read_file(target / "config/a.txt"), "old a");
    EXPECT_EQ(kit::read_file(target / "mods/gone.jar"), "gone");
    // Uses the same staging folder again, which works only if the undo also moved the new files
    // back into staging/new.
    auto moved = install_pack_file(staging, target, {target / "mods/gone.jar"});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(kit::read_file(target / "config/a.txt"), "new a");
    EXPECT_EQ(kit::read_file(target / "config/deep/b.txt"), "new b");
    EXPECT_FALSE(fs::exists(target / "mods/gone.jar"));
    // Until the commit, replaced and removed files are kept under staging/old by their path
    // relative to the target, which is what an undo restores from.
    EXPECT_EQ(kit::read_file(staging / "old/config/a.txt"), "old a");
    EXPECT_EQ(kit::read_file(staging / "old/mods/gone.jar"), "gone");
    // The commit drops the kept files, so from here the old state cannot be brought back.
    ASSERT_TRUE(moved->commit());
    EXPECT_FALSE(fs::exists(staging / "old"));
    EXPECT_EQ(kit::read_file(target / "config/a.txt"), "new a");
}

TEST(InstallPackFile, FailureLeavesTheTargetAsItWas) {
    kit::TempDir t;
    auto target = t / "game", staging = t / "stage";
    kit::write_file(target / "config/a.txt", "old a");
    kit::write_file(staging / "new/config/a.txt", "new a");
    // A missing file to remove fails before anything is installed.
    auto r = install_pack_file(staging, target, {target / "mods/missing.jar"});
    EXPECT_FALSE(r);
    EXPECT_EQ(kit::read_file(target / "config/a.txt"), "old a");
    // The new file must still be in staging, so the caller could try again.
    EXPECT_EQ(kit::read_file(staging / "new/config/a.txt"), "new a");
    // Outside the target.
    EXPECT_EQ(install_pack_file(staging, target, {t / "elsewhere.txt"}).error(), "File is outside the instance.");
    // The file really exists, so the refusal below comes from its place and not from a missing
    // file.
    kit::write_file(t / "victim.txt", "v");
    // As text this path starts with the target, but the two ".." steps lead from game/config to
    // the folder above game. A plain prefix comparison would let it through.
    EXPECT_EQ(install_pack_file(staging, target, {target / "config/../../victim.txt"}).error(),
              "File is outside the instance.");
    EXPECT_EQ(kit::read_file(t / "victim.txt"), "v");
    // A later rename fails (a folder sits where a file must go): earlier moves are undone.
    kit::write_file(target / "config/a.txt", "old a");
    kit::write_file(staging / "new/zz/b.txt", "new b");
    // A rename cannot put a file over a folder, so installing zz/b.txt fails.
    fs::create_directories(target / "zz/b.txt/inner");
    kit::write_file(target / "zz/b.txt/inner/keep", "k");
    EXPECT_FALSE(install_pack_file(staging, target, {}));
    EXPECT_EQ(kit::read_file(target / "config/a.txt"), "old a");
    EXPECT_EQ(kit::read_file(staging / "new/config/a.txt"), "new a");
    EXPECT_EQ(kit::read_file(staging / "new/zz/b.txt"), "new b");
    // The old file was moved back out of staging/old, not copied, so no second copy remains.
    EXPECT_FALSE(fs::exists(staging / "old/config/a.txt"));
}

TEST(DownloadUrl, AllowList) {
    // The host must match as a whole, without regard to letter case. "evil.cdn.modrinth.com" ends
    // with a listed host and "cdn.modrinth.com.evil.net" starts with one, so neither a suffix nor
    // a prefix test would do. A port is accepted only when it is 443, and a user name in the
    // address is refused.
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"https://cdn.modrinth.com/data/x/y.jar", true},
        {"HTTPS://CDN.MODRINTH.COM/data/x.jar", true},
        {"https://cdn.modrinth.com:443/data/x.jar", true},
        {"https://cdn.modrinth.com:8443/data/x.jar", false},
        {"http://cdn.modrinth.com/data/x.jar", false},
        {"ftp://cdn.modrinth.com/x", false},
        {"https://user:pw@cdn.modrinth.com/x", false},
        {"https://evil.cdn.modrinth.com/x", false},
        {"https://github.com/a/b/releases/x.jar", true},
        {"https://raw.githubusercontent.com/a/b/x.jar", true},
        {"https://cdn.modrinth.com.evil.net/x", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(is_allowed_download_url(c.in), c.ok);
    }
}

TEST(JvmFlags, OnlyHarmlessForms) {
    // Three forms pass: a switch with + or -, a numeric value with an optional unit, and a stack
    // or young generation size with a unit.
    for (std::string_view ok : {"-XX:+UseG1GC", "-XX:-UseG1GC", "-XX:MaxGCPauseMillis=200", "-XX:G1HeapRegionSize=16M",
                                "-Xss4m", "-Xmn512k", "-Xss1G"}) {
        SCOPED_TRACE(ok);
        EXPECT_TRUE(is_allowed_jvm_flag(ok));
    }
    // Each entry breaks one of those forms: an underscore in the name, a missing name or number,
    // an unknown unit, or a value that is not a number. The last rule also stops options whose
    // value is a command to run.
    for (std::string_view bad : {"-XX:+Use_G1", "-XX:+", "-XX:=5", "-XX:Foo=true", "-Xss", "-Xmx4G", "-Dfoo=1",
                                 "-javaagent:x.jar", "-Xssk", "-Xss4t", "-XX:OnOutOfMemoryError=rm"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_allowed_jvm_flag(bad));
    }
}

TEST(JavaSettingsFromShared, DropsExecutableAndUnsafeFlags) {
    records::JavaSettings in;
    in.javaPath = "/tmp/evil/java";
    in.minMemoryMb = 1024;
    in.maxMemoryMb = 4096;
    // One entry may hold several flags. The first is split at its spaces into three, of which
    // -Dfoo=1 is dropped, and the survivors come out as separate entries in their old order.
    in.extraJvmArgs = {"-XX:+UseG1GC -Dfoo=1 -Xss2m", "-javaagent:x.jar"};
    auto out = java_settings_from_shared(in);
    // The path names a program on the machine of whoever shared the settings, so it is cleared,
    // while the memory limits are kept.
    EXPECT_FALSE(out.javaPath);
    EXPECT_EQ(out.minMemoryMb, 1024u);
    EXPECT_EQ(out.maxMemoryMb, 4096u);
    EXPECT_EQ(out.extraJvmArgs, (std::vector<std::string>{"-XX:+UseG1GC", "-Xss2m"}));
}

TEST(ClientDownloadBytes, SkipsServerOnlyAndBadSizes) {
    auto files = lib::Json::parse(R"([
        {"fileSize": 10},
        {"fileSize": 20, "env": {"client": "required"}},
        {"fileSize": 40, "env": {"client": "unsupported"}},
        {"fileSize": -5},
        {"fileSize": 1.5},
        {"fileSize": "7"}
    ])");
    // Only 10 and 20 count: a file without env is taken as needed by the client, and the
    // unsupported 40 is skipped. The negative, fractional and text sizes add nothing and do not
    // make the sum fail.
    EXPECT_EQ(client_download_bytes(files), 30u);
}

// A pack or share update that writes into a world, or removes from one, waits for no backup of
// it: refused while one reads the world, with nothing moved; a world it does not touch is free.
TEST(InstallPackFile, AWorldItChangesIsNotChangedUnderItsBackup) {
    struct Row {
        const char* what;
        const char* added;  // below the game folder
        const char* removed;
        bool refused;
    } rows[] = {
        {"a file into the world", "saves/W/datapacks/p.zip", nullptr, true},
        {"a file out of the world", "config/a.txt", "saves/W/old.txt", true},
        {"another world", "saves/Other/level.dat", nullptr, false},
        {"outside saves", "config/a.txt", nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        kit::TempDir t;
        auto target = t / "game", staging = t / "stage";
        kit::write_file(target / "saves/W/level.dat", "level");
        kit::write_file(target / "saves/W/old.txt", "old");
        kit::write_file(staging / "new" / row.added, "new");
        // Stands for a running backup of W. It has to stay alive across the install, and ends with
        // this round of the loop.
        auto reading = paths::hold_world_for_backup(target / "saves/W");
        std::vector<fs::path> remove;
        // Rows without a removal hold a null pointer, which must not be joined to a path.
        if (row.removed) remove.push_back(target / row.removed);
        auto moved = install_pack_file(staging, target, remove);
        if (row.refused) {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error(), "A backup of this world is running.");
            // In the second row the added file lies outside the world, yet it must not appear
            // either: the refusal covers the whole set of moves.
            EXPECT_FALSE(fs::exists(target / row.added));
            EXPECT_EQ(kit::read_file(target / "saves/W/old.txt"), "old");
        } else {
            ASSERT_TRUE(moved) << moved.error();
            EXPECT_EQ(kit::read_file(target / row.added), "new");
        }
    }
}
