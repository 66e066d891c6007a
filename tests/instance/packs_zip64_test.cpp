// Packs past the limits of the plain ZIP format: more than 4 GiB of archive or 65,535 entries
// are written with the ZIP64 records and read back by the import; smaller packs are unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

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
