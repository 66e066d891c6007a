/*
 * Runs Modrinth pack installation end to end against a local fake catalogue and checks what lands
 * on disk, what is reported and what is cleaned up. A test builds an archive with build_pack,
 * serves its files through PackEnv, then calls either install_mrpack_files, which fills a given
 * folder, or the import and install calls, which also create an instance. Outcomes are read back
 * from the file tree, the recorded `import:` events and the requests the fake server saw. Two
 * kinds of test depend on order: a cancel task is tracked before its cancel is requested, and a
 * blocked server handler is released once the cancelling thread is joined.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "fixture.hpp"
#include "instance/packs.hpp"
#include "pack_rules/pack_rules.hpp"

using fixture::touch;
using lib::Json;
namespace fs = std::filesystem;

namespace {

// Writes the index first, then the extra entries in the order given; a name ending in "/" becomes
// a folder entry and its bytes are ignored. Failing to create or finish the archive throws, which
// ends the calling test at once. The archive stays at `path` for imports by file.
std::string build_pack(const fs::path& path, const Json& index, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    auto w = archive::ZipWriter::create(path);
    if (!w) throw std::runtime_error(w.error());
    (void)w->add_bytes("modrinth.index.json", lib::compact(index));
    for (const auto& [name, bytes] : extra) {
        if (name.ends_with("/"))
            (void)w->add_dir(name);
        else
            (void)w->add_bytes(name, bytes);
    }
    if (auto st = w->finish(); !st) throw std::runtime_error(st.error());
    // Read back after finish, because a ZIP is complete only once its central directory is written
    // at the end. Callers hash these bytes, serve them or open them from memory.
    return kit::read_file(path);
}

// Size and sha512 both come from `bytes`, so a caller makes a mismatch by passing other bytes than
// the server holds: big.jar passes "AA" while its address serves "AAA". A null `env` leaves the
// key out instead of writing null.
Json file_entry(const std::string& path, std::vector<std::string> urls, const std::string& bytes, Json env = nullptr) {
    Json e{{"path", path}, {"downloads", urls}, {"fileSize", bytes.size()}, {"hashes", {{"sha512", lib::sha512_hex(bytes)}}}};
    if (!env.is_null()) e["env"] = env;
    return e;
}

// The catalogue's file host is the fake server itself.
struct PackEnv {
    // Member order matters here: `cdn` calls `cat.url()` in its initialiser, so `cat` has to be
    // declared, and thus built, before it. Destruction runs the other way round, so `cdn` goes
    // before the server it points at.
    fixture::Env env;
    fixture::Catalogue cat;
    kit::ScopedEnv cdn{"MORVEX_MODRINTH_CDN_URL", cat.url()};
    kit::TempDir work;
    // Registers the bytes under /data/<project>/versions/<version>/<name> and returns the address.
    // The tests expect the project and version ids to be recovered from this path, so its shape
    // must match the catalogue's file host.
    std::string cdn_file(const std::string& project, const std::string& version, const std::string& name, const std::string& bytes) {
        return cat.file("/data/" + project + "/versions/" + version + "/" + name, bytes);
    }
};

}  // namespace

// Puts one entry of each kind into a single pack, so that the order of the result lists and the
// event counts are checked along with the files.
TEST(PackFiles, DownloadsOverridesAndDetails) {
    PackEnv p;
    auto a = p.cdn_file("PA", "VA", "a.jar", "AAA");
    auto r = p.cdn_file("PR", "VR", "r.zip", "RRR");
    // The entries differ on purpose: a foreign first address, a file not meant for clients, a path
    // that is no string, paths leaving the game folder or touching the metadata folder (also in
    // another letter case), foreign hosts, a missing hash and a wrong size.
    Json index{{"files", Json::array({
        file_entry("mods/a.jar", {"http://elsewhere.example/a.jar", a}, "AAA", Json{{"client", "optional"}}),
        file_entry("mods/server.jar", {a}, "AAA", Json{{"client", "unsupported"}}),
        Json{{"path", 5}},
        file_entry("../escape.jar", {a}, "AAA"),
        file_entry("mods/.META/x.jar", {a}, "AAA"),
        file_entry("resourcepacks/r.zip", {r}, "RRR"),
        file_entry("resourcepacks/gh.zip", {"https://github.com/x/gh.zip"}, "G"),
        file_entry("mods/gh.jar", {"https://user@github.com/x/gh.jar"}, "G"),
        file_entry("config/c.toml", {a}, "AAA"),
        Json{{"path", "mods/nohash.jar"}, {"downloads", {a}}},
        file_entry("mods/big.jar", {a}, "AA"),  // declared smaller than what arrives
        file_entry("mods/p.jar", {a}, "AAA"),
    })}};
    // a.jar is both downloaded and overridden, and z.jar sits in both override folders, so the
    // order of the three layers shows in the final bytes.
    auto bytes = build_pack(p.work / "p.mrpack", index,
                            {{"overrides/", ""}, {"overrides/config/", ""}, {"overrides/options.txt", "pack options"},
                             {"overrides/mods/a.jar", "OVERRIDE"}, {"overrides/mods/z.jar", "Z"},
                             {"client-overrides/mods/z.jar", "Z2"}, {"overrides/mods/.meta/a.jar.json", "{}"}});
    auto zip = archive::ZipReader::from_bytes(bytes);
    ASSERT_TRUE(zip);
    // The details cover the fallbacks too: PR has an empty title, so its record keeps the name "r"
    // taken from r.zip, and PA gives no server side.
    p.cat.json("/v2/projects", Json::array({Json{{"id", "PA"}, {"title", "Alpha"}, {"client_side", "required"}},
                                            Json{{"id", "PR"}, {"title", ""}, {"description", "res"}, {"client_side", "x"}}}));
    auto target = p.work / "game";
    // The target folder and the live game folder are the same here, no project is disabled and
    // user files are not kept. The id "inst" is what the progress events carry.
    modrinth::MrpackInstall opts{"inst", target, target, {}, false};
    cancel::TaskCancelGuard none;
    auto idx = modrinth::read_mrpack_index(*zip);
    ASSERT_TRUE(idx);
    auto res = modrinth::install_mrpack_files(p.env.app, opts, *zip, *idx, none);
    ASSERT_TRUE(res) << res.error();

    EXPECT_EQ(kit::read_file(target / "mods" / "a.jar"), "OVERRIDE");  // overrides win over downloads
    EXPECT_EQ(kit::read_file(target / "mods" / "z.jar"), "Z2");        // client-overrides win over overrides
    EXPECT_EQ(kit::read_file(target / "resourcepacks" / "r.zip"), "RRR");
    EXPECT_EQ(kit::read_file(target / "config" / "c.toml"), "AAA");
    EXPECT_FALSE(fs::exists(target / "mods" / "server.jar"));
    EXPECT_FALSE(fs::exists(p.work / "escape.jar"));
    EXPECT_FALSE(fs::exists(target / "mods" / ".meta"));
    EXPECT_FALSE(fs::exists(target / "mods" / "big.jar"));

    // What a retry can fetch is failed; what no retry installs is refused, with its reason.
    // A file that only an address the rules refuse serves is refused, never left for a retry.
    EXPECT_EQ(res->failed, (std::vector<std::string>{"gh.zip", "nohash.jar", "big.jar"}));
    EXPECT_EQ(res->refused, (std::vector<std::string>{"../escape.jar (unsafe path)", "mods/.META/x.jar (unsafe path)",
                                                      "mods/gh.jar (download address not allowed: https://user@github.com/x/gh.jar)",
                                                      "mods/.meta/a.jar.json (unsafe path)"}));
    // This lists the content files the pack lays claim to, written or not: gh.zip, nohash.jar and
    // big.jar failed and still appear. The config file and the server-side jar do not. z.jar comes
    // last, from the overrides, and once although two folders hold it.
    EXPECT_EQ(res->installed_paths,
              (std::vector<std::string>{"mods/a.jar", "resourcepacks/r.zip", "resourcepacks/gh.zip",
                                        "mods/nohash.jar", "mods/big.jar", "mods/p.jar", "mods/z.jar"}));
    // Flattens each record to folder/filename:name:flag, where "m" means linked to the catalogue
    // and "-" not linked, so one comparison covers order, naming and linking.
    std::vector<std::string> recs;
    for (auto& [folder, m] : res->metas) recs.push_back(folder + "/" + m.filename + ":" + m.name + ":" + (m.modrinth ? "m" : "-"));
    // a.jar's first address is not the catalogue's, so it is not linked even though its second is.
    // Catalogue files that were not written keep their record for a retry; other files get none.
    EXPECT_EQ(recs, (std::vector<std::string>{"mods/a.jar:a:-", "resourcepacks/r.zip:r:m", "mods/nohash.jar:Alpha:m",
                                              "mods/big.jar:Alpha:m", "mods/p.jar:Alpha:m", "mods/z.jar:z:-"}));
    // Index 4 is p.jar, after a.jar, r.zip, nohash.jar and big.jar. Its client side comes from
    // PA's details; the server side is absent there and becomes "unknown".
    EXPECT_EQ(res->metas[4].second.clientSide, "required");
    EXPECT_EQ(res->metas[4].second.serverSide, "unknown");
    // a.jar has no catalogue link, so it gets no sides, even though its index entry carries an
    // `env`.
    EXPECT_FALSE(res->metas[0].second.clientSide);
    EXPECT_EQ(res->metas[1].second.description, "res");
    EXPECT_FALSE(res->metas[1].second.clientSide);  // sides only for mods
    // One request asks for the details of both projects. PA stands behind several files but is
    // named once, and the ids travel as a JSON array in text form.
    EXPECT_EQ(p.cat.seen("/v2/projects")[0].params["ids"], R"(["PA","PR"])");
    // A plain http address is never asked, nor one with a user name.
    for (auto& s : p.cat.seen()) EXPECT_NE(s.path, "/x/gh.jar");

    auto progress = p.env.t.events->named("import:progress");
    // 11 counted; the non-string, the two unsafe paths and the refused address send no event
    ASSERT_EQ(progress.size(), 7u);
    // Twelve entries less server.jar, which the client does not support, give a total of 11. Of
    // these, 11 - 4 = 7 send an event, and counting starts at 0, so the last one says 6.
    EXPECT_EQ(progress.front().payload, (Json{{"instanceId", "inst"}, {"current", 0}, {"total", 11}}));
    EXPECT_EQ(progress.back().payload["current"], 6);
}

// Installs into a staged folder while the user's files are looked up in another, live one, as when
// a pack is renewed beside a game already in use.
TEST(PackFiles, DisabledProjectsAndKeepUserFiles) {
    PackEnv p;
    auto a = p.cdn_file("PA", "VA", "a.jar", "AAA");
    Json index{{"files", Json::array({file_entry("mods/a.jar", {a}, "AAA")})}};
    auto bytes = build_pack(p.work / "p.mrpack", index,
                            {{"overrides/options.txt", "pack"}, {"overrides/servers.dat", "pack"},
                             {"overrides/saves/W/level.dat", "pack"}, {"overrides/saves/Other/level.dat", "pack"},
                             {"overrides/config/options.txt", "pack"}});
    auto zip = archive::ZipReader::from_bytes(bytes);
    auto idx = modrinth::read_mrpack_index(*zip);
    // Live holds a root options.txt and a world named W. Those two must hold back the pack's
    // copies; the other overrides have no counterpart in live and go in.
    auto live = p.work / "live";
    touch(live / "options.txt", "mine");
    touch(live / "saves" / "W" / "level.dat", "mine");
    auto staged = p.work / "staged";
    // With no instance id there is nobody to report progress for, so no progress event is expected
    // at the end. PA is given as disabled and the last flag keeps user files.
    modrinth::MrpackInstall opts{std::nullopt, staged, live, {"PA"}, true};
    cancel::TaskCancelGuard none;
    auto res = modrinth::install_mrpack_files(p.env.app, opts, *zip, *idx, none);
    ASSERT_TRUE(res) << res.error();
    // The ".disabled" suffix exists only on disk. The installed path and the record's filename
    // stay "a.jar", and the state is kept in `enabled`.
    EXPECT_EQ(kit::read_file(staged / "mods" / "a.jar.disabled"), "AAA");
    EXPECT_EQ(res->installed_paths, std::vector<std::string>{"mods/a.jar"});
    EXPECT_FALSE(res->metas[0].second.enabled);
    EXPECT_EQ(res->metas[0].second.filename, "a.jar");
    // The comparison is with the live folder, not the staged one: options.txt is missing here
    // because live has its own.
    EXPECT_FALSE(fs::exists(staged / "options.txt"));
    EXPECT_TRUE(fs::exists(staged / "servers.dat"));
    EXPECT_FALSE(fs::exists(staged / "saves" / "W" / "level.dat"));
    EXPECT_TRUE(fs::exists(staged / "saves" / "Other" / "level.dat"));
    // A file of the same name deeper in the tree is not taken for the user's root options.txt.
    EXPECT_TRUE(fs::exists(staged / "config" / "options.txt"));
    EXPECT_TRUE(p.env.t.events->named("import:progress").empty());
}

// Three downloads in index order, the middle one stuck, then an override: what is on disk
// afterwards shows how far the install came when the cancel reached it.
TEST(PackFiles, CancelDuringDownload) {
    PackEnv p;
    auto a = p.cdn_file("PA", "VA", "a.jar", "AAA");
    // The second file never starts sending; only the cancel mark ends the wait.
    std::atomic<bool> release{false};
    // Runs on a server thread and polls `release`, a local of this test, so the flag has to be set
    // before the test returns or the handler would keep looping.
    p.cat.custom("GET /data/PB/versions/VB/b.jar", [&](const httplib::Request&, httplib::Response& res) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("BBB", "application/octet-stream");
    });
    Json index{{"files", Json::array({file_entry("mods/a.jar", {a}, "AAA"),
                                      file_entry("mods/b.jar", {p.cat.url("/data/PB/versions/VB/b.jar")}, "BBB"),
                                      file_entry("mods/c.jar", {a}, "AAA")})}};
    auto bytes = build_pack(p.work / "p.mrpack", index, {{"overrides/x.txt", "x"}});
    auto zip = archive::ZipReader::from_bytes(bytes);
    auto idx = modrinth::read_mrpack_index(*zip);
    auto target = p.work / "game";
    cancel::TaskCancelGuard guard;
    // Tracked before the cancelling thread starts, so the request names a task that is already
    // registered.
    cancel::track_cancellable_task(guard, "t-cancel");
    // The delay of 300 ms gives a.jar time to arrive and the install time to block on b.jar.
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel::request_cancel("t-cancel");
    });
    auto started = std::chrono::steady_clock::now();
    auto res = modrinth::install_mrpack_files(p.env.app, {"i", target, target, {}, false}, *zip, *idx, guard);
    // Join and release come before the first ASSERT: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the process.
    canceller.join();
    release = true;
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "cancelled");
    // The handler would wait without end, so returning within the bound shows that the cancel cut
    // a transfer that had sent nothing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kit::hang_bound());
    // install_mrpack_files leaves what it already wrote; in the import tests it is the import that
    // removes the instance folder.
    EXPECT_TRUE(fs::exists(target / "mods" / "a.jar"));
    EXPECT_FALSE(fs::exists(target / "mods" / "c.jar"));
    // Overrides are unpacked after the downloads, so a cancel during a download leaves them out.
    EXPECT_FALSE(fs::exists(target / "x.txt"));
}

// Imports the same pack file three times while the catalogue's answers change: hash unknown, hash
// known to a modpack, hash known to a project of another type.
TEST(PackImport, FromFileWithAndWithoutSource) {
    PackEnv p;
    auto a = p.cdn_file("PA", "VA", "a.jar", "AAA");
    // gone.jar has a catalogue address with nothing registered behind it, so its download fails
    // while its project and version ids can still be read from the address.
    Json index{{"name", "Cool Pack"},
               {"dependencies", {{"minecraft", "1.20.4"}, {"fabric-loader", "0.15.0"}}},
               {"files", Json::array({file_entry("mods/a.jar", {a}, "AAA"),
                                      file_entry("mods/gone.jar", {p.cat.url("/data/PG/versions/VG/gone.jar")}, "G")})}};
    auto path = p.work / "cool.mrpack";
    auto bytes = build_pack(path, index);
    // The digest covers the whole archive, since the catalogue is asked for the pack by the sha1
    // of its file.
    auto hash = lib::sha1_hex(bytes);

    // Unknown to the catalogue: no source, no file list.
    auto plain = modrinth::import_mrpack_file(p.env.app, path.string(), std::nullopt, std::nullopt);
    // No name is passed, so the one in the index is used, and a lookup that finds nothing does not
    // stop the import.
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->name, "Cool Pack");
    EXPECT_EQ(plain->minecraftVersion, "1.20.4");
    EXPECT_EQ(plain->loader, records::ModLoader::Fabric);
    EXPECT_FALSE(plain->modpack);
    EXPECT_FALSE(fs::exists(paths::instance_dir(p.env.app, plain->id) / "modpack-files.json"));
    ASSERT_EQ(plain->mods.size(), 1u);  // gone.jar never arrived
    EXPECT_EQ(plain->mods[0].filename, "a.jar");
    auto done = p.env.t.events->named("import:done");
    ASSERT_EQ(done.size(), 1u);
    // A file that could not be fetched does not fail the import. It is named in the closing event,
    // apart from the refused ones.
    EXPECT_EQ(done[0].payload, (Json{{"instanceId", plain->id}, {"failed", Json::array({"gone.jar"})}, {"refused", Json::array()}}));
    EXPECT_EQ(p.env.t.events->named("import:started")[0].payload, (Json{{"instanceId", plain->id}, {"cancellable", true}}));

    // Known: the source is stored on the instance and in the launcher document.
    p.cat.json("/v2/version_file/" + hash, Json{{"id", "V1"}, {"project_id", "PACK"}, {"version_number", "1.0"}});
    p.cat.json("/v2/project/PACK", Json{{"project_type", "modpack"}, {"title", "Cool"}});
    // An empty name counts as given and is kept; only a missing one falls back to the index.
    auto known = modrinth::import_mrpack_file(p.env.app, path.string(), std::string(""), std::nullopt);
    ASSERT_TRUE(known) << known.error();
    EXPECT_EQ(known->name, "");
    ASSERT_TRUE(known->modpack);
    EXPECT_EQ(known->modpack->versionId, "V1");
    EXPECT_EQ(known->modpack->title, "Cool");
    // Takes the last request because the first import already asked for the same hash.
    EXPECT_EQ(p.cat.seen("/v2/version_file/" + hash).back().params["algorithm"], "sha1");
    // The stored list keeps gone.jar although it never arrived, with PG and VG read from its
    // address, so it can be fetched later.
    EXPECT_EQ(instance::read_pack_files(p.env.app, known->id),
              (std::vector<records::PackFile>{{"mods/a.jar", "PA", "VA"}, {"mods/gone.jar", "PG", "VG"}}));
    // Read again through get_instance, so the check covers what was stored and not just the
    // returned object.
    auto stored = instance::get_instance(p.env.app, known->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->modpack, known->modpack);

    // Not a modpack project: imported without source.
    p.cat.json("/v2/project/PACK", Json{{"project_type", "mod"}, {"title", "Cool"}});
    auto other = modrinth::import_mrpack_file(p.env.app, path.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->modpack);
}

// A `files` path that is a folder (a game folder, a folder of another file or of an override)
// is refused on its own; the rest of the pack goes in.
TEST(PackImport, FilePathsThatAreFoldersAreRefusedOneByOne) {
    PackEnv p;
    // Each path gets its own contents and, through its hash, its own address, so a file read back
    // shows which entry produced it.
    auto entry = [&](const std::string& path) {
        std::string bytes = "bytes of " + path;
        return file_entry(path, {p.cdn_file("P", "V", std::to_string(std::hash<std::string>{}(path)), bytes)}, bytes);
    };
    // "mods" and "config/a" have another listed file below them, "config/o" has an override below
    // it, and "resourcepacks" has nothing below it in the pack and is refused as a game folder.
    Json index{{"files", Json::array({entry("mods"), entry("mods/x.jar"), entry("config/a"), entry("config/a/b.txt"),
                                      entry("config/o"), entry("resourcepacks")})}};
    auto pack = p.work / "folders.mrpack";
    build_pack(pack, index, {{"overrides/config/o/p.txt", "override"}});
    auto r = modrinth::import_mrpack_file(p.env.app, pack.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    auto game = p.env.game(r->id);
    EXPECT_EQ(kit::read_file(game / "mods/x.jar"), "bytes of mods/x.jar");
    EXPECT_EQ(kit::read_file(game / "config/a/b.txt"), "bytes of config/a/b.txt");
    EXPECT_EQ(kit::read_file(game / "config/o/p.txt"), "override");
    // The folder may be absent or present; what must not exist is a plain file in its place.
    EXPECT_FALSE(fs::exists(game / "resourcepacks") && !fs::is_directory(game / "resourcepacks"));
    auto done = p.env.t.events->named("import:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload["failed"], Json::array());
    EXPECT_EQ(done[0].payload["refused"], Json::array({"mods (this path is a folder, not a file)",
                                                       "config/a (this path is a folder, not a file)",
                                                       "config/o (this path is a folder, not a file)",
                                                       "resourcepacks (this path is a folder, not a file)"}));
}

TEST(PackImport, PublishedPackWhoseDownloadsAllFail) {
    PackEnv p;
    // A published index: every file declares fileSize 0. Its hosts are pointed at the fake, which
    // has none of the files.
    std::string text = kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/modrinth/qol-5.7.0.modrinth.index.json");
    // Each search starts again from the beginning of the text and ends when the host is gone,
    // which works because the fake server's address does not contain either host.
    for (std::string host : {"https://cdn.modrinth.com", "https://github.com"})
        for (auto at = text.find(host); at != std::string::npos; at = text.find(host)) text.replace(at, host.size(), p.cat.url());
    auto path = p.work / "qol.mrpack";
    build_pack(path, Json::parse(text));
    auto r = modrinth::import_mrpack_file(p.env.app, path.string(), std::nullopt, std::nullopt);
    // Six failed downloads still make a successful import; the loss shows in the event and in the
    // records kept for a retry.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->minecraftVersion, "26.1.2");
    EXPECT_TRUE(r->mods.empty());
    auto game = p.env.game(r->id);
    // The catalogue files keep their sidecars and every file its index entry, for a retry.
    EXPECT_EQ(instance::read_content_meta_dir(game / "mods").size(), 4u);
    EXPECT_EQ(instance::read_content_meta_dir(game / "shaderpacks").size(), 1u);
    EXPECT_EQ(instance::read_missing_pack_files(p.env.app, r->id).size(), 6u);
    EXPECT_EQ(instance::get_instance(p.env.app, r->id)->mods, r->mods);
    auto done = p.env.t.events->named("import:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload["failed"].size(), 6u);
}

// Separates two stages: input turned down before an instance exists leaves neither instance nor
// event, while a cancel after creation removes the instance and still sends the closing event.
TEST(PackImport, FailuresCreateNothingOrRemoveTheInstance) {
    PackEnv p;
    kit::write_file(p.work / "junk.mrpack", "not a zip");
    auto count = [&] { return instance::list_instances(p.env.app).size(); };
    EXPECT_FALSE(modrinth::import_mrpack_file(p.env.app, (p.work / "junk.mrpack").string(), std::nullopt, std::nullopt));
    EXPECT_FALSE(modrinth::import_mrpack_file(p.env.app, (p.work / "absent.mrpack").string(), std::nullopt, std::nullopt));
    auto bad = p.work / "bad.mrpack";
    // The version is no plain version number but holds a path step upwards. It is rejected while
    // the index is examined, before anything is created.
    build_pack(bad, Json{{"dependencies", {{"minecraft", "../1.20"}}}});
    EXPECT_EQ(modrinth::import_mrpack_file(p.env.app, bad.string(), std::nullopt, std::nullopt).error(),
              "The modpack lists an invalid game or loader version.");
    EXPECT_EQ(count(), 0u);
    // Stronger than the instance count: not even a started event was sent for the three rejected
    // files.
    EXPECT_TRUE(p.env.t.events->events().empty());

    // Cancelled before the first download: the instance goes again.
    auto a = p.cdn_file("PA", "VA", "a.jar", "AAA");
    auto pack = p.work / "c.mrpack";
    build_pack(pack, Json{{"files", Json::array({file_entry("mods/a.jar", {a}, "AAA")})}});
    modrinth::ModpackImportRequest req;
    req.file = pack;
    req.source = records::ModpackSource{};  // known already: no hash, the instance is made
    // The cancel is requested before the import begins. The guard then moves into the import with
    // the request, which must notice a mark that was already set.
    cancel::track_cancellable_task(req.cancelGuard, "early");
    cancel::request_cancel("early");
    auto r = modrinth::import_modpack(p.env.app, std::move(req));
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_EQ(count(), 0u);
    auto done = p.env.t.events->named("import:done");
    // The interface was told about this instance, so the closing event comes here too, with an
    // empty failed list since no download was tried.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload["failed"], Json::array());
}

// A disk that fills while a pack is unpacked fails the whole import in the system's words, and
// the instance goes with its partial files, whichever kind of pack it was and whichever of its
// files did not fit.
TEST(PackImport, AFullDiskFailsTheImportAndRemovesTheInstance) {
    // 400 KiB in each of three files, 1200 KiB in all. The refusals print the size of one entry as
    // "400.0 KiB".
    const std::string big(400 * 1024, 'x');
    struct Case {
        const char* what;
        std::function<lib::Result<records::Instance>(PackEnv&)> run;
        // Entries of the pack itself are held to the free space by their declared sizes, before
        // anything is made: the refusal names the entry that does not fit. Downloads find out as
        // they are written.
        const char* error;
    };
    // The expected errors are regular expressions that must match the whole message, hence the
    // escaped brackets.
    const char* kNoSpace = "No space left on device \\(os error 28\\)";
    // Builds the same three jars either as overrides inside the archive or as downloads listed in
    // the index, so both routes write the same amount. The bytes are returned for the catalogue
    // case, which needs their sha1.
    auto mrpack = [&](PackEnv& p, bool as_overrides) {
        Json files = Json::array();
        std::vector<std::pair<std::string, std::string>> extra;
        for (int i = 0; i < 3; ++i) {
            const std::string name = "m" + std::to_string(i) + ".jar";
            if (as_overrides)
                extra.push_back({"overrides/mods/" + name, big});
            else
                files.push_back(file_entry("mods/" + name, {p.cdn_file("P" + name, "V", name, big)}, big));
        }
        return build_pack(p.work / "full.mrpack", Json{{"files", files}}, extra);
    };
    // The two refusal patterns accept any of the three names and any free size, because which
    // entry is the first not to fit depends on the small disk's real capacity.
    const Case cases[] = {
        {".mxpack file",
         [&](PackEnv& p) {
             auto w = archive::ZipWriter::create(p.work / "full.mxpack");
             (void)w->add_bytes("instance.json", R"({"name":"Full","minecraftVersion":"1.20.1","loader":"fabric"})");
             for (int i = 0; i < 3; ++i) (void)w->add_bytes("mods/m" + std::to_string(i) + ".jar", big);
             (void)w->finish();
             return instance::import_instance(p.env.app, p.work / "full.mxpack", std::nullopt);
         },
         "The pack's file mods/m[0-2]\\.jar \\(400\\.0 KiB\\) does not fit in the [0-9.]+ KiB free on the disk\\."},
        {".mrpack file, downloaded files",
         [&](PackEnv& p) {
             mrpack(p, false);
             return modrinth::import_mrpack_file(p.env.app, (p.work / "full.mrpack").string(), std::nullopt, std::nullopt);
         },
         kNoSpace},
        {".mrpack file, overrides",
         [&](PackEnv& p) {
             mrpack(p, true);
             return modrinth::import_mrpack_file(p.env.app, (p.work / "full.mrpack").string(), std::nullopt, std::nullopt);
         },
         "The pack's file overrides/mods/m[0-2]\\.jar \\(400\\.0 KiB\\) does not fit in the [0-9.]+ KiB free on the disk\\."},
        {"catalogue modpack",
         [&](PackEnv& p) {
             auto bytes = mrpack(p, false);
             auto url = p.cat.file("/packs/full.mrpack", bytes);
             p.cat.json("/v2/version/V1", Json{{"files", Json::array({Json{{"filename", "full.mrpack"}, {"url", url},
                                                                           {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}}})}});
             p.cat.json("/v2/project/PACK", Json{{"title", "Full"}});
             return modrinth::install_modpack(p.env.app, "PACK", "V1", std::nullopt, std::nullopt);
         },
         kNoSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new environment for each case keeps files and events of one import from counting in
        // the next.
        PackEnv p;
        const fs::path instances = paths::data_dir(p.env.app) / "instances";
        // Mounted over the instances folder before the import runs. The pack itself lies in the
        // work folder outside that path, so building it does not use up the small space.
        kit::SmallDisk disk(instances);
        // Mounting needs rights a machine may not grant. The skip leaves the whole test, not just
        // this case.
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";

        auto r = c.run(p);
        // Records the failure and goes on, so the remaining pack kinds are still tried.
        if (r) {
            ADD_FAILURE() << "answered success with " << r->mods.size() << " mods";
            continue;
        }
        EXPECT_TRUE(std::regex_match(r.error(), std::regex(c.error))) << r.error();
        EXPECT_TRUE(instance::list_instances(p.env.app).empty());
        // The message dereferences a directory iterator, which is valid because the text after <<
        // is evaluated only if the check fails, and then the folder has an entry.
        EXPECT_TRUE(fs::is_empty(instances)) << fs::directory_iterator(instances)->path();
    }
}

TEST(PackCatalogue, InstallVersionAsInstance) {
    PackEnv p;
    auto a = p.cdn_file("PA", "VA", "a.jar", "AAA");
    auto bytes = build_pack(p.work / "x.mrpack", Json{{"name", "Index Name"}, {"files", Json::array({file_entry("mods/a.jar", {a}, "AAA")})}});
    auto url = p.cat.file("/packs/x.mrpack", bytes);
    // The first file tells whether the extension is matched by exact case: if "readme.MRPACK" were
    // chosen, its address "nope" could not be fetched.
    Json files = Json::array({Json{{"filename", "readme.MRPACK"}, {"url", "nope"}},
                              Json{{"filename", "x.mrpack"}, {"url", url}, {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}}});
    p.cat.json("/v2/version/V1", Json{{"files", files}, {"version_number", "1.2"}});
    p.cat.json("/v2/project/PACK", Json{{"title", "Pack Title"}, {"icon_url", "https://i/x.png"}});

    // No name is passed, so the project's title is used and wins over "Index Name" from the pack.
    auto inst = modrinth::install_modpack(p.env.app, "PACK", "V1", std::nullopt, std::string("t1"));
    ASSERT_TRUE(inst) << inst.error();
    EXPECT_EQ(inst->name, "Pack Title");
    EXPECT_EQ(inst->icon, "https://i/x.png");
    EXPECT_EQ(inst->notes, "Installed from Modrinth: Pack Title");
    ASSERT_TRUE(inst->modpack);
    EXPECT_EQ(inst->modpack->versionNumber, "1.2");
    EXPECT_TRUE(fs::exists(p.env.game(inst->id) / "mods" / "a.jar"));
    // The version, then its project, then the pack; the pack's file and its catalogue details go
    // side by side. The origin is known, so no lookup by hash.
    auto seen = p.cat.seen();
    std::vector<std::string> paths;
    for (auto& s : seen) paths.push_back(s.method + " " + s.path);
    ASSERT_EQ(paths.size(), 5u) << ::testing::PrintToString(paths);
    // The first three requests depend on each other and come in a fixed order. The last two run
    // side by side, so they are sorted before comparing.
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
              (std::vector<std::string>{"GET /v2/version/V1", "GET /v2/project/PACK", "GET /packs/x.mrpack"}));
    std::vector<std::string> rest(paths.begin() + 3, paths.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"GET /data/PA/versions/VA/a.jar", "GET /v2/projects"}));
    for (auto& s : seen)
        if (s.path == "/v2/projects") { EXPECT_EQ(lib::Json::parse(s.params.at("ids")), lib::Json::array({"PA"})); }

    // As with a file import, an empty name is taken as the user's choice and not replaced by the
    // title.
    auto named = modrinth::install_modpack(p.env.app, "PACK", "V1", std::string(""), std::nullopt);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "");
}

// Goes through versions that cannot give a usable pack and checks the exact message of each; none
// may leave an instance behind.
TEST(PackCatalogue, Refusals) {
    PackEnv p;
    auto bytes = build_pack(p.work / "x.mrpack", Json::object());
    auto url = p.cat.file("/packs/x.mrpack", bytes);
    // The project is present throughout, so each refusal comes from the version or its file.
    p.cat.json("/v2/project/PACK", Json{{"title", "T"}});
    p.cat.json("/v2/version/empty", Json{{"files", Json::array()}});
    p.cat.json("/v2/version/nourl", Json{{"files", Json::array({Json{{"filename", "a.mrpack"}}})}});
    p.cat.json("/v2/version/nohash", Json{{"files", Json::array({Json{{"filename", "a.mrpack"}, {"url", url}}})}});
    p.cat.json("/v2/version/wrong", Json{{"files", Json::array({Json{{"filename", "a.mrpack"}, {"url", url}, {"hashes", {{"sha512", "00"}}}}})}});
    struct Case {
        std::string version, error;
    };
    // A file without any hash is turned down with the same words as one whose hash is wrong.
    // "absent" was not registered with the server, which gives the 404.
    const Case cases[] = {
        {"empty", "No .mrpack file found"},
        {"nourl", "No URL on mrpack file"},
        {"nohash", "The downloaded modpack is damaged."},
        {"wrong", "The downloaded modpack is damaged."},
        {"absent", "HTTP status client error (404 Not Found) for url (" + p.cat.url("/v2/version/absent") + ")"},
    };
    for (const auto& c : cases) EXPECT_EQ(modrinth::install_modpack(p.env.app, "PACK", c.version, std::nullopt, std::nullopt).error(), c.error);
    EXPECT_TRUE(instance::list_instances(p.env.app).empty());

    // Cancelled while the pack downloads: nothing is created.
    std::atomic<bool> release{false};
    p.cat.custom("GET /packs/slow.mrpack", [&](const httplib::Request&, httplib::Response& res) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("x", "application/octet-stream");
    });
    // This version has no hash either, but the cancel arrives during the download, so the answer
    // is "cancelled" and not "damaged".
    p.cat.json("/v2/version/slow", Json{{"files", Json::array({Json{{"filename", "a.mrpack"}, {"url", p.cat.url("/packs/slow.mrpack")}}})}});
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel::request_cancel("slow-task");
    });
    auto r = modrinth::install_modpack(p.env.app, "PACK", "slow", std::nullopt, std::string("slow-task"));
    canceller.join();
    // Set after the join so that the blocked handler, which refers to this local flag, can finish.
    release = true;
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_TRUE(instance::list_instances(p.env.app).empty());
    // The instance is announced only after the pack has been fetched, so a cancel at this point
    // leaves no event to close.
    EXPECT_TRUE(p.env.t.events->named("import:started").empty());
}

// A pack whose one override is 1 GiB, stored as it is (a sparse source, so the test writes the
// archive without holding it): hashing it and unpacking it each take well over a second.
// A cancel during either is answered "cancelled" within a second, and the instance goes.
TEST(PackImport, CancelDuringTheHashOrALargeOverrideIsHonouredAtOnce) {
    PackEnv p;
    const fs::path sparse = p.work / "big.bin";
    {
        std::ofstream out(sparse, std::ios::binary);
        // Seeks to the last position and writes a single byte: offset 1073741823 plus one gives
        // exactly 1 GiB, with the part before it left as a hole where the file system allows.
        out.seekp((1ll << 30) - 1);
        out.put('x');
    }
    const fs::path pack = p.work / "big.mrpack";
    {
        auto w = archive::ZipWriter::create(pack);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->add_bytes("modrinth.index.json", lib::compact(Json{{"files", Json::array()}})));
        // Stored without compression: a run of zeros would deflate to almost nothing, and hashing
        // the archive would be over before the cancel.
        ASSERT_TRUE(w->add_file("overrides/resourcepacks/huge.zip", sparse, archive::Compression::Store));
        ASSERT_TRUE(w->finish());
    }
    fs::remove(sparse);
    // The gibibyte just written is flushed first: the cancel's own syncs would otherwise wait
    // behind the disk writing the test's archive, which says nothing of how fast a cancel is.
    {
        int fd = ::open(pack.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // syncfs flushes the whole file system that holds the descriptor, not just this one file.
        ASSERT_EQ(::syncfs(fd), 0);
        ::close(fd);
    }
    struct Case {
        std::string name;
        bool hashes;  // no source given: the file is hashed to find it in the catalogue
    } cases[] = {{"during the hash", true}, {"during the override", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one environment, so the wait below looks for a rise above this count
        // and not for a first event.
        const std::size_t started_before = p.env.t.events->named("import:started").size();
        // The flag prints as a digit, which gives the tasks the separate names "big-1" and
        // "big-0".
        const std::string task = "big-" + std::to_string(c.hashes);
        modrinth::ModpackImportRequest req;
        req.file = pack;
        // A source that is present, even an empty one, makes the lookup by hash unnecessary, so
        // this case goes straight on to the override.
        if (!c.hashes) req.source = records::ModpackSource{};
        cancel::track_cancellable_task(req.cancelGuard, task);
        // Filled by the importing thread and read only after the join, so it needs no lock.
        std::optional<lib::Result<records::Instance>> result;
        std::thread importing([&] { result = modrinth::import_modpack(p.env.app, std::move(req)); });
        // The hash starts at once; the override once the instance is announced.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Applies to the override case only. The deadline keeps a missing event from hanging the
        // test; the checks after the join then decide.
        while (!c.hashes && p.env.t.events->named("import:started").size() == started_before &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Lets the work get under way, so the cancel lands in the middle of the hash or the copy
        // and not before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto cancelled_at = std::chrono::steady_clock::now();
        cancel::request_cancel(task);
        importing.join();
        // Measured from the request until the import has returned, so removing the instance is
        // part of the time allowed.
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1) * kit::kSlowBuild);
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), "cancelled");
        EXPECT_TRUE(instance::list_instances(p.env.app).empty());
        // Passes if the instances folder was not made or is empty; a leftover partial folder would
        // fail it.
        EXPECT_FALSE(fs::exists(paths::data_dir(p.env.app) / "instances") &&
                     !fs::is_empty(paths::data_dir(p.env.app) / "instances"));
    }
}

// One path listed twice: the same file twice counts once (fetched once, installed, nothing
// reported); two different files are both refused, and the rest of the pack goes in.
TEST(PackImport, PathListedTwice) {
    // "Y-one" and "Y-two" have the same length, so the two y.jar entries differ by address and
    // hash and not by declared size.
    PackEnv p;
    auto x = p.cdn_file("PX", "VX", "x.jar", "XXX");
    auto y1 = p.cdn_file("PY", "VY1", "y.jar", "Y-one");
    auto y2 = p.cdn_file("PY", "VY2", "y.jar", "Y-two");
    Json index{{"files", Json::array({file_entry("mods/x.jar", {x}, "XXX"), file_entry("mods/y.jar", {y1}, "Y-one"),
                                      file_entry("mods/x.jar", {x}, "XXX"), file_entry("mods/y.jar", {y2}, "Y-two")})}};
    auto pack = p.work / "twice.mrpack";
    build_pack(pack, index);
    auto r = modrinth::import_mrpack_file(p.env.app, pack.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    auto game = p.env.game(r->id);
    EXPECT_EQ(kit::read_file(game / "mods" / "x.jar"), "XXX");
    EXPECT_FALSE(fs::exists(game / "mods" / "y.jar"));
    EXPECT_EQ(p.cat.seen("/data/PX/versions/VX/x.jar").size(), 1u);
    // The conflict is settled from the index before any download, so the first y.jar is not asked
    // for at all.
    EXPECT_TRUE(p.cat.seen("/data/PY/versions/VY1/y.jar").empty());
    auto done = p.env.t.events->named("import:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload["failed"], Json::array());
    // The two conflicting entries give one refusal line for their shared path.
    EXPECT_EQ(done[0].payload["refused"], Json::array({"mods/y.jar (listed twice with different files)"}));
}

namespace {

// ZIP numbers are little-endian: 0x1234 is appended as the bytes 34 12, whatever the byte order of
// the machine.
void put16(std::string& s, std::uint32_t v) { s.append({char(v & 0xff), char((v >> 8) & 0xff)}); }
// Low half first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" mark of a local header.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// A ZIP written by hand whose second entry declares `declared` bytes (Deflate, an empty stream
// as its data): what the central directory says is all the size check may go by.
std::string zip_declaring(const std::string& index, const std::string& big_name, std::uint32_t declared) {
    struct E {
        std::string name, data;
        std::uint16_t method;
        std::uint32_t crc, size;
    };
    // The index is a valid stored entry with its real checksum, so the archive can be read
    // normally. The second entry's length is passed explicitly because its data holds a zero byte,
    // at which a plain literal would end.
    const E entries[] = {{"modrinth.index.json", index, 0, std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(index.data()), uInt(index.size()))), std::uint32_t(index.size())},
                         {big_name, std::string("\x03\x00", 2), 8, 0, declared}};
    // Headers and data are gathered in `out` and the directory in `dir`, side by side in one loop;
    // the directory is appended once the entries are done.
    std::string out, dir;
    for (const auto& e : entries) {
        // Taken before the local header is appended, since the directory entry must point at the
        // start of that header.
        const std::uint32_t offset = std::uint32_t(out.size());
        // The 26 bytes that local and central headers share, from the version needed to the length
        // of the extra field. The date 0x21 is month 1 and day 1 of 1980, the earliest a ZIP can
        // hold. Compressed size is the real data length, while `size` is the claimed one.
        auto common = [&](std::string& s) {
            put16(s, 20), put16(s, 0), put16(s, e.method), put16(s, 0), put16(s, 0x21);
            put32(s, e.crc), put32(s, std::uint32_t(e.data.size())), put32(s, e.size);
            put16(s, std::uint16_t(e.name.size())), put16(s, 0);
        };
        put32(out, 0x04034b50);
        common(out);
        out += e.name + e.data;
        put32(dir, 0x02014b50);
        put16(dir, 20);
        common(dir);
        // The directory entry ends with fields a local header lacks: comment length, disk number
        // and attributes, all zero, then the offset of the local header.
        put16(dir, 0), put16(dir, 0), put16(dir, 0), put32(dir, 0), put32(dir, offset);
        dir += e.name;
    }
    const std::uint32_t dir_at = std::uint32_t(out.size());
    out += dir;
    // The end record gives the entry count twice, for this disk and in total. Both are written as
    // 2 and have to change if `entries` does.
    put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, 2), put16(out, 2);
    put32(out, std::uint32_t(dir.size())), put32(out, dir_at), put16(out, 0);
    return out;
}

}  // namespace

namespace {

// Sets the free space every import reads, for one test.
struct FreeSpace {
    explicit FreeSpace(std::uint64_t bytes) { pack_rules::set_free_space_for_tests(bytes); }
    // Clearing the value in the destructor keeps the faked size from leaking into later tests,
    // even when a failed ASSERT leaves the test early.
    ~FreeSpace() { pack_rules::set_free_space_for_tests(std::nullopt); }
};

}  // namespace

// An override that declares more than the disk holds is refused from the archive's directory,
// naming it and the space, before the file is read for its digest (no catalogue lookup) and
// before any instance is made.
TEST(PackImport, OversizedOverrideIsRefusedBeforeTheHash) {
    PackEnv p;
    FreeSpace space(1ull << 30);
    auto pack = p.work / "huge.mrpack";
    // 3u << 30 is 3221225472, which fits the 32-bit size field but not a signed int, hence the
    // unsigned literal.
    kit::write_file(pack, zip_declaring(lib::compact(Json{{"files", Json::array()}}), "overrides/shaderpacks/8k.zip", 3u << 30));
    auto zip = archive::ZipReader::open(pack);
    ASSERT_TRUE(zip) << zip.error();
    // Shows first that the handmade archive is readable and reports its claimed size, so the
    // refusal below comes from the space check and not from a broken file.
    ASSERT_EQ(zip->entries().back().size, 3ull << 30);
    auto r = modrinth::import_mrpack_file(p.env.app, pack.string(), std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The pack's file overrides/shaderpacks/8k.zip (3.0 GiB) does not fit in the 1.0 GiB free on the disk.");
    // Reports each request by its path; a lookup by hash would appear here and show that the file
    // had been read first.
    for (const auto& s : p.cat.seen()) ADD_FAILURE() << "asked the catalogue for " << s.path;
    EXPECT_TRUE(instance::list_instances(p.env.app).empty());
    EXPECT_TRUE(p.env.t.events->named("import:started").empty());
}

// No fixed cap per override: one of most of the (faked, small) free space comes in whole.
TEST(PackImport, AnOverrideOfMostOfTheFreeSpaceImportsWhole) {
    PackEnv p;
    FreeSpace space(3u << 20);
    // 2 MiB and 5 bytes against 3 MiB free. The odd length means the data does not end on a round
    // block boundary, so a lost tail would show.
    std::string region((2u << 20) + 5, '\0');
    unsigned seed = 9;
    // A fixed seed gives the same noise on each run, and noise hardly compresses, so the archive
    // really carries about the full size. The unsigned arithmetic wraps by definition.
    for (auto& c : region) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    auto pack = p.work / "world.mrpack";
    build_pack(pack, Json{{"files", Json::array()}}, {{"overrides/saves/w/region/r.0.0.mca", region}});
    auto r = modrinth::import_mrpack_file(p.env.app, pack.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes of binary data.
    EXPECT_TRUE(kit::read_file(p.env.game(r->id) / "saves/w/region/r.0.0.mca") == region);
}

// A catalogue mod the user disabled leaves in the pack's overrides as "x.jar.disabled"; imported
// back, it is the one disabled mod x.jar again, with its sidecar under that name.
TEST(PackImport, ADisabledCatalogueModKeepsItsNameAndCountThroughAnExport) {
    PackEnv p;
    auto id = p.env.add();
    auto mods = p.env.game(id) / "mods";
    // On disk the disabled jar has the suffix, while its sidecar is written for the plain name;
    // the import has to restore this same pairing.
    touch(mods / "sodium-fabric-0.5.8.jar.disabled", "S");
    ASSERT_TRUE(records::write_content_meta(mods, fixture::sidecar("AANobbMI", "b4hTi3mo", "sodium-fabric-0.5.8.jar")));
    touch(mods / "local.jar", "L");
    ASSERT_TRUE(records::write_content_meta(mods, records::default_content_meta("local.jar")));
    auto before = instance::get_instance(p.env.app, id);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->mods.size(), 2u);

    auto pack = p.work / "out.mrpack";
    instance::MrpackExportRequest r{id, pack.string(), true};
    ASSERT_TRUE(instance::export_mrpack(p.env.app, r));
    auto zip = archive::ZipReader::open(pack);
    ASSERT_TRUE(zip);
    // The disabled mod travels inside the archive under its suffixed name, so the import meets it
    // as an override and not as a download.
    ASSERT_TRUE(zip->find("overrides/mods/sodium-fabric-0.5.8.jar.disabled"));

    auto imported = modrinth::import_mrpack_file(p.env.app, pack.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(imported) << imported.error();
    auto nmods = p.env.game(imported->id) / "mods";
    ASSERT_EQ(imported->mods.size(), 2u);
    // The order of the two mods is not fixed, so the one that is not local.jar is picked.
    auto& sodium = imported->mods[0].filename == "local.jar" ? imported->mods[1] : imported->mods[0];
    EXPECT_EQ(sodium.filename, "sodium-fabric-0.5.8.jar");
    EXPECT_EQ(sodium.name, "sodium-fabric-0.5.8");
    EXPECT_FALSE(sodium.enabled);
    EXPECT_TRUE(fs::exists(records::content_meta_path(nmods, "sodium-fabric-0.5.8.jar")));
    // A second sidecar under the suffixed name would make the one mod look like two.
    EXPECT_FALSE(fs::exists(records::content_meta_path(nmods, "sodium-fabric-0.5.8.jar.disabled")));
    auto listed = instance::list_content(p.env.app, imported->id, "mods");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);  // the disabled mod and local.jar, once each
    EXPECT_EQ(instance::get_instance(p.env.app, imported->id)->mods.size(), 2u);
}
