/*
 * Covers the server pack from choosing its mods to moving the finished zip into place. The
 * selection test works on rows alone; the others write small game folders and read the archive
 * back. Writing goes through a partial file beside the destination and ends in a rename, so
 * several tests count what is left in that folder after success, failure, overlapping exports or a
 * killed process. The last test reads raw header bytes to check entry times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ctime>
#include <functional>
#include <future>

#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive.hpp"
#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "share/publish/publish.hpp"
#include "share/server_pack/server_pack.hpp"

using namespace share::server_pack;
namespace fs = std::filesystem;

// Rows for players are dropped, and an optional one is dropped when the server side is
// unsupported. A row for everyone stays even then, as every-unsup.jar shows, and an unknown server
// side does not exclude a row. Rows outside the mods folder are left out whoever they are for.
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
    // Kept rows hold their input order, with those from the second list after those from the
    // first.
    std::vector<std::string> want = {"mods/opt-ok.jar", "mods/every-unsup.jar", "mods/server.jar",
                                     "mods/extra-e.jar", "mods/extra-o.jar"};
    EXPECT_EQ(server_pack_mod_entries(mods, missing), want);
}

TEST(ServerPackZip, StoresModsDeflatesConfigsInOrderAndLeavesOnlyTheDestination) {
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    fs::create_directories(game / "mods");
    fs::create_directories(game / "config");
    // b.jar is passed before a.jar so that an archive sorted by name would fail the order checks
    // below.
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
    // In the zip format method 0 is stored and 8 is deflated. Jars are zip archives already, so
    // deflating them again would gain little.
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
    // The first source exists and the second does not, so the failure comes with an archive
    // possibly begun; neither it nor its partial may remain.
    auto st = write_server_pack_zip(game, {"mods/a.jar", "mods/gone.jar"}, {}, dest);
    EXPECT_FALSE(st);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(d.path() / "pack.zip.part"));
    // A destination without an extension.
    ASSERT_TRUE(write_server_pack_zip(game, {"mods/a.jar"}, {}, d.path() / "plain"));
    EXPECT_TRUE(fs::exists(d.path() / "plain"));
    // The two entries are the minecraft folder and "plain", so neither the failed export nor this
    // one left anything else, under whatever name.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 2);
}

// Two exports to one destination at once each write a partial file of their own: the one held
// just before its rename still has its whole archive to move in once the other has finished.
TEST(ServerPackZip, TwoExportsToOnePlaceEachAnswerTheirOwnWholeArchive) {
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    fs::create_directories(game / "mods");
    kit::write_file(game / "mods" / "a.jar", "first");
    kit::write_file(game / "mods" / "b.jar", "second");
    const auto dest = d.path() / "out" / "pack.zip";
    fs::create_directories(dest.parent_path());
    std::optional<lib::fsfault::Hold> at_rename;
    // Stops the first export at its rename onto this destination, when its archive is complete but
    // not yet in place.
    at_rename.emplace(lib::fsfault::Op::rename, dest.string());
    auto first = std::async(std::launch::async, [&] { return write_server_pack_zip(game, {"mods/a.jar"}, {}, dest); });
    // Waiting for the hold makes the overlap certain: the second export starts with the first
    // one's partial still on disk.
    ASSERT_TRUE(at_rename->reached(kit::hang_bound()));
    auto second = write_server_pack_zip(game, {"mods/b.jar"}, {}, dest);
    EXPECT_TRUE(second) << second.error();
    at_rename->release();
    auto one = first.get();
    ASSERT_TRUE(one) << one.error();
    // The first export renames last, so its archive is the one found here. Had the two shared a
    // partial, the second would have moved it away or overwritten its content.
    auto z = archive::ZipReader::open(dest);
    ASSERT_TRUE(z);
    ASSERT_EQ(z->entries().size(), 1u);
    EXPECT_EQ(z->entries()[0].name, "mods/a.jar");
    EXPECT_EQ(*z->read(z->entries()[0]), "first");
    // Both partials are gone and pack.zip is the one entry left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);
}

// What an export killed part way left beside its destination goes with the next export there,
// once its owner has ended; a live export's partial stays.
TEST(ServerPackZip, AnEndedExportsPartialGoesWithTheNext) {
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    fs::create_directories(game / "mods");
    kit::write_file(game / "mods" / "a.jar", "a");
    const auto dest = d.path() / "out" / "pack.zip";
    fs::create_directories(dest.parent_path());
    // The child plays the killed export: it makes a partial under its own process and ends without
    // removing it. It leaves by _exit, which runs no destructors, so its copy of the TempDir does
    // not delete the folder the parent still uses.
    pid_t gone = ::fork();
    if (gone == 0) {
        auto half = paths::make_partial_file(paths::partial_path(dest));
        if (!half) ::_exit(1);
        kit::write_file(half->path, "half an archive");
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    // This partial belongs to the test's own process, which is still running, so the next export
    // must leave it. Its descriptor is closed before that export, so the file has to count as live
    // without being held open here.
    auto written = paths::make_partial_file(paths::partial_path(dest));
    ASSERT_TRUE(written) << written.error();
    ::close(written->fd);
    const fs::path live = written->path;
    kit::write_file(live, "being written");
    ASSERT_TRUE(write_server_pack_zip(game, {"mods/a.jar"}, {}, dest));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dest.parent_path())) names.push_back(e.path().filename());
    // Directory order is unspecified, hence the sort. The expected list relies on the partial's
    // name sorting before "pack.zip".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{live.filename(), "pack.zip"}));
}

namespace {

// The date and time fields of an archive's first entry, from its local header.
std::array<int, 6> first_entry_fields(std::string_view zip) {
    // Zip numbers are little-endian. The casts to unsigned char keep bytes of 0x80 and above from
    // turning negative before they are combined.
    auto u16 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(zip.at(at)) | (static_cast<unsigned char>(zip.at(at + 1)) << 8));
    };
    // A local header holds the time at offset 10 and the date at offset 12, two bytes each.
    int time = u16(10), date = u16(12);
    // The date packs years since 1980, month and day in 7, 4 and 5 bits; the time packs hours,
    // minutes and half seconds-counts in 5, 6 and 5. For example date 22561 gives 44, 1 and 1, so
    // 2024-01-01, and time 28079 gives 13, 45 and 15, so 13:45:30.
    return {1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2};
}

// Gives a clock time in the same six fields. Seconds are rounded down to even, since the archive
// keeps them in steps of two: 59 becomes 58.
std::array<int, 6> utc_fields(std::time_t t) {
    std::tm u{};
    gmtime_r(&t, &u);
    return {u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec / 2 * 2};
}

}  // namespace

// Both archives a share hands out carry UTC entry times, as world backups do, whatever the zone.
TEST(ShareArchives, EntryTimesAreUtcUnderAnotherZone) {
    // In POSIX notation the minus sign means east, so local time is 5:30 ahead of UTC. The odd
    // half hour makes the minutes differ as well as the hour.
    kit::ScopedEnv tz("TZ", "XST-5:30");
    // Has the C library take up the changed TZ before any time is converted.
    tzset();
    kit::TempDir d;
    auto game = d.path() / "minecraft";
    // The comma operator creates the folder first and then yields the file's path.
    kit::write_file((fs::create_directories(game / "config"), game / "config" / "a.toml"), "a = 1");
    struct Case {
        const char* what;
        std::function<std::string()> build;
    } cases[] = {
        {"server pack",
         [&] {
             auto dest = d.path() / "pack.zip";
             auto s = write_server_pack_zip(game, {}, {"config/a.toml"}, dest);
             // On failure the error text is returned in place of the bytes, so the size check
             // below can print it.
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
        // A local header is 30 bytes before its name, so anything longer has both fields to read.
        ASSERT_GT(bytes.size(), 30u) << bytes;
        auto got = first_entry_fields(bytes);
        bool utc = false;
        // The clock may tick during the build, so any second from before to after is accepted.
        for (auto t = before; t <= after; ++t) utc = utc || got == utc_fields(t);
        EXPECT_TRUE(utc) << got[3] << ":" << got[4] << " vs UTC " << utc_fields(before)[3] << ":" << utc_fields(before)[4];
    }
}
