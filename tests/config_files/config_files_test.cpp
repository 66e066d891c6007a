/*
 * Exercises listing, path resolution, guarded reading and writing, and text search of config files
 * against real files on disk. The listing, resolving and searching tests pass a temporary
 * directory straight in as the game folder. The read and write test goes through Env instead,
 * which creates an instance so that an app handle and an id stand for that folder. There the order
 * of calls matters: the modified value from a read is handed to the next write, and the value that
 * write returns is handed to the one after.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "config_files/config_files.hpp"
#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace fs = std::filesystem;
using config_files::ConfigFileEntry;

namespace {

// Parent folders are made first, so a test can name a nested path in a fresh directory. The
// default body gives a file of size 1.
void touch(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

// The instance's game folder is looked up once here, so tests can plant files in the same folder
// that the functions under test reach through id.
struct Env {
    kit::TestApp t;
    std::string id;
    fs::path game;
    Env() {
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        t.app.manage(std::make_shared<activity::ProcessRegistry>());
        records::CreateInstanceRequest req;
        req.name = "C";
        req.minecraftVersion = "1.20.1";
        id = instance::create_instance(t.app, req).value().id;
        game = paths::instance_game_dir(t.app, id);
    }
};

}  // namespace

TEST(ConfigList, OrderExtensionsAndSizeLimit) {
    kit::TempDir d;
    auto g = d.path();
    // A game folder with neither options.txt nor a config folder gives an empty list, not an
    // error.
    EXPECT_TRUE(config_files::list_config_files(g).empty());
    touch(g / "config" / "a.json", "{}");
    touch(g / "config" / "Sub" / "B.toml", "b");
    touch(g / "options.txt", std::string(3'000'000, 'o'));
    // This name and "dot." are dropped for their extension, while x.JSON5 below stays, so
    // extensions match without regard to case.
    touch(g / "config" / "readme.md");
    touch(g / "config" / "x.JSON5", "5");
    touch(g / "config" / "dot.");
    // The size limit is inclusive: a file of exactly kMaxListedSize bytes is listed, and one byte
    // more drops it.
    touch(g / "config" / "exact.cfg", std::string(config_files::kMaxListedSize, 'e'));
    touch(g / "config" / "over.cfg", std::string(config_files::kMaxListedSize + 1, 'e'));
    touch(g / "defaultconfigs" / "d.properties", "p=1");
    // An accepted extension is not enough: this file lies in the game root, outside the config
    // folders, and the symlink to it from inside config is left out too.
    touch(g / "outside.toml");
    fs::create_symlink(g / "outside.toml", g / "config" / "link.toml");
    auto list = config_files::list_config_files(g);
    // Comparing the whole vector pins order as well as content. Sub/B.toml comes after exact.cfg,
    // which needs an order that ignores case, since in byte order a capital S sorts before a small
    // a.
    EXPECT_EQ(list, (std::vector<ConfigFileEntry>{{"config/a.json", 2},
                                                  {"config/exact.cfg", config_files::kMaxListedSize},
                                                  {"config/Sub/B.toml", 1},
                                                  {"config/x.JSON5", 1},
                                                  {"defaultconfigs/d.properties", 3},
                                                  {"options.txt", 3'000'000}}));
}

TEST(ConfigPaths, ResolveRefusals) {
    kit::TempDir d;
    // The game folder sits one level below the temporary root, so secret.json is outside it and
    // the escape.json link leads out.
    auto g = d / "minecraft";
    touch(g / "options.txt");
    touch(g / "config" / "a.json");
    touch(g / "logs" / "latest.txt");
    touch(d / "secret.json");
    fs::create_symlink(d / "secret.json", g / "config" / "escape.json");
    fs::create_directories(g / "config" / "dir.json");
    // Spelling is judged before the file system: "config/../options.txt" and "./options.txt" would
    // reach an accepted file, yet are refused as written. "Config/a.json" and "Options.txt" show
    // that case counts here, and "config/a.md" does not exist but still gets the refusal, not a
    // missing-file error. The last two names pass on spelling and fail for what they are, a link
    // out of the folder and a directory.
    for (std::string bad : {"logs/latest.txt", "config/../options.txt", "config\\a.json", "Config/a.json",
                            "config/a.md", "config//a.json", "./options.txt", "Options.txt", "config",
                            "config/c:a.json", "config/escape.json", "config/dir.json"}) {
        SCOPED_TRACE(bad);
        auto r = config_files::resolve_config_path(g, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Not a config file: " + bad);
    }
    EXPECT_TRUE(config_files::resolve_config_path(g, "options.txt"));
    EXPECT_TRUE(config_files::resolve_config_path(g, "config/a.json"));
    // A well-formed path to an absent file gets the system's own error text, so a caller can tell
    // it from a refused path.
    auto missing = config_files::resolve_config_path(g, "config/missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ConfigReadWrite, ChangedGuard) {
    Env env;
    touch(env.game / "options.txt", "fov:70\n");
    // 1,000 seconds and 250,000 microseconds make 1,000,250 milliseconds, the value expected from
    // the read below. The fraction shows that modified keeps milliseconds and is not cut to whole
    // seconds.
    struct timeval tv[2] = {{1'000, 250'000}, {1'000, 250'000}};
    ::utimes((env.game / "options.txt").c_str(), tv);
    auto r = config_files::read_config(env.t.app, env.id, "options.txt");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "fov:70\n");
    EXPECT_EQ(r->modified, 1'000'250u);
    // The last argument is the time the caller believes the file has. It still matches, so the
    // write goes through and returns the file's new time.
    auto w = config_files::write_config(env.t.app, env.id, "options.txt", "fov:90\n", r->modified);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(kit::read_file(env.game / "options.txt"), "fov:90\n");
    // r->modified is stale now, because the write above replaced the file. The refusal must also
    // leave the content at fov:90.
    auto again = config_files::write_config(env.t.app, env.id, "options.txt", "fov:10\n", r->modified);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "changed");
    EXPECT_EQ(kit::read_file(env.game / "options.txt"), "fov:90\n");
    // With the time returned by the first write the same text is accepted, so a caller can save
    // repeatedly without reading again.
    EXPECT_TRUE(config_files::write_config(env.t.app, env.id, "options.txt", "fov:10\n", *w));

    // The path is allowed and the file exists, so the bytes alone cause the error: 0xff and 0xfe
    // never occur in UTF-8.
    touch(env.game / "config" / "bin.json", std::string("\xff\xfe", 2));
    EXPECT_EQ(config_files::read_config(env.t.app, env.id, "config/bin.json").error(), "This file isn't plain text.");
    EXPECT_EQ(config_files::write_config(env.t.app, "nope", "options.txt", "", 0).error(), "Instance nope not found");
    // ".." is treated as an unknown instance id and is not followed to a parent folder.
    EXPECT_EQ(config_files::read_config(env.t.app, "..", "options.txt").error(), "Instance .. not found");
}

TEST(ConfigSearch, CaseTrimLimitsAndTruncation) {
    kit::TempDir d;
    auto g = d.path();
    // 3 + 247 = 250 characters. The match expected below keeps the first 200, "fov" and 197 x, and
    // adds three dots.
    std::string long_line = "fov" + std::string(247, 'x');
    // The first line has blanks on both sides and a carriage return, all trimmed from the reported
    // text. "other" does not match but still counts, so the long line is number 3.
    touch(g / "options.txt", "  FOV:70  \r\nother\n" + long_line + "\n");
    touch(g / "config" / "a.cfg", "fov here\n");
    auto r = config_files::search_config_files(g, "Fov");
    ASSERT_EQ(r.matches.size(), 3u);
    EXPECT_EQ(r.matches[0], (config_files::ConfigMatch{"config/a.cfg", 1, "fov here"}));
    EXPECT_EQ(r.matches[1], (config_files::ConfigMatch{"options.txt", 1, "FOV:70"}));
    EXPECT_EQ(r.matches[2], (config_files::ConfigMatch{"options.txt", 3, "fov" + std::string(197, 'x') + "..."}));
    EXPECT_FALSE(r.truncated);

    // 300 matches is the cap. Exactly 300 lines fill it without setting truncated; the 301st is
    // the first one lost and sets it.
    struct Case {
        int lines;
        std::size_t want;
        bool truncated;
    } cases[] = {{300, 300, false}, {301, 300, true}, {1000, 300, true}};
    for (auto c : cases) {
        kit::TempDir e;
        std::string text;
        for (int i = 0; i < c.lines; ++i) text += "k=" + std::to_string(i) + "\n";
        touch(e / "config" / "big.txt", text);
        // An empty query matches every line. The line feed at the end of the text adds no extra
        // empty match, or the 300-line case would report truncation.
        auto s = config_files::search_config_files(e.path(), "");
        EXPECT_EQ(s.matches.size(), c.want) << c.lines;
        EXPECT_EQ(s.truncated, c.truncated) << c.lines;
    }
}

TEST(ConfigSearch, NonAsciiCaseFolding) {
    kit::TempDir d;
    // Ä and ä differ in their UTF-8 bytes, so lowering ASCII letters alone would miss this line.
    touch(d / "config" / "a.txt", "ÄRGER=1\nstraße\n");
    auto r = config_files::search_config_files(d.path(), "ärger");
    ASSERT_EQ(r.matches.size(), 1u);
    EXPECT_EQ(r.matches[0].line, 1u);
}
