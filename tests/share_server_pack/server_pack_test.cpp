#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <functional>

#include "archive/archive.hpp"
#include "kit/kit.hpp"
#include "share/publish/publish.hpp"
#include "share/server_pack/server_pack.hpp"

using namespace share::server_pack;
namespace fs = std::filesystem;

TEST(ServerPackEntries, KeepsWhatADedicatedServerNeeds) {
    std::vector<PackRow> mods = {
        {"mods/players.jar", "mods", "required", "players"},
        {"mods/opt-unsup.jar", "mods", "unsupported", "optional"},
        {"mods/opt-ok.jar", "mods", "optional", "optional"},
        {"mods/every-unsup.jar", "mods", "unsupported", "everyone"},
        {"mods/server.jar", "mods", std::nullopt, "server"},
        {"resourcepacks/r.zip", "resourcepacks", std::nullopt, "everyone"},
    };
    std::vector<PackRow> missing = {
        {"mods/extra-e.jar", "mods", std::nullopt, "everyone"},
        {"mods/extra-p.jar", "mods", std::nullopt, "players"},
        {"mods/extra-o.jar", "mods", std::nullopt, "optional"},
        {"shaderpacks/s.zip", "shaderpacks", std::nullopt, "server"},
    };
    std::vector<std::string> want = {"mods/opt-ok.jar", "mods/every-unsup.jar", "mods/server.jar",
                                     "mods/extra-e.jar", "mods/extra-o.jar"};
    EXPECT_EQ(server_pack_mod_entries(mods, missing), want);
}

TEST(ServerPackZip, StoresModsDeflatesConfigsInOrderAndLeavesOnlyTheDestination) {
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    fs::create_directories(game / "mods");
    fs::create_directories(game / "config");
    kit::write_file(game / "mods" / "b.jar", std::string(5000, 'b'));
    kit::write_file(game / "mods" / "a.jar", "aaa");
    kit::write_file(game / "config" / "x.toml", std::string(4000, 'x'));
    auto dest = d.path() / "pack.zip";
    ASSERT_TRUE(write_server_pack_zip(game, {"mods/b.jar", "mods/a.jar"}, {"config/x.toml"}, dest));
    EXPECT_FALSE(fs::exists(d.path() / "pack.zip.part"));
    auto z = archive::ZipReader::open(dest);
    ASSERT_TRUE(z);
    const auto& e = z->entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, "mods/b.jar");
    EXPECT_EQ(e[1].name, "mods/a.jar");
    EXPECT_EQ(e[2].name, "config/x.toml");
    EXPECT_EQ(e[0].method, 0);
    EXPECT_EQ(e[2].method, 8);
    EXPECT_EQ(*z->read(e[2]), std::string(4000, 'x'));
    EXPECT_EQ(lib::compact(server_pack_result_json({12, 3})), R"({"mods":12,"files":3})");
}

TEST(ServerPackZip, MissingSourceFailsAndLeavesNothing) {
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    fs::create_directories(game / "mods");
    kit::write_file(game / "mods" / "a.jar", "a");
    auto dest = d.path() / "pack.zip";
    auto st = write_server_pack_zip(game, {"mods/a.jar", "mods/gone.jar"}, {}, dest);
    EXPECT_FALSE(st);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(d.path() / "pack.zip.part"));
    // A destination without an extension gets ".zip.part" while writing.
    ASSERT_TRUE(write_server_pack_zip(game, {"mods/a.jar"}, {}, d.path() / "plain"));
    EXPECT_TRUE(fs::exists(d.path() / "plain"));
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 2);
}

namespace {

// The date and time fields of an archive's first entry, from its local header.
std::array<int, 6> first_entry_fields(std::string_view zip) {
    auto u16 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(zip.at(at)) | (static_cast<unsigned char>(zip.at(at + 1)) << 8));
    };
    int time = u16(10), date = u16(12);
    return {1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2};
}

std::array<int, 6> utc_fields(std::time_t t) {
    std::tm u{};
    gmtime_r(&t, &u);
    return {u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec / 2 * 2};
}

}  // namespace

// Both archives a share hands out carry UTC entry times, as world backups do, whatever the zone.
TEST(ShareArchives, EntryTimesAreUtcUnderAnotherZone) {
    kit::ScopedEnv tz("TZ", "XST-5:30");
    tzset();
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    kit::write_file((fs::create_directories(game / "config"), game / "config" / "a.toml"), "a = 1");
    struct Case {
        const char* what;
        std::function<std::string()> build;
    } cases[] = {
        {"server pack",
         [&] {
             auto dest = d.path() / "pack.zip";
             auto s = write_server_pack_zip(game, {}, {"config/a.toml"}, dest);
             return s ? kit::read_file(dest) : s.error();
         }},
        {"share files",
         [&] {
             auto z = share::publish::build_share_files_zip(game, {{"config/a.toml", false}});
             return z ? z->bytes : z.error();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = std::time(nullptr);
        auto bytes = c.build();
        auto after = std::time(nullptr);
        ASSERT_GT(bytes.size(), 30u) << bytes;
        auto got = first_entry_fields(bytes);
        bool utc = false;
        for (auto t = before; t <= after; ++t) utc = utc || got == utc_fields(t);
        EXPECT_TRUE(utc) << got[3] << ":" << got[4] << " vs UTC " << utc_fields(before)[3] << ":" << utc_fields(before)[4];
    }
}
