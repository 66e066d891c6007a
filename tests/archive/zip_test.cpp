/*
 * Tests reading and writing ZIP archives. The reader is given archives from the fixture builders,
 * sound ones for each compression method and damaged ones, so its checks do not depend on the
 * project's own writer. The writer is tested by reading its output back with the reader. A stored
 * fixture file covers an LZMA entry with an oversized dictionary.
 */
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "archive/builders.hpp"
#include "kit/kit.hpp"

namespace {

// Lines of 21 or 22 bytes give a text of over 100,000 bytes that repeats every 37 lines, so it is
// long and still compresses well.
std::string sample_text() {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "line " + std::to_string(i % 37) + " of the sample\n";
    return s;
}

}  // namespace

TEST(ZipReader, DecodesEveryCompressionMethod) {
    const std::string plain = sample_text();
    struct Case {
        const char* name;
        std::uint16_t method;
    } cases[] = {{"stored", 0}, {"deflate", 8}, {"bzip2", 12}, {"lzma", 14}, {"zstd", 93}, {"xz", 95}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // The long entry and the one-byte entry exercise both ends of the size range with the same
        // method.
        auto bytes = fixture::zip_bytes({fixture::entry("dir/data.txt", plain, c.method), fixture::entry("tiny", "t", c.method)});
        auto zr = archive::ZipReader::from_bytes(bytes);
        ASSERT_TRUE(zr) << zr.error();
        ASSERT_EQ(zr->entries().size(), 2u);
        EXPECT_EQ(zr->entries()[0].method, c.method);
        auto got = zr->read("dir/data.txt");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, plain);
        auto tiny = zr->read("tiny");
        ASSERT_TRUE(tiny) << tiny.error();
        EXPECT_EQ(*tiny, "t");
    }
}

// The damage is done to the RawEntry after compression and before zip_bytes(), so headers and
// directory agree with each other and the archive still opens. The fault must come to light when
// the entry is read.
TEST(ZipReader, RefusesDamagedOrLyingEntries) {
    const std::string plain = sample_text();
    struct Case {
        const char* name;
        std::uint16_t method;
        int tweak;  // 0 wrong CRC, 1 recorded size smaller than the content, 2 truncated data
    } cases[] = {{"deflate crc", 8, 0}, {"zstd crc", 93, 0}, {"xz crc", 95, 0},       {"bzip2 crc", 12, 0},
                 {"zstd size", 93, 1},  {"lzma size", 14, 1}, {"zstd truncated", 93, 2}, {"xz truncated", 95, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        auto e = fixture::entry("data.txt", plain, c.method);
        // Flipping one bit is enough to make the recorded CRC differ from the right one.
        if (c.tweak == 0) e.crc ^= 1;
        // Far below the real length, so a decoder that goes by the recorded size has output left
        // over.
        if (c.tweak == 1) e.size = 100;
        // zip_bytes() records the halved length as the compressed size, so the entry ends early
        // without running into the next record.
        if (c.tweak == 2) e.data.resize(e.data.size() / 2);
        auto zr = archive::ZipReader::from_bytes(fixture::zip_bytes({e}));
        ASSERT_TRUE(zr) << zr.error();
        auto got = zr->read("data.txt");
        EXPECT_FALSE(got) << "read a damaged entry";
    }
}

TEST(ZipReader, OpenFailuresUseTheSystemOrTheReaderText) {
    kit::TempDir tmp;
    kit::write_file(tmp / "text.txt", "just some text, not an archive");
    auto missing = archive::ZipReader::open(tmp / "nope.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto text = archive::ZipReader::open(tmp / "text.txt");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Not a zip archive");
    // A folder exists and is still refused, with the system's own text.
    auto dir = archive::ZipReader::open(tmp.path());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Is a directory (os error 21)");
}

TEST(ZipWriter, WritesWhatTheReaderReadsBack) {
    kit::TempDir tmp;
    kit::write_file(tmp / "src.bin", std::string(200'000, 'z'));
    std::filesystem::permissions(tmp / "src.bin", std::filesystem::perms(0755));
    {
        // The inner scope ends the writer's life before the archive is opened for reading.
        auto w = archive::ZipWriter::create(tmp / "out.zip");
        ASSERT_TRUE(w) << w.error();
        ASSERT_TRUE(w->add_dir("folder/", 1'600'000'000));
        ASSERT_TRUE(w->add_bytes("folder/a.txt", "hello", archive::Compression::Deflate, 1'600'000'000));
        ASSERT_TRUE(w->add_bytes("b.png", "png-bytes", archive::Compression::Store));
        ASSERT_TRUE(w->add_file("big.bin", tmp / "src.bin"));
        // A source file that cannot be read fails this one call; the writer stays usable, finish()
        // succeeds, and the name is absent from the list below.
        EXPECT_FALSE(w->add_file("gone.bin", tmp / "missing.bin"));
        ASSERT_TRUE(w->finish());
    }
    auto zr = archive::ZipReader::open(tmp / "out.zip");
    ASSERT_TRUE(zr) << zr.error();
    std::vector<std::string> names;
    for (const auto& e : zr->entries()) names.push_back(e.name);
    // Entries come back in the order they were added.
    EXPECT_EQ(names, (std::vector<std::string>{"folder/", "folder/a.txt", "b.png", "big.bin"}));
    EXPECT_EQ(*zr->read("folder/a.txt"), "hello");
    EXPECT_EQ(zr->find("b.png")->method, 0);
    EXPECT_EQ(zr->find("big.bin")->method, 8);
    // 200,000 equal bytes shrink to a tiny fraction, which shows that add_file really compressed
    // them.
    EXPECT_LT(zr->find("big.bin")->compressed_size, 10'000u);
    // add_file was given no mode, so this one comes from the source file's permissions.
    EXPECT_EQ(zr->find("big.bin")->unix_mode & 0777, 0755u);
    EXPECT_EQ(zr->find("folder/a.txt")->mtime, 1'600'000'000);
    EXPECT_EQ(*zr->read("big.bin"), std::string(200'000, 'z'));
}

TEST(ZipWriter, EmptyArchiveIsStillAnArchiveAndUnfinishedOneIsDiscarded) {
    kit::TempDir tmp;
    {
        auto w = archive::ZipWriter::create(tmp / "empty.zip");
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->finish());
    }
    auto zr = archive::ZipReader::open(tmp / "empty.zip");
    ASSERT_TRUE(zr) << zr.error();
    EXPECT_TRUE(zr->entries().empty());
    {
        auto w = archive::ZipWriter::create(tmp / "dropped.zip");
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->add_bytes("a", "b"));
    }
    // The writer went out of scope without finish(), so no half-written archive may remain under
    // the final name.
    EXPECT_FALSE(std::filesystem::exists(tmp / "dropped.zip"));
}

TEST(ZipReader, LzmaEntryAskingForAHugeDictionaryIsRefused) {
    // Found by the zip fuzz target: the entry's 9-byte header declares a 2 GiB dictionary, which
    // the decoder would allocate before reading a byte of data.
    auto zip = archive::ZipReader::open(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/archive/lzma-huge-dictionary.zip");
    // Opening succeeds; the refusal belongs to reading the entry.
    ASSERT_TRUE(zip) << zip.error();
    auto r = zip->read("assets/minecraft/lang/en_us.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "out of memory");
}
