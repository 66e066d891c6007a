/*
 * Runs the download side of a share install against servers on the local machine. Single jobs go
 * through run_download_job; lists of jobs go into a DownloadStream, which poll_with_cancel reads
 * until it answers End, an error text or Cancelled. mod_of declares the digest and size of an
 * expected body and job_of ties that entry to a URL, so a test provokes a failure by serving
 * something else. Server handlers run on their own threads, which is why the values they share
 * with a test are atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "share/install/install.hpp"

using namespace share::install;
using namespace std::chrono_literals;

namespace {

// Digest and size come from the body the test expects, so mod_of("Flaky", "right") declares 5
// bytes and the file name Flaky.jar. The plain name is what the error texts end with, as in
// "share:mod_unavailable:Gone Mod".
share::mod::ManifestMod mod_of(std::string name, const std::string& body) {
    return {"mods", "P-" + name, "V-" + name, name + ".jar", lib::sha512_hex(body), body.size(), name, false};
}

// Files land in one temporary folder for the whole test program.
DownloadJob job_of(const kit::FakeServer& s, std::string path, share::mod::ManifestMod m) {
    static kit::TempDir into;
    share::mod::ClientOptions c;
    c.read_timeout = 5s;
    // Worked out before the return, which moves m away. The path depends on folder and file name
    // alone, so two jobs for one mod name write to the same place.
    auto dest = into / m.folder / m.filename;
    return {s.url(path), std::move(m), c, dest};
}

}  // namespace

TEST(ShareDownload, RetriesUpToThreeTimesAndChecksDigestAndSize) {
    kit::FakeServer s;
    std::atomic<int> flaky_hits{0}, missing_hits{0};
    s.server.Get("/flaky", [&](const httplib::Request&, httplib::Response& r) {
        // "wrong" is 5 bytes like "right", so the size fits and only the digest can reject the
        // first answer. The second request gets the right body, which makes two hits.
        r.set_content(flaky_hits++ == 0 ? "wrong" : "right", "application/octet-stream");
    });
    s.server.Get("/missing", [&](const httplib::Request&, httplib::Response& r) {
        ++missing_hits;
        r.status = 404;
    });
    s.server.Get("/long", [&](const httplib::Request&, httplib::Response& r) { r.set_content("right", "x"); });
    s.start();

    auto ok = run_download_job(job_of(s, "/flaky", mod_of("Flaky", "right")));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(kit::read_file(ok->file), "right");
    EXPECT_EQ(flaky_hits, 2);

    EXPECT_EQ(run_download_job(job_of(s, "/missing", mod_of("Gone Mod", "x"))).error(), "share:mod_unavailable:Gone Mod");
    // A 404 is tried as often as a bad body; the error comes after the third try.
    EXPECT_EQ(missing_hits, 3);

    // A body longer than the declared size fails, even with a matching digest.
    auto m = mod_of("Long", "right");
    m.size = 4;
    EXPECT_EQ(run_download_job(job_of(s, "/long", m)).error(), "share:mod_unavailable:Long");

    // A file that cannot be written is the file system's failure, and no other try would mend it.
    kit::TempDir d;
    kit::write_file(d / "mods", "a file where the folder should be");
    auto blocked = job_of(s, "/flaky", mod_of("Blocked", "right"));
    blocked.dest = d / "mods" / "Blocked.jar";
    // Back to zero so the last check proves that the unwritable folder is noticed before any
    // request is sent.
    flaky_hits = 0;
    auto r = run_download_job(blocked);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("(os error 17)") || r.error().ends_with("(os error 20)")) << r.error();
    EXPECT_EQ(flaky_hits, 0);
}

TEST(ShareDownloadStream, AtMostSixOpenAndResultsInCompletionOrder) {
    kit::FakeServer s;
    std::atomic<int> open{0}, peak{0};
    s.server.Get(R"(/m/(\d+))", [&](const httplib::Request& req, httplib::Response& r) {
        int now = ++open;
        int p = peak.load();
        // Raises peak without losing a higher value from another handler. A failed exchange
        // reloads p, so with now = 3 and a peak that has meanwhile become 5 the loop ends and 5
        // stays.
        while (now > p && !peak.compare_exchange_weak(p, now)) {}
        int i = std::stoi(req.matches[1]);
        // The first job is the slowest, so it must arrive last.
        std::this_thread::sleep_for(i == 0 ? 600ms : 100ms);
        // Counted down before the answer goes out; otherwise the stream could start its next
        // request while this one still counted, and peak could show 7.
        --open;
        r.set_content("body" + std::to_string(i), "x");
    });
    // More handler threads than the stream may use, so a peak of six or less is the stream's doing
    // and not the server's.
    s.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    s.start();
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 10; ++i) jobs.push_back(job_of(s, "/m/" + std::to_string(i), mod_of("m" + std::to_string(i), "body" + std::to_string(i))));
    DownloadStream stream(jobs);
    cancel::TaskCancelGuard guard;
    std::vector<std::string> got;
    for (;;) {
        auto r = poll_with_cancel(stream, guard);
        if (std::holds_alternative<DownloadStream::End>(r)) break;
        ASSERT_TRUE(std::holds_alternative<DownloadedMod>(r));
        got.push_back(std::get<DownloadedMod>(r).mod.name);
    }
    EXPECT_EQ(got.size(), 10u);
    // m0 holds one of six places for 600 ms while the other nine pass through the remaining five
    // in about 200 ms.
    EXPECT_EQ(got.back(), "m0");
    EXPECT_LE(peak.load(), 6);
    // Rules out a stream that meets the limit by fetching one file after another.
    EXPECT_GE(peak.load(), 2);
}

TEST(ShareDownloadStream, ErrorAndCancelEndTheWait) {
    // Declared before the server, so a held answer can still be let go while it shuts down.
    std::promise<void> release;
    // Shared, because a retried request would run the handler again and a plain future can't be
    // handed to several of them.
    auto released = release.get_future().share();
    std::atomic<bool> arrived{false};
    kit::FakeServer s;
    s.server.Get("/slow", [&, released](const httplib::Request&, httplib::Response& r) {
        arrived = true;
        // The bound lets the handler end even when a failed assertion leaves the test before
        // release is set.
        released.wait_for(30s);
        r.set_content("x", "x");
    });
    s.server.Get("/404", [&](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    s.start();
    {
        DownloadStream stream({job_of(s, "/404", mod_of("Bad", "x"))});
        cancel::TaskCancelGuard guard;
        auto r = poll_with_cancel(stream, guard);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), "share:mod_unavailable:Bad");
    }
    {
        DownloadStream stream({job_of(s, "/slow", mod_of("Slow", "x"))});
        cancel::TaskCancelGuard guard;
        // Registered before the canceller thread exists, so the cancel request finds the task
        // under this name.
        cancel::track_cancellable_task(guard, "import:test-cancel");
        std::chrono::steady_clock::time_point asked;
        std::thread canceller([&] {
            while (!arrived) std::this_thread::sleep_for(5ms);
            // Taken only once the server has the request, so the measured time covers the reaction
            // to the cancel. The main thread reads it after join, which makes the plain variable
            // sound to share.
            asked = std::chrono::steady_clock::now();
            cancel::request_cancel("import:test-cancel");
        });
        auto r = poll_with_cancel(stream, guard);
        canceller.join();
        EXPECT_TRUE(std::holds_alternative<Cancelled>(r));
        // Well inside the job's 5 s read timeout, which would end the wait as a failure.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kit::hang_bound());
    }
    release.set_value();
}

TEST(ShareDownloadStream, AbandonedStreamClosesARequestStillWaitingForItsAnswer) {
    // A bare listener that reads the request and never answers, then reports whether the client
    // hung up within a second.
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(ls, 1), 0);
    // The port was left at 0 in bind, so the system picked a free one; this reads it back for the
    // URL below.
    ASSERT_EQ(::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len), 0);
    auto hung_up = std::async(std::launch::async, [ls] {
        int c = ::accept(ls, nullptr, nullptr);
        if (c < 0) return false;
        char buf[4096];
        bool closed = false;
        (void)::recv(c, buf, sizeof buf, 0);  // the request
        pollfd p{c, POLLIN, 0};
        // A recv of 0 bytes means the peer closed the connection. A timeout, an error or further
        // bytes all count as not closed.
        if (::poll(&p, 1, 1000) == 1) closed = ::recv(c, buf, sizeof buf, 0) == 0;
        ::close(c);
        return closed;
    });
    share::mod::ClientOptions c;
    // Longer than the listener's one second of waiting, so a hang-up seen there can't come from
    // the read timeout.
    c.read_timeout = 5s;
    {
        kit::TempDir into;
        DownloadStream stream({DownloadJob{"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/mod.jar",
                                           mod_of("Held", "x"), c, into / "mods" / "Held.jar"}});
        // Nothing polls the stream, so the request has to go out on construction alone. The pause
        // gives it time to reach the listener before the block ends and destroys the stream.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(hung_up.get());
    ::close(ls);
}
