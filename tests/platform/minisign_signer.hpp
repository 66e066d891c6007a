/*
 * Creates an Ed25519 key pair and a random eight-byte key id for each Signer, then builds public
 * key and signature texts from them. pubkey and signature carry the same key_id, which lets a
 * verifier match the two, and both wrap the finished text in a second layer of base64. signature
 * signs twice through sign_raw: first the data or its hash, then that signature together with the
 * trusted comment.
 */
#pragma once
// A minisign key made by a test, signing the way minisign does (legacy and pre-hashed forms).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <string_view>

namespace testsign {

inline std::string b64(std::string_view s) {
    // Four characters per started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. Ten bytes need 4 * 4 + 1 = 17; n is 16, and the resize drops the
    // NUL.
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
        // The pre-hashed form signs the 64-byte BLAKE2b-512 digest and is marked "ED"; the legacy
        // form signs the data itself and is marked "Ed". The public key says "Ed" in both cases.
        if (prehashed) {
            unsigned char h[64];
            unsigned int n = 0;
            EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
            msg.assign(reinterpret_cast<char*>(h), n);
        }
        std::string sig = sign_raw(msg);
        std::string global = sign_raw(sig + trusted);
        // The replacement goes in after signing, so the data's signature still holds while the
        // global one no longer matches the comment shown.
        std::string shown = tamper_trusted.empty() ? trusted : std::string(tamper_trusted);
        return b64("untrusted comment: signature from minisign secret key\n" +
                   b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig) + "\ntrusted comment: " + shown + "\n" +
                   b64(global) + "\n");
    }
};

}  // namespace testsign
