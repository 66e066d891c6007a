/*
 * Checks the digest helpers two ways: short inputs against fixed hex strings, then one large
 * buffer hashed whole, from a file and in pieces, which must agree for the four algorithms. It
 * ends with the error texts for a missing file and for a folder.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "lib/digest.hpp"

using lib::HashAlgo;

TEST(Digest, KnownVectors) {
    struct Case {
        HashAlgo algo;
        std::string_view in, want;
    } cases[] = {
        {HashAlgo::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashAlgo::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {HashAlgo::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashAlgo::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {HashAlgo::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(lib::algo_name(c.algo)) + " " + std::string(c.in));
        EXPECT_EQ(lib::hash_hex(c.algo, c.in), c.want);
    }
}

TEST(Digest, FilesAndPiecesGiveTheSameDigestAsTheWholeBytes) {
    kit::TempDir tmp;
    std::string data;
    // The size is 3145735 bytes, 7 past 3 MiB, so the data does not end on a power-of-two block.
    // The values repeat only after 251 bytes, so a swapped or dropped block changes the digest.
    for (int i = 0; i < (3 << 20) + 7; ++i) data.push_back(static_cast<char>(i * 31 % 251));
    kit::write_file(tmp / "f.bin", data);
    for (auto algo : {HashAlgo::Sha1, HashAlgo::Sha256, HashAlgo::Sha512, HashAlgo::Md5}) {
        SCOPED_TRACE(lib::algo_name(algo));
        auto whole = lib::hash_hex(algo, data);
        auto file = lib::hash_file(algo, tmp / "f.bin");
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(*file, whole);
        lib::Hasher h(algo);
        // This makes 32 updates: 31 of 100003 bytes and a last one of 45642, which substr cuts at
        // the end of the data.
        for (std::size_t i = 0; i < data.size(); i += 100'003) h.update(std::string_view(data).substr(i, 100'003));
        EXPECT_EQ(h.finish_hex(), whole);
    }
    auto missing = lib::hash_file(HashAlgo::Sha1, tmp / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto dir = lib::hash_file(HashAlgo::Sha1, tmp.path());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Is a directory (os error 21)");
}
