/*
 * Checks which Java runtimes a search finds, in what order it lists them, which one it recommends
 * and which one it picks for a required major version. The tests lay out fake runtimes in a
 * temporary folder, describe that folder as java::SearchPlaces and hand it to
 * find_java_installations or pick_java_for_major. The search takes its places from that value, so
 * a test changes the machine by changing the copy it got. One test looks for the host's own Java
 * instead and is skipped where there is none.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fake_java.hpp"
#include "java/java.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A machine made of fake runtimes: managed ones under runtimes/, system ones under one root.
struct Machine {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    kit::TempDir d;
    fs::path runtimes = d / "runtimes";
    fs::path root = d / "jvm";
    // PATH points at a folder that does not exist, so it adds nothing until a test sets it. The
    // result is a fresh copy, and tests edit it freely before searching.
    java::SearchPlaces places() const {
        java::SearchPlaces p;
        p.runtimes = runtimes;
        p.path_env = (d / "nothing-here").string();
        p.roots = {root};
        p.probe_limit = 5s;
        return p;
    }
    // The folder name carries the major and the fake reports the version, so the two are given
    // separately. The returned path is the one a pick answers with, which lets PickForMajor use it
    // as a key.
    fs::path managed(std::uint32_t major, const std::string& version) {
        return fakejava::runtime(runtimes / ("jdk-" + std::to_string(major)), version);
    }
    fs::path system(const std::string& folder, const std::string& version) {
        return fakejava::runtime(root / folder, version);
    }
};

// Shortens a detection to labels in listed order: a managed 17 becomes "m17", a system 8 "s8".
// Version texts are dropped, so two runtimes of one major look the same here.
std::vector<std::string> listed(const java::JavaDetection& det) {
    std::vector<std::string> out;
    for (const auto& j : det.installations)
        out.push_back(fmt::format("{}{}", j.managed ? "m" : "s", j.major));
    return out;
}

}  // namespace

// Managed runtimes come before system ones, and system ones go from the highest major down.
// "1.8.0_392" counts as major 8, and "22-ea" gives major 0 and so sorts last. Majors 7 and 0 are
// listed but not recommended. The recommendation need not be the first entry: with m8, m17 and s23
// it is m17.
TEST(JavaDiscovery, OrderAndRecommendation) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint32_t, std::string>> managed;
        std::vector<std::string> system;  // version texts
        std::vector<std::string> order;
        std::optional<std::string> recommended;  // as in `order`, e.g. "m17"
    } cases[] = {
        {"nothing", {}, {}, {}, std::nullopt},
        {"system 8 11 21", {}, {"1.8.0_392", "21.0.1", "11.0.2"}, {"s21", "s11", "s8"}, "s21"},
        {"system 8 11", {}, {"1.8.0_392", "11.0.2"}, {"s11", "s8"}, "s11"},
        {"system 8", {}, {"1.8.0_392"}, {"s8"}, "s8"},
        {"managed first", {{8, "1.8.0_402"}, {17, "17.0.10"}}, {"23.0.1"}, {"m8", "m17", "s23"}, "m17"},
        {"managed 11 unlisted", {{11, "11.0.22"}}, {"17.0.1"}, {"s17"}, "s17"},
        {"early access last", {}, {"22-ea", "1.8.0_1", "17.0.1"}, {"s17", "s8", "s0"}, "s17"},
        {"only invalid", {}, {"1.7.0_80", "22-ea"}, {"s7", "s0"}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        std::map<std::string, std::string> path_to_label;
        for (auto& [major, v] : c.managed) m.managed(major, v);
        int n = 0;
        // Folders are numbered in the row's order, so 8, 21, 11 become sys0, sys1, sys2. Neither
        // creation order nor folder name order can then pass for the expected 21, 11, 8.
        for (auto& v : c.system) m.system("sys" + std::to_string(n++), v);
        auto det = java::find_java_installations(m.places());
        EXPECT_EQ(listed(det), c.order);
        if (!c.recommended) {
            EXPECT_FALSE(det.recommended.has_value());
            continue;
        }
        ASSERT_TRUE(det.recommended.has_value());
        // The recommendation is a path, so it has to be found again among the installations; one
        // that is not listed fails here.
        auto it = std::find_if(det.installations.begin(), det.installations.end(),
                               [&](const java::JavaInstallation& j) { return j.path == *det.recommended; });
        ASSERT_NE(it, det.installations.end());
        EXPECT_EQ(fmt::format("{}{}", it->managed ? "m" : "s", it->major), *c.recommended);
    }
}

TEST(JavaDiscovery, SameRuntimeByTwoRoutesIsListedOnceUnderTheEarlierPath) {
    Machine m;
    m.system("real-17", "17.0.9");
    // A link folder on PATH leading to the same runtime.
    fs::create_directory_symlink(m.root / "real-17" / "bin", m.d / "linkbin");
    auto p = m.places();
    // The first PATH entry does not exist and must not stop the search from reaching the second.
    p.path_env = (m.d / "empty").string() + ":" + (m.d / "linkbin").string();
    auto det = java::find_java_installations(p);
    ASSERT_EQ(det.installations.size(), 1u);
    // PATH is searched before the roots, and the path is kept as found, with the link unresolved.
    EXPECT_EQ(det.installations[0].path, (m.d / "linkbin" / "java").string());
}

// The same runtime is reachable as a managed one, through PATH and through JAVA_HOME. The managed
// entry is the one that must remain, or the label would be "s17".
TEST(JavaDiscovery, ManagedRuntimeOnPathIsNotListedTwice) {
    Machine m;
    m.managed(17, "17.0.10");
    auto p = m.places();
    p.path_env = (m.runtimes / "jdk-17" / "bin").string();
    p.java_home = (m.runtimes / "jdk-17").string();
    auto det = java::find_java_installations(p);
    EXPECT_EQ(listed(det), std::vector<std::string>{"m17"});
}

// The sort by major has to be stable. The expected versions 17.0.1, 17.0.3, 17.0.2 are in neither
// rising nor falling order, so a sort that also looked at the version would fail.
TEST(JavaDiscovery, EqualMajorsKeepDiscoveryOrder) {
    Machine m;
    m.system("b", "17.0.2");
    fakejava::runtime(m.d / "home17", "17.0.1");
    fakejava::runtime(m.d / "onpath", "17.0.3");
    auto p = m.places();
    p.java_home = (m.d / "home17").string();
    p.path_env = (m.d / "onpath" / "bin").string();
    auto det = java::find_java_installations(p);
    ASSERT_EQ(det.installations.size(), 3u);
    EXPECT_EQ(det.installations[0].version, "17.0.1");  // JAVA_HOME
    EXPECT_EQ(det.installations[1].version, "17.0.3");  // PATH
    EXPECT_EQ(det.installations[2].version, "17.0.2");  // roots
}

TEST(JavaDiscovery, BrokenCandidatesAreLeftOut) {
    Machine m;
    m.system("good", "21.0.2");
    fakejava::write_exec(m.root / "garbage" / "bin" / "java", "#!/bin/sh\necho 'no version here'\n");
    fakejava::write_exec(m.root / "crash" / "bin" / "java", "#!/bin/sh\nkill -SEGV $$\n");
    fakejava::write_exec(m.root / "hang" / "bin" / "java", "#!/bin/sh\nsleep 60\n");
    fs::create_directories(m.root / "empty-folder");
    kit::write_file(m.root / "a-file", "x");
    auto p = m.places();
    // The hanging script costs half a second this way instead of the five seconds set by places().
    p.probe_limit = 500ms;
    p.roots.push_back(m.d / "no-such-root");
    auto det = java::find_java_installations(p);
    EXPECT_EQ(listed(det), std::vector<std::string>{"s21"});
}

TEST(JavaDiscovery, FindsTheRealOpenJdk) {
    auto real = fakejava::real_java();
    if (!real) GTEST_SKIP() << "no java on this machine";
    kit::TempDir d;
    auto det = java::find_java_installations(java::SearchPlaces::defaults(d / "runtimes"));
    // The same binary may be listed through a link, so both sides are resolved before they are
    // compared.
    auto canon = fs::canonical(*real);
    bool found = false;
    for (const auto& j : det.installations)
        if (fs::canonical(j.path) == canon) {
            found = true;
            EXPECT_GE(j.major, 17u);
            EXPECT_TRUE(j.valid);
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(det.recommended.has_value());
}

TEST(JavaDiscovery, DetectionJsonShape) {
    java::JavaDetection det;
    det.installations.push_back({"/j/bin/java", "17.0.1", 17, true, true});
    // Compared as text, so the order of the keys counts too, and a missing recommendation has to
    // be written as null and not left out.
    EXPECT_EQ(lib::compact(lib::write(det)),
              R"({"installations":[{"path":"/j/bin/java","version":"17.0.1","major":17,"valid":true,"managed":true}],"recommended":null})");
}

// Below 17 only the exact major will do: 17 is no answer for 16. From 17 on a higher major may
// stand in, as 23 does for 22, but an exact system 17 beats a managed 21. Among higher ones a
// managed 25 beats system 24 and 21. A managed 11 can be picked although discovery does not list
// it.
TEST(JavaChoice, PickForMajor) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint32_t, std::string>> managed;
        std::vector<std::string> system;
        std::uint32_t required;
        std::optional<std::string> want;  // "m<major>" / "s<version>"
    } cases[] = {
        {"8 exact managed", {{8, "1.8.0_1"}}, {"17.0.1"}, 8, "m8"},
        {"8 with 17 and 21", {}, {"17.0.1", "21.0.1"}, 8, std::nullopt},
        {"16 with 17", {}, {"17.0.1"}, 16, std::nullopt},
        {"17 exact before higher", {{21, "21.0.1"}}, {"17.0.5"}, 17, "s17.0.5"},
        {"17 managed 25 first", {{25, "25.0.1"}}, {"24.0.1", "21.0.1"}, 17, "m25"},
        {"22 with 21 and 23", {}, {"21.0.1", "23.0.1"}, 22, "s23.0.1"},
        {"21 with nothing", {}, {}, 21, std::nullopt},
        {"unreadable never taken", {}, {"22-ea"}, 0 + 17, std::nullopt},
        {"managed 11 for 11", {{11, "11.0.1"}}, {}, 11, "m11"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        std::map<std::string, std::string> label;
        for (auto& [major, v] : c.managed)
            label[m.managed(major, v).string()] = "m" + std::to_string(major);
        int n = 0;
        for (auto& v : c.system) label[m.system("s" + std::to_string(n++), v).string()] = "s" + v;
        auto got = java::pick_java_for_major(c.required, m.places());
        if (!c.want) {
            // The message reads the value only when the check fails, which is when there is one.
            EXPECT_FALSE(got.has_value()) << *got;
            continue;
        }
        ASSERT_TRUE(got.has_value());
        // A path that was not created above yields an empty label and so fails the comparison.
        EXPECT_EQ(label[*got], *c.want);
    }
}

TEST(JavaChoice, ManagedExactMatchIsNotRun) {
    Machine m;
    // Would not start at all; the exact managed match is still taken without a probe.
    fakejava::write_exec(m.runtimes / "jdk-8" / "bin" / "java", "#!/bin/sh\nexit 1\n");
    auto got = java::pick_java_for_major(8, m.places());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (m.runtimes / "jdk-8" / "bin" / "java").string());
}

// A launch's choice keeps what each runtime answered while its file stays the same; the settings
// screen's discovery still runs every candidate.
TEST(JavaChoice, RememberedProbesRunAgainOnlyForAChangedRuntime) {
    Machine m;
    fs::path log = m.d / "probes.txt";
    // Each run of the fake appends its folder name to the log and then answers on stderr. Calling
    // this again for the same folder rewrites the file, which is how a runtime is replaced.
    auto runtime = [&](const std::string& folder, const std::string& answer) {
        fakejava::write_exec(m.root / folder / "bin" / "java",
                             fmt::format("#!/bin/sh\necho {} >> '{}'\necho '{}' >&2\n", folder, log.string(), answer));
        return (m.root / folder / "bin" / "java").string();
    };
    // Returns who was run since the last call, because the log is removed after reading. Names are
    // sorted so that the order of the probes does not matter.
    auto probes = [&] {
        std::string text = fs::exists(log) ? kit::read_file(log) : "";
        std::vector<std::string> out;
        for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(text.substr(at, nl - at));
        std::sort(out.begin(), out.end());
        fs::remove(log);
        return out;
    };
    std::string a = runtime("a", "openjdk version \"17.0.1\"");
    std::string b = runtime("b", "openjdk version \"21.0.2\"");
    // A runtime that gives no version is remembered as well: the second pick below does not run it
    // again.
    runtime("c", "no version here");
    auto places = m.places();
    places.remember_probes = true;

    EXPECT_EQ(java::pick_java_for_major(17, places), a);
    EXPECT_EQ(probes(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(java::pick_java_for_major(17, places), a);
    EXPECT_EQ(probes(), std::vector<std::string>{});

    runtime("a", "openjdk version \"11.0.22\"");  // replaced by another release
    // With a now at 11, the remembered answer of b, 21, is the one that satisfies 17.
    EXPECT_EQ(java::pick_java_for_major(17, places), b);
    EXPECT_EQ(probes(), std::vector<std::string>{"a"});

    places.remember_probes = false;
    (void)java::find_java_installations(places);
    EXPECT_EQ(probes(), (std::vector<std::string>{"a", "b", "c"}));
}
