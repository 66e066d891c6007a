/*
 * Runs publishing and key import from end to end against one local HTTP server that plays the
 * share, session and catalogue services. Environment variables point the launcher at that server,
 * which logs the share and session calls and keeps uploaded versions by sequence. A first publish
 * proves the account, creates the share and uploads; later ones need just the stored key and
 * continue from the sequence being served. The tests read the log for the order of calls, the
 * uploaded manifest for its content and signature, and the stored instance for what was recorded.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "archive/archive.hpp"
#include "fixture.hpp"
#include "lib/digest.hpp"
#include "share/mod/mod.hpp"
#include "share/publish/publish.hpp"

using namespace share::publish;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCode = "ABCDE23456";

// Share service, session service and catalogue in one fake, following the service's contract.
struct FakeServices {
    kit::FakeServer s;
    // Guards the log, the recorded bodies and the versions, which the handlers fill on the
    // server's own threads.
    std::mutex m;
    std::vector<std::string> log;
    std::vector<lib::Json> joins, creates;
    struct Version {
        std::string manifest, signature;
        // Empty when the upload had no files part, which is different from a part with no bytes.
        std::optional<std::string> files;
    };
    // Ordered by sequence, so the last entry is the newest version. Tests also write to it
    // directly to imitate a service that has moved ahead.
    std::map<std::uint64_t, Version> versions;
    std::string public_key;
    int upload_status = 200;
    std::string upload_body;
    // Held by pointer because the address is known only after start(). Being declared after the
    // server, they are destroyed before it.
    std::unique_ptr<kit::ScopedEnv> e1, e2, e3;

    FakeServices() {
        s.server.Post("/api/share/v1/challenge", [this](const httplib::Request&, httplib::Response& r) {
            note("challenge");
            r.set_content(R"({"challenge":"c0ffee"})", "application/json");
        });
        s.server.Post("/session/minecraft/join", [this](const httplib::Request& q, httplib::Response& r) {
            // note() takes the mutex itself and std::mutex is not recursive, so a handler must
            // call it before locking, never after.
            note("join");
            std::lock_guard g(m);
            joins.push_back(lib::Json::parse(q.body));
            r.status = 204;
        });
        s.server.Post("/api/share/v1/shares", [this](const httplib::Request& q, httplib::Response& r) {
            note("create");
            std::lock_guard g(m);
            auto body = lib::Json::parse(q.body);
            creates.push_back(body);
            // Kept from the create call and served with every version, so that a client can
            // compare it with its own key.
            public_key = body["publicKey"];
            r.set_content(std::string(R"({"code":")") + kCode + "\"}", "application/json");
        });
        s.server.Get(R"(/api/share/v1/shares/([A-Z0-9]+))", [this](const httplib::Request&, httplib::Response& r) {
            note("get");
            std::lock_guard g(m);
            // A share that was created but has no upload yet answers 404. The first publish must
            // take this as "no version so far" and go on with sequence 1.
            if (versions.empty()) {
                r.status = 404;
                return;
            }
            auto& [seq, v] = *versions.rbegin();
            // The upload carries the signature as raw bytes, so it is encoded before it goes into
            // JSON.
            lib::Json o = {{"sequence", seq}, {"publicKey", public_key}, {"owner", "Steve"},
                           {"manifest", v.manifest}, {"signature", share::mod::base64_encode(v.signature)}};
            r.set_content(o.dump(), "application/json");
        });
        s.server.Put(R"(/api/share/v1/shares/([A-Z0-9]+)/versions)", [this](const httplib::Request& q, httplib::Response& r) {
            note("upload");
            std::lock_guard g(m);
            // A refused upload stores nothing, so the next GET still answers as before.
            if (upload_status != 200) {
                r.status = upload_status;
                r.set_content(upload_body, "application/json");
                return;
            }
            Version v;
            v.manifest = q.get_file_value("manifest").content;
            v.signature = q.get_file_value("signature").content;
            if (q.has_file("files")) v.files = q.get_file_value("files").content;
            // The sequence is taken from the manifest itself, so a version is filed under the
            // number the publisher signed.
            auto seq = lib::Json::parse(v.manifest)["sequence"].get<std::uint64_t>();
            versions[seq] = v;
        });
        // The catalogue knows no hash at all, which is why a jar ends up under missing in the
        // manifest. This call is not logged and so does not show in the expected orders.
        s.server.Post("/v2/version_files", [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
        s.start();
        e1 = std::make_unique<kit::ScopedEnv>("MORVEX_SHARE_SERVICE_URL", s.url());
        e2 = std::make_unique<kit::ScopedEnv>("MORVEX_SESSION_SERVER_URL", s.url());
        e3 = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_API_URL", s.url());
    }
    void note(std::string what) {
        std::lock_guard g(m);
        log.push_back(std::move(what));
    }
};

// Signs in an account whose login name differs from its player name "Steve". An empty token gives
// an account that is selected but cannot prove itself.
void sign_in(PublishFixture& f, std::string token = "mc-token") {
    auto doc = f.t.app.state<profiles::ProfilesState>().lock();
    profiles::AccountEntry e;
    e.accessToken = std::move(token);
    e.username = "steve@example.org";
    e.profiles["0123abcd-0000-1111-2222-333344445555"] = "Steve";
    e.offline = true;  // never refreshed
    doc->authenticationDatabase["acc"] = e;
    doc->selectedUser = profiles::SelectedUser{"acc", ""};
}

PublishRequest request(std::string name = "Pack", std::string changelog = "") {
    PublishRequest r;
    r.choices.name = std::move(name);
    r.changelog = std::move(changelog);
    return r;
}

// Reads the instance afresh from the app's state, so it shows what publishing stored and not a
// copy made earlier.
records::Instance stored(PublishFixture& f) { return *instance::get_instance(f.t.app, "i"); }

}  // namespace

TEST(SharePublish, FirstPublishProvesAccountCreatesShareAndUploadsSignedVersion) {
    FakeServices svc;
    PublishFixture f;
    sign_in(f);
    f.put("mods/unknown.jar", "x");
    f.put("config/a.toml", "a = 1");
    auto st = publish_share(f.t.app, "i", request("  Pack  "));
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->code, kCode);
    EXPECT_EQ(st->sequence, 1u);
    EXPECT_TRUE(st->hasKey);
    EXPECT_EQ(svc.log, (std::vector<std::string>{"challenge", "join", "create", "get", "upload"}));
    // The stored profile id has dashes, while the session service is sent the id without them.
    EXPECT_EQ(svc.joins[0]["selectedProfile"], "0123abcd000011112222333344445555");
    EXPECT_EQ(svc.joins[0]["serverId"], "c0ffee");
    EXPECT_EQ(svc.creates[0]["username"], "Steve");
    auto key = *load_share_key(f.t.app, kCode);
    EXPECT_EQ(svc.public_key, key.public_key_b64());
    // What is signed is the challenge text exactly as received, "c0ffee", not bytes decoded from
    // it.
    auto create_sig = share::mod::base64_decode(svc.creates[0]["signature"].get<std::string>());
    EXPECT_TRUE(share::mod::ed25519_verify(share::mod::kCreateContext, "c0ffee", key.public_key, *create_sig));

    const auto& v = svc.versions.at(1);
    EXPECT_TRUE(share::mod::ed25519_verify(share::mod::kManifestContext, v.manifest, key.public_key, v.signature));
    auto m = share::mod::parse_manifest(v.manifest);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Pack");
    ASSERT_EQ(m->missing.size(), 1u);
    EXPECT_EQ(m->missing[0].filename, "unknown.jar");
    ASSERT_TRUE(m->files);
    ASSERT_TRUE(v.files);
    // The signed manifest names the hash of the uploaded archive, so the signature covers the
    // files as well.
    EXPECT_EQ(m->files->sha512, lib::sha512_hex(*v.files));
    EXPECT_EQ(m->files->list[0].path, "config/a.toml");
    EXPECT_EQ(stored(f).published, (records::PublishedShare{kCode, 1}));
    EXPECT_TRUE(fs::exists(paths::instance_dir(f.t.app, "i") / "share-publish.json"));
}

TEST(SharePublish, LaterVersionsUseKeyOnlyAndFollowTheServedSequence) {
    FakeServices svc;
    PublishFixture f;
    sign_in(f);
    ASSERT_TRUE(publish_share(f.t.app, "i", request()));
    // Unchanged content with an empty or blank changelog is refused.
    EXPECT_EQ(publish_share(f.t.app, "i", request("Pack", "   ")).error(), "share:no_changes");
    // The service serves 7 while we record 1: the next one is 8.
    svc.versions[7] = svc.versions[1];
    {
        // The sequence inside the manifest must match the one it is served under, and changing it
        // changes the signed bytes, so the manifest is signed again with the stored key.
        auto m = *share::mod::parse_manifest(svc.versions[7].manifest);
        m.sequence = 7;
        svc.versions[7].manifest = share::mod::serialize_manifest(m);
        svc.versions[7].signature = sign_share_message(*load_share_key(f.t.app, kCode), kManifestContextNul, svc.versions[7].manifest);
    }
    svc.log.clear();
    // The content is still the same; the changelog alone makes this a new version.
    auto st = publish_share(f.t.app, "i", request("Pack", "x"));
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->sequence, 8u);
    // No challenge, join or create: the stored key is proof enough once the share exists.
    EXPECT_EQ(svc.log, (std::vector<std::string>{"get", "upload"}));
    EXPECT_EQ(stored(f).published->sequence, 8u);
    EXPECT_FALSE(svc.versions.at(8).files);  // no settings file, no files part
}

// Each refusal comes before the first request, so the log stays empty and the instance
// unpublished.
TEST(SharePublish, RefusalsBeforeAnythingIsSent) {
    FakeServices svc;
    PublishFixture f;
    // Both the name and the server are wrong here, and the error shows that the server is checked
    // first.
    auto r = request(std::string(65, 'n'));
    r.choices.server = "bad server!";
    EXPECT_EQ(publish_share(f.t.app, "i", r).error(), "share:bad_server");
    EXPECT_EQ(publish_share(f.t.app, "i", request(std::string(65, 'n'))).error(), "share:bad_name");
    EXPECT_EQ(publish_share(f.t.app, "i", request("   ")).error(), "share:bad_name");
    EXPECT_EQ(publish_share(f.t.app, "i", request()).error(), "share:account_required");
    sign_in(f, "");
    EXPECT_EQ(publish_share(f.t.app, "i", request()).error(), "share:account_required");
    EXPECT_TRUE(svc.log.empty());
    EXPECT_FALSE(stored(f).published);
    // 64 characters is the longest name allowed. It passes the name check and stops at the
    // account, whose token is still empty.
    EXPECT_TRUE(publish_share(f.t.app, "i", request(std::string(64, 'n'))).error() == "share:account_required");
}

TEST(SharePublish, PublishedWithoutKeyFailsAndFailedUploadKeepsShareAtZero) {
    FakeServices svc;
    {
        PublishFixture f([](records::Instance& i) { i.published = records::PublishedShare{kCode, 3}; });
        EXPECT_EQ(publish_share(f.t.app, "i", request()).error(), "share:no_key");
    }
    PublishFixture f;
    sign_in(f);
    svc.upload_status = 409;
    svc.upload_body = R"({"error":"old_sequence"})";
    EXPECT_EQ(publish_share(f.t.app, "i", request()).error(), "share:old_sequence");
    // The share is recorded with sequence 0 as soon as it exists, before any upload succeeds.
    // Without that, a retry would create a second share and lose track of the first.
    EXPECT_EQ(stored(f).published, (records::PublishedShare{kCode, 0}));
    svc.upload_status = 200;
    svc.log.clear();
    auto st = publish_share(f.t.app, "i", request());
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->sequence, 1u);
    // The retry reuses the code and key from the failed attempt, finds no version served and
    // uploads sequence 1.
    EXPECT_EQ(svc.log, (std::vector<std::string>{"get", "upload"}));
}

TEST(ShareKeyImport, ExportedKeyMovesThePublisherToAnotherMachine) {
    FakeServices svc;
    PublishFixture a;
    sign_in(a);
    ASSERT_TRUE(publish_share(a.t.app, "i", request()));
    auto file = a.t.dir / "key.json";
    ASSERT_TRUE(export_share_key(a.t.app, "i", file));

    PublishFixture b;  // another machine, no account signed in
    // The display form of the code is accepted and stored under the plain code.
    auto kf = *read_key_file(kit::read_file(file));
    kit::write_file(file, write_key_file({"abcde-23456", kf.key}));
    auto st = import_share_key(b.t.app, "i", file);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->code, kCode);
    // The key file holds only a code and a key, so the sequence comes from what the service
    // serves.
    EXPECT_EQ(st->sequence, 1u);
    EXPECT_TRUE(st->hasKey);
    EXPECT_EQ(stored(b).published, (records::PublishedShare{kCode, 1}));
    // The next publish from the new machine continues the share.
    auto next = publish_share(b.t.app, "i", request("Pack", "moved"));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->sequence, 2u);
}

TEST(ShareKeyImport, RefusesKeysThatDoNotOpenTheShare) {
    FakeServices svc;
    PublishFixture a;
    sign_in(a);
    ASSERT_TRUE(publish_share(a.t.app, "i", request()));
    PublishFixture b;
    auto file = b.t.dir / "key.json";
    // The first case is a well-formed key whose public half is not the one served for the share.
    // The others fail on the length of the secret, the form of the code and a missing key, and all
    // four give the same error.
    struct Case { const char* what; std::string text; } cases[] = {
        {"other key", write_key_file({kCode, generate_share_key()->secret_b64()})},
        {"31 bytes", write_key_file({kCode, share::mod::base64_encode(std::string(31, 'k'))})},
        {"bad code", write_key_file({"nope", load_share_key(a.t.app, kCode)->secret_b64()})},
        {"not a key file", "{\"code\":\"ABCDE23456\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::write_file(file, c.text);
        EXPECT_EQ(import_share_key(b.t.app, "i", file).error(), "share:bad_key_file");
        // The key must not be saved until all checks have passed, or a refused import would leave
        // a key that does not fit the share.
        EXPECT_FALSE(fs::exists(share_key_path(b.t.app, kCode)));
        EXPECT_FALSE(stored(b).published);
    }
    EXPECT_FALSE(import_share_key(b.t.app, "i", b.t.dir / "missing.json"));
}
