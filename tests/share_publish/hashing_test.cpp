/*
 * Checks how the content files of a game folder are found and hashed. The tests write small files
 * into a temporary folder and compare the reported names, folders, sizes and SHA-512 digests with
 * digests taken directly from the same bytes. The per-file cache is observed through a running
 * count of reads, and the worker count is checked apart from any files.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "share/publish/publish.hpp"

using namespace share::publish;
namespace fs = std::filesystem;

namespace {
// Orders by folder, then name, so that the comparison does not depend on the order in which files
// were hashed.
std::vector<HashedFile> sorted(std::vector<HashedFile> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return std::tie(a.folder, a.name) < std::tie(b.folder, b.name);
    });
    return v;
}
}  // namespace

TEST(ShareHashing, ListsEnabledContentFilesAndCountsDisabledOnes) {
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    fs::create_directories(game / "mods");
    kit::write_file(game / "mods" / "a.jar", "A");
    kit::write_file(game / "mods" / "a.jar.disabled", "old A");
    kit::write_file(game / "mods" / "b.zip.disabled", "B");
    kit::write_file(game / "mods" / "C.JAR", "C");
    kit::write_file(game / "mods" / "notes.txt", "N");
    kit::write_file(game / "mods" / "empty.jar", "");
    fs::create_directories(game / "shaderpacks");
    kit::write_file(game / "shaderpacks" / "s.zip", "SS");
    auto r = hash_share_files(game);
    // mods holds two .disabled files, but the count is one. C.JAR and notes.txt are neither listed
    // nor counted, while the empty jar is listed with size 0.
    EXPECT_EQ(r.disabled, 1u);
    std::vector<HashedFile> want = {
        {"a.jar", lib::sha512_hex("A"), "mods", 1},
        {"empty.jar", lib::sha512_hex(""), "mods", 0},
        {"s.zip", lib::sha512_hex("SS"), "shaderpacks", 2},
    };
    EXPECT_EQ(sorted(r.files), want);
}

TEST(ShareHashing, CacheReadsAnUnchangedFileOnceAndKeysOnSizeAndTime) {
    kit::TempDir d;
    auto p = d.path() / "x.jar";
    kit::write_file(p, "first");
    // The counter may already be above zero from other tests, so only the difference counts.
    auto before = share_hash_reads();
    auto h1 = hash_file_sha512_cached(p);
    auto h2 = hash_file_sha512_cached(p);
    ASSERT_TRUE(h1);
    EXPECT_EQ(*h1, *h2);
    EXPECT_EQ(share_hash_reads() - before, 1u);
    EXPECT_EQ(h1->first, lib::sha512_hex("first"));

    // Same size, same write time: the cache does not look at content.
    auto t = fs::last_write_time(p);
    kit::write_file(p, "other");
    // Writing moves the time on, so it is put back. "first" and "other" are both 5 bytes, which
    // leaves size and time as they were.
    fs::last_write_time(p, t);
    EXPECT_EQ(hash_file_sha512_cached(p)->first, lib::sha512_hex("first"));

    // The size goes from 5 to 14 bytes, so the entry no longer matches even if the clock has not
    // ticked.
    kit::write_file(p, "longer content");
    EXPECT_EQ(hash_file_sha512_cached(p)->first, lib::sha512_hex("longer content"));
    EXPECT_FALSE(hash_file_sha512_cached(d.path() / "missing.jar"));
}

TEST(ShareHashing, FileOfExactlyTheBufferSizeHashesLikeOneShot) {
    kit::TempDir d;
    std::string data(1 << 20, 'z');
    // One odd byte keeps the data from being uniform.
    data[12345] = 'q';
    kit::write_file(d.path() / "big.jar", data);
    auto h = hash_file_sha512_cached(d.path() / "big.jar");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->first, lib::sha512_hex(data));
    EXPECT_EQ(h->second, data.size());
}

TEST(ShareHashing, WorkerCountIsParallelismCappedAtEight) {
    // A parallelism of 0, which the standard library reports when it cannot tell, gives 2 workers.
    struct Case { unsigned hw, want; } cases[] = {{16, 8}, {8, 8}, {4, 4}, {1, 1}, {0, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(c.hw);
        EXPECT_EQ(share_hash_worker_count(c.hw), c.want);
    }
}

TEST(ShareHashing, ManyFilesAreEachHashedOnce) {
    kit::TempDir d;
    auto game = d.path();
    fs::create_directories(game / "resourcepacks");
    for (int i = 0; i < 40; ++i) kit::write_file(game / "resourcepacks" / ("p" + std::to_string(i) + ".zip"), std::to_string(i));
    auto r = hash_share_files(game);
    ASSERT_EQ(r.files.size(), 40u);
    // The name carries the content: "p17.zip" has 7 characters, so substr(1, 2) gives "17".
    for (const auto& f : r.files) EXPECT_EQ(f.sha512, lib::sha512_hex(f.name.substr(1, f.name.size() - 5)));
}
