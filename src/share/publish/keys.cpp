/*
 * Creates, stores, loads and uses the Ed25519 keys that let an instance publish its share. A
 * ShareKey is built in share_key_from_secret, which derives the public half from the 32-byte seed,
 * so just the secret has to be kept. On disk it is base64 text in one file per share code. Export
 * wraps that text and the code in a KeyFile record; import unwraps it, compares the key with the
 * share the service returns, and then stores the key and the instance's record.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "instance/instance.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "share/mod/mod.hpp"
#include "share/publish/publish.hpp"
#include "lib/text.hpp"

namespace share::publish {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The result is null when OpenSSL refuses the secret, for example because of its length, so
// callers test it before use.
PkeyPtr private_pkey(std::string_view secret) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(secret.data()), secret.size()),
                   EVP_PKEY_free);
}

bool is_utf8(std::string_view s) { return lib::is_valid_utf8(s); }

std::string openssl_error_text() {
    // Takes the oldest entry off this thread's OpenSSL error queue; 0 means that the queue is
    // empty.
    unsigned long e = ERR_get_error();
    if (e == 0) return "random generator failed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

}  // namespace

std::string ShareKey::public_key_b64() const { return share::mod::base64_encode(public_key); }
std::string ShareKey::secret_b64() const { return share::mod::base64_encode(secret); }

// Both halves of the result are raw bytes, not base64. Since the public key is computed here, a
// loaded key cannot carry a public half that disagrees with its secret.
std::optional<ShareKey> share_key_from_secret(std::string_view secret32) {
    if (secret32.size() != 32) return std::nullopt;
    auto pkey = private_pkey(secret32);
    if (!pkey) return std::nullopt;
    unsigned char pub[32];
    std::size_t len = sizeof pub;
    // len goes in as the buffer size and comes back as the number of bytes written, so it is
    // checked again afterwards.
    if (EVP_PKEY_get_raw_public_key(pkey.get(), pub, &len) != 1 || len != 32) return std::nullopt;
    return ShareKey{std::string(secret32), std::string(reinterpret_cast<const char*>(pub), 32)};
}

lib::Result<ShareKey> generate_share_key() {
    unsigned char seed[32];
    // The system generator first; OpenSSL's own generator when the call is unavailable.
    ssize_t got = ::getrandom(seed, sizeof seed, 0);
    // Covers both an error (-1) and a short count; in either case the fallback refills the whole
    // seed.
    if (got != static_cast<ssize_t>(sizeof seed)) {
        // Taken before the fallback runs, because later calls may overwrite errno. The text is
        // reported if the fallback fails too.
        std::string sys_err = got < 0 ? paths::os_error_text(errno) : "short read from the random generator";
        if (RAND_priv_bytes(seed, sizeof seed) != 1) return lib::fail(sys_err);
    }
    auto key = share_key_from_secret(std::string_view(reinterpret_cast<const char*>(seed), sizeof seed));
    // Wiped before the result is checked, so both returns below leave no seed in this buffer.
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not
    // read again.
    OPENSSL_cleanse(seed, sizeof seed);
    if (!key) return lib::fail(openssl_error_text());
    return *key;
}

// The code becomes the file name unchanged, so saving and loading must use the same spelling of
// it.
fs::path share_key_path(const lib::AppHandle& app, std::string_view code) {
    return paths::app_data_dir(app) / "share-keys" / (std::string(code) + ".key");
}

// A file that is absent, unreadable, badly encoded or of the wrong length gives the same empty
// result. Publishing and exporting turn that into share:no_key, and share_status into hasKey =
// false.
std::optional<ShareKey> load_share_key(const lib::AppHandle& app, std::string_view code) {
    auto read = paths::read_file(share_key_path(app, code), paths::FileKind::key);
    if (!read) return std::nullopt;
    std::string text = std::move(*read);
    // Base64 is ASCII, so anything that is not UTF-8 fails the decoding below as well.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Trims white space at both ends, so a file that ends in a line break still hands just the
    // base64 text to the decoder. Text made of white space alone ends with b == e and an empty
    // view.
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    auto raw = share::mod::base64_decode(std::string_view(text).substr(b, e - b));
    if (!raw || raw->size() != 32) return std::nullopt;
    return share_key_from_secret(*raw);
}

lib::Status save_share_key(const lib::AppHandle& app, std::string_view code, const ShareKey& key) {
    auto target = share_key_path(app, code);
    if (auto s = paths::make_private_dir(target.parent_path()); !s) return s;
    return paths::deliver_bytes(target, key.secret_b64(), paths::kPrivateFileMode);
}

// The context names the purpose of the signature, so one made for creating a share does not verify
// as one for a manifest. Its NUL is signed too and marks where the label ends. The payload must be
// byte for byte what the receiver checks.
std::string sign_share_message(const ShareKey& key, std::string_view context_with_nul, std::string_view payload) {
    std::string message;
    message.reserve(context_with_nul.size() + payload.size());
    message.append(context_with_nul).append(payload);
    auto pkey = private_pkey(key.secret);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    // The digest argument is null because Ed25519 does its own hashing, and OpenSSL signs with it
    // in one call over the whole message, which is why the two parts are joined first.
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        // Only reachable with a malformed key, which share_key_from_secret never builds.
        return std::string(64, '\0');
    }
    return std::string(reinterpret_cast<const char*>(sig), len);
}

// For example, code "ABC" and timestamp 1700000000 give "ABC:1700000000".
std::string delete_payload(std::string_view code, std::int64_t timestamp) {
    return std::string(code) + ":" + std::to_string(timestamp);
}

lib::Result<KeyFile> read_key_file(std::string_view text) {
    auto v = lib::parse_text(text);
    if (!v) return lib::fail(v.error());
    return lib::read<KeyFile>(*v);
}

std::string write_key_file(const KeyFile& k) { return lib::pretty(lib::write(k)); }

// Stops before touching dest unless the instance is published and its key loads from this machine,
// so an existing file there is not replaced when there is no key to export.
lib::Status export_share_key(const lib::AppHandle& app, std::string_view instance_id, const fs::path& dest) {
    auto inst = share::mod::find_instance_for_share(app, instance_id);
    if (!inst) return lib::fail(inst.error());
    if (!inst->published) return lib::fail("share:not_published");
    auto key = load_share_key(app, inst->published->code);
    if (!key) return lib::fail("share:no_key");
    auto text = write_key_file({inst->published->code, key->secret_b64()});
    // The export holds the secret: private to the user, also when it replaces a wider file.
    return paths::deliver_bytes(dest, text, paths::kPrivateFileMode);
}

}  // namespace share::publish

namespace share::publish {

// The instance and the key store stay untouched until the key has passed the checks. The key is
// saved before the instance is recorded as publisher, so that record is not made without a stored
// key.
lib::Result<PublishStatus> import_share_key(const lib::AppHandle& app, std::string_view instance_id, const fs::path& src,
                                            const share::mod::ClientOptions& client) {
    auto read = paths::read_file(src, paths::FileKind::key);
    if (!read) return lib::fail(read.error());
    const auto bad = [] { return lib::fail("share:bad_key_file"); };
    auto text = std::move(*read);
    if (!is_utf8(text)) return lib::fail("stream did not contain valid UTF-8");
    auto kf = read_key_file(text);
    if (!kf) return bad();
    auto raw = share::mod::base64_decode(kf->key);
    if (!raw || raw->size() != 32) return bad();
    auto key = share_key_from_secret(*raw);
    if (!key) return bad();
    // This normalised form, not the text from the file, is used for the lookup, the key's file
    // name and the instance's record.
    auto code = share::mod::normalize_share_code(kf->code);
    if (!code) return bad();
    auto fetched = share::mod::fetch_share(client, *code);
    if (!fetched) return lib::fail(fetched.error());
    auto* share = std::get_if<share::mod::FetchedShare>(&*fetched);
    // The service can answer with something other than a share; that is reported as a bad key file
    // as well.
    if (!share) return bad();
    // A well-formed key that belongs to a different share is refused here.
    if (key->public_key_b64() != share->publicKey) return bad();
    if (auto s = save_share_key(app, *code, *key); !s) return lib::fail(s.error());
    // The sequence comes from the served manifest, so numbering carries on from there: if version
    // 7 is served, 7 is recorded and the next publish is at least 8.
    records::PublishedShare pub{*code, share->manifest.sequence};
    if (auto s = share::mod::set_published_share(app, instance_id, pub); !s) return lib::fail(s.error());
    return share_status(app, pub.code, pub.sequence);
}

}  // namespace share::publish
