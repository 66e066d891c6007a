/*
 * Checks how a Java runtime is recognised: the parsing of a version text into a major number, the
 * probe that runs a candidate and reads its answer, and the path check that reports a failure as
 * text. Apart from the test of an installed JDK, which is skipped where none is found, candidates
 * are shell scripts written into a temporary folder, so a case decides exactly which stream
 * carries what. The tests keep two outcomes apart: no record at all, and a record whose version
 * text is kept although it is not valid.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_java.hpp"
#include "java/java.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(JavaVersion, MajorFromVersionText) {
    struct Case {
        std::string_view version;
        std::uint32_t major;
    } cases[] = {
        {"1.8.0_381", 8}, {"17.0.9", 17}, {"21", 21}, {"22-ea", 0}, {"1.7.0_80", 7},
        {"1", 1},         {"", 0},        {"+11.0.2", 11}, {"99999999999", 0}, {"1..2", 0},
    };
    // After a leading "1." the second number counts, so "1.8.0_381" gives 8, while a lone "1"
    // stays 1. Text that is no clean number gives 0: "22-ea" has a suffix, "1..2" an empty part,
    // and "99999999999" does not fit 32 bits.
    for (auto [version, major] : cases) {
        SCOPED_TRACE(version);
        EXPECT_EQ(java::major_from_version(version), major);
    }
}

TEST(JavaProbe, RealOpenJdkAnswers) {
    auto real = fakejava::real_java();
    if (!real) GTEST_SKIP() << "no java on this machine";
    auto j = java::probe_java_binary(*real);
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->path, real->string());
    EXPECT_GE(j->major, 17u);
    EXPECT_TRUE(j->valid);
    EXPECT_FALSE(j->managed);
}

TEST(JavaProbe, ScriptedCandidates) {
    kit::TempDir d;
    struct Case {
        std::string name;
        std::string script;
        std::optional<std::string> version;  // none: no record
        std::uint32_t major = 0;
    } cases[] = {
        {"stderr", "echo 'java version \"1.8.0_381\"' >&2", "1.8.0_381", 8},
        {"stdout-only", "echo 'version \"1.8.0\"'", "1.8.0", 8},
        // Error stream comes first when both carry quotes.
        {"both", "echo 'out \"11.0.1\"'; echo 'err \"17.0.2\"' >&2", "17.0.2", 17},
        {"early-access", "echo 'openjdk version \"22-ea\"' >&2", "22-ea", 0},
        {"no-quotes", "echo 'openjdk version 17.0.9' >&2", std::nullopt},
        {"one-quote", "echo 'openjdk version \"17' >&2", std::nullopt},
        {"silent-crash", "kill -SEGV $$", std::nullopt},
        // The exit status is not looked at.
        {"prints-then-fails", "echo 'openjdk version \"21.0.1\"' >&2; exit 3", "21.0.1", 21},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path exe = d / c.name / "java";
        fakejava::write_exec(exe, "#!/bin/sh\n" + c.script + "\n");
        auto j = java::probe_java_binary(exe, 5s);
        if (!c.version) {
            EXPECT_FALSE(j.has_value());
            continue;
        }
        // An assertion ends the whole test, not just this row; it has to, as the lines below
        // dereference the optional.
        ASSERT_TRUE(j.has_value());
        EXPECT_EQ(j->version, *c.version);
        EXPECT_EQ(j->major, c.major);
        // "22-ea" yields a record with major 0, so it is expected to be invalid, while "1.8.0"
        // sits exactly on the limit of 8 and passes.
        EXPECT_EQ(j->valid, c.major >= 8);
    }
}

TEST(JavaProbe, HangingCandidateIsKilledAtTheLimit) {
    kit::TempDir d;
    // Prints a version, then never ends; its child holds the streams open too.
    fs::path exe = d / "java";
    // `$!` is the background sleep and `$$` the shell itself; their pids go to files so that both
    // can be looked up after the probe returns.
    fakejava::write_exec(exe, fmt::format("#!/bin/sh\necho 'openjdk version \"17.0.1\"' >&2\n"
                                          "sleep 60 &\necho $! > '{0}/child'\necho $$ > '{0}/self'\nsleep 60\n",
                                          d.path().string()));
    auto start = std::chrono::steady_clock::now();
    auto j = java::probe_java_binary(exe, 500ms);
    auto took = std::chrono::steady_clock::now() - start;
    // The version was printed well before the limit, yet a candidate that had to be killed gives
    // no record.
    EXPECT_FALSE(j.has_value());
    EXPECT_LT(took, kit::hang_bound());
    // The whole group is gone, the script's own child included.
    for (const char* f : {"self", "child"}) {
        SCOPED_TRACE(f);
        pid_t pid = std::stoi(kit::read_file(d / f));
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            std::string stat = kit::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
            // An unreadable stat file reads as empty, which means that the pid is gone. State Z,
            // right after the bracketed command name, is a process already dead but not yet reaped
            // by its parent, so it counts too.
            gone = stat.empty() || stat.find(") Z") != std::string::npos;
            if (!gone) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << "pid " << pid << " survived";
    }
}

TEST(JavaProbe, ChildOutputIsBounded) {
    kit::TempDir d;
    fs::path exe = d / "java";
    // Floods the output stream before the version; must neither block nor exhaust memory.
    fakejava::write_exec(exe, "#!/bin/sh\nhead -c 5000000 /dev/zero | tr '\\0' 'x'\necho 'v \"17\"' >&2\n");
    auto j = java::probe_java_binary(exe, 10s);
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(j->major, 17u);
}

TEST(VerifyJavaPath, Outcomes) {
    kit::TempDir d;
    kit::write_file(d / "notes.txt", "not a program");
    fs::create_directories(d / "folder");
    fakejava::write_exec(d / "java8", "#!/bin/sh\necho 'version \"1.8.0\"'\n");
    struct Case {
        fs::path path;
        std::string error;  // empty: success
    } cases[] = {
        {d / "missing", "File does not exist"},
        {d / "notes.txt", "Not a valid Java binary"},
        {d / "folder", "Not a valid Java binary"},
        {d / "java8", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto r = java::verify_java_path(c.path.string());
        if (c.error.empty()) {
            // The streamed `r.error()` is evaluated only when the assertion fails, so it is not
            // called on a success.
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->major, 8u);
            EXPECT_FALSE(r->managed);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}
