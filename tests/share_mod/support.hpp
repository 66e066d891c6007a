/*
 * Makes Ed25519 signers whose keys are the same on every run, and a manifest that the validation
 * tests expect to pass as it stands. A test typically changes one thing in that manifest or its
 * signed answer and checks the verdict.
 */
#pragma once
// Test signer (fixed seeds) and a valid manifest to start cases from.
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "share/mod/mod.hpp"

namespace sharetest {

struct Signer {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    explicit Signer(unsigned char seed_byte = 7) {
        unsigned char seed[32];
        // The seed bytes count up from seed_byte: the default 7 gives 7 to 38, so two default
        // signers hold the same key, while 99 gives a different one.
        for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(seed_byte + i);
        key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32));
    }
    std::string public_raw() const {
        unsigned char out[32];
        // On entry n is the room in the buffer; on return it is the number of bytes written.
        size_t n = 32;
        EVP_PKEY_get_raw_public_key(key.get(), out, &n);
        return std::string(reinterpret_cast<char*>(out), n);
    }
    std::string public_b64() const { return share::mod::base64_encode(public_raw()); }
    // Signs the raw message (the caller adds any context).
    std::string sign_raw(std::string_view msg) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so the digest must stay null and the message goes through
        // the one-shot EVP_DigestSign, with no update calls.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        unsigned char sig[64];
        size_t n = 64;
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
        return std::string(reinterpret_cast<char*>(sig), n);
    }
    std::string sign(std::string_view context, std::string_view payload) const {
        std::string m(context);
        // The NUL that divides context from payload is part of the signed bytes; a signature made
        // without it is expected to fail.
        m.push_back('\0');
        m.append(payload);
        return sign_raw(m);
    }
    std::string sign_manifest_b64(std::string_view text) const {
        return share::mod::base64_encode(sign(share::mod::kManifestContext, text));
    }
};

inline constexpr const char* kCode = "ABCDE23456";

// 128 hex digits is the length of a SHA-512 hash.
inline std::string hex128(char c = 'a') { return std::string(128, c); }

inline share::mod::Manifest valid_manifest() {
    share::mod::Manifest m;
    m.code = kCode;
    m.sequence = 3;
    m.publishedAt = "2025-06-01T08:15:30.123+00:00";
    m.name = "Friends SMP";
    m.minecraft = "1.20.1";
    m.loader = records::ModLoader::Fabric;
    m.loaderVersion = "0.15.11";
    m.mods.push_back({"mods", "AANobbMI", "abc123", "sodium.jar", hex128(), 1234, "Sodium", false});
    m.files = share::mod::ManifestFiles{hex128('b'), 100, {{"config/sodium.json", hex128('c'), true}}};
    return m;
}

}  // namespace sharetest
