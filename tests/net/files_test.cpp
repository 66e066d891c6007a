// The download coordinator on batches large enough to share their files between several
// transfer threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "net/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 400;

// The length is 300 + (i * 37 % 4000) letters plus the digits of i: for i = 109, 4033 % 4000 = 33,
// so 333 letters and "109". The number after the letters makes every body different, so a file
// written with another job's bytes is noticed.
std::string body_of(int i) { return std::string(300 + i * 37 % 4000, static_cast<char>('a' + i % 26)) + std::to_string(i); }

std::vector<net::FileJob> batch(const kit::FakeServer& fake, const kit::TempDir& tmp) {
    std::vector<net::FileJob> jobs;
    for (int i = 0; i < kFiles; ++i) {
        // Files are spread over the folders d0 to d6, for example d2/f9.bin for i = 9. The folders
        // do not exist yet, so the fetch has to create them, with many jobs sharing each one.
        net::FileJob j{fake.url(fmt::format("/f/{}", i)), tmp / fmt::format("d{}", i % 7) / fmt::format("f{}.bin", i), {}};
        // Digest and size come from the same body the server sends, so a job passes unless a test
        // spoils its check afterwards.
        j.check.sha1 = lib::sha1_hex(body_of(i));
        j.check.size = body_of(i).size();
        jobs.push_back(std::move(j));
    }
    return jobs;
}

// Every regular file below `dir`.
std::set<fs::path> files_below(const fs::path& dir) {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.insert(e.path());
    return out;
}

TEST(FetchFiles, ALargeBatchLandsEveryGoodFileAndNothingOfTheDamagedOnes) {
    kit::FakeServer fake;
    fake.server.Get(R"(/f/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int i = std::stoi(req.matches[1]);
        if (i == 250) {
            res.status = 404;
            res.set_content("gone", "text/plain");
            return;
        }
        res.set_content(body_of(i), "application/octet-stream");
    });
    fake.start();
    kit::TempDir tmp;
    auto jobs = batch(fake, tmp);
    // Digests are checked as the bytes arrive, each wanted one on its own.
    jobs[100].check.sha1 = lib::sha1_hex("another body");
    // The sha1 set by batch still matches here, so this job fails only if the sha512 is checked as
    // well.
    jobs[150].check.sha512 = lib::sha512_hex("another body");
    jobs[151].check.sha512 = lib::sha512_hex(body_of(151));
    // One byte more than the server sends, while the sha1 stays right.
    jobs[300].check.size = *jobs[300].check.size + 1;
    const std::map<int, std::string> failures = {
        {100, "Downloaded file is damaged: f100.bin (sha1 mismatch)"},
        {150, "Downloaded file is damaged: f150.bin (sha512 mismatch)"},
        {250, fmt::format("HTTP status client error (404 Not Found) for url ({})", fake.url("/f/250"))},
        {300, "Downloaded file is damaged: f300.bin (size mismatch)"},
    };

    net::FetchOptions o;
    // With this off, the four failures must not keep the other 396 files from landing.
    o.stop_on_failure = false;
    // Plain ints are enough because file_done is expected on the calling thread. The flag below is
    // atomic since it has to record the case where that does not hold.
    std::vector<int> reported(kFiles, 0);
    std::atomic<bool> reported_elsewhere{false};
    const auto caller = std::this_thread::get_id();
    o.file_done = [&](std::size_t i, const lib::Result<std::uint64_t>&) {
        ++reported[i];
        if (std::this_thread::get_id() != caller) reported_elsewhere = true;
    };
    auto out = net::fetch_files(jobs, o);

    ASSERT_EQ(out.size(), jobs.size());
    std::set<fs::path> want_files;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        // Exactly one report for each job, failed or not.
        EXPECT_EQ(reported[i], 1);
        if (auto f = failures.find(i); f != failures.end()) {
            ASSERT_FALSE(out[i]);
            EXPECT_EQ(out[i].error(), f->second);
        } else {
            ASSERT_TRUE(out[i]) << out[i].error();
            EXPECT_EQ(*out[i], body_of(i).size());
            EXPECT_EQ(kit::read_file(jobs[i].dest), body_of(i));
            want_files.insert(jobs[i].dest);
        }
    }
    EXPECT_FALSE(reported_elsewhere) << "file_done ran off the calling thread";
    // No partial file and no target of a failed file is left.
    EXPECT_EQ(files_below(tmp.path()), want_files);
}

TEST(FetchFiles, CancelEndsEveryTransferThreadWithinHalfASecond) {
    // Both counters are declared before the server, so they outlive it: its handlers still use
    // them while it shuts down.
    std::atomic<bool> release{false};
    std::atomic<int> inside{0};
    kit::FakeServer fake;
    // Every other file is held without an answer; the rest answer after a while.
    fake.server.Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int i = std::stoi(req.matches[1]);
        ++inside;
        if (i % 2 == 0) {
            while (!release) std::this_thread::sleep_for(5ms);
        } else {
            std::this_thread::sleep_for(20ms);
        }
        res.set_content(body_of(i), "application/octet-stream");
        --inside;
    });
    fake.start();
    kit::TempDir tmp;
    auto jobs = batch(fake, tmp);
    std::atomic<bool> cancel{false};
    net::FetchOptions o;
    o.cancelled = [&] { return cancel.load(); };
    std::vector<lib::Result<std::uint64_t>> out;
    std::chrono::steady_clock::time_point returned;
    // fetch_files blocks, so it runs on its own thread. out and returned are written there and
    // read only after the join.
    std::thread runner([&] {
        out = net::fetch_files(jobs, o);
        returned = std::chrono::steady_clock::now();
    });
    // Enough time for some odd files, answered after 20 ms, to land while the even ones stay held.
    std::this_thread::sleep_for(300ms);
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel = true;
    runner.join();
    // Comes after the join, so the fetch has to end while the even handlers are still stuck. The
    // wait below then lets every entered handler leave before the test goes on.
    release = true;
    while (inside > 0) std::this_thread::sleep_for(1ms);

    // The transfers are held until released: without the cancel the fetch would never return.
    EXPECT_LT(returned - cancelled_at, kit::hang_bound());
    std::set<fs::path> landed;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        if (out[i]) {
            landed.insert(jobs[i].dest);
        } else {
            EXPECT_EQ(out[i].error(), "cancelled");
        }
    }
    // Even files cannot land before the release, so at most the 200 odd ones could. Fewer than 200
    // means the cancel also cut off work that was still to come.
    EXPECT_LT(landed.size(), static_cast<std::size_t>(kFiles / 2));
    EXPECT_EQ(files_below(tmp.path()), landed) << "a partial file was left behind";
}

}  // namespace
