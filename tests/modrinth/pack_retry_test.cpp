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
        EXPECT_FALSE(fs::exists(paths::instance_dir(r.env.app, id) / std::string(instance::kMissingPackFilesName)));
        // The catalogue files are listed as the mods they are.
        auto stored = instance::get_instance(r.env.app, id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->mods.size(), 4u);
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
