/*
 * Drives the download of a Java runtime end to end: asking for a release, fetching the package,
 * checking it, unpacking it and swapping it into the runtimes folder. A local server plays both
 * the release service and the package host, and an environment variable points the download at it.
 * Tests set the server's fields, start a download and then look at the result, the progress events
 * and what is left on disk. Crash tests run the program as a process of its own, have it killed at
 * a chosen step, and call java::setup as the next start would.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "archive/archive.hpp"
#include "fake_java.hpp"
#include "java/java.hpp"
#include "lib/digest.hpp"
#include "lib/fsfault.hpp"
#include "paths/journal.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "tgz.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Answers on stderr, where java -version writes. The version lands inside single quotes, so it
// must not contain one.
std::string java_script(const std::string& version) {
    return "#!/bin/sh\necho 'openjdk version \"" + version + "\"' >&2\n";
}

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so a package
// stays about as large as its filler, which the progress test relies on.
std::string random_bytes(std::size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A well-formed runtime package: a stray top-level file, then everything under one folder.
std::string good_runtime(const std::string& version, std::size_t filler = 0) {
    // The top folder is named after the full version while the installed one is jdk-17, so the
    // unpacker must drop that first level. The link points to its neighbour and stays inside the
    // runtime, so it has to be accepted.
    std::vector<tgz::Entry> e = {
        {"NOTICE", "top-level file, not part of the runtime"},
        {"jdk-" + version + "/", "", 0755, tgz::Entry::Dir},
        {"jdk-" + version + "/bin/java", java_script(version), 0755},
        {"jdk-" + version + "/lib/modules", random_bytes(filler)},
        {"jdk-" + version + "/bin/java-link", "java", 0777, tgz::Entry::Symlink},
    };
    return tgz::build(e);
}

// The Java runtime service and its package host on 127.0.0.1.
struct FakeRuntimeService {
    kit::FakeServer srv;
    std::string package;           // what /pkg/<name> serves
    // The ending decides how the package is treated: .tar.gz and .zip are unpacked, while .msi is
    // refused.
    std::string name = "OpenJDK17U-jdk_x64_linux_hotspot_17.0.9_9.tar.gz";
    std::optional<std::string> checksum;  // default: the package's real SHA-256
    // When false the field is left out of the answer altogether, even if a checksum is set above.
    bool send_checksum = true;
    bool send_size = true;
    std::optional<std::string> answer;     // replaces the whole release answer
    std::optional<std::string> link;       // replaces the package link
    int package_status = 200;
    // Announces the full length but sends only the first half of the package.
    bool truncate = false;
    std::chrono::milliseconds delay{0};
    // Atomic because the server's threads count while the test's thread reads.
    std::atomic<int> package_requests{0};
    // Guards queries, since handlers may run on several threads at once.
    std::mutex m;
    std::vector<std::string> queries;

    // The handlers read the fields when a request comes in, so a test can change them at any point
    // before it starts the download. Both routes are in place before the server starts.
    FakeRuntimeService() {
        srv.server.Get(R"(/v3/assets/latest/(\d+)/hotspot)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m);
                // Records for example "17?linux&", then the architecture, then "&jdk".
                queries.push_back(req.matches[1].str() + "?" + req.get_param_value("os") + "&" +
                                  req.get_param_value("architecture") + "&" + req.get_param_value("image_type"));
            }
            if (answer) {
                res.set_content(*answer, "application/json");
                return;
            }
            lib::Json pkg = {{"link", link.value_or(srv.url("/pkg/" + name))},
                             {"name", name}};
            if (send_size) pkg["size"] = package.size();
            // Hashed at the time of the request, so a test that swaps in a bad archive still gets
            // a matching checksum. The failure then comes from the unpacker and not from the
            // checksum test.
            if (send_checksum) pkg["checksum"] = checksum.value_or(lib::sha256_hex(package));
            // The answer says major 17 whatever was asked. Tests that ask for 21 still expect
            // jdk-21, so the folder must follow the request.
            lib::Json body = lib::Json::array({{{"binary", {{"package", pkg}}}, {"version", {{"major", 17}}}}});
            res.set_content(body.dump(), "application/json");
        });
        srv.server.Get(R"(/pkg/(.*))", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the delay and the status, so requests that fail are counted too.
            ++package_requests;
            if (delay.count()) std::this_thread::sleep_for(delay);
            res.status = package_status;
            if (truncate) {
                // The provider runs after this handler has returned, so it holds its own copy of
                // the half.
                std::string half = package.substr(0, package.size() / 2);
                res.set_content_provider(package.size(), "application/gzip",
                                         [half](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) sink.write(half.data(), half.size());
                                             return false;  // drop the connection mid-body
                                         });
                return;
            }
            res.set_content(package, "application/gzip");
        });
        srv.start();
    }
};

// The order of the members matters: env needs the address of a server that has already started,
// and runtimes is worked out from the app in t.
struct Fixture {
    kit::TestApp t;
    FakeRuntimeService svc;
    kit::ScopedEnv env{"MORVEX_JAVA_RUNTIME_URL", svc.srv.url()};
    fs::path runtimes = java::runtimes_dir(t.app);

    // A working runtime of major 17 from an earlier install.
    void install_previous() {
        fakejava::runtime(runtimes / "jdk-17", "17.0.1");
        // No package built here contains this file, so its presence tells the old runtime from a
        // new one.
        kit::write_file(runtimes / "jdk-17" / "old-marker", "old");
    }
    // Names whatever lies beside the runtime, such as staging folders, parked runtimes or partial
    // downloads. A missing folder gives an empty list instead of an exception, so an empty result
    // does not prove that anything was installed.
    std::vector<std::string> entries_besides(const fs::path& keep) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(runtimes, ec))
            if (e.path() != keep) out.push_back(e.path().filename().string());
        return out;
    }
};

// Follows links and accepts any of the three execute bits. A missing file is simply not
// executable.
bool executable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0111);
}

}  // namespace

TEST(JavaDownload, InstallsTarGzWithProgress) {
    Fixture f;
    // Large enough for the download to be reported in more than one step.
    f.svc.package = good_runtime("17.0.9+9", 2'500'000);
    auto r = java::download_java_runtime(f.t.app, 17);
    ASSERT_TRUE(r.has_value()) << r.error();
    fs::path exe = f.runtimes / "jdk-17" / "bin" / "java";
    EXPECT_EQ(*r, exe.string());
    EXPECT_TRUE(executable(exe));
    EXPECT_FALSE(fs::exists(f.runtimes / "jdk-17" / "NOTICE"));
    EXPECT_FALSE(fs::exists(f.runtimes / "NOTICE"));
    EXPECT_EQ(fs::read_symlink(f.runtimes / "jdk-17" / "bin" / "java-link"), "java");
    auto probed = java::probe_java_binary(exe);
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(probed->major, 17u);
    // Only the runtime is left: no package file, no staging folder.
    EXPECT_TRUE(f.entries_besides(f.runtimes / "jdk-17").empty());

    ASSERT_EQ(f.svc.queries.size(), 1u);
    EXPECT_EQ(f.svc.queries[0], "17?linux&" + java::runtime_architecture() + "&jdk");

    auto events = f.t.events->named("java:download:progress");
    // At least two download steps, followed by the extracting and the installed events.
    ASSERT_GE(events.size(), 4u);
    std::uint64_t size = f.svc.package.size();
    std::uint64_t last = 0;
    // Stops before the last two events, which have labels of their own and are checked below.
    // Since last starts at 0 and must grow each time, an event with no progress or a repeated
    // count fails.
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
        const auto& p = events[i].payload;
        EXPECT_EQ(p["major"], 17);
        EXPECT_EQ(p["total"], size);
        EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
        last = p["downloaded"].get<std::uint64_t>();
        // Megabytes are cut off, not rounded: 1999999 bytes show as 1, and a package of a little
        // over 2.5 million bytes shows as 2.
        EXPECT_EQ(p["label"], fmt::format("Downloading Java 17 ({} / 2 MB)\u2026", last / 1000000));
    }
    // The final download step must report every byte before unpacking is announced.
    EXPECT_EQ(last, size);
    EXPECT_EQ(lib::compact(events[events.size() - 2].payload),
              fmt::format(R"({{"major":17,"downloaded":{0},"total":{0},"label":"Extracting Java 17…"}})", size));
    EXPECT_EQ(lib::compact(events.back().payload),
              fmt::format(R"({{"major":17,"downloaded":{0},"total":{0},"label":"Java 17 installed."}})", size));
}

// The size serves the progress display only. Without it the total stays 0 through to the last
// event, while the downloaded count still ends at the real length.
TEST(JavaDownload, AnswerWithoutSizeReportsZeroTotal) {
    Fixture f;
    f.svc.package = good_runtime("17.0.9+9");
    f.svc.send_size = false;
    ASSERT_TRUE(java::download_java_runtime(f.t.app, 17).has_value());
    auto events = f.t.events->named("java:download:progress");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().payload["total"], 0);
    EXPECT_EQ(events.front().payload["label"], "Downloading Java 17 (0 / 0 MB)\u2026");
    EXPECT_EQ(events.back().payload["downloaded"], f.svc.package.size());
    EXPECT_EQ(events.back().payload["total"], 0);
}

TEST(JavaDownload, ReplacesAnInstalledRuntimeOnlyAfterSuccess) {
    Fixture f;
    f.install_previous();
    f.svc.package = good_runtime("17.0.9+9");
    auto r = java::download_java_runtime(f.t.app, 17);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The folder is replaced as a whole. Unpacking over the old one would have left the marker
    // behind.
    EXPECT_FALSE(fs::exists(f.runtimes / "jdk-17" / "old-marker"));
    EXPECT_EQ(java::probe_java_binary(*r)->version, "17.0.9+9");
    EXPECT_TRUE(f.entries_besides(f.runtimes / "jdk-17").empty());
}

// Each row breaks one thing in an otherwise good service. Whatever the error, the 17.0.1 installed
// before must still run, keep its marker and have nothing left beside it.
TEST(JavaDownload, FailuresLeaveThePreviousRuntimeInPlace) {
    struct Case {
        std::string name;
        std::function<void(FakeRuntimeService&)> setup;
        std::string error;  // the start of the expected text
        // False for rows that must fail on the release answer alone, before the package is
        // requested.
        bool contacted_package = true;
    } cases[] = {
        {"wrong checksum", [](auto& s) { s.checksum = std::string(64, 'a'); },
         "Downloaded file is damaged: OpenJDK17U-jdk_x64_linux_hotspot_17.0.9_9.tar.gz (sha256 mismatch)"},
        {"missing checksum", [](auto& s) { s.send_checksum = false; }, "No checksum in Adoptium response", false},
        {"parent entry",
         [](auto& s) {
             // A proper java comes first, so the refusal cannot be put down to a missing binary.
             // The second name climbs two levels and would land outside the folder being unpacked.
             s.package = tgz::build({{"jdk-17/bin/java", java_script("17.0.9"), 0755}, {"jdk-17/../../evil", "x"}});
         },
         "Unsafe path in archive: "},
        {"escaping link",
         [](auto& s) {
             // The link's own name stays inside the runtime and only its target climbs out, so
             // checking names alone would let it through.
             s.package = tgz::build({{"jdk-17/bin/java", java_script("17.0.9"), 0755},
                                     {"jdk-17/lib/evil", "../../../../../../etc/passwd", 0777, tgz::Entry::Symlink}});
         },
         "Unsafe link in archive: "},
        {"truncated transfer", [](auto& s) { s.truncate = true; }, "error decoding response body"},
        {"package not found", [](auto& s) { s.package_status = 404; }, "HTTP status client error (404 Not Found) for url ("},
        {"no java inside", [](auto& s) { s.package = tgz::build({{"jdk-17/release", "JAVA_VERSION=17"}}); },
         "Java binary not found after extraction"},
        {"no top folder", [](auto& s) { s.package = tgz::build({{"java", java_script("17")}}); },
         "Cannot find top-level directory in tar.gz"},
        {"not an archive", [](auto& s) { s.package = "this is no gzip data"; }, ""},
        {"insecure link", [](auto& s) { s.link = "http://example.com/jdk.tar.gz"; },
         "Refusing insecure Java download address: http://example.com/jdk.tar.gz", false},
        {"installer package", [](auto& s) { s.name = "jdk.msi"; }, "Unsupported Java package: jdk.msi"},
        {"empty answer", [](auto& s) { s.answer = "[]"; }, "No download URL in Adoptium response", false},
        {"object answer", [](auto& s) { s.answer = "{}"; }, "No download URL in Adoptium response", false},
        {"no name", [](auto& s) { s.answer = R"([{"binary":{"package":{"link":"https://x/y"}}}])"; },
         "No filename in Adoptium response", false},
        {"not json", [](auto& s) { s.answer = "<html>"; }, "error decoding response body", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.install_previous();
        f.svc.package = good_runtime("17.0.9+9");
        // Runs after the good package is set, so that a row can replace it.
        c.setup(f.svc);
        auto r = java::download_java_runtime(f.t.app, 17);
        ASSERT_FALSE(r.has_value()) << *r;
        // Only the start is compared, because some messages go on with an address or a path that
        // differs between runs.
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_EQ(f.svc.package_requests.load() > 0, c.contacted_package);
        EXPECT_EQ(kit::read_file(f.runtimes / "jdk-17" / "old-marker"), "old");
        auto still = java::probe_java_binary(f.runtimes / "jdk-17" / "bin" / "java");
        ASSERT_TRUE(still.has_value());
        EXPECT_EQ(still->version, "17.0.1");
        EXPECT_TRUE(f.entries_besides(f.runtimes / "jdk-17").empty());
        // Two levels at which the climbing entry could have ended up.
        EXPECT_FALSE(fs::exists(f.t.dir / "evil"));
        EXPECT_FALSE(fs::exists(f.runtimes / "evil"));
        // Progress may be reported only once the package has been asked for.
        EXPECT_TRUE(f.t.events->named("java:download:progress").empty() || c.contacted_package);
    }
}

// No earlier runtime is installed here, so the runtimes folder does not exist yet. A download that
// fails on the answer must not create it.
TEST(JavaDownload, AnswerErrorsCreateNoFiles) {
    Fixture f;
    f.svc.answer = "[]";
    auto r = java::download_java_runtime(f.t.app, 21);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(fs::exists(f.runtimes));
}

TEST(JavaDownload, ZipPackageUnpacksItsTopFolder) {
    kit::TempDir d;
    // Builds the archive on disk and reads it back once finish() has completed it. Entries ending
    // in bin/java take another route than the rest, because plain bytes would carry no file mode.
    auto build_zip = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
        auto w = archive::ZipWriter::create(d / "p.zip");
        for (auto& [n, data] : entries) {
            if (!n.ends_with("bin/java")) {
                EXPECT_TRUE(w->add_bytes(n, data).has_value());
                continue;
            }
            // Stored with its mode, as a package's runnable java is.
            fakejava::write_exec(d / "java", data);
            EXPECT_TRUE(w->add_file(n, d / "java").has_value());
        }
        EXPECT_TRUE(w->finish().has_value());
        return kit::read_file(d / "p.zip");
    };
    {
        Fixture f;
        f.svc.name = "OpenJDK21U-jdk_x64_linux.zip";
        f.svc.package = build_zip({{"README", "top"}, {"jdk-21.0.5+11/bin/java", java_script("21.0.5")},
                                   {"jdk-21.0.5+11/conf/x", "conf"}});
        auto r = java::download_java_runtime(f.t.app, 21);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, (f.runtimes / "jdk-21" / "bin" / "java").string());
        EXPECT_EQ(kit::read_file(f.runtimes / "jdk-21" / "conf" / "x"), "conf");
        EXPECT_FALSE(fs::exists(f.runtimes / "jdk-21" / "README"));
    }
    {
        Fixture f;
        f.svc.name = "only-files.zip";
        // Files at the top level but no folder: there is nothing to take as the runtime, even
        // though one file is called java.
        f.svc.package = build_zip({{"java", "x"}, {"README", "y"}});
        auto r = java::download_java_runtime(f.t.app, 21);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Cannot find top-level directory in zip");
        EXPECT_FALSE(fs::exists(f.runtimes / "jdk-21"));
    }
}

TEST(JavaDownload, ConcurrentDownloadsOfOneMajorShareTheWork) {
    Fixture f;
    f.svc.package = good_runtime("17.0.9+9");
    // Keeps the first download busy well past the 50 ms after which the second starts, so that the
    // two overlap.
    f.svc.delay = 300ms;
    // Both start as failures, so a result that was not assigned cannot pass for success.
    lib::Result<std::string> a = lib::fail("unset"), b = lib::fail("unset");
    std::thread t1([&] { a = java::download_java_runtime(f.t.app, 17); });
    std::this_thread::sleep_for(50ms);
    std::thread t2([&] { b = java::download_java_runtime(f.t.app, 17); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(*a, *b);
    // One request for two callers shows that the second waited for the first and took its result.
    EXPECT_EQ(f.svc.package_requests.load(), 1);
    EXPECT_TRUE(f.entries_besides(f.runtimes / "jdk-17").empty());
}

TEST(JavaDownload, LeftoversOfAnInterruptedRunAreCleared) {
    Fixture f;
    // The child ends at once and is reaped, which gives a process number that no longer belongs to
    // a running process. _exit keeps the child from running the exit handlers it shares with the
    // test.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // Leftover names end in the owner's process number and a counter, and the clean-up can tell
    // from the number that the owner is gone.
    const std::string tag = std::to_string(gone) + "-1";
    fs::create_directories(f.runtimes / (".jdk-17.staging-" + tag) / "bin");
    fs::create_directories(f.runtimes / (".jdk-17.old-" + tag));
    kit::write_file(f.runtimes / (".morvex-partial-jdk-17.download.tmp." + tag), "half");
    // A staging whose lock nobody holds, under the number of a process that runs now.
    fs::create_directories(f.runtimes / ".jdk-17.staging-1-1");
    // The lock file exists but nobody holds it. Process 1 is running, so going by the number alone
    // would keep this folder for good.
    kit::write_file(f.runtimes / ".jdk-17.staging-1-1" / std::string(paths::kOwnerLockName), "");
    f.svc.package = good_runtime("17.0.9+9");
    ASSERT_TRUE(java::download_java_runtime(f.t.app, 17).has_value());
    EXPECT_TRUE(f.entries_besides(f.runtimes / "jdk-17").empty());
}

// An unpack killed part way is cleared at the next start, of every major, without waiting for an
// install of that major: once its owner has ended, and not while a refused swap's journal is there
// (what it parked may be the working runtime).
TEST(JavaDownload, TheStartClearsEndedUnpacksOfEveryMajor) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "beside a refused journal" : "");
        Fixture f;
        f.install_previous();
        pid_t gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        const std::string tag = std::to_string(gone) + "-1";
        // Two unpacks and one parked runtime, for three different majors, none of them being
        // installed now.
        const std::vector<std::string> ended = {".jdk-17.staging-" + tag, ".jdk-21.staging-" + tag, ".jdk-8.old-" + tag};
        for (const auto& n : ended) kit::write_file(f.runtimes / n / "lib" / "modules", "unpacked");
        // Held by this process for the whole round, so its owner is alive and it must survive with
        // or without the refused journal.
        auto live = paths::StagingFolder::make(f.runtimes / (".jdk-25.staging-" + std::to_string(::getpid()) + "-7"));
        ASSERT_TRUE(live) << live.error();
        if (refused) kit::write_file(f.runtimes / (std::string(paths::kRefusedJournalPrefix) + ".morvex-journal-x"), "{}");
        java::setup(f.t.app);
        auto left = f.entries_besides(f.runtimes / "jdk-17");
        std::sort(left.begin(), left.end());
        // The live staging stays in both rounds. Beside a refused journal all the ended leftovers
        // stay too, unpacks included, along with the journal itself.
        std::vector<std::string> want = {live->path().filename()};
        if (refused) {
            want.insert(want.end(), ended.begin(), ended.end());
            want.push_back(std::string(paths::kRefusedJournalPrefix) + ".morvex-journal-x");
            // Both lists are sorted because a directory is read in no fixed order.
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(left, want);
        EXPECT_TRUE(fs::exists(f.runtimes / "jdk-17" / "old-marker"));
    }
}

// Two processes installing one major at once, the first held once its runtime is unpacked until
// the second has installed its own: neither takes the other's staging, both answer a runtime that
// runs, and the working one is never left without its java.
TEST(JavaDownload, TwoProcessesInstallingOneMajorBothLeaveAWorkingRuntime) {
    Fixture f;
    f.install_previous();
    f.svc.package = good_runtime("17.0.9+9");
    // Set before the first install starts, or that install could run past the point. It stops at
    // the creation of the swap's journal, when its runtime is unpacked but not yet in place.
    lib::fsfault::Hold hold(lib::fsfault::Op::create, std::string(paths::kJournalPrefix));
    auto first = std::async(std::launch::async, [&] { return java::download_java_runtime(f.t.app, 17); });
    // Without this wait the second process might start too early and the two would not meet at the
    // intended moment.
    ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
    // Shares the home folder but not this process's memory, so only what is on disk can keep the
    // two apart. It runs to its end while the first is held.
    auto other = kit::invoke(f.t.home(), "cmd_download_java", R"({"major":17})", {},
                             {{"MORVEX_JAVA_RUNTIME_URL", f.svc.srv.url()}});
    hold.release();
    auto got = first.get();
    // Checked only after the first install was released and has finished, so a failure here does
    // not leave it held.
    ASSERT_EQ(other.exit_code, 0) << other.out << other.err;
    ASSERT_TRUE(got) << got.error();
    const fs::path exe = f.runtimes / "jdk-17" / "bin" / "java";
    EXPECT_EQ(*got, exe.string());
    auto probed = java::probe_java_binary(exe);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->version, "17.0.9+9");
    EXPECT_TRUE(f.entries_besides(f.runtimes / "jdk-17").empty());
}

// A swap killed between its renames: the next start puts the working runtime back, and the
// download then replaces it.
TEST(JavaDownload, SwapKilledBetweenItsRenamesKeepsTheRuntime) {
    // At each of these steps the swap is not yet complete, so the old runtime has to come back and
    // not the new one.
    for (const char* step : {"before swap", "after park", "during commit"}) {
        SCOPED_TRACE(step);
        Fixture f;
        f.install_previous();
        f.svc.package = good_runtime("17.0.9+9");
        // A process of its own rather than a fork of this one, whose server threads may hold the
        // allocator's lock at the fork.
        auto killed = kit::invoke(f.t.home(), "cmd_download_java", R"({"major":17})", {},
                                  {{"MORVEX_JAVA_RUNTIME_URL", f.svc.srv.url()}, {"MORVEX_FAULT_KILL_AT", step}});
        // The process must have died from the kill, 128 + 9 = 137. An exit code of 0 would mean
        // that the named step did not occur and nothing was tested.
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << "the step was never reached: " << killed.err;
        java::setup(f.t.app);
        EXPECT_EQ(kit::read_file(f.runtimes / "jdk-17" / "old-marker"), "old");
        // What was recovered must also be a sound base for another install, not merely a runtime
        // that starts.
        auto r = java::download_java_runtime(f.t.app, 17);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(java::probe_java_binary(*r)->version, "17.0.9+9");
        EXPECT_TRUE(f.entries_besides(f.runtimes / "jdk-17").empty());
    }
}

// Killed before each file-system change of the swap, from the first to the last: the next start
// leaves the old runtime or the new one whole, with nothing beside it, and a download then works.
TEST(JavaDownload, SwapKilledBeforeEachChangeLeavesOneWholeRuntime) {
    // Counts the runs that were killed, and among them those that ended with the new runtime.
    int points = 0, changed = 0;
    // The number of changes is not known beforehand, so the loop has no upper bound. It ends with
    // the first run that finishes unharmed, which means the swap makes fewer than n changes.
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        Fixture f;
        f.install_previous();
        f.svc.package = good_runtime("17.0.9+9");
        auto killed = kit::invoke(f.t.home(), "cmd_download_java", R"({"major":17})", {},
                                  {{"MORVEX_JAVA_RUNTIME_URL", f.svc.srv.url()},
                                   {"MORVEX_FAULT_KILL_AT", "change#" + std::to_string(n)}});
        if (killed.exit_code == 0) break;
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
        ++points;
        java::setup(f.t.app);
        const auto version = java::probe_java_binary(f.runtimes / "jdk-17" / "bin" / "java");
        ASSERT_TRUE(version);
        // The marker says which runtime is there and the version must agree with it. A mix, such
        // as the marker beside 17.0.9+9, fails.
        const bool old = fs::exists(f.runtimes / "jdk-17" / "old-marker");
        EXPECT_EQ(version->version, old ? "17.0.1" : "17.0.9+9");
        if (!old) ++changed;
        auto r = java::download_java_runtime(f.t.app, 17);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(java::probe_java_binary(*r)->version, "17.0.9+9");
        const auto left = f.entries_besides(f.runtimes / "jdk-17");
        EXPECT_TRUE(left.empty()) << left.size() << " entries, the first " << (left.empty() ? "" : left.front());
        // EXPECT does not end the loop by itself. One broken kill point is enough, and the points
        // after it would mostly repeat the message.
        if (HasFailure()) break;
    }
    std::printf("kill sweep: Java swap: %d kill points, %d whole new, %d whole old\n", points, changed, points - changed);
    // If the kill setting had no effect, the first run would exit with 0 and the loop would check
    // nothing.
    EXPECT_GT(points, 0);
}

// Each call is a process of its own, so detection and deletion can know of the download only
// through the files under home.
TEST(JavaCommands, DownloadDetectDeleteThroughTheDispatcher) {
    kit::TempDir home;
    FakeRuntimeService svc;
    svc.package = good_runtime("17.0.9+9");
    std::vector<std::pair<std::string, std::string>> env = {{"MORVEX_JAVA_RUNTIME_URL", svc.srv.url()}};
    fs::path runtimes = home / ".local/share/dev.morvex.launcher/runtimes";

    auto dl = kit::invoke(home.path(), "cmd_download_java", R"({"major":17})", {}, env);
    ASSERT_EQ(dl.exit_code, 0) << dl.err;
    // The answer is a JSON string, so the path is compared with its quotes.
    EXPECT_EQ(dl.out, lib::Json((runtimes / "jdk-17" / "bin" / "java").string()).dump());
    int progress = 0;
    for (auto& e : dl.events())
        if (e["event"] == "java:download:progress") ++progress;
    EXPECT_GE(progress, 3);

    auto det = kit::invoke(home.path(), "cmd_detect_java", "{}");
    ASSERT_EQ(det.exit_code, 0) << det.err;
    auto j = lib::Json::parse(det.out);
    ASSERT_FALSE(j["installations"].empty());
    // Only the first entry is looked at, because the host's own runtimes may follow. Managed ones
    // come first.
    EXPECT_EQ(j["installations"][0]["managed"], true);
    EXPECT_EQ(j["installations"][0]["major"], 17);
    EXPECT_EQ(j["recommended"], (runtimes / "jdk-17" / "bin" / "java").string());

    auto del = kit::invoke(home.path(), "cmd_delete_managed_java", R"({"major":17})");
    EXPECT_EQ(del.exit_code, 0) << del.err;
    EXPECT_EQ(del.out, "null");
    EXPECT_FALSE(fs::exists(runtimes / "jdk-17"));
    // Deleting a runtime that is already gone counts as success and gives the same answer.
    auto again = kit::invoke(home.path(), "cmd_delete_managed_java", R"({"major":17})");
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "null");
    // A negative or fractional major must be refused, not rounded or wrapped into some other
    // folder's number.
    for (auto bad : {R"({"major":-1})", R"({"major":17.5})"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(kit::invoke(home.path(), "cmd_delete_managed_java", bad).exit_code, 0);
    }
}

// A missing file has a message of its own, while a crash and an answer without a version share
// one. The error text is expected on standard output, together with a non-zero exit code.
TEST(JavaCommands, VerifyPathThroughTheDispatcher) {
    kit::TempDir home;
    fakejava::write_exec(home / "crash" / "java", "#!/bin/sh\nkill -SEGV $$\n");
    fakejava::write_exec(home / "wrong" / "java", "#!/bin/sh\necho 'Picked up _JAVA_OPTIONS' >&2\n");
    struct Case {
        std::string path;
                std::string out;
    } cases[] = {
        {(home / "missing").string(), "File does not exist"},
        {(home / "crash" / "java").string(), "Not a valid Java binary"},
        {(home / "wrong" / "java").string(), "Not a valid Java binary"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = kit::invoke(home.path(), "cmd_verify_java_path", lib::Json({{"path", c.path}}).dump());
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(r.out, c.out) << r.err;
    }
    if (auto real = fakejava::real_java()) {
        auto r = kit::invoke(home.path(), "cmd_verify_java_path", lib::Json({{"path", real->string()}}).dump());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto j = lib::Json::parse(r.out);
        EXPECT_GE(j["major"].get<int>(), 17);
        // The host's Java lies outside the managed folder of this temporary home.
        EXPECT_EQ(j["managed"], false);
    }
}

TEST(JavaCommands, DetectSkipsMisbehavingCandidatesAndKeepsTheRealOne) {
    auto real = fakejava::real_java();
    if (!real) GTEST_SKIP() << "no java on this machine";
    kit::TempDir home;
    fakejava::write_exec(home / "hang" / "java", "#!/bin/sh\nsleep 60\n");
    fakejava::write_exec(home / "jh" / "bin" / "java", "#!/bin/sh\necho 'Error: no version' >&2\nexit 1\n");
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", (home / "hang").string() + ":" + (path ? path : "/usr/bin")},
        {"JAVA_HOME", (home / "jh").string()},
    };
    auto start = std::chrono::steady_clock::now();
    auto r = kit::invoke(home.path(), "cmd_detect_java", "{}", {}, env);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(took, 30s);  // the hanging one was given up after its time limit
    auto j = lib::Json::parse(r.out);
    bool real_listed = false;
    for (auto& i : j["installations"]) {
        std::string p = i["path"];
        // Both misbehaving scripts lie under the temporary home and nothing was installed there,
        // so no listed path may contain it.
        EXPECT_EQ(p.find(home.path().string()), std::string::npos) << p;
        if (fs::canonical(p) == fs::canonical(*real)) real_listed = true;
    }
    EXPECT_TRUE(real_listed) << r.out;
}

// A swap killed once the working runtime was parked, whose journal the next start refused: the
// runtime it parked may be the only one there is, so the next install leaves it where it is.
TEST(JavaDownload, AParkedRuntimeOfARefusedSwapOutlivesTheNextInstall) {
    Fixture f;
    f.install_previous();
    f.svc.package = good_runtime("17.0.9+9");
    auto killed = kit::invoke(f.t.home(), "cmd_download_java", R"({"major":17})", {},
                              {{"MORVEX_JAVA_RUNTIME_URL", f.svc.srv.url()}, {"MORVEX_FAULT_KILL_AT", "after park"}});
    ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << "the step was never reached: " << killed.err;
    std::optional<fs::path> parked;
    for (const auto& e : fs::directory_iterator(f.runtimes)) {
        const std::string n = e.path().filename();
        // The journal has to be spoiled before setup runs. With a readable one, setup would put
        // the parked runtime back and there would be nothing left to protect.
        if (n.starts_with(paths::kJournalPrefix)) kit::write_file(e.path(), "{not json");
        // Remembered now, because the name holds the killed process's number, which the test does
        // not know.
        if (n.starts_with(".jdk-17.old-")) parked = e.path();
    }
    ASSERT_TRUE(parked);
    java::setup(f.t.app);
    // Makes sure the start really refused the journal; otherwise the last check would prove
    // nothing.
    ASSERT_TRUE(paths::refused_journal_in(f.runtimes));
    auto r = java::download_java_runtime(f.t.app, 17);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Read from the parked folder and not from jdk-17, which now holds the newly installed
    // runtime.
    EXPECT_EQ(kit::read_file(*parked / "old-marker"), "old");
}
