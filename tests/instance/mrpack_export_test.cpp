/*
 * Exports instances as mrpack files and checks the zip, the events sent and the error text.
 * Sidecars under mods/.meta decide which mods are looked up in the catalogue; those found become
 * index entries with a download address, and the others are packed as overrides. The catalogue is
 * a local server, reached by setting MORVEX_MODRINTH_API_URL before the export starts. The last
 * test runs the export on a second thread so that it can be cancelled midway.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "cancel/cancel.hpp"

#include "archive/archive.hpp"
#include "fixture.hpp"
#include "instance/packs.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {

// Builds the text of a sidecar. The version is the id sent to the catalogue; with modrinth false
// the file counts as the user's own and its version is never asked for.
std::string sidecar(const std::string& filename, const std::string& version, bool modrinth = true) {
    lib::Json o = lib::Json::object();
    o["projectId"] = "p";
    o["versionId"] = version;
    o["name"] = filename;
    o["filename"] = filename;
    o["modrinth"] = modrinth;
    return lib::pretty(o);
}

// One file entry of a version answer. Address and hashes are derived from the name, so an
// assertion can tell which entry was picked: "s5-a.jar" can only come from a.jar. The size is a
// Json value so that tests can also pass a negative number or a string.
lib::Json cat_file(const std::string& name, bool primary, lib::Json size = 1234) {
    return {{"filename", name},
            {"primary", primary},
            {"url", "https://cdn.example/" + name},
            {"size", size},
            {"hashes", {{"sha1", "s1-" + name}, {"sha512", "s5-" + name}}}};
}

// Leaves the include flags at their defaults, which pack nothing but the index; a test switches on
// the parts it needs.
instance::MrpackExportRequest request(const std::string& id, const fs::path& dest) {
    instance::MrpackExportRequest r;
    r.instanceId = id;
    r.destPath = dest.string();
    return r;
}

// Edits the stored profile directly, holding the document's lock until it returns. The instance
// must already exist, since at() throws for an unknown id. Returning the id lets the call wrap
// env.add().
std::string set_loader(fixture::Env& env, const std::string& id, records::ModLoader l, std::optional<std::string> v) {
    auto doc = env.app.state<profiles::ProfilesState>().lock();
    auto inst = profiles::instance_from_profile(id, doc->profiles.at(id));
    inst.loader = l;
    inst.loaderVersion = v;
    doc->profiles[id] = profiles::profile_from_instance(inst);
    return id;
}

}  // namespace

TEST(MrpackFileEntry, ChoosesByLocalNameThenPrimaryThenFirst) {
    // Three files, with the primary in the middle: a match on the local name wins over the primary
    // flag, and an unknown name falls back to the primary b.jar and not to the first entry.
    lib::Json v = {{"files", lib::Json::array({cat_file("a.jar", false), cat_file("b.jar", true), cat_file("c.jar", false)})}};
    EXPECT_EQ(instance::mrpack_file_entry(v, "c.jar")->url, "https://cdn.example/c.jar");
    EXPECT_EQ(instance::mrpack_file_entry(v, "zzz.jar")->url, "https://cdn.example/b.jar");
    lib::Json first = {{"files", lib::Json::array({cat_file("a.jar", false), cat_file("b.jar", false)})}};
    EXPECT_EQ(instance::mrpack_file_entry(first, "zzz.jar")->sha512, "s5-a.jar");
    // A negative size is dropped but the entry is still usable; the exporter can take the size
    // from the local file.
    lib::Json neg = {{"files", lib::Json::array({cat_file("a.jar", true, -5)})}};
    EXPECT_FALSE(instance::mrpack_file_entry(neg, "a.jar")->size.has_value());
    // Without a sha1 there is no entry at all, although the address and the sha512 are present.
    lib::Json no_sha1 = {{"files", lib::Json::array({cat_file("a.jar", true)})}};
    no_sha1["files"][0]["hashes"].erase("sha1");
    EXPECT_FALSE(instance::mrpack_file_entry(no_sha1, "a.jar").has_value());
    EXPECT_FALSE(instance::mrpack_file_entry(lib::Json{{"files", lib::Json::array()}}, "a.jar").has_value());
}

// With no include flag set, the pack holds the index and nothing else.
TEST(ExportMrpack, NothingIncludedGivesTheBareIndex) {
    fixture::Env env;
    auto id = env.add("Bare Pack");
    auto dest = env.t.dir / "bare.mrpack";
    ASSERT_TRUE(instance::export_mrpack(env.app, request(id, dest)).has_value());
    auto zip = archive::ZipReader::open(dest);
    ASSERT_TRUE(zip.has_value());
    ASSERT_EQ(zip->entries().size(), 1u);
    // Compared byte for byte, so key order and indentation count too. No loader was set, so
    // Minecraft is the only dependency.
    EXPECT_EQ(*zip->read("modrinth.index.json"),
              "{\n  \"dependencies\": {\n    \"minecraft\": \"1.20.1\"\n  },\n  \"files\": [],\n  \"formatVersion\": 1,\n"
              "  \"game\": \"minecraft\",\n  \"name\": \"Bare Pack\",\n  \"versionId\": \"1.0.0\"\n}");
    // The total is 1 because the index itself counts as one item. The final 1 of 1 is sent twice,
    // so a listener has to accept a repeated value.
    std::vector<std::pair<int, int>> p;
    for (auto& e : env.t.events->named("export:progress")) p.emplace_back(e.payload["current"], e.payload["total"]);
    EXPECT_EQ(p, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {1, 1}}));
    EXPECT_EQ(env.t.events->named("export:done").size(), 1u);
}

// Mixes the kinds of file a mods folder can hold and checks where each one ends up: in the index,
// among the overrides, or nowhere.
TEST(ExportMrpack, CatalogueFilesBecomeIndexEntriesAndTheRestOverrides) {
    fixture::Env env;
    kit::FakeServer fake;
    std::mutex m;
    std::vector<std::string> asked;
    fake.server.Get("/v2/versions", [&](const httplib::Request& req, httplib::Response& res) {
        {
            // The handler runs on a server thread, so the list it shares with the test is locked.
            std::lock_guard lock(m);
            asked.push_back(req.get_param_value("ids"));
        }
        lib::Json out = lib::Json::array();
        out.push_back({{"id", "va"}, {"files", lib::Json::array({cat_file("a.jar", true)})}});
        // The catalogue knows this file under another name and gives a size that is not a number,
        // so both the local name and the local size have to be used.
        out.push_back({{"id", "vr"}, {"files", lib::Json::array({cat_file("renamed-upstream.jar", true, "big")})}});
        res.set_content(lib::compact(out), "application/json");
    });
    fake.start();
    kit::ScopedEnv api("MORVEX_MODRINTH_API_URL", fake.url());

    auto id = set_loader(env, env.add("Mixed"), records::ModLoader::Fabric, "0.15.0");
    auto g = env.game(id);
    touch(g / "mods/a.jar", "aaa");
    touch(g / "mods/.meta/a.jar.json", sidecar("a.jar", "va"));
    touch(g / "mods/r.jar", "rrrrr");
    touch(g / "mods/.meta/r.jar.json", sidecar("r.jar", "vr"));
    touch(g / "mods/own.jar", "own");
    // This sidecar has a version id but is not from the catalogue, so "vo" must not show up in the
    // request.
    touch(g / "mods/.meta/own.jar.json", sidecar("own.jar", "vo", false));
    touch(g / "mods/bare.jar", "bare");
    touch(g / "mods/d.jar.disabled", "ddd");
    // The sidecar names d.jar, but only d.jar.disabled is on disk. "vd" is therefore not asked
    // for, and the disabled file is packed as an override.
    touch(g / "mods/.meta/d.jar.json", sidecar("d.jar", "vd"));
    touch(g / "mods/gone.jar.json.txt");  // a plain file, not a sidecar
    // Missing from the expected entries below: files in subfolders of mods are not exported.
    touch(g / "mods/sub/deep.jar");
    touch(g / "config/x.cfg", "cfg");
    touch(g / "options.txt", "o");

    auto dest = env.t.dir / "mixed.mrpack";
    auto r = request(id, dest);
    r.includeMods = r.includeConfig = r.includeOptions = true;
    ASSERT_TRUE(instance::export_mrpack(env.app, r).has_value());
    // Only versions of present catalogue files, sorted, asked once.
    EXPECT_EQ(asked, (std::vector<std::string>{R"(["va","vr"])"}));

    auto zip = archive::ZipReader::open(dest);
    ASSERT_TRUE(zip.has_value());
    std::vector<std::string> names;
    for (auto& e : zip->entries()) names.push_back(e.name);
    // The order is checked too: the index first, then mods by name, then config, then options. The
    // two files a.jar and r.jar are missing because the index already points to their downloads.
    EXPECT_EQ(names, (std::vector<std::string>{"modrinth.index.json", "overrides/mods/bare.jar",
                                               "overrides/mods/d.jar.disabled", "overrides/mods/gone.jar.json.txt",
                                               "overrides/mods/own.jar", "overrides/config/x.cfg",
                                               "overrides/options.txt"}));
    auto index = lib::parse_text(*zip->read("modrinth.index.json"));
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ((*index)["dependencies"], (lib::Json{{"fabric-loader", "0.15.0"}, {"minecraft", "1.20.1"}}));
    ASSERT_EQ((*index)["files"].size(), 2u);
    EXPECT_EQ((*index)["files"][0], (lib::Json{{"downloads", lib::Json::array({"https://cdn.example/a.jar"})},
                                               {"fileSize", 1234},
                                               {"hashes", {{"sha1", "s1-a.jar"}, {"sha512", "s5-a.jar"}}},
                                               {"path", "mods/a.jar"}}));
    // The local name stays; the size falls back to the local file's.
    EXPECT_EQ((*index)["files"][1]["path"], "mods/r.jar");
    // The local file holds "rrrrr", which is 5 bytes.
    EXPECT_EQ((*index)["files"][1]["fileSize"], 5);
    auto last = env.t.events->named("export:progress").back().payload;
    EXPECT_EQ(last["current"], last["total"]);
    // The index, the six files directly in mods, one config file and options.txt make 9. Mods that
    // became index entries count as well, so the total does not depend on what the catalogue
    // finds.
    EXPECT_EQ(last["total"], 1 + 6 + 1 + 1);
}

// A version lookup that fails fails the export naming the address: packed as bare overrides, the
// catalogue's files would lose their identity and be handed on. The second chunk of 100 failing
// counts as much as the first.
TEST(ExportMrpack, AFailedVersionLookupFailsTheExportNamingTheHost) {
    // One way for the lookup to go wrong, with the number of mods to create and the text the error
    // has to contain.
    struct Case {
        const char* what;
        int files;
        std::function<void(httplib::Response&)> second;  // how the last chunk is answered
        std::string said;
    } cases[] = {
        {"503 with an error object", 1, [](httplib::Response& res) { res.status = 503; res.set_content(R"({"error":"down"})", "application/json"); }, "503 Service Unavailable"},
        {"HTML with 200", 1, [](httplib::Response& res) { res.set_content("<html>", "text/html"); }, "error decoding response body"},
        {"an object, not a list", 1, [](httplib::Response& res) { res.set_content("{}", "application/json"); }, "error decoding response body"},
        {"the second chunk refused", 101, [](httplib::Response& res) { res.status = 500; res.set_content("[]", "application/json"); }, "500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::Env env;
        kit::FakeServer fake;
        std::atomic<int> chunk{0};
        fake.server.Get("/v2/versions", [&](const httplib::Request&, httplib::Response& res) {
            // Only the last chunk gets the bad answer. With 101 files the first request gives 100
            // < 101 and is answered with an empty list, and the second gives 200 and fails. With 1
            // file the first request already fails.
            if (++chunk * 100 < c.files) {
                res.set_content("[]", "application/json");
                return;
            }
            c.second(res);
        });
        fake.start();
        kit::ScopedEnv api("MORVEX_MODRINTH_API_URL", fake.url());
        auto id = set_loader(env, env.add(), records::ModLoader::Vanilla, "ignored");
        // Each mod gets its own version id, so 101 files mean 101 different ids, one more than a
        // chunk holds.
        for (int i = 0; i < c.files; ++i) {
            std::string f = "m" + std::to_string(i) + ".jar";
            touch(env.game(id) / "mods" / f);
            touch(env.game(id) / "mods/.meta" / (f + ".json"), sidecar(f, "v" + std::to_string(i)));
        }
        auto dest = env.t.dir / "offline.mrpack";
        auto r = request(id, dest);
        r.includeMods = true;
        auto s = instance::export_mrpack(env.app, r);
        ASSERT_FALSE(s.has_value());
        EXPECT_NE(s.error().find(c.said), std::string::npos) << s.error();
        EXPECT_NE(s.error().find("for url (" + fake.url("/v2/versions")), std::string::npos) << s.error();
        // A failed export must not leave a partial pack at the destination.
        EXPECT_FALSE(fs::exists(dest));
    }
    // Nothing listening: the transport's text, with the address.
    fixture::Env env;
    kit::ScopedEnv api("MORVEX_MODRINTH_API_URL", "http://127.0.0.1:9");
    auto id = set_loader(env, env.add(), records::ModLoader::Vanilla, "ignored");
    touch(env.game(id) / "mods/a.jar");
    touch(env.game(id) / "mods/.meta/a.jar.json", sidecar("a.jar", "va"));
    auto r = request(id, env.t.dir / "offline.mrpack");
    r.includeMods = true;
    auto s = instance::export_mrpack(env.app, r);
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().find("127.0.0.1:9"), std::string::npos) << s.error();
    EXPECT_FALSE(fs::exists(env.t.dir / "offline.mrpack"));
}

TEST(ExportMrpack, UnknownInstanceFails) {
    fixture::Env env;
    auto s = instance::export_mrpack(env.app, request("ghost", env.t.dir / "g.mrpack"));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "Instance ghost not found");
    // An unknown instance is refused before anything is announced, so not even export:done is
    // sent.
    EXPECT_TRUE(env.t.events->events().empty());
}

TEST(ExportMrpack, CancelWhileOverridesAreWrittenLeavesDestUntouched) {
    fixture::Env env;
    kit::ScopedEnv api("MORVEX_MODRINTH_API_URL", "http://127.0.0.1:9");
    auto id = env.add();
    fs::create_directories(env.game(id) / "saves/w");
    // A large world file keeps the export writing overrides while the cancel comes in (pipes are
    // left out of exports, so a big sparse file stands in for a slow one).
    {
        std::ofstream big(env.game(id) / "saves/w/r.mca", std::ios::binary);
        // Writing a single byte after a seek to 1 GiB gives a file of that size plus one byte,
        // while a file system with sparse files stores almost nothing. Reading and packing it
        // still takes time.
        big.seekp(std::streamoff(1) << 30);
        big.put('z');
    }
    auto dest = env.t.dir / "c.mrpack";
    // The destination already holds a file, so the test can tell whether a cancelled export
    // overwrote it.
    touch(dest, "keep");
    auto r = request(id, dest);
    r.includeSaves = true;
    lib::Status result;
    // The worker writes result and the test reads it only after join(), so it needs no lock.
    std::thread t([&] { result = instance::export_mrpack(env.app, r); });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the scratch file, which shows that the export has begun writing. The 10 second
    // limit keeps the test from hanging if the file never appears.
    while (!fixture::export_scratch_exists(env.app, id) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel::request_cancel(instance::export_task_key(id));
    t.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_EQ(kit::read_file(dest), "keep");
    EXPECT_FALSE(fixture::export_scratch_exists(env.app, id));
    // The closing event is sent once for a cancelled export too, so a listener can rely on it to
    // end its progress display.
    EXPECT_EQ(env.t.events->named("export:done").size(), 1u);
}
