#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "kit/kit.hpp"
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
