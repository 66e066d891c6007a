/*
 * Checks verify_share_files_archive, which takes the bytes of a zip and the manifest's file list
 * and answers the contents by path, or "share:invalid" for any of the defects tried here. zip_of
 * builds the archives, so each case pairs real zip bytes with a list that differs from them in a
 * chosen way. The last test covers index_by_id, which turns a list of JSON objects into a map.
 */
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "share/install/install.hpp"

using namespace share::install;
using share::mod::ManifestFile;

namespace {

// The writer works on a file, so the zip is written to a temporary folder and read back as bytes.
// EXPECT is used since ASSERT can't return from a function that has a result.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    kit::TempDir d;
    auto w = archive::ZipWriter::create(d.path() / "f.zip");
    for (const auto& [n, data] : entries) EXPECT_TRUE(w->add_bytes(n, data));
    EXPECT_TRUE(w->finish());
    return kit::read_file(d.path() / "f.zip");
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast
    // through unsigned char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(ShareFilesArchive, AcceptsExactlyTheListedFiles) {
    std::string a = "a = 1\n", b = "b: zwei ü\n";
    // The second digest is in upper case and the zip holds the files in the other order; neither
    // may matter.
    std::vector<ManifestFile> list = {{"config/a.toml", lib::sha512_hex(a), false},
                                      {"config/b.yml", upper(lib::sha512_hex(b)), true}};
    auto ok = verify_share_files_archive(zip_of({{"config/b.yml", b}, {"config/a.toml", a}}), list);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->at("config/a.toml"), a);
    EXPECT_EQ(ok->at("config/b.yml"), b);

    // Exactly the limit is accepted and one byte more is refused, with a matching digest both
    // times.
    std::string big(kArchiveFileLimit, 'x');
    EXPECT_TRUE(verify_share_files_archive(zip_of({{"big.txt", big}}), {{"big.txt", lib::sha512_hex(big), false}}));
    big.push_back('x');
    EXPECT_EQ(verify_share_files_archive(zip_of({{"big.txt", big}}), {{"big.txt", lib::sha512_hex(big), false}}).error(),
              "share:invalid");
}

TEST(ShareFilesArchive, RefusesEveryDefectAsInvalid) {
    std::string a = "a", b = "b";
    ManifestFile fa{"a.txt", lib::sha512_hex(a), false}, fb{"b.txt", lib::sha512_hex(b), false};
    // The length 3 is given because the literal would otherwise end at its zero byte. In the other
    // text, 0xC3 opens a two-byte character and 0x28 can't continue one.
    std::string zero("x\0y", 3), bad_utf8 = "\xc3\x28";
    // Each case should fail for its named reason alone: the zero byte and UTF-8 cases carry
    // correct digests, and "name twice" lists two files so that the number of entries agrees.
    struct Case { const char* what; std::string zip; std::vector<ManifestFile> list; } cases[] = {
        {"extra entry", zip_of({{"a.txt", a}, {"b.txt", b}}), {fa}},
        {"missing entry", zip_of({{"a.txt", a}}), {fa, fb}},
        {"unknown name", zip_of({{"c.txt", a}}), {fa}},
        {"name twice", zip_of({{"a.txt", a}, {"a.txt", a}}), {fa, fb}},
        {"digest", zip_of({{"a.txt", b}}), {fa}},
        {"zero byte", zip_of({{"z.txt", zero}}), {{"z.txt", lib::sha512_hex(zero), false}}},
        {"not utf-8", zip_of({{"u.txt", bad_utf8}}), {{"u.txt", lib::sha512_hex(bad_utf8), false}}},
        {"not a zip", "PK nothing", {fa}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = verify_share_files_archive(c.zip, c.list);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "share:invalid");
    }
}

TEST(ShareFilesArchive, TotalOverLimitIsInvalid) {
    // 65 files of 2 MiB each cross 128 MiB; each compresses to almost nothing.
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<ManifestFile> list;
    std::string body(kArchiveFileLimit, 'q');
    auto h = lib::sha512_hex(body);
    for (int i = 0; i < 65; ++i) {
        entries.push_back({"f" + std::to_string(i), body});
        list.push_back({"f" + std::to_string(i), h, false});
    }
    EXPECT_EQ(verify_share_files_archive(zip_of(entries), list).error(), "share:invalid");
    // With 64 files the total is exactly 128 MiB, which is still allowed.
    entries.pop_back();
    list.pop_back();
    EXPECT_TRUE(verify_share_files_archive(zip_of(entries), list));
}

TEST(IndexById, KeepsLastValueWithTextId) {
    // The number 5 as id and the object without an id are dropped, and the second "a" replaces the
    // first, which leaves "a" and "b".
    auto m = index_by_id({lib::Json{{"id", "a"}, {"n", 1}}, lib::Json{{"id", 5}}, lib::Json{{"x", 1}},
                          lib::Json{{"id", "a"}, {"n", 2}}, lib::Json{{"id", "b"}}});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at("a")["n"], 2);
}
