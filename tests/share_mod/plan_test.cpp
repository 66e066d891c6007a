#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "share/mod/mod.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace share::mod;
using V = std::vector<std::string>;

namespace {

ManifestMod mod(std::string project, std::string name, std::string file, std::string sha, bool optional = false,
                std::uint64_t size = 10) {
    return ManifestMod{"mods", project, "v1", file, sha, size, name, optional};
}

records::JavaSettings java(std::uint32_t max, V flags = {}) {
    records::JavaSettings j;
    j.minMemoryMb = 512;
    j.maxMemoryMb = max;
    j.extraJvmArgs = std::move(flags);
    return j;
}

}  // namespace

TEST(SharePreview, RowsTotalsAndScripts) {
    auto m = sharetest::valid_manifest();
    m.mods = {mod("B", "beta", "b.jar", sharetest::hex128(), false, 5), mod("A", "Alpha", "a.jar", sharetest::hex128(), true, 7),
              mod("C", "alpha", "c.jar", sharetest::hex128(), false, 11), mod("E2", "ae2", "e2.jar", sharetest::hex128()),
              mod("E", "ae", "e.jar", sharetest::hex128())};
    m.missing = {{"Hand-made", "x.jar"}};
    m.files->list = {{"kubejs/startup_scripts/main.Js", sharetest::hex128(), false},
                     {"kubejs/data/x.json", sharetest::hex128(), false},
                     {"config/kubejs/a.js", sharetest::hex128(), false}};
    auto p = build_share_preview(FetchedShare{m, "K", "Steve"});
    V names;
    for (const auto& r : p.mods) names.push_back(r.name);
    EXPECT_EQ(names, (V{"ae", "ae2", "Alpha", "alpha", "beta"}));
    EXPECT_EQ(p.downloadBytes, 5u + 7 + 11 + 10 + 10);
    EXPECT_EQ(p.fileCount, 3u);
    EXPECT_EQ(p.scripts, V{"kubejs/startup_scripts/main.Js"});
    EXPECT_EQ(p.missing, V{"Hand-made"});
    auto j = share_preview_json(p);
    V keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (V{"code", "displayCode", "owner", "name", "changelog", "icon", "description", "java", "minecraft",
                       "loader", "loaderVersion", "server", "sequence", "mods", "downloadBytes", "missing", "fileCount",
                       "scripts"}));
    EXPECT_EQ(j["displayCode"], "ABCDE-23456");
    EXPECT_TRUE(j["icon"].is_null() && j["java"].is_null() && j["server"].is_null());
    EXPECT_EQ(j["mods"][2].dump(), R"({"project":"A","name":"Alpha","optional":true,"folder":"mods"})");
    m.files.reset();
    EXPECT_EQ(build_share_preview(FetchedShare{m, "K", "S"}).fileCount, 0u);
}

TEST(SharedDetails, MemoryBound) {
    constexpr std::uint64_t MiB = 1'048'576;
    struct Case {
        std::uint64_t installed_mb;
        std::uint32_t shared, want;
    } cases[] = {
        {16384, 16384, 12288}, {16384, 65536, 12288}, {16384, 4096, 4096}, {16384, 1024, 1024},
        {8192, 65536, 6144},   {3072, 4096, 2304},    {1366, 4096, 1024},  {1367, 4096, 1025},
        {1024, 4096, 1024},    {0, 65536, 1024},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.installed_mb);
        EXPECT_EQ(shared_memory_bound(c.shared, c.installed_mb * MiB), c.want);
    }
    auto m = sharetest::valid_manifest();
    EXPECT_FALSE(instance_settings_from_manifest(m, 16384 * MiB).java);
    m.java = SharedJava{4096, {"-Xss4m"}};
    m.description = "about";
    auto d = instance_settings_from_manifest(m, 16384 * MiB);
    EXPECT_EQ(d.java, java(4096, {"-Xss4m"}));
    EXPECT_EQ(d.notes, "about");
}

TEST(SharedDetails, ThreeWayMerge) {
    Details base{"Share", std::string("icon1"), std::string("n1"), java(2048)};
    Details fresh{"Share 2", std::nullopt, std::string("n2"), java(4096, {"-Xss4m"})};
    // Untouched fields follow the share, including losing the icon.
    EXPECT_EQ(merge_share_details(base, base, fresh), fresh);
    // The user's own edits stay; Java settings are one field.
    Details mine{"Mine", std::string("icon-mine"), std::string("n1"), java(3000)};
    auto merged = merge_share_details(mine, base, fresh);
    EXPECT_EQ(merged, (Details{"Mine", std::string("icon-mine"), std::string("n2"), java(3000)}));

    // Without received details the base comes from the share entry.
    records::Instance inst;
    inst.name = "Share";
    inst.icon = "old-icon";
    inst.notes = "own notes";
    inst.javaSettings = java(2000);
    inst.share = records::ShareSource{sharetest::kCode, "Share", "o", 1, std::nullopt};
    auto b = base_share_details(std::nullopt, inst);
    auto r = merge_share_details(details_from_instance(inst), b, fresh);
    EXPECT_EQ(r, (Details{"Share 2", std::nullopt, std::string("own notes"), java(2000)}));
}

namespace {

struct Game {
    kit::TempDir dir;
    fs::path root() const { return dir.path(); }
    void put(const std::string& rel, std::string_view bytes) { kit::write_file(dir / rel, bytes); }
};

}  // namespace

TEST(DiffShareFiles, ModsAndFiles) {
    Game g;
    std::string h1 = lib::sha512_hex("one"), h2 = lib::sha512_hex("two"), upper = h1;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    g.put("mods/kept.jar.disabled", "x");
    g.put("mods/gone-file.jar", "x");  // recorded but with a different digest
    g.put("config/same.json", "new");
    g.put("config/untouched.json", "old");
    g.put("config/edited.json", "mine");
    g.put("config/enforced.json", "mine");
    g.put("config/dropped.json", "old");
    g.put("config/dropped-edited.json", "mine");
    auto old = lib::sha512_hex("old"), nw = lib::sha512_hex("new");

    Manifest m = sharetest::valid_manifest();
    m.mods = {mod("K", "Kept", "kept.jar", h1), mod("G", "Changed", "gone-file.jar", h2),
              mod("N", "New", "new.jar", h1), mod("O", "Declined", "opt.jar", h1, true),
              mod("O2", "Wanted optional", "opt2.jar", h1, true)};
    m.files = ManifestFiles{sharetest::hex128(), 1,
                            {{"config/same.json", nw, false},
                             {"config/untouched.json", nw, false},
                             {"config/edited.json", nw, false},
                             {"config/enforced.json", nw, true},
                             {"config/absent.json", nw, false}}};
    FollowState s;
    s.mods = {{"mods/kept.jar", {"K", "Kept", upper}},
              {"mods/gone-file.jar", {"G", "Changed", h1}},
              {"mods/opt.jar", {"O", "Declined", h1}},
              {"mods/old.jar", {"X", "Old mod", h1}}};
    s.files = {{"config/untouched.json", old},
               {"config/edited.json", old},
               {"config/dropped.json", old},
               {"config/dropped-edited.json", old},
               {"config/already-gone.json", old}};
    auto d = diff_share_files(g.root(), m, s, {"O"});
    EXPECT_EQ(d.mods_to_download, (V{"mods/gone-file.jar", "mods/new.jar", "mods/opt2.jar"}));
    EXPECT_EQ(d.mods_to_remove, (V{"mods/old.jar", "mods/opt.jar"}));
    EXPECT_EQ(d.files_to_write, (V{"config/untouched.json", "config/enforced.json", "config/absent.json"}));
    EXPECT_EQ(d.files_to_delete, V{"config/dropped.json"});
    EXPECT_EQ(d.kept_edits, (V{"config/edited.json", "config/dropped-edited.json"}));

    records::Instance inst;
    inst.name = "Friends SMP";
    inst.minecraftVersion = "1.20.1";
    inst.loader = records::ModLoader::Fabric;
    inst.loaderVersion = "0.15.0";
    inst.share = records::ShareSource{sharetest::kCode, "Friends SMP", "o", 2, std::string("same.host")};
    m.server = "same.host";
    m.changelog = "news";
    auto p = plan_share_update(m, s, d, inst);
    EXPECT_EQ(p.updated, V{"Changed"});
    V added;
    for (const auto& a : p.added) added.push_back(a.name);
    EXPECT_EQ(added, (V{"New", "Wanted optional"}));
    EXPECT_EQ(p.removed, V{"Old mod"});  // the declined one is not listed
    EXPECT_EQ(p.downloadBytes, 30u);
    EXPECT_EQ(p.filesChanged, 4u);
    EXPECT_FALSE(p.minecraft);
    EXPECT_EQ(p.loader, "fabric 0.15.11");
    EXPECT_FALSE(p.server);
    EXPECT_TRUE(p.details.empty());
    auto j = update_plan_json(p);
    EXPECT_EQ(j.begin().key(), "sequence");
    EXPECT_EQ(j["changelog"], "news");

    // Loader version dropped by the share: the loader alone is reported.
    m.loaderVersion.reset();
    EXPECT_EQ(plan_share_update(m, s, d, inst).loader, "fabric");
    m.server.reset();
    EXPECT_FALSE(plan_share_update(m, s, d, inst).server);
    m.name = "Renamed";
    EXPECT_EQ(plan_share_update(m, s, d, inst).details, V{"name"});
}

TEST(DiffShareFiles, TamperedFollowStateNamesNothingOutside) {
    Game g;
    g.put("outside.txt", "old");
    FollowState s;
    s.mods = {{"mods/../../outside.txt", {"X", "x", "aa"}}, {"saves/w.jar", {"Y", "y", "aa"}}};
    s.files = {{"config/../outside.txt", lib::sha512_hex("old")}, {"../outside.txt", lib::sha512_hex("old")}};
    Manifest m = sharetest::valid_manifest();
    m.files.reset();
    auto d = diff_share_files(g.root() / "game", m, s, {});
    EXPECT_TRUE(d.mods_to_remove.empty());
    EXPECT_TRUE(d.files_to_delete.empty());
    EXPECT_TRUE(d.kept_edits.empty());
}

TEST(DiffShareFiles, EmptyFollowState) {
    Game g;
    g.put("config/same.json", "new");
    g.put("config/other.json", "mine");
    auto nw = lib::sha512_hex("new");
    Manifest m = sharetest::valid_manifest();
    m.files->list = {{"config/same.json", nw, false}, {"config/other.json", nw, false}, {"config/missing.json", nw, false}};
    auto d = diff_share_files(g.root(), m, FollowState{}, {});
    EXPECT_EQ(d.mods_to_download, V{"mods/sodium.jar"});
    EXPECT_EQ(d.files_to_write, V{"config/missing.json"});
    EXPECT_EQ(d.kept_edits, V{"config/other.json"});
}

namespace {

// A share service that serves one manifest signed by `signer`.
struct CheckEnv {
    kit::TestApp t;
    const lib::AppHandle& app = t.app;
    std::string id = "inst";
    kit::FakeServer fake;
    std::unique_ptr<kit::ScopedEnv> env;
    sharetest::Signer signer;
    Manifest manifest = sharetest::valid_manifest();
    int status = 0;
    bool ignore_tag = false;
    std::atomic<int> requests{0};

    CheckEnv() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        {
            auto doc = app.state<profiles::ProfilesState>().lock();
            records::Instance inst;
            inst.id = id;
            inst.name = "Friends SMP";
            inst.minecraftVersion = "1.20.1";
            inst.loader = records::ModLoader::Fabric;
            inst.loaderVersion = "0.15.11";
            doc->profiles[id] = profiles::profile_from_instance(inst);
        }
        fs::create_directories(paths::instance_game_dir(app, id));
        fake.server.Get(R"(/api/share/v1/shares/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            if (status) return void(res.status = status);
            if (!ignore_tag && req.get_header_value("If-None-Match") == "\"" + std::to_string(manifest.sequence) + "\"")
                return void(res.status = 304);
            auto text = serialize_manifest(manifest);
            res.set_content(lib::Json{{"sequence", manifest.sequence}, {"publicKey", signer.public_b64()}, {"owner", "o"},
                                      {"manifest", text}, {"signature", signer.sign_manifest_b64(text)}}
                                .dump(),
                            "application/json");
        });
        fake.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_SHARE_SERVICE_URL", fake.url());
    }
    void follow(std::uint64_t seq, std::string key) {
        FollowState s;
        s.code = sharetest::kCode;
        s.publicKey = std::move(key);
        s.sequence = seq;
        ASSERT_TRUE(write_follow_state(app, id, s));
    }
    std::string check() {
        auto r = share_check(app, ClientOptions{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)}, id);
        if (!r) return r.error();
        return r->state + (r->update ? ":" + std::to_string(r->update->sequence) : "");
    }
};

}  // namespace

TEST(ShareCheck, StatesFromTheService) {
    CheckEnv e;
    EXPECT_EQ(e.check(), "share:not_following");
    EXPECT_EQ(e.requests, 0);
    e.follow(3, e.signer.public_b64());
    EXPECT_EQ(e.check(), "current");
    e.ignore_tag = true;
    EXPECT_EQ(e.check(), "current");
    e.follow(2, e.signer.public_b64());
    EXPECT_EQ(e.check(), "update:3");
    e.follow(4, e.signer.public_b64());
    EXPECT_EQ(e.check(), "invalid");  // older than what was received
    e.follow(2, sharetest::Signer(55).public_b64());
    EXPECT_EQ(e.check(), "invalid");  // another key signs it now
    e.follow(2, e.signer.public_b64());
    for (auto [status, want] : {std::pair{410, "removed"}, {404, "removed"}, {429, "unreachable"}, {500, "unreachable"}}) {
        e.status = status;
        EXPECT_EQ(e.check(), want) << status;
    }
}

TEST(ShareUpdateResult, InstanceThenKeptEdits) {
    records::Instance inst;
    inst.id = "i";
    inst.name = "N";
    auto j = share_update_result_json(inst, {"config/a.json"});
    EXPECT_EQ(j.begin().key(), "instance");
    EXPECT_TRUE(j["instance"]["share"].is_null());
    EXPECT_EQ(j["keptEdits"], lib::Json::array({"config/a.json"}));
}
