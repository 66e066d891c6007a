/*
 * Checks the life of a share's signing key: generating it, saving it under the app's data folder,
 * loading it back, signing with it and exporting it. The key file on disk holds bare base64 of the
 * 32-byte secret, while an export is a JSON record that joins the share code to the key.
 * Signatures are made with a context that ends in a NUL byte and checked through the share
 * module's own verifier. The file tests also look at permission bits, since both forms contain the
 * secret.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "share/mod/mod.hpp"
#include "share/publish/publish.hpp"

using namespace share::publish;
namespace fs = std::filesystem;

namespace {

// The same 32-byte secret on each call, so signature tests work on a repeatable key.
ShareKey fixed_key() { return *share_key_from_secret(std::string(32, '\x07')); }

// Stores instance "i" with the given share record. The profiles state has to be managed first,
// because the next line fetches it from the app. Passing nullopt gives an instance that was never
// published.
void put_instance(kit::TestApp& t, std::optional<records::PublishedShare> published) {
    t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
    auto doc = t.app.state<profiles::ProfilesState>().lock();
    records::Instance inst;
    inst.id = "i";
    inst.name = "I";
    inst.minecraftVersion = "1.20.1";
    inst.published = published;
    doc->profiles["i"] = profiles::profile_from_instance(inst);
}

}  // namespace

TEST(ShareKeys, SavedFileIsPrivateBase64OfTheSecretAndLoadsBack) {
    kit::TestApp t;
    auto key = *generate_share_key();
    ASSERT_EQ(key.secret.size(), 32u);
    ASSERT_TRUE(save_share_key(t.app, "ABCDE23456", key));
    auto path = share_key_path(t.app, "ABCDE23456");
    EXPECT_EQ(path, paths::app_data_dir(t.app) / "share-keys" / "ABCDE23456.key");
    auto text = kit::read_file(path);
    // 32 bytes are ten groups of three plus two left over: 10 * 4 + 4 = 44 characters, the last
    // one a single '='. A trailing newline would break both checks.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    auto back = load_share_key(t.app, "ABCDE23456");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->secret, key.secret);
    EXPECT_EQ(back->public_key, key.public_key);
}

TEST(ShareKeys, LoadAcceptsOnlyPaddedBase64OfExactly32Bytes) {
    kit::TestApp t;
    auto b64 = share::mod::base64_encode(std::string(32, 'k'));
    // Whitespace around the text is tolerated, but the padding is not optional. The encodings of
    // 31, 32 and 33 bytes are all 44 characters long, so the decoded length has to be checked, not
    // the length of the text.
    struct Case { std::string text; bool loads; } cases[] = {
        {b64, true},
        {b64 + "\n", true},
        {"  " + b64 + "\r\n", true},
        {b64.substr(0, 43), false},                               // padding missing
        {share::mod::base64_encode(std::string(31, 'k')), false},
        {share::mod::base64_encode(std::string(33, 'k')), false},
        {"not base64 at all!!", false},
        {"", false},
    };
    fs::create_directories(paths::app_data_dir(t.app) / "share-keys");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kit::write_file(share_key_path(t.app, "ABCDE23456"), c.text);
        EXPECT_EQ(load_share_key(t.app, "ABCDE23456").has_value(), c.loads);
    }
    // A code with no file gives an empty result, just as a malformed file does.
    EXPECT_FALSE(load_share_key(t.app, "ZZZZZ23456"));
}

TEST(ShareKeys, SignaturesVerifyUnderTheContextAndAreDeterministic) {
    auto key = fixed_key();
    // The signer takes the context with its NUL, the verifier the constant without that suffix.
    // The check passes only if both sides end up with the same signed bytes.
    auto sig = sign_share_message(key, kManifestContextNul, "{\"a\":1}");
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_EQ(sig, sign_share_message(key, kManifestContextNul, "{\"a\":1}"));
    EXPECT_TRUE(share::mod::ed25519_verify(share::mod::kManifestContext, "{\"a\":1}", key.public_key, sig));
    // The same message and key fail under another context, so a manifest signature cannot stand in
    // for a create signature.
    EXPECT_FALSE(share::mod::ed25519_verify(share::mod::kCreateContext, "{\"a\":1}", key.public_key, sig));
    EXPECT_FALSE(share::mod::ed25519_verify(share::mod::kManifestContext, "{\"a\":2}", key.public_key, sig));
}

TEST(ShareKeys, DeleteMessageIsContextNulCodeColonSeconds) {
    auto payload = delete_payload("ABCDE23456", 1700000000);
    EXPECT_EQ(payload, "ABCDE23456:1700000000");
    // The payload is 10 + 1 + 10 = 21 bytes, which leaves 23 for the context, its NUL included. A
    // constant built by measuring a C string would lose that last byte and fail here.
    EXPECT_EQ(kDeleteContextNul.size() + payload.size(), 44u);
    EXPECT_EQ(kDeleteContextNul.back(), '\0');
    EXPECT_EQ(kCreateContextNul.size(), 23u);
    EXPECT_EQ(kManifestContextNul.size(), 25u);
    auto key = fixed_key();
    auto sig = sign_share_message(key, kDeleteContextNul, payload);
    EXPECT_TRUE(share::mod::ed25519_verify(share::mod::kDeleteContext, payload, key.public_key, sig));
}

TEST(KeyFileRecord, RoundTripsAndNeedsBothKeys) {
    KeyFile k{"ABCDE23456", share::mod::base64_encode(std::string(32, 'x'))};
    auto text = write_key_file(k);
    auto back = read_key_file(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, k.code);
    EXPECT_EQ(back->key, k.key);
    // The array form is read by position, code first and then key. In the object form unknown
    // names are ignored, but both known ones must be there and key must be a string.
    EXPECT_TRUE(read_key_file(R"(["C","K"])"));
    EXPECT_TRUE(read_key_file(R"({"code":"C","key":"K","extra":1})"));
    EXPECT_FALSE(read_key_file(R"({"code":"C"})"));
    EXPECT_FALSE(read_key_file(R"({"code":"C","key":5})"));
    // The exported file's bytes, read back and written again; the array form reads the same.
    std::string written = "{\n  \"code\": \"ABCDE23456\",\n  \"key\": \"eHh4eA==\"\n}";
    // c_str() gives both list elements the same type, const char*, which the braced list needs.
    for (const char* text : {written.c_str(), R"(["ABCDE23456","eHh4eA=="])"}) {
        auto r = read_key_file(text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(write_key_file(*r), written);
    }
    // The message is compared word for word, so the wording of the length error is part of what is
    // kept.
    EXPECT_EQ(read_key_file(R"(["C"])").error(), "invalid length 1, expected struct KeyFile with 2 elements");
}

// Private to the user, also over an older export that anyone could read.
TEST(ShareKeyExport, WritesIndentedKeyFileOfThePublishedShare) {
    // The mode passed when a file is created has no effect on one that already exists, so the
    // second round shows that the export narrows an old file's permissions too.
    for (bool over_wide_file : {false, true}) {
        SCOPED_TRACE(over_wide_file ? "over a 0644 file" : "new file");
        kit::TestApp t;
        put_instance(t, records::PublishedShare{"ABCDE23456", 3});
        auto key = fixed_key();
        ASSERT_TRUE(save_share_key(t.app, "ABCDE23456", key));
        auto dest = t.dir / "out.json";
        if (over_wide_file) {
            kit::write_file(dest, "an older export, readable by all");
            ::chmod(dest.c_str(), 0644);
        }
        ASSERT_TRUE(export_share_key(t.app, "i", dest));
        auto text = kit::read_file(dest);
        EXPECT_EQ(text.substr(0, 2), "{\n");
        EXPECT_EQ(text.substr(2, 8), "  \"code\"");
        EXPECT_EQ(text.back(), '}');
        auto back = read_key_file(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->code, "ABCDE23456");
        EXPECT_EQ(back->key, key.secret_b64());
        struct stat st {};
        ASSERT_EQ(::stat(dest.c_str(), &st), 0);
        // The mask 07777 takes in the setuid, setgid and sticky bits as well, so none of them may
        // be set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The keys' own folder and file are the user's alone as well.
        fs::path keys = share_key_path(t.app, "ABCDE23456");
        ASSERT_EQ(::stat(keys.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat(keys.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// Three refusals with their own errors: an instance with no share, an unknown instance, and a
// share whose key is not stored here.
TEST(ShareKeyExport, RefusesWithoutShareOrKeyAndWritesNothing) {
    {
        kit::TestApp t;
        put_instance(t, std::nullopt);
        EXPECT_EQ(export_share_key(t.app, "i", t.dir / "o").error(), "share:not_published");
        EXPECT_EQ(export_share_key(t.app, "nope", t.dir / "o").error(), "Instance nope not found");
    }
    kit::TestApp t;
    put_instance(t, records::PublishedShare{"ABCDE23456", 1});  // published elsewhere, no key here
    auto dest = t.dir / "o";
    EXPECT_EQ(export_share_key(t.app, "i", dest).error(), "share:no_key");
    // The key has to be looked up before the target is opened, otherwise a refused export would
    // leave an empty file behind.
    EXPECT_FALSE(fs::exists(dest));
}
