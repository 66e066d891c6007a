// Skins screen operations against fake Minecraft services and a texture host: profile with its
// cache, skin downloads and checks, upload, capes, local files and the saved-skins list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "profiles/profiles.hpp"
#include "skins/skins.hpp"

using namespace skins;

namespace {

// Runs as a static initialiser, so the variable is set before main and therefore before any test.
// The final 1 replaces a value inherited from the caller's environment.
const bool kFileBackend = [] {
    ::setenv("MORVEX_SECRET_BACKEND", "file", 1);
    return true;
}();

// A real PNG signature followed by plain text, 22 bytes in all. Skins are accepted on the
// signature, so no decodable image is needed; the tests that want a refusal change the start or
// the length.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-a-skin";
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
// The same digits as kKey with dashes added. The service's profile body uses the form without
// dashes, while the account's profile list and the refresh result use this one.
constexpr std::string_view kUuid = "01234567-89ab-cdef-0123-456789abcdef";

// The active skin is deliberately the second, so code that took the first instead of looking at
// the state would return old.png. The textureKey fields are extra: the parsed skin is compared
// without them.
const char* kProfileBody = R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve",
  "skins":[{"id":"s0","state":"INACTIVE","url":"http://t/old.png","variant":"CLASSIC","textureKey":"k0"},
           {"id":"s1","state":"ACTIVE","url":"http://t/new.png","variant":"SLIM","textureKey":"k1"}],
  "capes":[{"id":"c1","state":"ACTIVE","url":"http://t/cape.png","alias":"Migrator"}]})";

// The statuses and error bodies are read at each request, so a test can change them between two
// calls without restarting the server. The other fields record what arrived and are meant to be
// read after the call under test has returned.
struct Services {
    int profile_status = 200;
    std::string profile_error = R"({"errorMessage":"nope"})";
    int upload_status = 200;
    std::string upload_error = R"({"error":"bad skin"})";
    int cape_status = 200;
    std::string last_cape_method, last_cape_body, upload_variant, upload_filename, upload_type, upload_data, auth_header;
    int texture_hits = 0;
};

// Joins a test app, a fake server and the override that leads the app to it. Members are destroyed
// in reverse order, so env, declared last, takes back the override before the server goes away.
struct SkinsApp : ::testing::Test {
    kit::TestApp t;
    kit::FakeServer srv;
    Services s;
    std::unique_ptr<kit::ScopedEnv> env;

    void SetUp() override {
        profiles::reset_save_blocked_for_tests();
        // Must come before sign_in, which fetches this state from the app.
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::load_profiles(t.app)));
        auto& h = srv.server;
        h.Get("/minecraft/profile", [this](const httplib::Request& req, httplib::Response& res) {
            // A request without the header leaves an empty string here, which the signed-out test
            // relies on.
            s.auth_header = req.get_header_value("Authorization");
            res.status = s.profile_status;
            res.set_content(s.profile_status == 200 ? kProfileBody : s.profile_error, "application/json");
        });
        h.Post("/minecraft/profile/skins", [this](const httplib::Request& req, httplib::Response& res) {
            s.auth_header = req.get_header_value("Authorization");
            // The server library keeps plain form fields among the multipart files, so has_file is
            // the right question even for the text field variant.
            if (req.has_file("variant")) s.upload_variant = req.get_file_value("variant").content;
            if (req.has_file("file")) {
                auto f = req.get_file_value("file");
                s.upload_filename = f.filename;
                s.upload_type = f.content_type;
                s.upload_data = f.content;
            }
            res.status = s.upload_status;
            res.set_content(s.upload_status == 200 ? "{}" : s.upload_error, "application/json");
        });
        // One handler serves PUT and DELETE, so the recorded method is what tells setting a cape
        // from hiding it. Its refusal is plain text rather than JSON, which leaves the client no
        // service message to quote.
        auto cape = [this](const httplib::Request& req, httplib::Response& res) {
            s.last_cape_method = req.method;
            s.last_cape_body = req.body;
            res.status = s.cape_status;
            res.set_content(s.cape_status == 200 ? "{}" : "cape refused", "text/plain");
        };
        h.Put("/minecraft/profile/capes/active", cape);
        h.Delete("/minecraft/profile/capes/active", cape);
        h.Get("/textures/ok.png", [this](const httplib::Request&, httplib::Response& res) {
            ++s.texture_hits;
            res.set_content(kPng, "image/png");
        });
        h.Get("/textures/jpeg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xff\xd8\xff\xe0 not a png", "image/jpeg");
        });
        h.Get("/textures/huge.png", [](const httplib::Request&, httplib::Response& res) {
            // Starts with a valid signature, so its size is the only reason to refuse it.
            res.set_content(kPng + std::string(3 * 1024 * 1024, 'x'), "image/png");
        });
        srv.start();
        // Tests that need a dead server put a second override on top of this one for the length of
        // their scope.
        env = std::make_unique<kit::ScopedEnv>("MORVEX_MINECRAFT_SERVICES_URL", srv.url());
    }

    void sign_in(bool offline = false) {
        // The lock is held until sign_in returns, so the code under test can take it afterwards.
        auto d = t.app.state<profiles::ProfilesState>().lock();
        profiles::AccountEntry e;
        e.accessToken = offline ? "0" : "mc-token";
        e.username = "Steve";
        e.profiles[std::string(kUuid)] = "Steve";
        e.offline = offline;
        d->authenticationDatabase[std::string(kKey)] = e;
        // The selection names the account by its key in the database and the profile by its id
        // within that account; both must match the entry stored above. An offline account is
        // selected in the same way and differs in its flag and its token "0".
        d->selectedUser = profiles::SelectedUser{std::string(kKey), std::string(kUuid)};
    }
};

}  // namespace

TEST_F(SkinsApp, ProfileIsReadAndServedFromCacheWhenTheNetworkFails) {
    sign_in();
    auto p = get_minecraft_profile(t.app);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(s.auth_header, "Bearer mc-token");
    EXPECT_EQ(p->name, "Steve");
    EXPECT_FALSE(p->cached);
    ASSERT_EQ(p->skins.size(), 2u);
    EXPECT_EQ(p->skins[1], (McSkinInfo{"s1", "ACTIVE", "http://t/new.png", "SLIM"}));
    EXPECT_EQ(p->capes, (std::vector<McCapeInfo>{{"c1", "ACTIVE", "http://t/cape.png", "Migrator"}}));
    std::vector<std::string> keys;
    // Serialises the result and collects the keys in written order, so both a renamed and a moved
    // key would fail.
    auto written = lib::write(*p);
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "skins", "capes", "cached"}));
    EXPECT_TRUE(t.events->named("network:failed").empty());

    // Server gone: the cached copy comes back marked, after the failure event.
    kit::ScopedEnv down("MORVEX_MINECRAFT_SERVICES_URL", "http://127.0.0.1:9");
    auto c = get_minecraft_profile(t.app);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(c->cached);
    EXPECT_EQ(c->skins, p->skins);
    EXPECT_EQ(t.events->named("network:failed").size(), 1u);
}

TEST_F(SkinsApp, ProfileWithoutCacheAndServerDownFailsWithTheNetworkText) {
    sign_in();
    // No call has succeeded in this test, so there is no cached copy and the failure itself is the
    // answer. The failure event is sent once here too.
    kit::ScopedEnv down("MORVEX_MINECRAFT_SERVICES_URL", "http://127.0.0.1:9");
    auto c = get_minecraft_profile(t.app);
    ASSERT_FALSE(c);
    // Only the opening is compared, because the rest of the text depends on the address and the
    // system.
    EXPECT_TRUE(c.error().starts_with("error sending request")) << c.error();
    EXPECT_EQ(t.events->named("network:failed").size(), 1u);
}

TEST_F(SkinsApp, ServiceRefusalsAnswerTheirTexts) {
    sign_in();
    // A refusal is an HTTP answer, not a failed connection, and gets its own text with the status
    // in it.
    s.profile_status = 401;
    EXPECT_EQ(get_minecraft_profile(t.app).error(), "Could not load the profile (401)");
    s.profile_status = 500;
    EXPECT_EQ(get_minecraft_profile(t.app).error(), "Could not load the profile (500)");
    // The service's own words, never its JSON; without words, the status and the host.
    s.upload_status = 400;
    EXPECT_EQ(upload_skin(t.app, true, base64_encode(kPng)).error(), "Upload failed (400): bad skin");
    // The error field holds only an exception name here, so errorMessage is preferred. In the call
    // before, error was the only field and its "bad skin" was used.
    s.upload_error = R"({"path":"/minecraft/profile/skins","errorType":"IllegalArgumentException",)"
                     R"("error":"IllegalArgumentException","errorMessage":"Could not validate image data."})";
    EXPECT_EQ(upload_skin(t.app, true, base64_encode(kPng)).error(), "Upload failed (400): Could not validate image data.");
    s.cape_status = 403;
    EXPECT_EQ(set_active_cape(t.app, "c1").error(),
              "Cape set failed: HTTP status client error (403 Forbidden) for url (" + srv.url() + "/minecraft/profile/capes/active)");
    s.cape_status = 500;
    // An empty cape id means hiding the cape, which changes the opening of the message; the status
    // class, client or server error, follows the code.
    EXPECT_EQ(set_active_cape(t.app, "").error(),
              "Cape hide failed: HTTP status server error (500 Internal Server Error) for url (" + srv.url() +
                  "/minecraft/profile/capes/active)");
}

TEST_F(SkinsApp, WithoutAMicrosoftAccountEverythingSaysNotSignedIn) {
    // The round without an account has to come first, because the offline account stays signed in
    // once it is added.
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline account" : "no account");
        if (offline) sign_in(true);
        EXPECT_EQ(get_minecraft_profile(t.app).error(), "Not signed in");
        EXPECT_EQ(upload_skin(t.app, false, base64_encode(kPng)).error(), "Not signed in");
        EXPECT_EQ(set_active_cape(t.app, "c1").error(), "Not signed in");
        auto r = refresh_profile(t.app);
        // For the refresh, having no Microsoft account is no error: the call succeeds with an
        // empty optional, unlike the three above.
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
    }
    // The profile and upload routes write this field, so an empty value after both rounds means
    // neither of them received a token.
    EXPECT_TRUE(s.auth_header.empty()) << "nothing was sent";
}

TEST_F(SkinsApp, UploadSendsTheMultipartFormAndCapesTheirMethods) {
    sign_in();
    ASSERT_TRUE(upload_skin(t.app, true, base64_encode(kPng)));
    EXPECT_EQ(s.auth_header, "Bearer mc-token");
    EXPECT_EQ(s.upload_variant, "slim");
    EXPECT_EQ(s.upload_filename, "skin.png");
    EXPECT_EQ(s.upload_type, "image/png");
    // The form carries the decoded bytes, not the Base64 text that was passed in.
    EXPECT_EQ(s.upload_data, kPng);
    ASSERT_TRUE(upload_skin(t.app, false, base64_encode(kPng)));
    EXPECT_EQ(s.upload_variant, "classic");

    ASSERT_TRUE(set_active_cape(t.app, "c1"));
    EXPECT_EQ(s.last_cape_method, "PUT");
    EXPECT_EQ(s.last_cape_body, R"({"capeId":"c1"})");
    // Hiding sends DELETE without a body, where setting sends PUT with the id as JSON.
    ASSERT_TRUE(set_active_cape(t.app, ""));
    EXPECT_EQ(s.last_cape_method, "DELETE");
    EXPECT_EQ(s.last_cape_body, "");
}

TEST_F(SkinsApp, RefreshProfileStoresTheActiveSkin) {
    sign_in();
    auto r = refresh_profile(t.app);
    ASSERT_TRUE(r) << r.error();
    // Two layers are unwrapped: the first check was for an error, this one is for the empty answer
    // that means no account.
    ASSERT_TRUE(*r);
    EXPECT_EQ(**r, (AuthResult{"Steve", std::string(kUuid), "mc-token", "http://t/new.png"}));
    // The skin address is also written into the stored account, not just returned. The guard from
    // lock() is a temporary that lives until the comparison is done.
    EXPECT_EQ(t.app.state<profiles::ProfilesState>().lock()->authenticationDatabase.at(std::string(kKey)).skinUrl,
              "http://t/new.png");
}

TEST_F(SkinsApp, FetchSkinChecksCachesAndCutsOffLargeBodies) {
    auto ok = fetch_skin(t.app, srv.url("/textures/ok.png"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, base64_encode(kPng));
    // The second time comes from the cache, even with the host gone.
    srv.server.stop();
    // The value shows that the copy is intact, and the single hit below shows that the texture was
    // requested once for both calls.
    EXPECT_EQ(fetch_skin(t.app, srv.url("/textures/ok.png")).value_or("?"), *ok);
    EXPECT_EQ(s.texture_hits, 1);
}

TEST_F(SkinsApp, FetchSkinRefusals) {
    // The first two links are refused for their scheme. The others reach the server and fail on
    // signature, size or status; missing.png has no route, so the server library answers 404.
    struct Case {
        std::string url;
        std::string want;
    } cases[] = {
        {"ftp://host/skin.png", "Not a skin link."},
        {"file:///etc/passwd", "Not a skin link."},
        {srv.url("/textures/jpeg"), "The skin is not a PNG image."},
        {srv.url("/textures/huge.png"), "The skin file is too large."},
        {srv.url("/textures/missing.png"),
         "HTTP status client error (404 Not Found) for url (" + srv.url("/textures/missing.png") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = fetch_skin(t.app, c.url);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    // Nothing refused was cached.
    std::error_code ec;
    // Either state is fine: the cache folder may not have been created at all, or may exist with
    // nothing in it.
    EXPECT_TRUE(!kit::fs::exists(skin_cache_dir(t.app), ec) || kit::fs::is_empty(skin_cache_dir(t.app), ec));
}

TEST_F(SkinsApp, LocalSkinFilesAreCheckedAndExported) {
    auto good = t.dir / "skin.png";
    kit::write_file(good, kPng);
    kit::write_file(t.dir / "pic.jpg", "\xff\xd8\xff not png");
    // 2 MiB plus the 22 bytes of kPng, 2097174 bytes, is over the limit; the valid signature
    // leaves size as the only reason. The refusal texts are the same as for downloaded skins.
    kit::write_file(t.dir / "big.png", kPng + std::string(2 * 1024 * 1024, 'x'));
    EXPECT_EQ(read_skin_file(t.app, good.string()).value_or("?"), base64_encode(kPng));
    EXPECT_EQ(read_skin_file(t.app, (t.dir / "pic.jpg").string()).error(), "The skin is not a PNG image.");
    EXPECT_EQ(read_skin_file(t.app, (t.dir / "big.png").string()).error(), "The skin file is too large.");
    EXPECT_EQ(read_skin_file(t.app, (t.dir / "none.png").string()).error(), "No such file or directory (os error 2)");

    auto dest = t.dir / "out.png";
    ASSERT_TRUE(export_skin(t.app, dest.string(), base64_encode(kPng)));
    EXPECT_EQ(kit::read_file(dest), kPng);
    EXPECT_EQ(export_skin(t.app, dest.string(), "not base64!").error(), "The skin data is not valid Base64.");
    // The failed export left the earlier file as it was, so bad data is refused before the
    // destination is touched.
    EXPECT_EQ(kit::read_file(dest), kPng);
}

TEST_F(SkinsApp, SavedSkinsListSaveUpdateDelete) {
    EXPECT_TRUE(list_saved_skins(t.app).empty());
    auto a = save_skin(t.app, "A", false, "AAAA", std::nullopt);
    auto b = save_skin(t.app, "B", true, "BBBB", "cape-1");
    ASSERT_TRUE(a && b);
    // 36 characters is the length of a UUID written with dashes.
    EXPECT_EQ(a->id.size(), 36u);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(list_saved_skins(t.app), (std::vector<SavedSkin>{*a, *b}));

    // The id is kept while name, model, data and cape are all replaced.
    auto u = update_saved_skin(t.app, a->id, "A2", true, "CCCC", "cape-2");
    ASSERT_TRUE(u);
    EXPECT_EQ(*u, (SavedSkin{a->id, "A2", true, "CCCC", "cape-2"}));
    EXPECT_EQ(update_saved_skin(t.app, "nope", "x", false, "", std::nullopt).error(), "Skin nope not found");

    ASSERT_TRUE(delete_saved_skin(t.app, b->id));
    // Deleting an unknown id succeeds and changes nothing, while updating one is an error.
    ASSERT_TRUE(delete_saved_skin(t.app, "unknown"));
    EXPECT_EQ(list_saved_skins(t.app), (std::vector<SavedSkin>{*u}));

    // The file: two-space JSON with the record's keys in order.
    std::string file = kit::read_file(saved_skins_path(t.app));
    // The exact text also fixes that there is no line break after the closing bracket.
    EXPECT_EQ(file, "[\n  {\n    \"id\": \"" + a->id +
                        "\",\n    \"name\": \"A2\",\n    \"slim\": true,\n    \"skinDataB64\": \"CCCC\",\n    \"capeId\": \"cape-2\"\n  }\n]");

    // A file that cannot be parsed reads as an empty list, not as an error.
    kit::write_file(saved_skins_path(t.app), "{broken");
    EXPECT_TRUE(list_saved_skins(t.app).empty());
}

TEST_F(SkinsApp, AFailedWriteOfTheSavedSkinsIsReported) {
    ASSERT_TRUE(save_skin(t.app, "A", false, "AAAA", std::nullopt));
    // Set up after the first save, so that A reaches the disk and only later writes of a path with
    // skins.json fail.
    lib::fsfault::Scoped full_disk(lib::fsfault::Op::write, "skins.json", ENOSPC, -1);
    EXPECT_FALSE(save_skin(t.app, "B", false, "BBBB", std::nullopt));
    // The id is unknown, yet the call fails: deletion writes the list back even when there is
    // nothing to remove, so it meets the full disk too.
    EXPECT_FALSE(delete_saved_skin(t.app, "x"));
    // Reading is not affected by the fault, and the list is still the one from before the failed
    // save.
    auto list = list_saved_skins(t.app);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "A");
}

TEST(SkinCommands, SavedSkinsThroughTheDispatcher) {
    // The calls share one home, so what the first saves on disk is what the next one lists.
    kit::TempDir home;
    auto saved = kit::invoke(home.path(), "cmd_save_skin", R"({"name":"Mine","slim":false,"skinDataB64":"AAAA","capeId":null})");
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    auto skin = lib::parse_text(saved.out);
    ASSERT_TRUE(skin) << saved.out;
    EXPECT_TRUE((*skin)["capeId"].is_null());
    auto listed = kit::invoke(home.path(), "cmd_list_saved_skins");
    // The list is exactly the saved record in brackets, so both commands write a skin in the same
    // compact form.
    EXPECT_EQ(listed.out, "[" + saved.out + "]");
    // capeId is left out here, and the answer concerns the unknown id and not a missing argument,
    // so the cape is optional.
    auto missing = kit::invoke(home.path(), "cmd_update_saved_skin", R"({"id":"x","name":"n","slim":true,"skinDataB64":""})");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "Skin x not found");
    auto profile = kit::invoke(home.path(), "cmd_get_minecraft_profile");
    EXPECT_EQ(profile.out, "Not signed in");
    auto refreshed = kit::invoke(home.path(), "cmd_refresh_profile");
    // The empty answer of a refresh without an account becomes JSON null, where the profile
    // command above gives an error text.
    EXPECT_EQ(refreshed.out, "null");
}
