/*
 * Checks how the logs and crash reports of one instance are listed and read, using real files in
 * its game folder. Env supplies an app with default profiles, put() lays out files with chosen
 * times, and gz() makes compressed input. Names pass between the two calls as folder and file
 * name: list_logs returns "logs/latest.log", and read_log takes that same form and refuses others.
 */
#include <gtest/gtest.h>

#include <utime.h>
#include <zlib.h>

#include "kit/kit.hpp"
#include "lib/text.hpp"
#include "logs/logs.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace fs = std::filesystem;

namespace {

struct Env {
    kit::TestApp t;
    // Refers into t, so t has to stay declared before it: members are initialized in the order of
    // their declaration.
    const lib::AppHandle& app = t.app;
    Env() { app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles())); }
    fs::path game() const { return paths::instance_game_dir(app, "i"); }
};

void put(const fs::path& p, std::string_view bytes = "x", std::optional<std::time_t> mtime = std::nullopt) {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
    // The time is set last because writing the file would reset it. It counts in seconds, and a
    // negative value lies before 1970.
    if (mtime) {
        struct utimbuf b{*mtime, *mtime};
        utime(p.c_str(), &b);
    }
}

std::string gz(std::string_view data) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output for this input, so the single deflate call
    // with Z_FINISH below can complete without a loop.
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace

TEST(GameLogs, ListsMatchingFilesNewestFirst) {
    Env env;
    put(env.game() / "logs" / "latest.log", "abc", 3000);
    put(env.game() / "logs" / "2024-05-01-1.log.gz", "zz", 2000);
    put(env.game() / "logs" / ".log", "", 1000);
    // The next three names don't match. They carry the newest time, so they would head the list if
    // one were let in.
    put(env.game() / "logs" / "debug.log.1", "", 5000);
    put(env.game() / "logs" / "latest.log.bak", "", 5000);
    put(env.game() / "logs" / "latest.LOG", "", 5000);
    // A directory and a symbolic link are both left out, though their names end in ".log".
    fs::create_directories(env.game() / "logs" / "old.log");
    fs::create_symlink(env.game() / "logs" / "latest.log", env.game() / "logs" / "link.log");
    // Has the same time as the .log.gz file above; on that tie the log comes before the crash
    // report.
    put(env.game() / "crash-reports" / "crash-1.txt", "c", 2000);
    put(env.game() / "crash-reports" / "ancient.txt", "a", -100);

    auto rows = logs::list_logs(env.app, "i");
    std::vector<std::string> names;
    for (auto& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"logs/latest.log", "logs/2024-05-01-1.log.gz", "crash-reports/crash-1.txt",
                                               "logs/.log", "crash-reports/ancient.txt"}));
    // Times are reported in milliseconds: 3000 seconds become 3000000.
    EXPECT_EQ(lib::compact(lib::Codec<logs::LogEntry>::write(rows[0])),
              R"({"name":"logs/latest.log","kind":"log","size":3,"modified":3000000})");
    EXPECT_EQ(rows[2].kind, "crash");
    // The time of -100 seconds is raised to 0, and the entry still sorts last.
    EXPECT_EQ(rows[4].modified, 0);
    EXPECT_TRUE(logs::list_logs(env.app, "nobody").empty());
    // An instance name that is no plain folder name gives an empty list, as an unknown instance
    // does.
    EXPECT_TRUE(logs::list_logs(env.app, "..").empty());
}

TEST(GameLogs, ReadRefusesNamesOutsideTheTwoFolders) {
    Env env;
    put(env.game() / "logs" / "latest.log", "hello");
    // Two checks run in turn. The name must begin with "logs/" or "crash-reports/" in exact case,
    // otherwise the whole name is invalid. What follows must be a plain file name, and the second
    // message quotes only that rest: "logs/sub/x.log" reports "sub/x.log", and "logs/" reports
    // nothing after the colon.
    struct Case {
        std::string name, error;
    } cases[] = {
        {"logs", "Invalid log name"},
        {"Logs/latest.log", "Invalid log name"},
        {"saves/level.dat", "Invalid log name"},
        {"crash-reports", "Invalid log name"},
        {"logs/", "Invalid filename: "},
        {"logs/sub/x.log", "Invalid filename: sub/x.log"},
        {"logs/../x", "Invalid filename: ../x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logs::read_log(env.app, "i", c.name).error(), c.error);
    }
    EXPECT_EQ(*logs::read_log(env.app, "i", "logs/latest.log"), "hello");
    // A well-formed name passes both checks, so the error here comes from opening the file.
    EXPECT_EQ(logs::read_log(env.app, "i", "logs/missing.log").error(), paths::os_error_text(ENOENT));
}

TEST(GameLogs, ReadDecompressesGzAndRepairsText) {
    Env env;
    put(env.game() / "logs" / "old.log.gz", gz("line one\nline two\n"));
    EXPECT_EQ(*logs::read_log(env.app, "i", "logs/old.log.gz"), "line one\nline two\n");
    std::string raw = gz("x");
    put(env.game() / "logs" / "upper.log.GZ", raw);
    // Only a lower-case "gz" extension is decompressed; other files come back as their bytes.
    EXPECT_EQ(*logs::read_log(env.app, "i", "logs/upper.log.GZ"), lib::lossy_utf8_by_sequence(raw));
    put(env.game() / "logs" / "bad.log.gz", "not gzip at all");
    // Data that isn't gzip under a .gz name is an error; the raw bytes aren't returned instead.
    EXPECT_FALSE(logs::read_log(env.app, "i", "logs/bad.log.gz"));
    // 0xE9 opens a three-byte UTF-8 sequence that "z" doesn't continue, so that byte alone becomes
    // U+FFFD and "z" survives.
    put(env.game() / "crash-reports" / "c.txt", "a\xE9z");
    EXPECT_EQ(*logs::read_log(env.app, "i", "crash-reports/c.txt"), "a\xEF\xBF\xBDz");
}

TEST(GameLogs, ReadKeepsTheLastEightMiBOfTheFirstThirtyTwo) {
    Env env;
    const std::size_t mib = 1u << 20;
    // Each MiB is filled with its own letter, so the kept window shows where it starts and ends.
    std::string big;
    for (std::size_t i = 0; i < 40; ++i) big.append(mib, static_cast<char>('A' + i % 26));
    put(env.game() / "logs" / "big.log", big);
    auto text = logs::read_log(env.app, "i", "logs/big.log");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 8 * mib);
    // Reading stops after 32 MiB and the last 8 MiB of that are kept, so the window covers MiB 24
    // to 31, from "Y" through "Z" and on to "F". The final 8 MiB of the file are never shown.
    EXPECT_EQ(*text, big.substr(24 * mib, 8 * mib));

    put(env.game() / "logs" / "exact.log", std::string(8 * mib, 'e'));
    EXPECT_EQ(logs::read_log(env.app, "i", "logs/exact.log")->size(), 8 * mib);
    // A cut through a two-byte character leaves one replacement character for its second byte.
    std::string over = "\xC3\xA9" + std::string(8 * mib - 1, 'o');
    put(env.game() / "logs" / "over.log", over);
    auto cut = logs::read_log(env.app, "i", "logs/over.log");
    EXPECT_EQ(cut->substr(0, 3), "\xEF\xBF\xBD");
    // The text is repaired after the cut: one leftover byte grows to three, so the result is 8 MiB
    // plus 2 bytes and slightly exceeds the limit.
    EXPECT_EQ(cut->size(), 3 + (8 * mib - 1));

    put(env.game() / "logs" / "big.log.gz", gz(big));
    // Both limits count decompressed bytes, since this file is far smaller than 32 MiB on disk.
    EXPECT_EQ(*logs::read_log(env.app, "i", "logs/big.log.gz"), big.substr(24 * mib, 8 * mib));
}
