// Imports of packs whose entries are far larger than the pack itself.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cancel/cancel.hpp"
#include "fixture.hpp"
#include "instance/packs.hpp"

namespace fs = std::filesystem;

namespace {

// A pack whose one world file is `size` zero bytes, deflated to a small fraction of that.
void write_zero_pack(const fs::path& pack, std::uint64_t size) {
    auto w = instance::PackZipWriter::create(pack);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->add_bytes("instance.json", R"({"name":"Zeros","minecraftVersion":"1.20.1","loader":"vanilla"})", {}));
    ASSERT_TRUE(w->start_entry("saves/w/region/r.0.0.mca", {}));
    const std::string zeros(1 << 20, '\0');
    for (std::uint64_t done = 0; done < size; done += zeros.size()) ASSERT_TRUE(w->write(zeros));
    ASSERT_TRUE(w->end_entry());
    ASSERT_TRUE(w->finish());
}

}  // namespace

// A few megabytes of pack unpacking to 1.5 GB: the entry goes to disk piece by piece, so the
// import's peak memory stays far below the entry's size.
TEST(ImportInstance, HugeEntryIsStreamedUnderAMemoryCeiling) {
    constexpr std::uint64_t kEntry = 1536ull << 20;
    constexpr long kCeilingKb = 256 * 1024;
    fixture::Env env;
    fs::path pack = env.t.dir / "bomb.mxpack";
    write_zero_pack(pack, kEntry);
    ASSERT_LT(fs::file_size(pack), 8u << 20);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto r = instance::import_instance(env.app, pack, std::nullopt);
        if (!r) ::_exit(2);
        std::error_code ec;
        auto size = fs::file_size(env.game(r->id) / "saves/w/region/r.0.0.mca", ec);
        ::_exit(!ec && size == kEntry ? 0 : 3);
    }
    int status = 0;
    struct rusage use {};
    ASSERT_EQ(::wait4(pid, &status, 0, &use), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the import failed, 3: the entry is not whole";
    EXPECT_LT(use.ru_maxrss, kCeilingKb) << "peak resident memory of the import, in KiB";
}

// Cancelling while the pack's one large entry is unpacked stops the import there.
TEST(ImportInstance, CancelDuringALargeEntryStopsIt) {
    constexpr std::uint64_t kEntry = 512ull << 20;
    fixture::Env env;
    fs::path pack = env.t.dir / "large.mxpack";
    write_zero_pack(pack, kEntry);
    lib::Result<records::Instance> r = lib::fail("not run");
    std::thread t([&] { r = instance::import_instance(env.app, pack, std::string("task-large")); });
    // Cancelled once the entry's partial file is being written.
    auto region = [&]() -> bool {
        auto profiles = env.app.state<profiles::ProfilesState>().lock()->profiles;
        for (const auto& [id, p] : profiles) {
            std::error_code ec;
            if (!fs::is_empty(env.game(id) / "saves/w/region", ec) && !ec) return true;
        }
        return false;
    };
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!region() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel::request_cancel("task-large");
    t.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_TRUE(env.app.state<profiles::ProfilesState>().lock()->profiles.empty());
}
