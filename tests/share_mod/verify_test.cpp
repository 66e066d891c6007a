/*
 * Checks how a signed manifest is accepted or refused, from the base64 form of key and signature
 * down to the rules for single fields. The signature tests serialize a manifest, sign that exact
 * text and hand key, text and signature to the verifier, comparing the error text. The rule tests
 * skip signing and call the validators directly, with values on both sides of many limits. The
 * checks run in a fixed order (size, signature, content), and one test pins that order, because it
 * decides which error the caller sees.
 */
#include <gtest/gtest.h>

#include "share/mod/mod.hpp"
#include "support.hpp"

using share::mod::Manifest;
using share::mod::verify_signed_manifest;
using sharetest::kCode;

namespace {

struct Signed {
    std::string key, text, sig;
};
// Signs the very text it returns, so the two belong together, and it doesn't validate: a manifest
// that breaks the rules still gets a good signature. The default signer has the same key on each
// call.
Signed sign(const Manifest& m, const sharetest::Signer& s = sharetest::Signer()) {
    auto text = share::mod::serialize_manifest(m);
    return {s.public_b64(), text, s.sign_manifest_b64(text)};
}
// Folds success and failure into one string, so a single comparison covers both.
std::string verify(const Signed& x, std::string_view code = kCode) {
    auto r = verify_signed_manifest(code, x.key, x.text, x.sig);
    return r ? "ok" : r.error();
}
// Both inputs it is used on do end in padding: a 64-byte signature encodes to 88 characters ending
// in two '=', a 32-byte key to 44 ending in one.
std::string unpad(std::string s) {
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

}  // namespace

TEST(Base64, StrictStandardForm) {
    EXPECT_EQ(share::mod::base64_encode("ab"), "YWI=");
    EXPECT_EQ(share::mod::base64_decode("YWI="), "ab");
    EXPECT_EQ(share::mod::base64_decode("YWJj"), "abc");
    for (std::string_view bad : {"YWI", "YW I=", "YWJ=", "Y===", "YW==YWJj", "-_8=", "YWI=\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(share::mod::base64_decode(bad));
    }
}

TEST(VerifySignedManifest, AcceptsAGoodAnswer) {
    auto m = sharetest::valid_manifest();
    auto s = sign(m);
    auto r = verify_signed_manifest(kCode, s.key, s.text, s.sig);
    ASSERT_TRUE(r) << r.error();
    // Comparing the whole manifest also catches a field lost between writing and reading.
    EXPECT_EQ(*r, m);
}

TEST(VerifySignedManifest, SignatureFaults) {
    // The default signer holds the same key that sign() uses below, so what it signs matches
    // good.key; only the other signer differs.
    sharetest::Signer signer, other(99);
    auto good = sign(sharetest::valid_manifest());
    // The length cases cut or extend these raw bytes and encode them again, so the base64 stays
    // valid and only the length is wrong.
    auto raw_sig = *share::mod::base64_decode(good.sig);
    auto raw_key = *share::mod::base64_decode(good.key);
    auto with_sig = [&](std::string sig) { return Signed{good.key, good.text, std::move(sig)}; };
    auto with_key = [&](std::string key) { return Signed{std::move(key), good.text, good.sig}; };
    // The right key signs the right context and text, with just the separator left out.
    std::string no_nul = share::mod::base64_encode(signer.sign_raw(std::string(share::mod::kManifestContext) + good.text));
    std::string flipped = raw_sig;
    // Byte 10 lies in R, the first 32 bytes of the signature; S fills the other 32.
    flipped[10] ^= 1;
    // A public key is the point's y coordinate, lowest byte first, so y = 1 is a 1 followed by 31
    // zeros.
    std::string small_order_key(32, '\0');
    small_order_key[0] = 1;  // the identity point
    // S + L (the group order added): the same equation, but not canonical.
    std::string s_plus_l = raw_sig;
    {
        // Stored lowest byte first, like S, so the addition can run from index 0 upwards.
        static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0x10};
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            // The cast keeps a byte above 127 from turning negative where char is signed. For
            // example 0x20 + 0xed = 0x10d stores 0x0d and carries 1. S is below L, so the sum fits
            // in 32 bytes and no carry is left at the end.
            unsigned v = static_cast<unsigned char>(s_plus_l[32 + i]) + L[i] + carry;
            s_plus_l[32 + i] = static_cast<char>(v & 0xff);
            carry = v >> 8;
        }
    }
    // The url-safe case swaps '+' and '/' for '-' and '_'. A signature with neither would come out
    // unchanged, so it then gets an extra '-' and still differs from the good one.
    struct Case {
        std::string what;
        Signed answer;
    } cases[] = {
        {"tampered text", Signed{good.key, good.text + "\n", good.sig}},
        {"other key", with_key(other.public_b64())},
        {"unpadded signature", with_sig(unpad(good.sig))},
        {"unpadded key", with_key(unpad(good.key))},
        {"url-safe signature", with_sig([&] { auto s = good.sig; for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c; return s == good.sig ? s + "-" : s; }())},
        {"line break in key", with_key(good.key.substr(0, 20) + "\n" + good.key.substr(20))},
        {"31-byte key", with_key(share::mod::base64_encode(raw_key.substr(0, 31)))},
        {"33-byte key", with_key(share::mod::base64_encode(raw_key + "x"))},
        {"63-byte signature", with_sig(share::mod::base64_encode(raw_sig.substr(0, 63)))},
        {"65-byte signature", with_sig(share::mod::base64_encode(raw_sig + "x"))},
        {"no NUL after context", with_sig(no_nul)},
        {"flipped bit", with_sig(share::mod::base64_encode(flipped))},
        {"small-order key", with_key(share::mod::base64_encode(small_order_key))},
        {"non-canonical S", with_sig(share::mod::base64_encode(s_plus_l))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bad encoding, wrong length and a failed check all give the same text.
        EXPECT_EQ(verify(c.answer), "share:bad_signature");
    }
}

TEST(VerifySignedManifest, OrderOfChecksDecidesTheText) {
    sharetest::Signer signer;
    // Exactly the limit reaches the signature step; one byte more is invalid before it.
    std::string at_limit(share::mod::kManifestLimit, ' ');
    // Spaces are no manifest either, yet the signature error comes back: the limit is inclusive
    // and the text isn't judged before the signature.
    EXPECT_EQ(verify({signer.public_b64(), at_limit, "broken"}), "share:bad_signature");
    // The signature is still broken, so this result shows that the size is checked first.
    EXPECT_EQ(verify({signer.public_b64(), at_limit + " ", "broken"}), "share:invalid");
    // Signed but breaking the rules, or not a manifest at all.
    auto m = sharetest::valid_manifest();
    // The change is made before signing, so the signature holds and the refusal comes from the
    // rules.
    m.format = 2;
    EXPECT_EQ(verify(sign(m)), "share:invalid");
    std::string junk = "{not json";
    // The junk is properly signed, so it gets past the signature step and fails as a manifest.
    EXPECT_EQ(verify({signer.public_b64(), junk, signer.sign_manifest_b64(junk)}), "share:invalid");
    // Same code in lower case, or another code.
    EXPECT_EQ(verify(sign(sharetest::valid_manifest()), "abcde23456"), "share:invalid");
    // The manifest holds a code ending in 6 and the request one ending in 7, so a good signature
    // for one code doesn't serve another.
    EXPECT_EQ(verify(sign(sharetest::valid_manifest()), "ABCDE23457"), "share:invalid");
}

TEST(ValidateManifest, Rules) {
    using M = Manifest;
    // The return type must be spelled out: without it the lambda would return a copy and the
    // changes would be lost.
    auto mod = [](M& m) -> share::mod::ManifestMod& { return m.mods[0]; };
    std::string two_byte_64;
    // Each é takes two bytes in UTF-8, so this is 64 characters in 128 bytes; accepting it as a
    // name shows that the limit counts characters.
    for (int i = 0; i < 64; ++i) two_byte_64 += "\u00e9";
    // Many limits come as a pair, the last accepted value and the first refused one, such as 65536
    // and 65537 for memory. The long flag is "-Xss" plus 97 digits, 101 bytes.
    struct Case {
        std::string what;
        std::function<void(M&)> change;
        bool ok;
    } cases[] = {
        {"as is", [](M&) {}, true},
        {"64 two-byte chars", [&](M& m) { m.name = two_byte_64; }, true},
        {"65 with a leading space", [&](M& m) { m.name = " " + two_byte_64; }, false},
        {"spaces only", [](M& m) { m.name = "   "; }, false},
        {"changelog 10001", [](M& m) { m.changelog = std::string(10001, 'x'); }, false},
        {"bad game version", [](M& m) { m.minecraft = "1.20/1"; }, false},
        {"bad loader version", [](M& m) { m.loaderVersion = "a..b"; }, false},
        {"memory 1024", [](M& m) { m.java = share::mod::SharedJava{1024, {}}; }, true},
        {"memory 65536", [](M& m) { m.java = share::mod::SharedJava{65536, {}}; }, true},
        {"memory 1023", [](M& m) { m.java = share::mod::SharedJava{1023, {}}; }, false},
        {"memory 65537", [](M& m) { m.java = share::mod::SharedJava{65537, {}}; }, false},
        {"32 flags", [](M& m) { m.java = share::mod::SharedJava{2048, std::vector<std::string>(32, "-Xss4m")}; }, true},
        {"33 flags", [](M& m) { m.java = share::mod::SharedJava{2048, std::vector<std::string>(33, "-Xss4m")}; }, false},
        {"101-byte flag", [](M& m) { m.java = share::mod::SharedJava{2048, {"-Xss" + std::string(97, '1')}}; }, false},
        {"-Xmx flag", [](M& m) { m.java = share::mod::SharedJava{2048, {"-Xmx4G"}}; }, false},
        {"folder Mods", [&](M& m) { mod(m).folder = "Mods"; }, false},
        {".Jar in mods", [&](M& m) { mod(m).filename = "a.Jar"; }, true},
        {".zip in mods", [&](M& m) { mod(m).filename = "a.zip"; }, false},
        {".jar in resourcepacks", [&](M& m) { mod(m).folder = "resourcepacks"; }, false},
        {"path as file name", [&](M& m) { mod(m).filename = "x/a.jar"; }, false},
        {"size 2 GiB", [&](M& m) { mod(m).size = 2147483648ull; }, true},
        {"size 2 GiB + 1", [&](M& m) { mod(m).size = 2147483649ull; }, false},
        {"project of 33", [&](M& m) { mod(m).project = std::string(33, 'a'); }, false},
        {"project with -", [&](M& m) { mod(m).project = "a-b"; }, false},
        {"upper-case hash", [&](M& m) { mod(m).sha512 = sharetest::hex128('A'); }, true},
        {"short hash", [&](M& m) { mod(m).sha512 = "abc"; }, false},
        {"same mod twice", [&](M& m) { m.mods.push_back(m.mods[0]); }, false},
        {"same name in two folders",
         [&](M& m) {
             // The copy keeps the ids and the hash. An exact copy is refused in the case above, so
             // the new folder and file name are what make this one acceptable.
             m.mods.push_back(m.mods[0]);
             m.mods[1].folder = "resourcepacks";
             // The extension has to change with the folder, since a .jar in resourcepacks is
             // refused.
             m.mods[1].filename = "sodium.zip";
             m.mods[0].filename = "sodium.jar";
         },
         true},
        {"archive 16 MiB", [](M& m) { m.files->size = 16777216; }, true},
        {"archive 16 MiB + 1", [](M& m) { m.files->size = 16777217; }, false},
        {"5000 files",
         [](M& m) {
             // Without the clear, the entry already in the list would make it 5001. The numbered
             // paths are all different, so only the count is tested.
             m.files->list.clear();
             for (int i = 0; i < 5000; ++i) m.files->list.push_back({"config/f" + std::to_string(i) + ".json", sharetest::hex128(), false});
         },
         true},
        {"5001 files",
         [](M& m) {
             m.files->list.clear();
             for (int i = 0; i < 5001; ++i) m.files->list.push_back({"config/f" + std::to_string(i) + ".json", sharetest::hex128(), false});
         },
         false},
        {"not shareable", [](M& m) { m.files->list[0].path = "mods/x.toml"; }, false},
        {"server ok", [](M& m) { m.server = "play.example.net:25565"; }, true},
        {"server bad", [](M& m) { m.server = "-bad"; }, false},
        {"icon data png", [](M& m) { m.icon = "data:image/png;base64,"; }, true},
        {"icon gif", [](M& m) { m.icon = "data:image/gif;base64,AAAA"; }, false},
        {"description 2001", [](M& m) { m.description = std::string(2001, 'd'); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh manifest, so no change carries over to the next.
        auto m = sharetest::valid_manifest();
        c.change(m);
        EXPECT_EQ(share::mod::validate_manifest(m, kCode), c.ok);
    }
}

TEST(ServerAddress, Table) {
    // Ports run from 1 to 65535, and a plus sign or leading zeros are tolerated, so "h:0025565"
    // passes. A colon with nothing after it is refused. The host may have 253 characters and end
    // in a dot, but may not hold an underscore, start with '-' or be a bracketed IPv6 address.
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"play.example.net", true},   {"play.example.net:25565", true}, {"h:0", false},
        {"h:65536", false},           {"h:", false},                    {"-h:25565", false},
        {"h:+25565", true},           {"h:0025565", true},              {"h:-1", false},
        {std::string(253, 'a'), true}, {std::string(254, 'a'), false},  {"[::1]:25565", false},
        {"under_score", false},       {"host.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(share::mod::is_valid_server_address(c.in), c.ok);
    }
}

TEST(IconSource, Table) {
    std::string cdn = "https://cdn.modrinth.com/data/abc/icon.png";
    // The size limit covers the whole string: the png prefix is 22 characters, so 262144 - 22
    // letters reach the limit exactly and one more is refused. An empty payload passes. Web
    // addresses need https and the listed host, without spaces or brackets.
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {
        {"data:image/png;base64,", true},
        {"data:image/jpeg;base64,AAAA", true},
        {"data:image/webp;base64,AAAA", true},
        {"data:image/gif;base64,AAAA", false},
        {cdn, true},
        {"https://cdn.modrinth.com/data/a b.png", false},
        {"https://cdn.modrinth.com/data/a(b).png", false},
        {"http://cdn.modrinth.com/data/abc/icon.png", false},
        {"https://evil.example/icon.png", false},
        {"data:image/png;base64," + std::string(262144 - 22 + 1, 'A'), false},
        {"data:image/png;base64," + std::string(262144 - 22, 'A'), true},
    };
    for (const auto& c : cases) {
        // Cut short so that a failure doesn't print a quarter of a million characters.
        SCOPED_TRACE(c.in.substr(0, 60));
        EXPECT_EQ(share::mod::is_allowed_icon_source(c.in), c.ok);
    }
}
