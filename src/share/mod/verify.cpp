/*
 * Decides whether a signed share manifest is accepted. verify_signed_manifest drives the path:
 * size limit, base64 decoding of signature and key, Ed25519 check over the raw text, and only then
 * parsing and validate_manifest, which compares the manifest with the requested code and checks
 * its fields. The field checks keep no state of their own; what they share is the set of paths
 * that validate_manifest hands to the mod and config file checks, so that no path appears twice.
 * Key and signature problems give share:bad_signature; size, parsing and content problems give
 * share:invalid.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "pack_rules/pack_rules.hpp"
#include "lib/text.hpp"
#include "records/names.hpp"
#include "share/mod/mod.hpp"
#include "share/rules/rules.hpp"

namespace share::mod {

namespace {

// The position of a character is its 6-bit value, so one table serves both directions: encoding
// indexes it and b64_value searches it.
constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, '=' included, so the decoder has to deal with
// padding before it calls this.
int b64_value(char c) {
    auto p = kB64.find(c);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): a two-byte letter such as C3
// A9 counts once. It does not check that the text is valid UTF-8.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A SHA-512 digest is 64 bytes, hence 128 digits; upper and lower case both pass.
bool is_hex128(std::string_view s) {
    return s.size() == 128 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Compares ranges directly, so the answer does not depend on the locale and a negative char is
// simply refused.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The encodings of the eight points of small order (the sign bit ignored), as in the usual
// blocklist; a key or an R among them would let one signature fit many messages.
bool has_small_order(const unsigned char* p) {
    static const unsigned char list[][32] = {
        {0},
        {1},
        {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
         0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
        {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
         0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
        {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    };
    for (const auto& e : list) {
        // Differences are ORed together, so diff stays zero only when all 32 bytes match the
        // entry. The caller must supply at least 32 bytes.
        unsigned char diff = 0;
        for (int i = 0; i < 31; ++i) diff |= static_cast<unsigned char>(p[i] ^ e[i]);
        // The top bit of the last byte is the sign of x; masking it lets each entry cover both
        // signs.
        diff |= static_cast<unsigned char>((p[31] & 0x7f) ^ e[31]);
        if (diff == 0) return true;
    }
    return false;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter: a negative char would sign-extend and spoil the
        // higher bits of n.
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
        out += kB64[(n >> 18) & 63], out += kB64[(n >> 12) & 63], out += kB64[(n >> 6) & 63], out += kB64[n & 63];
    }
    // One or two bytes remain. For the single byte M (0x4D), n is 0x4D0000, the top two groups are
    // 19 and 16, and the result is TQ==.
    if (auto rest = bytes.size() - i; rest) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kB64[(n >> 18) & 63], out += kB64[(n >> 12) & 63];
        out += rest == 2 ? kB64[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict decoder: the length must be a multiple of four, white space and foreign characters are
// refused, and empty text gives an empty string.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only in the last two places of the last group. Anywhere else '='
            // falls through to b64_value and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0, ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = b64_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // TQ== gives 19 and 16 and decodes to M. TR== gives 19 and 17; the low four bits of 17 are
        // not zero, so it is refused although its first eight bits are the same.
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // The spare low bits of the last symbol must be zero (one text per byte string).
        if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15))) return std::nullopt;
        out += static_cast<char>((n >> 16) & 0xff);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

// Takes raw bytes, not base64. The length check has to come first, because the code after it reads
// 32 bytes of the key and 64 of the signature through bare pointers.
bool ed25519_verify(std::string_view context, std::string_view payload, std::string_view key, std::string_view sig) {
    if (key.size() != 32 || sig.size() != 64) return false;
    auto k = reinterpret_cast<const unsigned char*>(key.data());
    auto s = reinterpret_cast<const unsigned char*>(sig.data());
    // The first 32 bytes of an Ed25519 signature are R, so s can be passed here as it is.
    if (has_small_order(k) || has_small_order(s)) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, k, 32), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing. OpenSSL offers it only
    // as a one-shot operation, which is why the whole message is joined in one buffer below.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    std::string message;
    message.reserve(context.size() + 1 + payload.size());
    // The zero byte marks where the context ends. Without it, context "ab" with payload "c" and
    // context "a" with payload "bc" would give the same message. The signer has to build exactly
    // these bytes.
    message.append(context).push_back('\0');
    message.append(payload);
    // OpenSSL refuses S beyond the group order and compares [S]B - [k]A with R byte for byte.
    return EVP_DigestVerify(ctx.get(), s, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Proves that the text was signed with the key the caller passes in; whose key that is remains the
// caller's concern. A properly signed manifest for another code still fails, in validate_manifest.
lib::Result<Manifest> verify_signed_manifest(std::string_view code, std::string_view public_key_b64,
                                             std::string_view manifest_text, std::string_view signature_b64) {
    // Measured first: an oversized answer costs no signature work.
    if (manifest_text.size() > kManifestLimit) return lib::fail("share:invalid");
    auto sig = base64_decode(signature_b64);
    if (!sig) return lib::fail("share:bad_signature");
    auto key = base64_decode(public_key_b64);
    if (!key || key->size() != 32 || sig->size() != 64) return lib::fail("share:bad_signature");
    // Unsigned text is never parsed.
    if (!ed25519_verify(kManifestContext, manifest_text, *key, *sig)) return lib::fail("share:bad_signature");
    auto m = parse_manifest(manifest_text);
    if (!m || !validate_manifest(*m, code)) return lib::fail("share:invalid");
    return std::move(*m);
}

bool is_valid_server_address(std::string_view address) {
    std::string_view host = address, port = "25565";
    // Splits at the last colon. With more than one, the earlier colons stay in the host and fail
    // the character check, so a bare IPv6 address is refused.
    if (auto c = address.rfind(':'); c != std::string_view::npos) host = address.substr(0, c), port = address.substr(c + 1);
    if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.') return false;
    if (!std::all_of(host.begin(), host.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; }))
        return false;
    if (!port.empty() && port[0] == '+') port.remove_prefix(1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Leading zeros go before the length check: "+00080" becomes "80" and passes, while a port of
    // zeros alone is refused. With at most five digits left, stoul cannot throw, and 65536 is
    // stopped by the range check.
    auto nz = port.find_first_not_of('0');
    if (nz == std::string_view::npos) return false;
    port = port.substr(nz);
    if (port.size() > 5) return false;
    auto n = std::stoul(std::string(port));
    return n >= 1 && n <= 65535;
}

bool is_allowed_icon_source(std::string_view icon) {
    // 22 is the length of the shortest accepted prefix, the PNG one. The upper limit holds for
    // inline images and for URLs alike.
    if (icon.size() < 22 || icon.size() > 262'144) return false;
    for (std::string_view p : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"})
        if (icon.starts_with(p)) return true;
    // The closing slash makes the host match as a whole; without it, a longer host name that
    // merely begins with the catalogue host would pass.
    std::string prefix = "https://" + std::string(pack_rules::kCatalogueFileHost) + "/";
    if (!icon.starts_with(prefix)) return false;
    return icon.find_first_of(" \"'()") == std::string_view::npos;
}

bool is_valid_description(const std::optional<std::string>& d) { return !d || char_count(*d) <= 2000; }

// Absent settings are valid. The flag limits, 32 flags of at most 100 bytes, are the ones
// shared_java_from_settings keeps to when it builds a draft, so change them together.
bool is_valid_shared_java(const std::optional<SharedJava>& j) {
    if (!j) return true;
    if (j->maxMemoryMb < 1024 || j->maxMemoryMb > 65536) return false;
    if (j->flags.size() > 32) return false;
    return std::all_of(j->flags.begin(), j->flags.end(),
                       [](const std::string& f) { return f.size() <= 100 && pack_rules::is_allowed_jvm_flag(f); });
}

namespace {

// The folder fixes the extension, which is compared in lower case, so "A.JAR" passes under mods.
bool is_valid_manifest_mod(const ManifestMod& m, std::unordered_set<std::string>& seen) {
    std::string_view ext;
    if (m.folder == "mods") ext = ".jar";
    else if (m.folder == "resourcepacks" || m.folder == "shaderpacks") ext = ".zip";
    else return false;
    if (m.filename.empty() || m.filename.find('/') != std::string::npos || !pack_rules::is_safe_pack_path(m.filename))
        return false;
    std::string lower = lib::ascii_lower(m.filename);
    if (lower.size() < 4 || !lower.ends_with(ext)) return false;
    auto id_ok = [](const std::string& s) {
        return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), is_ascii_alnum);
    };
    if (!id_ok(m.project) || !id_ok(m.version)) return false;
    if (!is_hex128(m.sha512) || m.size > 2'147'483'648ull || char_count(m.name) > 200) return false;
    // Inserted last, so only an entry that passed the other checks is recorded; second is false
    // when the path is already there.
    return seen.insert(m.folder + "/" + m.filename).second;
}

// An absent file section is valid. Its paths go into the same set as the mods, so a config file
// cannot reuse a mod's path either.
bool is_valid_manifest_files(const std::optional<ManifestFiles>& f, std::unordered_set<std::string>& seen) {
    if (!f) return true;
    if (f->size > 16'777'216 || !is_hex128(f->sha512) || f->list.size() > 5000) return false;
    for (const auto& e : f->list)
        if (!rules::is_shareable_config(e.path) || !is_hex128(e.sha512) || !seen.insert(e.path).second) return false;
    return true;
}

}  // namespace

// Stops at the first broken rule and does not say which one it was.
bool validate_manifest(const Manifest& m, std::string_view code) {
    if (m.format != 1 || m.code != code) return false;
    if (rules::trim_white_space(m.name).empty() || char_count(m.name) > 64) return false;
    if (char_count(m.changelog) > 10'000) return false;
    if (!records::is_valid_simple_name(m.minecraft)) return false;
    if (m.loaderVersion && !records::is_valid_simple_name(*m.loaderVersion)) return false;
    if (m.server && !is_valid_server_address(*m.server)) return false;
    if (m.icon && !is_allowed_icon_source(*m.icon)) return false;
    if (!is_valid_description(m.description) || !is_valid_shared_java(m.java)) return false;
    // The count limits come before the loops, so they bound both the work and the size of the set.
    if (m.mods.size() > 2000 || m.missing.size() > 2000) return false;
    std::unordered_set<std::string> seen;
    for (const auto& mod : m.mods)
        if (!is_valid_manifest_mod(mod, seen)) return false;
    return is_valid_manifest_files(m.files, seen);
}

}  // namespace share::mod
