// Share manifests: the strict reader, the form and rules check, the signature check over the
// fetched text, and the settings an installer takes from a manifest.
#include <openssl/evp.h>

#include "fuzz/fuzz.hpp"
#include "share/mod/mod.hpp"

namespace {

struct Signer {
    EVP_PKEY* key = nullptr;
    std::string public_b64;
    Signer() {
        unsigned char seed[32] = {7};
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        unsigned char pub[32];
        std::size_t n = sizeof pub;
        if (!key || EVP_PKEY_get_raw_public_key(key, pub, &n) != 1) std::abort();
        public_b64 = share::mod::base64_encode(std::string_view(reinterpret_cast<char*>(pub), n));
    }
    std::string sign(std::string_view payload) const {
        std::string msg(share::mod::kManifestContext);
        msg.push_back('\0');
        msg.append(payload);
        unsigned char sig[64];
        std::size_t len = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (!ctx || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1)
            std::abort();
        EVP_MD_CTX_free(ctx);
        return share::mod::base64_encode(std::string_view(reinterpret_cast<char*>(sig), len));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Signer signer;
    auto in = fuzz::view(data, size);

    // Any text as a signature or key: refused unless it decodes to the right lengths and verifies.
    if (share::mod::verify_signed_manifest("ABCDEFGH", in, "{}", in)) __builtin_trap();
    if (auto raw = share::mod::base64_decode(in); raw && share::mod::base64_encode(*raw) != in) __builtin_trap();

    auto m = share::mod::parse_manifest(in);
    if (!m) return 0;
    auto text = share::mod::serialize_manifest(*m);
    auto again = share::mod::parse_manifest(text);
    if (!again || !(*again == *m)) __builtin_trap();

    // Signed, the text passes exactly when its form and rules hold; one flipped byte never passes.
    auto sig = signer.sign(in);
    auto checked = share::mod::verify_signed_manifest(m->code, signer.public_b64, in, sig);
    if (checked.has_value() != share::mod::validate_manifest(*m, m->code)) __builtin_trap();
    if (checked) {
        (void)share::mod::instance_settings_from_manifest(*checked, 8ull << 30);
        std::string flipped(in);
        flipped[flipped.size() / 2] ^= 1;
        if (share::mod::verify_signed_manifest(m->code, signer.public_b64, flipped, sig)) __builtin_trap();
    }
    return 0;
}
