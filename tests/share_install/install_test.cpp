#include <gtest/gtest.h>

#include <mutex>

#include "../share_mod/support.hpp"
#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "launcher/registry.hpp"
#include "lib/digest.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "share/install/install.hpp"

using namespace share::install;
namespace fs = std::filesystem;

namespace {

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    kit::TempDir d;
    auto w = archive::ZipWriter::create(d.path() / "f.zip");
    for (const auto& [n, data] : entries) EXPECT_TRUE(w->add_bytes(n, data));
    EXPECT_TRUE(w->finish());
    return kit::read_file(d.path() / "f.zip");
}

// Share service, catalogue and its file host on one fake.
struct World {
    sharetest::Signer signer;
    std::mutex m;
    std::string manifest_text;
    std::string archive;
    std::map<std::string, std::string> cdn;   // file name -> bytes
    std::map<std::string, int> cdn_status;    // forced status per file
    std::vector<std::string> log;
    std::unique_ptr<kit::ScopedEnv> e1, e2, e3;
    // Last, so it goes first: a handler still answering touches the members above.
    kit::FakeServer s;
    World() {
        s.server.Get(R"(/api/share/v1/shares/([A-Z0-9]+))", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard g(m);
            auto seq = lib::Json::parse(manifest_text)["sequence"];
            lib::Json o = {{"sequence", seq}, {"publicKey", signer.public_b64()}, {"owner", "Steve"},
                           {"manifest", manifest_text}, {"signature", signer.sign_manifest_b64(manifest_text)}};
            r.set_content(o.dump(), "application/json");
        });
        s.server.Get(R"(/api/share/v1/shares/([A-Z0-9]+)/files/(\d+))", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard g(m);
            log.push_back("files");
            r.set_content(archive, "application/zip");
        });
        s.server.Get("/v2/versions", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard g(m);
            log.push_back("versions");
            auto ids = lib::Json::parse(q.get_param_value("ids"));
            auto man = lib::Json::parse(manifest_text);
            lib::Json out = lib::Json::array();
            for (const auto& mod : man["mods"])
                for (const auto& id : ids)
                    if (id == mod["version"])
                        out.push_back({{"id", mod["version"]}, {"project_id", mod["project"]},
                                       {"files", {{{"hashes", {{"sha512", mod["sha512"]}}}, {"url", s.url("/cdn/" + mod["filename"].get<std::string>())}}}}});
            r.set_content(out.dump(), "application/json");
        });
        s.server.Get("/v2/projects", [](const httplib::Request& q, httplib::Response& r) {
            lib::Json out = lib::Json::array();
            for (const auto& id : lib::Json::parse(q.get_param_value("ids")))
                out.push_back({{"id", id}, {"title", "Title " + id.get<std::string>()}, {"server_side", "optional"}});
            r.set_content(out.dump(), "application/json");
        });
        s.server.Get(R"(/cdn/(.+))", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard g(m);
            std::string f = q.matches[1];
            log.push_back("cdn " + f);
            if (f == "slow.jar") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (cdn_status.count(f)) {
                r.status = cdn_status[f];
                return;
            }
            r.set_content(cdn[f], "application/java-archive");
        });
        s.start();
        e1 = std::make_unique<kit::ScopedEnv>("MORVEX_SHARE_SERVICE_URL", s.url());
        e2 = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_API_URL", s.url());
        e3 = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_CDN_URL", s.url());
    }
    // Version `seq` with the given mods (name -> bytes, "opt:" prefix for optional) and settings files.
    void publish(std::uint64_t seq, std::vector<std::pair<std::string, std::string>> mods,
                 std::vector<std::pair<std::string, std::string>> files) {
        share::mod::Manifest man = sharetest::valid_manifest();
        man.sequence = seq;
        man.mods.clear();
        for (auto& [name, bytes] : mods) {
            bool optional = name.starts_with("opt:");
            std::string n = optional ? name.substr(4) : name;
            man.mods.push_back({"mods", "P" + n, "V" + n + lib::sha512_hex(bytes).substr(0, 6), n + ".jar",
                                lib::sha512_hex(bytes), bytes.size(), n, optional});
            cdn[n + ".jar"] = bytes;
        }
        man.files.reset();
        if (!files.empty()) {
            std::lock_guard g(m);
            archive = zip_of(files);
            share::mod::ManifestFiles mf{lib::sha512_hex(archive), archive.size(), {}};
            for (auto& [p, t] : files) mf.list.push_back({p, lib::sha512_hex(t), false});
            man.files = mf;
        }
        std::lock_guard g(m);
        manifest_text = share::mod::serialize_manifest(man);
    }
};

struct App {
    kit::TestApp t;
    App() {
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        t.app.manage(std::make_shared<launcher::ProcessRegistry>());
    }
    fs::path game(const std::string& id) { return paths::instance_game_dir(t.app, id); }
};

}  // namespace

TEST(ShareInstall, CreatesTheInstanceWithVerifiedModsFilesSidecarsAndFollowState) {
    World w;
    w.publish(1, {{"alpha", "AAAA"}, {"opt:beta", "BBBB"}}, {{"config/a.toml", "a = 1"}});
    App a;
    auto inst = share_install(a.t.app, "abcde-23456", std::nullopt, {"Pbeta"}, 1, std::string("task-1"));
    ASSERT_TRUE(inst) << inst.error();
    EXPECT_EQ(inst->name, "Friends SMP");
    ASSERT_TRUE(inst->share);
    EXPECT_EQ(inst->share->code, "ABCDE23456");
    auto game = a.game(inst->id);
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "AAAA");
    EXPECT_FALSE(fs::exists(game / "mods" / "beta.jar"));  // declined
    EXPECT_EQ(kit::read_file(game / "config" / "a.toml"), "a = 1");
    EXPECT_FALSE(fs::exists(paths::instance_dir(a.t.app, inst->id) / "share-staging"));
    auto meta = instance::read_content_meta_dir(game / "mods");
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0].name, "Title Palpha");
    EXPECT_TRUE(meta[0].modrinth);
    auto st = share::mod::read_follow_state(a.t.app, inst->id);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->publicKey, w.signer.public_b64());
    EXPECT_EQ(st->mods.size(), 1u);
    EXPECT_EQ(st->optional.at("Pbeta"), "beta");
    EXPECT_EQ(st->declined, (std::vector<std::string>{"Pbeta"}));
    EXPECT_EQ(a.t.events->named("import:started").size(), 1u);
    EXPECT_EQ(a.t.events->named("import:done").size(), 1u);
    auto progress = a.t.events->named("import:progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].payload["total"], 1);
}

TEST(ShareInstall, RefusalsAndAFailedDownloadLeaveNoInstance) {
    World w;
    w.publish(2, {{"alpha", "AAAA"}}, {});
    App a;
    EXPECT_EQ(share_install(a.t.app, "not a code", std::nullopt, {}, 2, std::nullopt).error(), "share:bad_code");
    EXPECT_EQ(share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt).error(), "share:changed");
    w.cdn_status["alpha.jar"] = 404;
    EXPECT_EQ(share_install(a.t.app, "ABCDE23456", std::string("  Mine  "), {}, 2, std::nullopt).error(),
              "share:mod_unavailable:alpha");
    EXPECT_TRUE(instance::list_instances(a.t.app).empty());
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "cdn alpha.jar"), 3);
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "files"), 0);  // no files, no archive request
    EXPECT_EQ(a.t.events->named("import:done").size(), 1u);
}

TEST(ShareInstall, TamperedArchiveIsInvalidAndNothingIsInstalled) {
    World w;
    w.publish(1, {}, {{"config/a.toml", "a = 1"}});
    w.archive += "x";  // one byte longer than the manifest says
    App a;
    EXPECT_EQ(share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt).error(), "share:invalid");
    EXPECT_TRUE(instance::list_instances(a.t.app).empty());
}

TEST(ShareUpdate, AppliesTheNextVersionKeepingEditsAndRestoringOptionals) {
    World w;
    w.publish(1, {{"alpha", "A1"}, {"opt:beta", "B1"}, {"gone", "G"}}, {{"config/a.toml", "a = 1"}, {"config/b.toml", "b = 1"}});
    App a;
    auto inst = share_install(a.t.app, "ABCDE23456", std::string("My Name"), {"Pbeta"}, 1, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    auto game = a.game(inst->id);
    kit::write_file(game / "config" / "b.toml", "b = mine");  // the user's edit

    w.publish(2, {{"alpha", "A2"}, {"opt:beta", "B1"}}, {{"config/a.toml", "a = 2"}, {"config/b.toml", "b = 2"}});
    w.log.clear();
    auto r = share_update(a.t.app, inst->id, 2, {}, {"Pbeta"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "A2");
    EXPECT_EQ(kit::read_file(game / "mods" / "beta.jar"), "B1");
    EXPECT_FALSE(fs::exists(game / "mods" / "gone.jar"));
    EXPECT_EQ(kit::read_file(game / "config" / "a.toml"), "a = 2");
    EXPECT_EQ(kit::read_file(game / "config" / "b.toml"), "b = mine");
    EXPECT_EQ(r->keptEdits, (std::vector<std::string>{"config/b.toml"}));
    EXPECT_EQ(r->instance.name, "My Name");
    EXPECT_EQ(r->instance.share->sequence, 2u);
    auto st = share::mod::read_follow_state(a.t.app, inst->id);
    EXPECT_EQ(st->sequence, 2u);
    EXPECT_TRUE(st->declined.empty());

    // A share now signed by another key is refused and nothing changes.
    w.signer = sharetest::Signer(42);
    w.publish(3, {{"alpha", "A3"}}, {});
    EXPECT_EQ(share_update(a.t.app, inst->id, 3, {}, {}).error(), "share:key_changed");
    EXPECT_EQ(kit::read_file(game / "mods" / "alpha.jar"), "A2");
}

TEST(ShareUpdate, RunningGameOrNoFollowStateIsRefused) {
    World w;
    App a;
    EXPECT_EQ(share_update(a.t.app, "nope", 1, {}, {}).error(), "share:not_following");
    a.t.app.state<launcher::ProcessRegistry>().set_running("busy", 42);
    EXPECT_EQ(share_update(a.t.app, "busy", 1, {}, {}).error(), "Stop the instance before updating.");
}

TEST(ShareInstall, CancelDuringDownloadsAnswersCancelledAndLeavesNothing) {
    World w;
    w.publish(1, {{"slow", "SSSS"}}, {});
    App a;
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel::request_cancel("join-task");
    }).detach();
    auto t0 = std::chrono::steady_clock::now();
    auto r = share_install(a.t.app, "ABCDE23456", std::nullopt, {}, 1, std::string("join-task"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
    EXPECT_TRUE(instance::list_instances(a.t.app).empty());
}
