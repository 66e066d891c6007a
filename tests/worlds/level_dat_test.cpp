/*
 * Checks the reading of level.dat from raw NBT bytes and from gzip files, and the renaming of a
 * level inside such a file. Documents are built in memory with the Nbt builder, wrapped by
 * wk::level_doc so that their entries sit in Data, and handed to read_level_nbt; the file tests
 * compress them with worlds::gzip first. The reader has two kinds of outcome: a structurally
 * broken document gives no result, while an entry that is absent or of an unexpected type just
 * leaves its field unset.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "world_kit.hpp"

using wk::Nbt;

namespace {

std::string nested_compounds(int levels) {
    // An entry "deep" holding `levels` compounds inside one another, stepped over by the reader:
    // the innermost one is skipped at depth levels - 1.
    Nbt n;
    // This opens the first level, so the loop adds only levels - 1 more, and each level then gets
    // its End tag: for 3 that is deep, c, c and three Ends. A missing End would make the entries
    // appended after it part of the nest.
    n.compound("deep");
    for (int i = 1; i < levels; ++i) n.compound("c");
    for (int i = 0; i < levels; ++i) n.end();
    return n.b;
}

}  // namespace

TEST(LevelDat, ReadsTheShownValues) {
    Nbt d;
    // LastPlayed does not fit in 32 bits and the seed is negative, so a reader that narrows a Long
    // or drops its sign fails here.
    d.long_("Time", 48000).long_("LastPlayed", 1700000000000).long_("RandomSeed", -42);
    d.int_("GameType", 1).int_("SpawnX", -10).int_("SpawnY", 64).int_("SpawnZ", 7);
    d.byte_("Difficulty", 3).byte_("hardcore", 0).string_("LevelName", "Alpha");
    // The version name is the Name inside the Version compound, one level below the other entries.
    d.compound("Version").int_("Id", 3465).string_("Name", "1.20.1").end();
    auto s = worlds::read_level_nbt(wk::level_doc(d.b));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->time, 48000);
    EXPECT_EQ(s->last_played, 1700000000000);
    EXPECT_EQ(s->seed, -42);
    EXPECT_EQ(s->game_type, 1);
    EXPECT_EQ(s->spawn_x, -10);
    EXPECT_EQ(s->spawn_y, 64);
    EXPECT_EQ(s->spawn_z, 7);
    EXPECT_EQ(s->difficulty, 3);
    EXPECT_EQ(s->hardcore, false);
    EXPECT_EQ(s->level_name, "Alpha");
    EXPECT_EQ(s->version_name, "1.20.1");
}

TEST(LevelDat, EdgeCasesOfTagsAndSeeds) {
    // data holds just the entries of Data; the loop below adds the wrapping.
    struct Case {
        const char* what;
        std::string data;
        std::function<void(const worlds::LevelSummary&)> check;
    };
    // RandomSeed wins over the seed in WorldGenSettings whichever comes first, so the reader can't
    // simply keep the last seed it meets. Both orders are needed to show that.
    Nbt wgs_then_random, random_then_wgs, wgs_alone;
    wgs_then_random.compound("WorldGenSettings").long_("seed", 5).end().long_("RandomSeed", 9);
    random_then_wgs.long_("RandomSeed", 9).compound("WorldGenSettings").long_("seed", 5).end();
    wgs_alone.compound("WorldGenSettings").byte_("bonus_chest", 0).long_("seed", 5).end();
    // Numeric types are not treated alike: GameType must be an Int, while Difficulty is taken from
    // an Int or a Byte and keeps its low 8 bits, so 258 (0x102) gives 2 and -1 gives 255. Entry
    // names match by exact case. Where a Time follows a skipped entry, its value proves that the
    // reader stopped at the right byte. In the UTF-8 case E9 announces a longer sequence that z
    // cannot continue, so E9 alone becomes U+FFFD and z stays.
    Case cases[] = {
        {"GameType as a Byte is stepped over", Nbt().byte_("GameType", 1).b,
         [](auto& s) { EXPECT_FALSE(s.game_type); }},
        {"Difficulty as Int 258", Nbt().int_("Difficulty", 258).b, [](auto& s) { EXPECT_EQ(s.difficulty, 2); }},
        {"Difficulty as Byte -1", Nbt().byte_("Difficulty", -1).b, [](auto& s) { EXPECT_EQ(s.difficulty, 255); }},
        {"hardcore 5", Nbt().byte_("hardcore", 5).b, [](auto& s) { EXPECT_EQ(s.hardcore, true); }},
        {"seed of WorldGenSettings then RandomSeed", wgs_then_random.b, [](auto& s) { EXPECT_EQ(s.seed, 9); }},
        {"RandomSeed then seed of WorldGenSettings", random_then_wgs.b, [](auto& s) { EXPECT_EQ(s.seed, 9); }},
        {"seed of WorldGenSettings alone", wgs_alone.b, [](auto& s) { EXPECT_EQ(s.seed, 5); }},
        {"levelname in other case", Nbt().string_("levelName", "x").b, [](auto& s) { EXPECT_FALSE(s.level_name); }},
        {"later entry replaces earlier", Nbt().long_("Time", 1).long_("Time", 2).b,
         [](auto& s) { EXPECT_EQ(s.time, 2); }},
        {"list with count -3 counts as empty", Nbt().named(9, "l").u8(10).i32(-3).long_("Time", 3).b,
         [](auto& s) { EXPECT_EQ(s.time, 3); }},
        {"depth 512 is read through", nested_compounds(513) + Nbt().long_("Time", 4).b,
         [](auto& s) { EXPECT_EQ(s.time, 4); }},
        {"invalid UTF-8 in a name is replaced", Nbt().string_("LevelName", "a\xE9z").b,
         [](auto& s) { EXPECT_EQ(s.level_name, "a\xEF\xBF\xBDz"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = worlds::read_level_nbt(wk::level_doc(c.data));
        // This must come before the dereference below; it also ends the whole test at the first
        // document that gives no result, so later cases don't run.
        ASSERT_TRUE(s);
        c.check(*s);
    }
}

TEST(LevelDat, StructuralFaultsGiveNothing) {
    std::string ok = wk::level_doc(Nbt().long_("Time", 1).b);
    // nbt is a whole document here, because some of the faults lie in the root itself. The
    // two-byte case passes its length explicitly, since a plain literal would end at its zero
    // byte. Cutting 1 byte from ok removes the root's End; cutting 3 removes both Ends and the
    // last byte of the Time value.
    struct Case {
        const char* what;
        std::string nbt;
    } cases[] = {
        {"first byte not a compound", "\x08" + ok.substr(1)},
        {"too short", std::string("\x0a\x00", 2)},
        {"byte array with count -1", wk::level_doc(Nbt().named(7, "a").i32(-1).b)},
        {"depth 513", wk::level_doc(nested_compounds(514))},
        {"tag id 13 in a stepped-over place", wk::level_doc(Nbt().named(13, "x").b)},
        {"list of tag 13 with an element", wk::level_doc(Nbt().named(9, "l").u8(13).i32(1).u8(0).b)},
        {"ends inside Data", ok.substr(0, ok.size() - 3)},
        {"ends after Data before the root's end", ok.substr(0, ok.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(worlds::read_level_nbt(c.nbt));
    }
    // A list of tag 13 with no element is fine.
    EXPECT_TRUE(worlds::read_level_nbt(wk::level_doc(Nbt().named(9, "l").u8(13).i32(0).b)));
}

TEST(LevelDat, RootWithoutDataHasNoValues) {
    Nbt n;
    // The root holds Time directly, with no Data around it. That is well formed, so a summary
    // comes back, but Time counts only inside Data.
    n.compound("").long_("Time", 5).end();
    auto s = worlds::read_level_nbt(n.b);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->time);
    EXPECT_FALSE(s->level_name);
}

TEST(LevelDat, FileMustBeGzip) {
    kit::TempDir dir;
    std::string nbt = wk::level_doc(Nbt().string_("LevelName", "W").b);
    kit::write_file(dir / "plain.dat", nbt);
    // Uncompressed NBT is refused even though the same bytes are accepted once gzipped below.
    EXPECT_FALSE(worlds::read_level_dat(dir / "plain.dat"));
    EXPECT_FALSE(worlds::read_level_dat(dir / "missing.dat"));
    kit::write_file(dir / "level.dat", *worlds::gzip(nbt));
    auto s = worlds::read_level_dat(dir / "level.dat");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->level_name, "W");
}

TEST(RenameLevelName, RewritesOnlyTheFirstStringAndItsLength) {
    kit::TempDir dir;
    Nbt before, after;
    before.long_("Time", 7);
    // The second LevelName must survive as it is, and SpawnX shows that the bytes behind the
    // longer name are moved intact.
    after.int_("SpawnX", 1).string_("LevelName", "Second");
    std::string nbt = wk::level_doc(before.b + Nbt().string_("LevelName", "Alpha").b + after.b);
    kit::write_file(dir / "level.dat", *worlds::gzip(nbt));
    ASSERT_TRUE(worlds::rename_level_name(dir / "level.dat", "Alpha (copy)"));
    auto out = worlds::gunzip(kit::read_file(dir / "level.dat"));
    ASSERT_TRUE(out);
    // The text grows from 5 to 12 bytes, so its length prefix must change and everything after it
    // shifts by 7. Comparing the whole document catches a stray change anywhere else.
    std::string want = wk::level_doc(before.b + Nbt().string_("LevelName", "Alpha (copy)").b + after.b);
    EXPECT_EQ(*out, want);
    // The file is a plain single gzip member: no name, mtime 0, OS byte 255.
    std::string raw = kit::read_file(dir / "level.dat");
    // Byte 3 of a gzip header holds the flags, where 0 means no optional fields. The casts matter
    // because a signed char would turn 255 into -1.
    EXPECT_EQ(static_cast<unsigned char>(raw[3]), 0);
    EXPECT_EQ(raw.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(raw[9]), 255);
}

TEST(RenameLevelName, Failures) {
    kit::TempDir dir;
    kit::write_file(dir / "plain", "not gzip");
    EXPECT_FALSE(worlds::rename_level_name(dir / "plain", "x"));
    kit::write_file(dir / "none.dat", *worlds::gzip(wk::level_doc(Nbt().long_("Time", 1).b)));
    EXPECT_EQ(worlds::rename_level_name(dir / "none.dat", "x").error(), "LevelName not found");
    // A length that runs past the end is never read past or written.
    std::string cut = Nbt().string_("LevelName", "abc").b;
    cut.resize(cut.size() - 2);
    kit::write_file(dir / "cut.dat", *worlds::gzip(cut));
    EXPECT_FALSE(worlds::rename_level_name(dir / "cut.dat", "x"));
    kit::write_file(dir / "long.dat", *worlds::gzip(wk::level_doc(Nbt().string_("LevelName", "a").b)));
    // An NBT string length is an unsigned 16-bit number, so 65535 bytes is the most it can state
    // and 65536 is one too many.
    EXPECT_EQ(worlds::rename_level_name(dir / "long.dat", std::string(65536, 'a')).error(), "Name too long");
}

TEST(LevelDat, SpawnCompoundOfNewerWorlds) {
    auto s = worlds::read_level_dat(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/worlds/level-1.21.9.dat");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->version_name, "1.21.9");
    EXPECT_EQ(s->spawn_x, -224);
    EXPECT_EQ(s->spawn_y, 71);
    EXPECT_EQ(s->spawn_z, 112);
    EXPECT_EQ(s->seed, -4172144997902289642);

    // Builds a spawn compound whose pos is an Int array (tag 11) with a matching count and values.
    // The values are x, y and z in that order.
    auto pos = [](std::initializer_list<std::int32_t> v) {
        Nbt n;
        n.compound("spawn").string_("dimension", "minecraft:overworld").named(11, "pos").i32(static_cast<std::int32_t>(v.size()));
        for (auto x : v) n.i32(x);
        return n.end().b;
    };
    auto two = worlds::read_level_nbt(wk::level_doc(pos({1, 2})));
    ASSERT_TRUE(two);
    // A pos with 2 values is well formed but no position, so it is ignored and the document still
    // reads.
    EXPECT_FALSE(two->spawn_x);
    auto after_old = worlds::read_level_nbt(wk::level_doc(Nbt().int_("SpawnX", 9).b + pos({4, 5, 6})));
    ASSERT_TRUE(after_old);
    // The spawn compound comes after SpawnX 9 and replaces it with its own first value, 4.
    EXPECT_EQ(after_old->spawn_x, 4);
    // The count promises 3 Ints, 12 bytes, but only one is written, so this is a structural fault,
    // unlike the short pos above.
    EXPECT_FALSE(worlds::read_level_nbt(wk::level_doc(Nbt().compound("spawn").named(11, "pos").i32(3).i32(1).b)));
}

// Counts no file could hold are refused at once instead of being counted down.
TEST(LevelDat, HugeCountsAreRefusedWithoutWalkingThem) {
    // Writes a list header with no elements behind it, so a positive count is a claim the bytes
    // don't back.
    auto list = [](int elem, std::int32_t count) { return Nbt().named(9, "l").u8(elem).i32(count).b; };
    // End elements take no bytes, so comparing count with the bytes left can't catch them; a
    // positive count is refused even when it is 3. The Long case asks for 0x10000000 * 8 = 2^31
    // bytes, which overflows a signed 32-bit product. The last case hides the huge count two lists
    // down.
    struct Case {
        const char* what;
        std::string nbt;
    } cases[] = {
        {"list of End elements", wk::level_doc(list(0, 0x7fffffff))},
        {"list of End elements, small count", wk::level_doc(list(0, 3))},
        {"list of compounds", wk::level_doc(list(10, 0x7fffffff))},
        {"list of lists", wk::level_doc(list(9, 0x7fffffff))},
        {"list of longs", wk::level_doc(list(4, 0x10000000))},
        {"list of End elements inside lists",
         wk::level_doc(Nbt().named(9, "l").u8(9).i32(1).u8(9).i32(1).u8(0).i32(0x7fffffff).b)},
    };
    auto started = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(worlds::read_level_nbt(c.nbt));
    }
    // The refusals alone would also pass for a reader that counts down 0x7fffffff elements first;
    // the time limit rules that out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kit::hang_bound());
    // Counts the bytes do hold are still read.
    EXPECT_TRUE(worlds::read_level_nbt(wk::level_doc(Nbt().named(9, "l").u8(3).i32(2).i32(1).i32(2).b)));
}
