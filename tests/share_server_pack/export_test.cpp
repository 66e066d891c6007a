#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "share/publish/publish.hpp"
#include "share/server_pack/server_pack.hpp"

using namespace share::server_pack;
using share::publish::PublishChoices;
using share::publish::ShareAudience;
namespace fs = std::filesystem;

namespace {

// Members are destroyed in reverse order, so the environment override goes before the server it
// points at, and the app goes last. The override is held by pointer because it needs the server's
// url, known in the constructor body.
struct Env {
    kit::TestApp t;
    kit::FakeServer catalogue;
    std::unique_ptr<kit::ScopedEnv> env;
    fs::path game;
    Env() {
        // The catalogue knows one mod, "known", which players only need on the client.
        catalogue.server.Post("/v2/version_files", [](const httplib::Request& req, httplib::Response& r) {
            if (kit::refuse_post_without_json_type(req, r)) return;
            // The answer is keyed by the SHA-512 of the file's content, so this text must equal
            // what is written to known.jar below. The hash of local.jar is absent, which leaves
            // that mod unknown to the catalogue.
            lib::Json out = {{lib::sha512_hex("known"), {{"id", "V"}, {"project_id", "P"}}}};
            r.set_content(out.dump(), "application/json");
        });
        catalogue.server.Get("/v2/projects", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"([{"id":"P","title":"Known","client_side":"required","server_side":"unsupported"}])", "application/json");
        });
        catalogue.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_API_URL", catalogue.url());
        // The profiles state has to be managed before the instance can be put into it below.
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        records::Instance inst;
        inst.id = "i";
        inst.name = "I";
        inst.minecraftVersion = "1.20.1";
        t.app.state<profiles::ProfilesState>().lock()->profiles["i"] = profiles::profile_from_instance(inst);
        game = paths::instance_game_dir(t.app, "i");
        fs::create_directories(game / "mods");
        fs::create_directories(game / "config");
        kit::write_file(game / "mods" / "known.jar", "known");
        kit::write_file(game / "mods" / "local.jar", "local");
        kit::write_file(game / "config" / "c.toml", "c = 1");
    }
};

}  // namespace

TEST(ServerPackExport, WritesServerModsAndIncludedFilesThenSavesChoices) {
    Env e;
    auto dest = e.t.dir / "pack.zip";
    // An older file at the destination must give way to the new archive.
    kit::write_file(dest, "old");
    PublishChoices c;
    auto r = export_server_pack(e.t.app, "i", c, dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->mods, 1u);   // known.jar is suggested for players; local.jar goes in
    EXPECT_EQ(r->files, 1u);
    auto z = archive::ZipReader::open(dest);
    ASSERT_TRUE(z);
    ASSERT_EQ(z->entries().size(), 2u);
    EXPECT_EQ(z->entries()[0].name, "mods/local.jar");
    EXPECT_EQ(z->entries()[1].name, "config/c.toml");
    // With success the choices are stored for the instance, even when they are the defaults.
    EXPECT_EQ(share::publish::read_publish_choices(e.t.app, "i"), c);
}

TEST(ServerPackExport, NothingForTheServerIsRefusedAndWritesNothing) {
    Env e;
    auto dest = e.t.dir / "pack.zip";
    PublishChoices c;
    // known.jar already drops out by the catalogue's suggestion, so sending local.jar to players
    // and excluding the one config leaves the pack with no entries.
    c.who["mods/local.jar"] = ShareAudience::Players;
    c.excluded.insert("config/c.toml");
    EXPECT_EQ(export_server_pack(e.t.app, "i", c, dest).error(), "share:empty_server_pack");
    EXPECT_FALSE(fs::exists(dest));
    // A refused export leaves no saved choices behind.
    EXPECT_FALSE(share::publish::read_publish_choices(e.t.app, "i"));
}
