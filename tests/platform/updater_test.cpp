/*
 * Runs the updater against a local fake HTTP server, from signature check to replaced program
 * file. UpdateServer answers from its own fields, so a test steers the updater by assigning a
 * field between two calls. The usual path is to set the package, publish a manifest holding its
 * signature, pass the config to check_for_update, and hand the same config with the resulting
 * offer to download_and_install. Signer creates the key pairs, and a second Signer stands for a
 * key the config does not trust.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "kit/kit.hpp"
#include "platform/updater.hpp"
#include "minisign_signer.hpp"

namespace {

namespace fs = std::filesystem;

using testsign::b64;
using testsign::Signer;

TEST(Minisign, VerifiesPackagesSignedWithTheConfiguredKey) {
    Signer key, other;
    std::string data = "the new program";
    EXPECT_TRUE(platform::verify_minisign(data, key.signature(data), key.pubkey()));
    // Signing with the flag off must verify just as the default does, under the same key.
    EXPECT_TRUE(platform::verify_minisign(data, key.signature(data, false), key.pubkey()));

    // Each row spoils one input and keeps the other two valid, so a rejection can be traced to
    // that input. The trusted comment row signs the right data with the right key and differs in
    // the comment alone.
    struct Case {
        const char* what;
        std::string data, sig, pub;
    } bad[] = {
        {"changed package", "the new programme", key.signature(data), key.pubkey()},
        {"other key", data, other.signature(data), key.pubkey()},
        {"changed trusted comment", data, key.signature(data, true, "timestamp:1", "timestamp:2"), key.pubkey()},
        {"garbage signature", data, b64("nonsense"), key.pubkey()},
        {"empty signature", data, "", key.pubkey()},
        {"garbage key", data, key.signature(data), "AAAA"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(platform::verify_minisign(c.data, c.sig, c.pub));
    }
}

TEST(CompareVersions, SemanticOrder) {
    // The result is compared exactly, so it has to be -1, 0 or 1 and not just any number of the
    // right sign. Parts compare as numbers: 0.10.0 beats 0.9.9 because 10 > 9, though as text "1"
    // sorts before "9". A missing part counts as zero, and a pre-release sorts below its release.
    struct Case {
        std::string_view a, b;
        int want;
    } cases[] = {{"0.5.1", "0.5.1", 0}, {"0.5.2", "0.5.1", 1}, {"0.10.0", "0.9.9", 1}, {"v1.0.0", "0.5.1", 1},
                 {"1.0.0-beta.1", "1.0.0", -1}, {"1.0", "1.0.0", 0}, {"0.5.0", "0.5.1", -1}};
    for (auto [a, b, want] : cases) EXPECT_EQ(platform::compare_versions(a, b), want) << a << " vs " << b;
}

// Both handlers capture `this` and read the fields at request time, so an instance must stay where
// it was constructed and must outlive the requests made to it.
struct UpdateServer {
    kit::FakeServer fake;
    std::string manifest;
    int manifest_status = 200;
    std::string package;
    UpdateServer() {
        fake.server.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.status = manifest_status;
            // Any status other than 200 goes out without a body, even if a manifest is still set
            // from an earlier publish.
            if (manifest_status == 200) res.set_content(manifest, "application/json");
        });
        fake.server.Get("/pkg/morvex", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/octet-stream");
        });
        fake.start();
    }
    platform::UpdaterConfig config(const Signer& key, fs::path target) {
        // The platform name is fixed and equals the key that publish() writes, so the tests do not
        // depend on the machine they run on.
        return {fake.url("/updates/latest.json"), key.pubkey(), std::move(target), "linux-x86_64"};
    }
    // The signature is passed in and not computed here, which lets a test publish a package with a
    // foreign signature. Set `package` before signing it, as the signature covers the bytes it had
    // at that moment.
    void publish(const std::string& version, const std::string& sig) {
        lib::Json m = {{"version", version},
                       {"notes", "Fixes"},
                       {"pub_date", "2026-12-01T00:00:00Z"},
                       {"platforms", {{"linux-x86_64", {{"url", fake.url("/pkg/morvex")}, {"signature", sig}}}}}};
        manifest = lib::compact(m);
    }
};

TEST(Updater, CheckReportsOnlyNewerVersions) {
    Signer key;
    UpdateServer srv;
    srv.package = "new";
    // The target does not exist, and the checks below still succeed: looking for an update does
    // not need the program file.
    auto cfg = srv.config(key, "/nonexistent");

    srv.publish("0.6.0", key.signature(srv.package));
    // The result has two layers: the outer one tells failure from success, the inner one is empty
    // when there is nothing newer. Both need testing before `(*r)->` is used.
    auto r = platform::check_for_update(cfg, "0.5.1");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->version, "0.6.0");
    EXPECT_EQ((*r)->current_version, "0.5.1");
    EXPECT_EQ((*r)->body, "Fixes");
    EXPECT_EQ((*r)->date, "2026-12-01T00:00:00Z");

    srv.publish("0.5.1", key.signature(srv.package));
    r = platform::check_for_update(cfg, "0.5.1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);

    // A 204 answer means no update and is not an error.
    srv.manifest_status = 204;
    r = platform::check_for_update(cfg, "0.5.1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);

    srv.manifest_status = 200;
    // Version 9.0.0 is newer, but the manifest lists a different platform. That must surface as an
    // error and not pass as "no update".
    srv.manifest = R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"s"}}})";
    r = platform::check_for_update(cfg, "0.5.1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the update manifest has no package for linux-x86_64");

    srv.manifest_status = 500;
    EXPECT_FALSE(platform::check_for_update(cfg, "0.5.1"));
}

TEST(Updater, InstallsAVerifiedPackageAtomically) {
    Signer key;
    UpdateServer srv;
    kit::TempDir dir;
    auto target = dir / "morvex";
    kit::write_file(target, "old program");
    ::chmod(target.c_str(), 0751);
    srv.package = std::string(300000, 'n');
    srv.publish("0.6.0", key.signature(srv.package));
    auto cfg = srv.config(key, target);
    auto info = platform::check_for_update(cfg, "0.5.1");
    ASSERT_TRUE(info && *info);

    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    bool finished = false;
    // The second callback receives the size of each piece and not a running total, hence the
    // addition. The total is optional in the first callback's signature.
    platform::DownloadProgress p{[&](std::optional<std::uint64_t> n) { announced = n; },
                                 [&](std::uint64_t n) { received += n; }, [&] { finished = true; }};
    auto st = platform::download_and_install(cfg, **info, p);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(kit::read_file(target), srv.package);
    // 0751 is an unlikely default, so matching it shows that the mode was carried over from the
    // old file.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0751));
    EXPECT_EQ(announced, srv.package.size());
    EXPECT_EQ(received, srv.package.size());
    EXPECT_TRUE(finished);
    // Nothing but the program may remain in the folder, so a temporary file left behind would fail
    // here.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "morvex");
}

TEST(Updater, NeverInstallsAnUnverifiedPackage) {
    Signer key, other;
    UpdateServer srv;
    kit::TempDir dir;
    auto target = dir / "morvex";
    kit::write_file(target, "old program");
    srv.package = "evil program";
    // The signature is well formed but made with the other key. The check still returns the offer,
    // and the rejection comes at install time, before the target is touched.
    srv.publish("0.6.0", other.signature(srv.package));
    auto cfg = srv.config(key, target);
    auto info = platform::check_for_update(cfg, "0.5.1");
    ASSERT_TRUE(info && *info);
    auto st = platform::download_and_install(cfg, **info, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "the update's signature does not verify with the configured public key");
    EXPECT_EQ(kit::read_file(target), "old program");
}

TEST(Updater, UnwritableProgramFileIsAClearError) {
    Signer key;
    UpdateServer srv;
    kit::TempDir dir;
    kit::write_file(dir / "file", "x");
    auto target = dir / "file" / "morvex";  // its folder is a file: nothing can be written there
    srv.package = "new";
    srv.publish("0.6.0", key.signature(srv.package));
    auto cfg = srv.config(key, target);
    auto info = platform::check_for_update(cfg, "0.5.1");
    ASSERT_TRUE(info && *info);
    auto st = platform::download_and_install(cfg, **info, {});
    ASSERT_FALSE(st);
    // The text after the colon is left open and shown on failure, because the test fixes only the
    // part that names the file.
    EXPECT_TRUE(st.error().starts_with("The program file " + target.string() + " cannot be replaced: ")) << st.error();
}

TEST(Updater, DefaultConfigurationUsesTheEndpointAndKeySetting) {
    // Both variables must be set before the configuration is built. The first holds a base
    // address, to which the manifest path is appended.
    kit::ScopedEnv url("MORVEX_UPDATE_MANIFEST_URL", "http://127.0.0.1:9");
    kit::ScopedEnv key("MORVEX_UPDATE_PUBKEY", "KEY");
    auto cfg = platform::default_updater_config();
    EXPECT_EQ(cfg.manifest_url, "http://127.0.0.1:9/updates/latest.json");
    EXPECT_EQ(cfg.pubkey, "KEY");
    EXPECT_FALSE(cfg.target.empty());
}

}  // namespace
