/*
 * Checks a manifest for a newer version, downloads the package and puts it in place of the program
 * file. check_for_update turns the manifest into an UpdateInfo, whose url and signature
 * download_and_install then uses. The package is collected in memory, checked by verify_minisign
 * and handed to replace_program_file once that succeeds. The UpdaterConfig passed in carries the
 * key and the target, so nothing is remembered between calls. Failures come back as a lib::Status
 * or lib::Result with a text.
 */
#include "platform/updater.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "lib/diag.hpp"
#include "lib/json.hpp"
#include "net/net.hpp"

namespace platform {

namespace {

// Placeholder release key; releases are signed with the key whose public half is configured here,
// and MORVEX_UPDATE_PUBKEY replaces it (tests use a key they generate).
constexpr std::string_view kBuiltinPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEVBRkZCQUY1QTMwMzM2OApSV1JvTXpCYXIvdXZEcWp1TGRtbExj"
    "MEg5dHlia3MyWkRaV0JKa2VHL1N5cVBUQ1pWL2RzVGVMVAo=";

// All-whitespace input gives an empty string; past that check find_last_not_of must find
// something, so the length cannot wrap. For " ab\n", b is 1 and the last match 2, so two
// characters are kept.
std::string trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Whitespace is dropped first because EVP_DecodeBlock wants whole groups of four characters. Empty
// input is a failure, not an empty result.
std::optional<std::string> b64decode(std::string_view in) {
    std::string s;
    for (char ch : in)
        if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') s.push_back(ch);
    if (s.empty() || s.size() % 4 != 0) return std::nullopt;
    std::string out(s.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = 0;
    if (s.ends_with("==")) pad = 2;
    else if (s.ends_with("=")) pad = 1;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "TWE=" gives
    // n = 3 and pad = 1, leaving the two bytes "Ma".
    out.resize(std::size_t(n) - pad);
    return out;
}

// A final newline adds no empty line, and empty text gives no lines at all, so callers check the
// count before indexing.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::stringstream ss{std::string(text)};
    std::string l;
    while (std::getline(ss, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// A text that is either a minisign file or that file in base64.
std::string unwrap(std::string_view text) {
    auto t = trim(text);
    if (t.starts_with("untrusted comment:")) return t;
    if (auto d = b64decode(t); d && d->starts_with("untrusted comment:")) return *d;
    // Neither form matched. The trimmed text is returned rather than an error because a bare key
    // line ends up here.
    return t;
}

bool ed25519_verify(std::string_view pk, std::string_view msg, std::string_view sig) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(pk.data()), pk.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest is null because Ed25519 hashes the message itself. Results are compared with 1
    // since OpenSSL can report errors as negative values, which would otherwise count as true.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char out[64];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string sys_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// An empty `pre` means a release; parse_semver fills `nums` with at least three entries.
struct Semver {
    std::vector<long> nums;
    std::string pre;
};

Semver parse_semver(std::string_view v) {
    if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
    // Build metadata goes before the dash is looked for, so "1.0.0+a-b" is not taken for a
    // pre-release. "v1.4-rc.1+b7" ends as nums {1, 4, 0} and pre "rc.1".
    if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
    Semver s;
    auto dash = v.find('-');
    if (dash != std::string_view::npos) {
        s.pre = std::string(v.substr(dash + 1));
        v = v.substr(0, dash);
    }
    std::size_t pos = 0;
    // `<=` lets an empty part through once: "" or a trailing dot yields a 0, as strtol does for
    // text without leading digits.
    while (pos <= v.size()) {
        auto dot = v.find('.', pos);
        auto part = v.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        s.nums.push_back(std::strtol(std::string(part).c_str(), nullptr, 10));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    while (s.nums.size() < 3) s.nums.push_back(0);
    return s;
}

}  // namespace

// Numbers are compared as numbers, and missing ones count as 0: "1.10.0" is above "1.9.0", and
// "1.2" equals "1.2.0".
int compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_semver(a), y = parse_semver(b);
    for (std::size_t i = 0; i < std::max(x.nums.size(), y.nums.size()); ++i) {
        long p = i < x.nums.size() ? x.nums[i] : 0, q = i < y.nums.size() ? y.nums[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    if (x.pre == y.pre) return 0;
    // With equal numbers, the side without a pre-release tag is the newer one: "2.0.0" is above
    // "2.0.0-rc.1".
    if (x.pre.empty()) return 1;
    if (y.pre.empty()) return -1;
    return x.pre < y.pre ? -1 : 1;
}

UpdaterConfig default_updater_config() {
    UpdaterConfig cfg;
    cfg.manifest_url = net::url("UPDATE_MANIFEST", net::kUpdateManifestPath);
    const char* k = std::getenv("MORVEX_UPDATE_PUBKEY");
    // A variable that is set but empty counts as unset.
    cfg.pubkey = k && *k ? std::string(k) : std::string(kBuiltinPubkey);
    std::error_code ec;
    // On failure the path stays empty instead of throwing, and replace_program_file later refuses
    // an empty target.
    cfg.target = std::filesystem::read_symlink("/proc/self/exe", ec);
    return cfg;
}

lib::Status verify_minisign(std::string_view data, std::string_view signature, std::string_view pubkey) {
    constexpr std::string_view bad = "the update's signature does not verify with the configured public key";
    // Public key: "Ed" + key id (8) + key (32).
    std::string pk_text = unwrap(pubkey);
    auto pk_lines = lines_of(pk_text);
    // A key file carries its key on the second line, after the comment; a single line is taken as
    // the key itself.
    std::string pk_line = pk_lines.size() >= 2 ? pk_lines[1] : trim(pk_text);
    auto pk = b64decode(pk_line);
    if (!pk || pk->size() != 42 || pk->substr(0, 2) != "Ed") return lib::fail("the update public key is not a minisign key");

    auto sig_lines = lines_of(unwrap(signature));
    if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
        !sig_lines[2].starts_with("trusted comment: "))
        return lib::fail("the update's signature is malformed");
    auto sig = b64decode(sig_lines[1]);
    auto global = b64decode(sig_lines[3]);
    // 74 bytes are the algorithm (2), key id (8) and signature (64); the global signature is a
    // bare 64. The substr calls below depend on these sizes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return lib::fail("the update's signature is malformed");
    std::string alg = sig->substr(0, 2);
    if (sig->substr(2, 8) != pk->substr(2, 8)) return lib::fail(std::string(bad));

    std::string signed_data;
    // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself; the tag decides which
    // bytes the signature is checked against.
    if (alg == "ED") {
        auto h = blake2b512(data);
        if (!h) return lib::fail(std::string(bad));
        signed_data = *h;
    } else if (alg == "Ed") {
        signed_data = std::string(data);
    } else {
        return lib::fail("the update's signature is malformed");
    }
    std::string key = pk->substr(10);
    std::string sig64 = sig->substr(10);
    if (!ed25519_verify(key, signed_data, sig64)) return lib::fail(std::string(bad));
    // The trusted comment is covered by the global signature: signature bytes then the comment.
    std::string trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
    if (!ed25519_verify(key, sig64 + trusted, *global)) return lib::fail(std::string(bad));
    return {};
}

lib::Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& cfg, std::string_view current_version) {
    auto resp = net::get_document(cfg.manifest_url);
    if (!resp) return lib::fail(resp.error());
    // This must come before the body is parsed, as a 204 answer has none.
    if (resp->status == 204) return std::optional<UpdateInfo>{};
    if (auto st = net::check_status(*resp); !st) return lib::fail(st.error());
    auto j = net::json_body(*resp);
    if (!j) return lib::fail(j.error());
    // The object test must come first: indexing by key throws on a string or array. On an object a
    // missing key yields null, which then fails is_string.
    if (!j->is_object() || !(*j)["version"].is_string()) return lib::fail("the update manifest has no version");
    UpdateInfo info;
    info.current_version = std::string(current_version);
    info.version = (*j)["version"].get<std::string>();
    if (!info.version.empty() && (info.version[0] == 'v' || info.version[0] == 'V')) info.version.erase(0, 1);
    if (auto n = j->find("notes"); n != j->end() && n->is_string()) info.body = n->get<std::string>();
    if (auto d = j->find("pub_date"); d != j->end() && d->is_string()) info.date = d->get<std::string>();
    // Without a "platforms" object, the address and signature are read from the top level of the
    // manifest. `entry` points into `j` and must not outlive it.
    const lib::Json* entry = &*j;
    if (auto p = j->find("platforms"); p != j->end() && p->is_object()) {
        auto e = p->find(cfg.platform_key);
        if (e == p->end() || !e->is_object())
            return lib::fail(fmt::format("the update manifest has no package for {}", cfg.platform_key));
        entry = &*e;
    }
    auto url = entry->find("url");
    auto sig = entry->find("signature");
    if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
        return lib::fail("the update manifest has no package address or signature");
    info.url = url->get<std::string>();
    info.signature = sig->get<std::string>();
    if (!info.url.starts_with("https://") && !info.url.starts_with("http://"))
        return lib::fail("the update manifest's package address is not a web address");
    // Compared last, so a manifest lacking an address or signature is an error even when its
    // version is old. With 1.4.0 running, 1.4.0 and 1.3.9 both give no update.
    if (compare_versions(info.version, current_version) <= 0) return std::optional<UpdateInfo>{};
    return std::optional<UpdateInfo>(std::move(info));
}

lib::Status replace_program_file(const std::filesystem::path& target, std::string_view bytes) {
    auto cannot = [&](const std::string& why) {
        return lib::fail(fmt::format("The program file {} cannot be replaced: {}", target.string(), why));
    };
    if (target.empty()) return cannot("its location is unknown");
    auto dir = target.parent_path();
    struct stat st{};
    // Used when the target does not exist yet; any other stat failure stops the replacement.
    mode_t mode = 0755;
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    else if (errno != ENOENT) return cannot(sys_error(errno));
    if (::access(dir.c_str(), W_OK) != 0) return cannot(sys_error(errno));
    // The partial file sits beside the target because rename cannot cross file systems.
    auto tmp = dir / fmt::format(".morvex-update-{}.part", ::getpid());
    // O_NOFOLLOW makes the open fail if a symlink already has this name. The file stays private to
    // its owner until fchmod below.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return cannot(sys_error(errno));
    std::size_t off = 0;
    // write may accept fewer bytes than asked, so the loop goes on from `off`; an interrupted call
    // is simply retried.
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close and unlink may overwrite errno.
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return cannot(sys_error(e));
        }
        off += std::size_t(n);
    }
    // fchmod sets the exact mode, which open cannot do because of the umask. fsync comes before
    // the rename so the program's name does not end up on data that has not reached the disk.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return cannot(sys_error(e));
    }
    ::close(fd);
    // The rename swaps the name in one step; a running process keeps the old file open until it
    // exits.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return cannot(sys_error(e));
    }
    // Flushes the directory entry so the rename lasts through a power loss. This is best effort:
    // the new file is already in place, so failure is not reported.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

lib::Status download_and_install(const UpdaterConfig& cfg, const UpdateInfo& update, const DownloadProgress& progress) {
    std::string body;
    net::Request req;
    req.url = update.url;
    // The callbacks in `progress` are optional, so each is tested before use.
    req.on_head = [&](const net::Response& r) {
        if (progress.started) progress.started(r.content_length);
    };
    req.on_body = [&](std::string_view chunk) {
        body.append(chunk);
        // Reports the size of this piece, not the running total.
        if (progress.chunk) progress.chunk(chunk.size());
        return true;
    };
    auto resp = net::send(req);
    if (!resp) return lib::fail(resp.error());
    if (auto st = net::check_status(*resp); !st) return lib::fail(st.error());
    // Means the download is complete; verification and installation can still fail after it.
    if (progress.finished) progress.finished();
    // Nothing is written before the package has been verified.
    if (auto v = verify_minisign(body, update.signature, cfg.pubkey); !v) {
        lib::diag("[updater]", "refused update {}: {}", update.version, v.error());
        return lib::fail(v.error());
    }
    return replace_program_file(cfg.target, body);
}

}  // namespace platform
