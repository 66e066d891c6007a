// A pack imported while its file host is down (and the catalogue too) keeps what it could not
// fetch on disk, so Retry works after a restart, puts every file in place checked by its hashes,
// and with the host still down fails and keeps the records.
#include <gtest/gtest.h>

#include <atomic>

#include "fixture.hpp"
#include "instance/packs.hpp"

using lib::Json;
namespace fs = std::filesystem;

namespace {

// The file host: serves each path's bytes while up, answers 503 while down.
struct FileHost {
    kit::FakeServer srv;
    std::atomic<bool> up{false};
    std::map<std::string, std::string> files;
    FileHost() {
        srv.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = files.find(req.path);
            if (!up || it == files.end()) {
                res.status = 503;
                res.set_content("Service Unavailable", "text/plain");
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        srv.start();
    }
};

struct RetryEnv {
    fixture::Env env;
    fixture::Catalogue cat;
    FileHost host;
    kit::ScopedEnv cdn{"MORVEX_MODRINTH_CDN_URL", host.srv.url()};
    kit::TempDir work;
    std::optional<kit::ScopedEnv> api_down;
    // Path in the pack -> the bytes the host serves for it.
    std::map<std::string, std::string> expected;

    // Felix' QOL excerpt with both of its hosts pointed at the file host. The fake serves bytes
    // of its own, so each entry's hashes are those of the bytes served (paths, addresses and the
    // declared size 0 stay as published).
    fs::path pack() {
        std::string text = kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/modrinth/qol-5.7.0.modrinth.index.json");
        for (std::string h : {"https://cdn.modrinth.com", "https://github.com"})
            for (auto at = text.find(h); at != std::string::npos; at = text.find(h)) text.replace(at, h.size(), host.srv.url());
        Json index = Json::parse(text);
        for (auto& e : index["files"]) {
            std::string path = e["path"];
            std::string bytes = "bytes of " + path;
            std::string url = e["downloads"][0];
            std::string rel = url.substr(host.srv.url().size());
            // The server sees the path decoded.
            for (auto at = rel.find("%2B"); at != std::string::npos; at = rel.find("%2B")) rel.replace(at, 3, "+");
            host.files[rel] = bytes;
            e["hashes"] = {{"sha1", lib::sha1_hex(bytes)}, {"sha512", lib::sha512_hex(bytes)}};
            expected[path] = bytes;
        }
        auto path = work / "felix-qol.mrpack";
        fixture::zip_bytes(path, index, {{"overrides/config/qol.txt", "on"}});
        return path;
    }
    void catalogue_down() { api_down.emplace("MORVEX_MODRINTH_API_URL", "http://127.0.0.1:1"); }
    void catalogue_up() { api_down.reset(); }
};

}  // namespace

TEST(PackRetry, FailedDownloadsAreKeptForRetryAcrossARestart) {
    struct Case {
        std::string what;
        bool from_catalogue;  // a catalogue modpack install rather than a file import
        bool catalogue_down;
    } cases[] = {
        {".mrpack file, file host down", false, false},
        {".mrpack file, file host and catalogue down", false, true},
        {"catalogue modpack, file host down", true, false},
        {"catalogue modpack, file host and catalogue down", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RetryEnv r;
        auto pack = r.pack();
        lib::Result<records::Instance> inst = lib::fail("not run");
        if (c.from_catalogue) {
            std::string bytes = kit::read_file(pack);
            auto url = r.cat.file("/packs/felix.mrpack", bytes);
            r.cat.json("/v2/version/V1", Json{{"files", Json::array({Json{{"filename", "felix.mrpack"}, {"url", url},
                                                                         {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}}})},
                                             {"version_number", "3.6.0"}});
            r.cat.json("/v2/project/QOL", Json{{"title", "Felix' QOL Modpack"}});
            // The catalogue goes once the pack itself is here: its details lookups fail.
            if (c.catalogue_down)
                r.cat.custom("GET /v2/projects", [&](const httplib::Request&, httplib::Response& res) {
                    res.status = 503;
                    res.set_content("down", "text/plain");
                });
            inst = modrinth::install_modpack(r.env.app, "QOL", "V1", std::nullopt, std::nullopt);
        } else {
            if (c.catalogue_down) r.catalogue_down();
            inst = modrinth::import_mrpack_file(r.env.app, pack.string(), std::nullopt, std::nullopt);
        }
        // The import itself succeeds and names what failed.
        ASSERT_TRUE(inst) << inst.error();
        auto done = r.env.t.events->named("import:done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].payload["failed"].size(), 6u);
        const std::string id = inst->id;
        auto game = r.env.game(id);
        for (const auto& [path, bytes] : r.expected) EXPECT_FALSE(fs::exists(game / path)) << path;

        // After a restart the page's store is empty: what the window asks for still names all six.
        auto listed = instance::missing_import_files(r.env.app, id);
        EXPECT_EQ(listed.size(), 6u) << ::testing::PrintToString(listed);

        // Retry with the host still down: fails, and the records stay.
        r.catalogue_up();
        auto again = instance::download_import(r.env.app, id);
        ASSERT_FALSE(again);
        EXPECT_TRUE(again.error().starts_with("6 of 6 files could not be downloaded")) << again.error();
        EXPECT_EQ(instance::missing_import_files(r.env.app, id).size(), 6u);

        // Retry with the host back: every file in place, as its hashes say, and nothing left to fetch.
        r.host.up = true;
        auto retried = instance::download_import(r.env.app, id);
        ASSERT_TRUE(retried) << retried.error();
        for (const auto& [path, bytes] : r.expected) EXPECT_EQ(kit::read_file(game / path), bytes) << path;
        EXPECT_TRUE(instance::missing_import_files(r.env.app, id).empty());
        EXPECT_EQ(instance::read_missing_pack_record(r.env.app, id), std::vector<Json>{});
        // Every fetched mod is counted as the Content tab lists it, the catalogue's as theirs.
        auto stored = instance::get_instance(r.env.app, id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->mods.size(), instance::scan_content_folder(game / "mods").size());
        EXPECT_EQ(std::count_if(stored->mods.begin(), stored->mods.end(), [](const auto& m) { return m.modrinth; }), 4);
        auto last = r.env.t.events->named("import:done");
        EXPECT_EQ(last.back().payload["failed"], Json::array());
    }
}

// A file the host serves with other bytes than the pack's hashes say is refused and stays listed.
TEST(PackRetry, ARetriedFileIsCheckedByItsHashes) {
    RetryEnv r;
    auto pack = r.pack();
    auto inst = modrinth::import_mrpack_file(r.env.app, pack.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    for (auto& [path, bytes] : r.host.files) bytes += " (changed)";
    r.host.up = true;
    auto retried = instance::download_import(r.env.app, inst->id);
    ASSERT_FALSE(retried);
    for (const auto& [path, bytes] : r.expected) EXPECT_FALSE(fs::exists(r.env.game(inst->id) / path)) << path;
    EXPECT_EQ(instance::missing_import_files(r.env.app, inst->id).size(), 6u);
}

namespace {

// A host the pack rules refuse (plain http on a LAN address) that counts what it is asked.
struct RefusedHost {
    kit::FakeServer srv;
    std::atomic<int> asked{0};
    RefusedHost() {
        srv.server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++asked;
            res.set_content("lan bytes", "application/octet-stream");
        });
        srv.start();
    }
};

Json pack_entry(const std::string& path, const std::string& url, const std::string& bytes) {
    return Json{{"path", path},
                {"hashes", {{"sha1", lib::sha1_hex(bytes)}, {"sha512", lib::sha512_hex(bytes)}}},
                {"downloads", Json::array({url})},
                {"fileSize", bytes.size()}};
}

// The list as the last release wrote it: one object a line, nothing but the index's keys.
void write_old_list(const fixture::Env& env, const std::string& id, const std::vector<Json>& entries) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) text += "  " + lib::compact(entries[i]) + (i + 1 < entries.size() ? ",\n" : "\n");
    kit::write_file(paths::instance_dir(env.app, id) / std::string(instance::kMissingPackFilesName), text + "]");
}

}  // namespace

// A pack file that only a refused host serves is refused, whether the import meets it or a list
// the last release wrote holds it: never offered for Retry, and Retry never asks that host.
TEST(PackRetry, AFileOnlyARefusedHostServesIsRefusedAndNeverFetched) {
    for (bool old_list : {false, true}) {
        SCOPED_TRACE(old_list ? "a list the last release wrote" : "a .mrpack import");
        RetryEnv r;
        r.host.up = true;
        RefusedHost lan;
        const Json entry = pack_entry("mods/lan.jar", lan.srv.url("/lan.jar"), "lan bytes");
        const std::string line = "mods/lan.jar (download address not allowed: " + lan.srv.url("/lan.jar") + ")";
        std::string id;
        if (!old_list) {
            Json index{{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "LAN"},
                       {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}},
                       {"files", Json::array({entry})}};
            auto path = r.work / "lan.mrpack";
            fixture::zip_bytes(path, index, {});
            auto inst = modrinth::import_mrpack_file(r.env.app, path.string(), std::nullopt, std::nullopt);
            ASSERT_TRUE(inst) << inst.error();
            id = inst->id;
            auto done = r.env.t.events->named("import:done");
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0].payload["failed"], Json::array());
            EXPECT_EQ(done[0].payload["refused"], Json::array({line}));
        } else {
            id = r.env.add();
            write_old_list(r.env, id, {entry});
            auto left = instance::import_leftovers(r.env.app, id);
            EXPECT_TRUE(left.failed.empty());
            EXPECT_EQ(left.refused, std::vector<std::string>{line});
        }
        EXPECT_TRUE(instance::missing_import_files(r.env.app, id).empty());

        auto retried = instance::download_import(r.env.app, id);
        EXPECT_TRUE(retried) << retried.error();
        EXPECT_EQ(lan.asked.load(), 0);
        EXPECT_FALSE(fs::exists(r.env.game(id) / "mods/lan.jar"));
        if (old_list) {
            auto done = r.env.t.events->named("import:done");
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0].payload["refused"], Json::array({line}));
            EXPECT_EQ(done[0].payload["failed"], Json::array());
        }
        auto after = instance::import_leftovers(r.env.app, id);
        EXPECT_TRUE(after.failed.empty() && after.missing.empty());
    }
}

// What Retry fetches gets the sidecar the import would give it (a catalogue address names its
// project and version, any other mod is the user's own), so the instance counts what the
// Content tab lists.
TEST(PackRetry, RetriedFilesGetTheSidecarsTheImportGives) {
    RetryEnv r;
    r.host.up = true;
    auto id = r.env.add();
    auto game = r.env.game(id);
    struct File {
        std::string path, served, bytes;
    } files[] = {
        {"mods/sodium.jar", "/data/AANobbMI/versions/V1/sodium.jar", "sodium"},
        {"mods/own.jar", "/files/own.jar", "own"},
        {"shaderpacks/bsl.zip", "/data/Q1vvjJYV/versions/V2/bsl.zip", "bsl"},
    };
    std::vector<Json> entries;
    for (const auto& f : files) {
        r.host.files[f.served] = f.bytes;
        entries.push_back(pack_entry(f.path, r.host.srv.url(f.served), f.bytes));
    }
    write_old_list(r.env, id, entries);

    auto retried = instance::download_import(r.env.app, id);
    ASSERT_TRUE(retried) << retried.error();
    for (const auto& f : files) EXPECT_EQ(kit::read_file(game / f.path), f.bytes) << f.path;
    auto mods = instance::read_content_meta_dir(game / "mods");
    ASSERT_EQ(mods.size(), 2u);
    for (const auto& m : mods) {
        if (m.filename == "sodium.jar") {
            EXPECT_TRUE(m.modrinth);
            EXPECT_EQ(m.projectId, "AANobbMI");
            EXPECT_EQ(m.versionId, "V1");
        } else {
            EXPECT_EQ(m.filename, "own.jar");
            EXPECT_FALSE(m.modrinth);
        }
    }
    auto shaders = instance::read_content_meta_dir(game / "shaderpacks");
    ASSERT_EQ(shaders.size(), 1u);
    EXPECT_TRUE(shaders[0].modrinth);
    EXPECT_EQ(shaders[0].projectId, "Q1vvjJYV");
    auto stored = instance::get_instance(r.env.app, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mods.size(), instance::scan_content_folder(game / "mods").size());
    EXPECT_EQ(stored->mods.size(), 2u);
}

// Retry offers what an import listed, not every catalogue sidecar without its file: a jar the
// user deleted is not a failed download. An instance imported before the list existed still
// offers its catalogue files without their files, as missing.
TEST(PackRetry, RetryOffersOnlyWhatTheImportListed) {
    RetryEnv r;
    auto pack = r.pack();
    r.host.up = true;
    auto inst = modrinth::import_mrpack_file(r.env.app, pack.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    auto game = r.env.game(inst->id);
    auto mods = instance::read_content_meta_dir(game / "mods");
    ASSERT_FALSE(mods.empty());
    const auto deleted = std::find_if(mods.begin(), mods.end(), [](const auto& m) { return m.modrinth; });
    ASSERT_NE(deleted, mods.end());
    fs::remove(game / "mods" / deleted->filename);

    auto left = instance::import_leftovers(r.env.app, inst->id);
    EXPECT_TRUE(left.failed.empty()) << ::testing::PrintToString(left.failed);
    EXPECT_TRUE(left.missing.empty()) << ::testing::PrintToString(left.missing);
    auto before = r.env.t.events->events().size();
    EXPECT_TRUE(instance::download_import(r.env.app, inst->id));
    EXPECT_EQ(r.env.t.events->events().size(), before);
    EXPECT_FALSE(fs::exists(game / "mods" / deleted->filename));

    // The same instance as an import before the list existed left it.
    fs::remove(paths::instance_dir(r.env.app, inst->id) / std::string(instance::kMissingPackFilesName));
    auto old = instance::import_leftovers(r.env.app, inst->id);
    EXPECT_TRUE(old.failed.empty());
    EXPECT_EQ(old.missing, std::vector<std::string>{deleted->name});
}
