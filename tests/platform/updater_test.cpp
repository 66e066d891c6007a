#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "kit/kit.hpp"
#include "platform/updater.hpp"

namespace {

namespace fs = std::filesystem;

std::string b64(std::string_view s) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    out.resize(std::size_t(n));
    return out;
}

// A minisign key made for the test, signing the way minisign does.
struct Signer {
    EVP_PKEY* key = nullptr;
    std::string key_id = std::string(8, '\0');
    Signer() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        RAND_bytes(reinterpret_cast<unsigned char*>(key_id.data()), 8);
    }
    ~Signer() { EVP_PKEY_free(key); }
    std::string raw_public() const {
        std::string pk(32, '\0');
        std::size_t len = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pk.data()), &len);
        return pk;
    }
    // The configuration's form: the public key file's text in base64.
    std::string pubkey() const {
        return b64("untrusted comment: minisign public key\n" + b64("Ed" + key_id + raw_public()) + "\n");
    }
    std::string sign_raw(std::string_view msg) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        std::string sig(64, '\0');
        std::size_t len = 64;
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    // The manifest's form: the signature file's text in base64.
    std::string signature(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1\tfile:morvex",
                          std::string_view tamper_trusted = "") const {
        std::string msg(data);
        if (prehashed) {
            unsigned char h[64];
            unsigned int n = 0;
            EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
            msg.assign(reinterpret_cast<char*>(h), n);
        }
        std::string sig = sign_raw(msg);
        std::string global = sign_raw(sig + trusted);
        std::string shown = tamper_trusted.empty() ? trusted : std::string(tamper_trusted);
        return b64("untrusted comment: signature from minisign secret key\n" +
                   b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig) + "\ntrusted comment: " + shown + "\n" +
                   b64(global) + "\n");
    }
};

TEST(Minisign, VerifiesPackagesSignedWithTheConfiguredKey) {
    Signer key, other;
    std::string data = "the new program";
    EXPECT_TRUE(platform::verify_minisign(data, key.signature(data), key.pubkey()));
    EXPECT_TRUE(platform::verify_minisign(data, key.signature(data, false), key.pubkey()));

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
    struct Case {
        std::string_view a, b;
        int want;
    } cases[] = {{"0.5.1", "0.5.1", 0}, {"0.5.2", "0.5.1", 1}, {"0.10.0", "0.9.9", 1}, {"v1.0.0", "0.5.1", 1},
                 {"1.0.0-beta.1", "1.0.0", -1}, {"1.0", "1.0.0", 0}, {"0.5.0", "0.5.1", -1}};
    for (auto [a, b, want] : cases) EXPECT_EQ(platform::compare_versions(a, b), want) << a << " vs " << b;
}

struct UpdateServer {
    kit::FakeServer fake;
    std::string manifest;
    int manifest_status = 200;
    std::string package;
    UpdateServer() {
        fake.server.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.status = manifest_status;
            if (manifest_status == 200) res.set_content(manifest, "application/json");
        });
        fake.server.Get("/pkg/morvex", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/octet-stream");
        });
        fake.start();
    }
    platform::UpdaterConfig config(const Signer& key, fs::path target) {
        return {fake.url("/updates/latest.json"), key.pubkey(), std::move(target), "linux-x86_64"};
    }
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
    auto cfg = srv.config(key, "/nonexistent");

    srv.publish("0.6.0", key.signature(srv.package));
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

    srv.manifest_status = 204;
    r = platform::check_for_update(cfg, "0.5.1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);

    srv.manifest_status = 200;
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
    platform::DownloadProgress p{[&](std::optional<std::uint64_t> n) { announced = n; },
                                 [&](std::uint64_t n) { received += n; }, [&] { finished = true; }};
    auto st = platform::download_and_install(cfg, **info, p);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(kit::read_file(target), srv.package);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0751));
    EXPECT_EQ(announced, srv.package.size());
    EXPECT_EQ(received, srv.package.size());
    EXPECT_TRUE(finished);
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "morvex");
}

TEST(Updater, NeverInstallsAnUnverifiedPackage) {
    Signer key, other;
    UpdateServer srv;
    kit::TempDir dir;
    auto target = dir / "morvex";
    kit::write_file(target, "old program");
    srv.package = "evil program";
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
    EXPECT_TRUE(st.error().starts_with("The program file " + target.string() + " cannot be replaced: ")) << st.error();
}

TEST(Updater, DefaultConfigurationUsesTheEndpointAndKeySetting) {
    kit::ScopedEnv url("MORVEX_UPDATE_MANIFEST_URL", "http://127.0.0.1:9");
    kit::ScopedEnv key("MORVEX_UPDATE_PUBKEY", "KEY");
    auto cfg = platform::default_updater_config();
    EXPECT_EQ(cfg.manifest_url, "http://127.0.0.1:9/updates/latest.json");
    EXPECT_EQ(cfg.pubkey, "KEY");
    EXPECT_FALSE(cfg.target.empty());
}

}  // namespace
