/*
 * Checks what the world list shows: the parsing of pack.mcmeta, the rows made from the folders in
 * an instance's saves, the filter by instance and the data packs of one world. The tests lay out
 * real folders in a temporary environment and compare the listing with them. Bad or absent
 * metadata does not drop a world or pack from the list; its row falls back to defaults or unset
 * fields.
 */
#include <gtest/gtest.h>

#include "world_kit.hpp"

using wk::Nbt;
namespace fs = std::filesystem;

TEST(PackMcmeta, ParsesDescriptionAndFormat) {
    // want is the description and the format. A description that is absent or not a string becomes
    // empty, but a format that is not a non-negative integer refuses the whole text, even 15.0.
    // Larger integers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1. Spaces around
    // the document are accepted; a byte order mark before it or text after it is not.
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::uint32_t>> want;
    } cases[] = {
        {R"({"pack":{"pack_format":15,"description":"hi"}})", std::pair<std::string, std::uint32_t>{"hi", 15}},
        {R"({"pack":{"pack_format":15,"description":{"text":"x"}}})", std::pair<std::string, std::uint32_t>{"", 15}},
        {R"( {"pack":{"pack_format":4294967297}} )", std::pair<std::string, std::uint32_t>{"", 1}},
        {R"({"pack":{"pack_format":15.0,"description":"hi"}})", std::nullopt},
        {R"({"pack":{"pack_format":-1,"description":"hi"}})", std::nullopt},
        {R"({"pack":{"pack_format":"15","description":"hi"}})", std::nullopt},
        {"\xEF\xBB\xBF{\"pack\":{\"pack_format\":1}}", std::nullopt},
        {R"({"pack":{"pack_format":1}} x)", std::nullopt},
        {R"({"pack":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(worlds::parse_pack_mcmeta(c.text), c.want);
    }
}

TEST(WorldList, RowsFromLevelDatIconAndDefaults) {
    wk::Env env;
    env.add("a", "Alpha Pack");
    Nbt d;
    // These values sit at the edges of the conversions checked below: GameType 4 has no known
    // mode, and Time is just past one day of 24000 ticks below zero.
    d.long_("LastPlayed", 500).long_("Time", -24001).long_("RandomSeed", -7).int_("GameType", 4);
    d.byte_("Difficulty", -1).string_("LevelName", "Fancy");
    wk::write_level_dat(env.saves("a") / "W1", wk::level_doc(d.b));
    kit::write_file(env.saves("a") / "W1" / "icon.png", "PNG");
    fs::create_directories(env.saves("a") / "Bare");
    // A plain file in saves is not a world.
    wk::touch(env.saves("a") / "file.txt");
    fs::create_directories(env.saves("a") / ".morvex-partial-Copy");
    fs::create_directories(env.saves("a") / ".morvex-partial-");
    fs::create_directories(env.saves("a") / ".morvex-partial");
    fs::create_directories(env.saves("a") / ".morvex-parked-W1.1-1");
    // Only names of the launcher's own are hidden; one that merely looks like them is a world.
    fs::create_directories(env.saves("a") / ".morvex");
    wk::write_level_dat(env.saves("a") / "W2", wk::level_doc(Nbt().long_("LastPlayed", 300).long_("Time", 23999).b));

    auto rows = worlds::list_worlds(env.app, std::nullopt);
    std::vector<std::string> names;
    for (auto& r : rows) names.push_back(r.folderName);
    // Nine entries were made in saves; the file and the four launcher folders drop out, leaving
    // four. The indexing below relies on this count.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(names[0], "W1");
    EXPECT_EQ(names[1], "W2");  // then the two without lastPlayed, in listing order
    // Directory iteration has no fixed order, so both orders of the undated worlds are accepted,
    // and Bare is looked up by name further down.
    EXPECT_TRUE((names[2] == "Bare" && names[3] == ".morvex") || (names[3] == "Bare" && names[2] == ".morvex"));

    auto j = lib::Codec<worlds::WorldInfo>::write(rows[0]);
    // The exact text fixes field order and null for unset values. Difficulty -1 reads as 255 and
    // falls back to Normal, the seed is written as a string, and the three icon bytes "PNG" encode
    // to UE5H. Days are cut toward zero: -24001 / 24000 gives -1, where rounding down would give
    // -2.
    EXPECT_EQ(lib::compact(j),
              R"({"instanceId":"a","instanceName":"Alpha Pack","folderName":"W1","levelName":"Fancy","gameMode":"Unknown",)"
              R"("difficulty":"Normal","lastPlayed":500,"versionName":null,"iconB64":"data:image/png;base64,UE5H",)"
              R"("datapacks":[],"hardcore":false,"seed":"-7","gameDays":-1,"spawnX":null,"spawnY":null,"spawnZ":null})");
    // 23999 ticks are one short of a full day.
    EXPECT_EQ(rows[1].gameDays, 0);
    const auto& bare = rows[2].folderName == "Bare" ? rows[2] : rows[3];
    EXPECT_EQ(bare.levelName, "Bare");
    EXPECT_EQ(bare.gameMode, "Unknown");
    EXPECT_EQ(bare.difficulty, "Normal");
    EXPECT_FALSE(bare.lastPlayed);
    EXPECT_FALSE(bare.seed);
    EXPECT_FALSE(bare.iconB64);
}

TEST(WorldList, FiltersByInstance) {
    wk::Env env;
    env.add("a", "A");
    env.add("b", "B");
    fs::create_directories(env.saves("a") / "One");
    fs::create_directories(env.saves("b") / "Two");
    EXPECT_EQ(worlds::list_worlds(env.app, std::nullopt).size(), 2u);
    auto only_b = worlds::list_worlds(env.app, std::string("b"));
    ASSERT_EQ(only_b.size(), 1u);
    EXPECT_EQ(only_b[0].folderName, "Two");
    EXPECT_EQ(only_b[0].instanceName, "B");
    // An unknown instance gives an empty list, not an error.
    EXPECT_TRUE(worlds::list_worlds(env.app, std::string("nope")).empty());
    env.add("c", "C");  // no saves folder
    EXPECT_TRUE(worlds::list_worlds(env.app, std::string("c")).empty());
}

TEST(WorldList, DatapacksOfAWorld) {
    kit::TempDir dir;
    fs::path packs = dir / "W" / "datapacks";
    // The folder named exactly vanilla is left out, while Vanilla and vanilla.zip are listed.
    // Having both folders side by side needs a case-sensitive file system.
    fs::create_directories(packs / "vanilla");
    fs::create_directories(packs / "Vanilla");
    wk::touch(packs / "b" / "pack.mcmeta", R"({"pack":{"pack_format":10,"description":"bee"}})");
    fs::create_directories(packs / "a");
    wk::make_zip(packs / "B.zip", {{"pack.mcmeta", R"({"pack":{"pack_format":26,"description":"zip"}})"}});
    wk::make_zip(packs / "vanilla.zip", {{"data/x.json", "{}"}});
    // A pack whose metadata can't be parsed is still listed, as is notazip.zip, which is no
    // archive at all.
    wk::make_zip(packs / "my.pack.v2.zip", {{"pack.mcmeta", "broken"}});
    // The extension must be lowercase .zip, so this one is skipped.
    wk::touch(packs / "other.ZIP");
    wk::touch(packs / "mod.jar");
    wk::touch(packs / "notazip.zip", "junk");

    auto rows = worlds::list_datapacks(dir / "W");
    std::vector<std::string> names;
    for (auto& r : rows) names.push_back(r.name);
    // The order is by byte value, so capitals come before small letters. Only the final .zip is
    // removed from a name, which keeps the dots in my.pack.v2.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "Vanilla", "a", "b", "my.pack.v2", "notazip", "vanilla"}));
    // Returns a copy of the row. The name must be in the list, since the result of the search is
    // dereferenced unchecked.
    auto find = [&](std::string_view n) { return *std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.name == n; }); };
    EXPECT_EQ(find("B").description, "zip");
    EXPECT_EQ(find("B").packFormat, 26u);
    EXPECT_FALSE(find("B").isFolder);
    EXPECT_EQ(find("b").description, "bee");
    EXPECT_TRUE(find("b").isFolder);
    EXPECT_FALSE(find("a").packFormat);
    // The filename proves that this row is the archive and not the folder of the same name.
    EXPECT_EQ(find("vanilla").filename, "vanilla.zip");
    EXPECT_FALSE(find("vanilla").packFormat);
    EXPECT_EQ(find("my.pack.v2").filename, "my.pack.v2.zip");
}
