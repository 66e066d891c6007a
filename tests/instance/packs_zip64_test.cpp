// Packs past the limits of the plain ZIP format: more than 4 GiB of archive or 65,535 entries
// are written with the ZIP64 records and read back by the import; smaller packs are unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "archive/archive.hpp"
#include "fixture.hpp"
#include "instance/packs.hpp"
#include "lib/digest.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {

// Deterministic bytes that deflate only a little.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

}  // namespace

// The digest of this pack as the writer made it before it knew ZIP64: a pack that needs none
// must come out byte for byte the same.
TEST(PackZip64, ASmallPackIsByteIdenticalToThePlainFormat) {
    kit::TempDir dir;
    auto path = dir / "small.mxpack";
    auto w = instance::PackZipWriter::create(path);
    ASSERT_TRUE(w);
    instance::ZipEntryOptions deflated{.store = false, .mtime = 1700000000};
    instance::ZipEntryOptions stored{.store = true, .mtime = 1600000000};
    ASSERT_TRUE(w->add_bytes("instance.json", R"({"name":"Small","minecraftVersion":"1.20.1","loader":"fabric"})", deflated));
    ASSERT_TRUE(w->add_bytes("mods/a.jar", noise(70'000, 1), stored));
    ASSERT_TRUE(w->add_bytes("config/empty.cfg", "", deflated));
    ASSERT_TRUE(w->add_bytes("saves/w/level.dat", std::string(50'000, 'l') + noise(30'000, 2), deflated));
    ASSERT_TRUE(w->add_bytes("options.txt", "fov:1\n", {.store = false, .mtime = 0}));
    ASSERT_TRUE(w->finish());
    EXPECT_EQ(lib::sha256_hex(kit::read_file(path)), "68be52930b34ed124cc2a4f40c7d7705556d6812e66634226bafc3bf5202cd7b");
}

namespace {

// Byte for byte, in pieces: the files here are far larger than memory should hold.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
    int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    std::string ba(8 << 20, '\0'), bb(8 << 20, '\0');
    while (same) {
        ssize_t na = ::read(fa, ba.data(), ba.size());
        ssize_t nb = ::read(fb, bb.data(), bb.size());
        if (na != nb || na < 0) same = false;
        else if (na == 0) break;
        else same = std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) == 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// Exports the instance's chosen folders, imports the pack as a new instance and answers its id.
std::string export_and_import(fixture::Env& env, const std::string& id, const fs::path& pack, bool saves, bool config) {
    instance::ExportRequest r;
    r.instanceId = id;
    r.destPath = pack.string();
    r.includeSaves = saves;
    r.includeConfig = config;
    auto exported = instance::export_instance(env.app, r);
    EXPECT_TRUE(exported) << exported.error();
    auto inst = instance::import_instance(env.app, pack, std::nullopt);
    EXPECT_TRUE(inst) << inst.error();
    return inst ? inst->id : std::string();
}

}  // namespace

// Three world files of 2 GiB each (the most one entry may hold), stored as they are: the pack
// passes 4 GiB, so the last entry and the central directory start beyond it.
TEST(PackZip64, AnExportOfMoreThanFourGibibytesImportsBackIdentical) {
#ifdef MORVEX_SANITIZED
    GTEST_SKIP() << "gigabytes through the sanitizers outlast the test's time; the release build runs it";
#endif
    constexpr std::uint64_t kFile = 2ull << 30;
    fixture::Env env;
    auto id = env.add("Big");
    auto g = env.game(id);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back("saves/w/region/r." + std::to_string(i) + ".0.mca");
        fs::path p = g / names.back();
        fs::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary);
        f << "head" << i;
        f.seekp(static_cast<std::streamoff>(kFile / 2 + i));
        f.put('m');
        f.seekp(static_cast<std::streamoff>(kFile - 1));
        f.put(static_cast<char>('a' + i));
    }
    auto pack = env.t.dir / "big.mxpack";
    auto nid = export_and_import(env, id, pack, true, false);
    ASSERT_FALSE(nid.empty());
    EXPECT_GT(fs::file_size(pack), 6ull << 30);
    auto zip = archive::ZipReader::open(pack);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(zip->entries().size(), 4u);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(same_file(g / n, env.game(nid) / n));
    }
    std::error_code ec;
    fs::remove(pack, ec);
    fs::remove_all(env.game(nid), ec);
}

// 70,000 small files: more entries than the plain end record can count.
TEST(PackZip64, AnExportOfMoreThan65535EntriesImportsBackIdentical) {
#ifdef MORVEX_SANITIZED
    GTEST_SKIP() << "gigabytes through the sanitizers outlast the test's time; the release build runs it";
#endif
    constexpr int kFiles = 70'000;
    fixture::Env env;
    auto id = env.add("Many");
    auto g = env.game(id);
    for (int i = 0; i < kFiles; ++i)
        touch(g / "config" / std::to_string(i / 1000) / (std::to_string(i) + ".cfg"), "value=" + std::to_string(i));
    auto pack = env.t.dir / "many.mxpack";
    auto nid = export_and_import(env, id, pack, false, true);
    ASSERT_FALSE(nid.empty());
    auto zip = archive::ZipReader::open(pack);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(zip->entries().size(), kFiles + 1u);  // and instance.json
    int differing = 0;
    for (int i = 0; i < kFiles; ++i) {
        fs::path rel = fs::path("config") / std::to_string(i / 1000) / (std::to_string(i) + ".cfg");
        std::error_code ec;
        if (!fs::exists(env.game(nid) / rel, ec) || kit::read_file(env.game(nid) / rel) != "value=" + std::to_string(i))
            ++differing;
    }
    EXPECT_EQ(differing, 0);
}
