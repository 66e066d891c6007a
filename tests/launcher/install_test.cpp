// Version resolution and game-file install against a fake game-file service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "fixture.hpp"
#include "launcher/launcher.hpp"
#include "launcher/verified.hpp"
#include "lib/digest.hpp"
#include "paths/paths.hpp"
#include "versions/versions.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::Json;

// What install() gives back: the resolved version, the paths the game is started with, and the
// counters that both install steps receive.
struct Installed {
    launcher::ResolvedVersion version;
    launcher::GameFiles files;
    launcher::InstallStats stats;
};

// Runs the steps in the order they depend on each other: resolve the version, install client and
// libraries, then the assets, which take the GameFiles of the step before. The first failure ends
// it with that step's own text, so a test can compare r.error() with the exact message.
lib::Result<Installed> install(kit::TestApp& t, const std::string& id) {
    Installed out;
    auto v = launcher::resolve_version(t.app, id);
    if (!v) return lib::fail(v.error());
    out.version = *v;
    fs::path game = t.dir / "game";
    auto files = launcher::install_client_and_libraries(t.app, *v, game, {}, &out.stats);
    if (!files) return lib::fail(files.error());
    out.files = *files;
    if (auto s = launcher::install_assets(t.app, *v, game, out.files, {}, &out.stats); !s) return lib::fail(s.error());
    return out;
}

// Paths below `root` as text, in their original order, because class-path order is part of what
// the tests compare. /data/libraries/a.jar under /data becomes libraries/a.jar.
std::vector<std::string> relative(const std::vector<fs::path>& ps, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(fs::relative(p, root).string());
    return out;
}

// Nothing here starts the game, so the client jar can be the plain text CLIENT; only where each
// file lands and what the class path lists is looked at.
TEST(GameInstall, ModernVersionInstallsInTheSharedLayout) {
    kit::TestApp t;
    fx::Mojang m;
    fx::add_modern(m, "CLIENT");
    auto r = install(t, "mod-1");
    ASSERT_TRUE(r) << r.error();
    fs::path data = paths::data_dir(t.app);
    EXPECT_TRUE(fs::is_regular_file(data / "versions/mod-1/mod-1.json"));
    EXPECT_EQ(kit::read_file(data / "versions/mod-1/mod-1.jar"), "CLIENT");
    EXPECT_TRUE(fs::is_regular_file(data / "libraries" / fx::kModernLib));
    // The osx-only library must be left out on this Linux host, both on disk and in the class path
    // compared below.
    EXPECT_FALSE(fs::exists(data / "libraries" / fx::kOsxLib));
    EXPECT_TRUE(fs::is_regular_file(data / "assets/indexes/mod-idx.json"));
    // Asset objects are stored by content. The folder is the first two hex digits of the SHA-1 and
    // the file name is the whole digest, so a digest beginning with ab lies in objects/ab/.
    std::string h = lib::sha1_hex("PNG16");
    EXPECT_EQ(kit::read_file(data / "assets/objects" / h.substr(0, 2) / h), "PNG16");
    EXPECT_TRUE(fs::is_regular_file(data / "assets/log_configs/client-1.12.xml"));
    EXPECT_TRUE(fs::is_directory(data / "natives/mod-1"));
    // The order is compared too: the two libraries, then the client jar last. The natives jar of a
    // modern version stays on the class path, unlike the one in the legacy test.
    EXPECT_EQ(relative(r->files.class_path, data),
              (std::vector<std::string>{std::string("libraries/") + fx::kModernLib,
                                        std::string("libraries/") + fx::kModernNatives, "versions/mod-1/mod-1.jar"}));
    EXPECT_EQ(r->files.game_assets, data / "assets");
    // The installed-version list (the offline fallback of the version list) sees it.
    auto listed = versions::installed_vanilla_versions(t.app, false);
    // An ASSERT, because the next line reads listed[0].
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "mod-1");
}

// Three installs over one data folder: the first downloads, the second must find everything in
// place, and the third may fetch only the two files damaged in between.
TEST(GameInstall, RerunDownloadsNothingAndDamagedFilesAreFetchedAgain) {
    kit::TestApp t;
    fx::Mojang m;
    fx::add_modern(m, "CLIENT");
    ASSERT_TRUE(install(t, "mod-1"));
    // From here on only the second install is counted. The manifest is left out of downloads(), so
    // looking that up again would not show.
    m.reset_hits();
    auto again = install(t, "mod-1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(m.downloads(), 0);
    EXPECT_EQ(again->stats.downloaded, 0u);

    fs::path lib = paths::data_dir(t.app) / "libraries" / fx::kModernLib;
    std::string good = kit::read_file(lib);
    kit::write_file(lib, "broken");
    fs::path json = paths::data_dir(t.app) / "versions/mod-1/mod-1.json";
    // Still valid JSON with the right id, so parsing alone would accept it. The missing mainClass
    // is what the later check uses to tell this text from the real document.
    kit::write_file(json, "{\"id\":\"mod-1\"}");
    auto fixed = install(t, "mod-1");
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(kit::read_file(lib), good);
    EXPECT_EQ(m.hits(std::string("/") + fx::kModernLib), 1);
    EXPECT_EQ(fixed->version.json["mainClass"], "FakeGame");  // the damaged version file was replaced
    // One request for the library and one for the version JSON. The counters still stand at the
    // zero that the second install left.
    EXPECT_EQ(m.downloads(), 2);
}

// The service goes away after a complete install, so resolving the version and building the class
// path must both work from what is on disk.
TEST(GameInstall, OfflineRerunUsesStoredFiles) {
    kit::TestApp t;
    fx::Mojang m;
    fx::add_modern(m, "CLIENT");
    ASSERT_TRUE(install(t, "mod-1"));
    m.stop();
    auto r = install(t, "mod-1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version.json["mainClass"], "FakeGame");
    EXPECT_EQ(r->files.class_path.size(), 3u);
}

// With neither a stored version nor a service that answers there is nothing to fall back on, and
// the caller must see the text of the failed request itself.
TEST(GameInstall, OfflineWithoutStoredVersionKeepsTheNetworkText) {
    kit::TestApp t;
    std::string base;
    {
        // The service lives only for this block. Its address is kept, and after the block nothing
        // of this test answers there.
        fx::Mojang m;
        base = m.srv.url();
    }
    // The environment settings that the service made ended with it, so the manifest address has to
    // be set again here.
    kit::ScopedEnv env("MORVEX_VERSION_MANIFEST_URL", base);
    auto r = launcher::resolve_version(t.app, "mod-1");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("error sending request"), std::string::npos) << r.error();
}

TEST(GameInstall, WrongDigestFailsAndLeavesNoFile) {
    kit::TestApp t;
    fx::Mojang m;
    fx::add_modern(m, "CLIENT");
    // Must follow add_modern: the version JSON already holds the digest of the unchanged jar, and
    // only the served bytes change. The download itself succeeds and the SHA-1 alone shows the
    // damage.
    m.corrupt(std::string("/") + fx::kModernLib);
    auto r = install(t, "mod-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Downloaded file is damaged: core-1.0.jar (sha1 mismatch)");
    EXPECT_FALSE(fs::exists(paths::data_dir(t.app) / "libraries" / fx::kModernLib));
}

TEST(GameInstall, LegacyVersionExtractsNativesAndBuildsVirtualAssets) {
    kit::TestApp t;
    fx::Mojang m;
    fx::add_legacy(m, "OLDCLIENT");
    auto r = install(t, "leg-1");
    ASSERT_TRUE(r) << r.error();
    fs::path data = paths::data_dir(t.app);
    EXPECT_EQ(kit::read_file(data / "natives/leg-1/liblwjgl64.so"), "ELF64");
    EXPECT_FALSE(fs::exists(data / "natives/leg-1/META-INF"));
    EXPECT_EQ(kit::read_file(data / "assets/virtual/legacy/sounds/step/grass1.ogg"), "OGG1");
    EXPECT_EQ(r->files.game_assets, data / "assets/virtual/legacy");
    // Natives jars are unpacked, not put on the class path.
    EXPECT_EQ(relative(r->files.class_path, data),
              (std::vector<std::string>{std::string("libraries/") + fx::kLegacyLib, "versions/leg-1/leg-1.jar"}));
    // A second install over the same folder keeps working.
    ASSERT_TRUE(install(t, "leg-1"));
}

// Each case takes the valid modern version, spoils one field and publishes the result as bad-1.
// add_version lists the spoiled JSON as it now is, so the document itself arrives intact and the
// refusal has to come from looking at the value.
TEST(GameInstall, UnsafeNamesAreRefusedBeforeAnyPathIsJoined) {
    struct Case {
        const char* what;
        std::function<void(Json&)> spoil;
        std::string error;
    } cases[] = {
        {"library path", [](Json& v) { v["libraries"][0]["downloads"]["artifact"]["path"] = "../../evil.jar"; },
         "Invalid library path: ../../evil.jar"},
        {"library name", [](Json& v) {
             // Without the artifact there is no ready path, so one has to be built from the Maven
             // name, and there the group `..` must be refused.
             v["libraries"][0]["downloads"].erase("artifact");
             v["libraries"][0]["name"] = "..:x:1";
         },
         "Invalid library name: ..:x:1"},
        {"parent id", [](Json& v) { v["inheritsFrom"] = "../../x"; }, "Invalid version id: ../../x"},
        {"jar id", [](Json& v) { v["jar"] = "../x"; }, "Invalid version id: ../x"},
        {"log config", [](Json& v) { v["logging"]["client"]["file"]["id"] = "../../x.xml"; },
         "Invalid log configuration name: ../../x.xml"},
        {"asset index", [](Json& v) { v["assetIndex"]["id"] = "../i"; }, "Invalid asset index name: ../i"},
        {"address", [](Json& v) { v["downloads"]["client"]["url"] = "http://elsewhere.example/c.jar"; },
         "Refusing download address: http://elsewhere.example/c.jar"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new data folder and service for each case, so nothing stored by an earlier one can
        // satisfy or disturb the next.
        kit::TestApp t;
        fx::Mojang m;
        Json v = fx::add_modern(m, "CLIENT");
        v["id"] = "bad-1";
        c.spoil(v);
        m.add_version(v);
        auto r = install(t, "bad-1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// The index is intact and its digest is right; the bad value is inside it. An object's path is
// made from its hash, so this one would lead out of the objects folder if it were joined
// unchecked.
TEST(GameInstall, AssetIndexWithABadHashIsRefused) {
    kit::TestApp t;
    fx::Mojang m;
    Json v = fx::add_modern(m, "CLIENT");
    std::string idx = R"({"objects":{"a/b":{"hash":"../../../../etc/passwd","size":1}}})";
    m.put("/v1/packages/idx/bad.json", idx);
    v["id"] = "bad-2";
    // Digest and size are taken from the body just served, so the download passes and the check of
    // the hashes inside is reached.
    v["assetIndex"] = Json{{"id", "bad"}, {"sha1", lib::sha1_hex(idx)}, {"size", idx.size()},
                           {"url", "https://piston-meta.mojang.com/v1/packages/idx/bad.json"}};
    m.add_version(v);
    auto r = install(t, "bad-2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid asset hash: ../../../../etc/passwd");
}

// a-1 names b-1 as its parent and b-1 names a-1. Following inheritsFrom from child to parent would
// never end, so the second meeting with a-1 has to be noticed.
TEST(GameInstall, InheritanceLoopsAreRefused) {
    kit::TestApp t;
    fx::Mojang m;
    m.add_version(Json{{"id", "a-1"}, {"inheritsFrom", "b-1"}});
    m.add_version(Json{{"id", "b-1"}, {"inheritsFrom", "a-1"}});
    auto r = launcher::resolve_version(t.app, "a-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Version a-1 inherits from itself");
}

}  // namespace

namespace {

// Linux file names are bytes; the record of checked files must still be written for one that is
// not UTF-8 (it is then hashed again next time rather than trusted under a mangled name).
TEST(VerifiedFiles, AFileNameThatIsNotUtf8StillLetsTheRecordBeSaved) {
    kit::TestApp t;
    fs::path dir = paths::data_dir(t.app) / "libraries";
    fs::create_directories(dir);
    // The byte 0xff occurs in no valid UTF-8 text, and a strict JSON writer throws when it is
    // given such a string.
    fs::path odd = dir / std::string("lib-\xff.jar");
    kit::write_file(odd, "jar");
    auto& record = launcher::VerifiedFiles::of(t.app);
    record.remember(odd, lib::sha1_hex("jar"));
    EXPECT_NO_THROW(record.save());
    EXPECT_TRUE(fs::exists(paths::data_dir(t.app) / "verified-files.json"));
    // The content matches, so the answer is yes whether it comes from the entry or from hashing
    // the file again.
    EXPECT_TRUE(record.has_digest(odd, lib::sha1_hex("jar")));
}


// A record written before the change time was kept: its digests stand, but no file is trusted on
// its old metadata; each is hashed at its next use, and the record is written in the new form.
TEST(VerifiedFiles, AnOlderRecordIsReadOnceAsCheckEverything) {
    kit::TestApp t;
    fs::path dir = paths::data_dir(t.app) / "libraries";
    fs::create_directories(dir);
    // One outcome for each file: good.jar is hashed and accepted, bad.jar is hashed and rejected,
    // maven.jar gives back a digest only the record holds, and unused.jar is not asked about
    // before the save.
    const std::map<std::string, std::string> bodies{
        {"good.jar", "good"}, {"bad.jar", "bad!"}, {"maven.jar", "maven"}, {"unused.jar", "unused"}};
    Json old = Json::object();
    for (const auto& [name, body] : bodies) {
        fs::path p = dir / name;
        kit::write_file(p, body);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // The older form has four elements per path: size, modification time in nanoseconds, inode
        // and SHA-1. A time of 2 s and 5 ns is stored as 2000000005.
        old[p.string()] = Json::array({st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                       st.st_ino, lib::sha1_hex(body)});
    }
    kit::write_file(paths::data_dir(t.app) / "verified-files.json", old.dump());
    // Rewritten in place with its size and times put back: the old metadata still matches.
    {
        fs::path bad = dir / "bad.jar";
        struct stat st {};
        ASSERT_EQ(::stat(bad.c_str(), &st), 0);
        // The stream is a temporary and closes at the end of this statement, before the times are
        // put back; a later write would move the modification time again. BAD? has as many bytes
        // as bad!, so the size stays too.
        std::fstream(bad, std::ios::in | std::ios::out | std::ios::binary).write("BAD?", 4);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        // This restores the access and modification times only. The kernel sets the change time
        // itself, so that one still moves.
        ASSERT_EQ(::utimensat(AT_FDCWD, bad.c_str(), times, 0), 0);
    }

    auto& record = launcher::VerifiedFiles::of(t.app);
    EXPECT_TRUE(record.has_digest(dir / "good.jar", lib::sha1_hex("good")));
    EXPECT_FALSE(record.has_digest(dir / "bad.jar", lib::sha1_hex("bad!")));
    // A digest only the record knows (no published one) is kept once the file matches it.
    EXPECT_EQ(record.recorded(dir / "maven.jar"), lib::sha1_hex("maven"));
    record.save();

    auto saved = Json::parse(kit::read_file(paths::data_dir(t.app) / "verified-files.json"));
    EXPECT_EQ(saved.at("format"), 2);
    const Json& files = saved.at("files");
    // Five elements mark an entry whose file metadata is known. A lone digest, as for unused.jar,
    // marks a file that is hashed at its next use.
    EXPECT_EQ(files.at((dir / "good.jar").string()).size(), 5u);
    EXPECT_EQ(files.at((dir / "maven.jar").string()).size(), 5u);
    EXPECT_FALSE(files.contains((dir / "bad.jar").string()) && files.at((dir / "bad.jar").string()).size() == 5u);
    // Not used yet: still to be hashed at its first use, digest kept.
    EXPECT_EQ(files.at((dir / "unused.jar").string()), Json::array({lib::sha1_hex("unused")}));
}

}  // namespace
