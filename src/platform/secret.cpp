#include "paths/files.hpp"
#include "platform/secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <libsecret/secret.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "lib/diag.hpp"
#include "lib/lasting.hpp"
#include "paths/durable.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// "mxsec1:" values carry no key id and are tried with every known key; "mxsec2:<id>:" values
// name the key that sealed them, so one sealed under an absent key is kept, not mistaken.
constexpr std::string_view kPrefix = "mxsec1:";
constexpr std::string_view kTaggedPrefix = "mxsec2:";
constexpr std::string_view kAad = "morvex-token";
constexpr std::size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

std::string to_hex(std::string_view bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.remove_suffix(1);
    if (hex.size() != kKeyLen * 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int a = val(hex[i]), b = val(hex[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        out += static_cast<char>(a * 16 + b);
    }
    return out;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    if (text.ends_with("==")) len -= 2;
    else if (text.ends_with("=")) len -= 1;
    out.resize(len);
    return out;
}

std::optional<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return std::nullopt;
    return out;
}

// The first eight bytes of the key's SHA-256, as hex: names a key without revealing it.
std::string key_id(const std::string& key) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(key.data(), key.size(), md, &len, EVP_sha256(), nullptr);
    return to_hex(std::string_view(reinterpret_cast<const char*>(md), 8));
}

std::optional<std::string> seal(const std::string& key, std::string_view clear) {
    auto nonce = random_bytes(kNonceLen);
    if (!nonce) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::string ct(clear.size(), '\0');
    std::string tag(kTagLen, '\0');
    int len = 0, total = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(nonce->data())) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                static_cast<int>(kAad.size())) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                                reinterpret_cast<const unsigned char*>(clear.data()), static_cast<int>(clear.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ct.data()) + total, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return std::string(kTaggedPrefix) + key_id(key) + ":" + base64(*nonce + ct + tag);
}

std::optional<std::string> open_sealed(const std::string& key, std::string_view blob) {
    if (blob.size() < kNonceLen + kTagLen) return std::nullopt;
    auto nonce = blob.substr(0, kNonceLen);
    auto ct = blob.substr(kNonceLen, blob.size() - kNonceLen - kTagLen);
    std::string tag(blob.substr(blob.size() - kTagLen));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::string clear(ct.size(), '\0');
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                static_cast<int>(kAad.size())) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(clear.data()), &len,
                                reinterpret_cast<const unsigned char*>(ct.data()), static_cast<int>(ct.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    int total = len;
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(clear.data()) + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return clear;
}

// Keys as stored in the key file and in the Secret Service: one hex line each, the first seals.
std::vector<std::string> parse_keys(std::string_view text) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto k = from_hex(text.substr(start, end - start))) keys.push_back(*k);
        start = end + 1;
    }
    return keys;
}

std::string keys_text(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& k : keys) text += to_hex(k) + "\n";
    return text;
}

// ---- Secret Service

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "dev.morvex.launcher.TokenKey",
        SECRET_SCHEMA_NONE,
        {{"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// How long the Secret Service has for its first answer at a start.
constexpr int kFirstAnswerMs = 3000;

// True when a session bus is reachable and its Secret Service (running or started on demand)
// answers a first call in time. Never tries to launch a bus of its own.
bool secret_service_answers() {
    if (const char* b = std::getenv("MORVEX_SECRET_BACKEND"); b && std::string_view(b) == "file") return false;
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addr || !*addr) return false;
    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
        if (err) g_error_free(err);
        return false;
    }
    bool found = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        bool has_owner = std::string_view(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            has_owner ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr,
            has_owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
        if (!reply) {
            if (err) g_error_free(err);
            err = nullptr;
            continue;
        }
        if (has_owner) {
            gboolean b = FALSE;
            g_variant_get(reply, "(b)", &b);
            found = b;
        } else {
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            g_variant_get(reply, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &name))
                if (std::string_view(name) == "org.freedesktop.secrets") found = true;
            g_variant_iter_free(iter);
        }
        g_variant_unref(reply);
        if (found) break;
    }
    if (found) {
        // A keyring that holds its name without answering would hold up the start 25 s for each
        // call libsecret makes; one that answers may then take its time (an unlock prompt waits
        // for the user).
        GVariant* reply = g_dbus_connection_call_sync(
            conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kFirstAnswerMs, nullptr, &err);
        found = reply != nullptr;
        if (reply) g_variant_unref(reply);
        if (err) g_error_free(err);
    }
    g_object_unref(conn);
    return found;
}

enum class Lookup { found, none, failed };

// The keys the service holds for this folder, one hex line each, the first sealing; `failed` when
// it is locked, refuses or does not answer in time.
Lookup secret_service_lookup(const fs::path& dir, std::vector<std::string>& keys) {
    GError* err = nullptr;
    std::string folder = dir.string();
    gchar* stored = secret_password_lookup_sync(key_schema(), nullptr, &err, "folder", folder.c_str(), nullptr);
    if (err) {
        g_error_free(err);
        return Lookup::failed;
    }
    if (!stored) {
        // Nothing opened: no item, or one still locked after a dismissed unlock prompt. Only the
        // first may be written over; the second holds the key of every token sealed so far.
        GList* items = secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, nullptr, &err, "folder",
                                                   folder.c_str(), nullptr);
        if (err) {
            g_error_free(err);
            return Lookup::failed;
        }
        bool any = items != nullptr;
        g_list_free_full(items, g_object_unref);
        return any ? Lookup::failed : Lookup::none;
    }
    keys = parse_keys(stored);
    secret_password_free(stored);
    return keys.empty() ? Lookup::none : Lookup::found;
}

bool secret_service_store(const fs::path& dir, const std::vector<std::string>& keys) {
    GError* err = nullptr;
    std::string folder = dir.string();
    std::string text = keys_text(keys);
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Morvex Launcher token key",
                                             text.c_str(), nullptr, &err, "folder", folder.c_str(), nullptr);
    if (err) g_error_free(err);
    return ok;
}

// ---- Key file

fs::path key_file(const fs::path& dir) { return dir / "token.key"; }

// Every key of the key file, one hex line each; the first seals.
std::vector<std::string> read_key_file(const fs::path& dir) {
    auto file = paths::open_regular(key_file(dir));
    if (!file) return {};
    // A key file others can read is tightened, not trusted less: it is ours.
    ::fchmod(file->fd(), 0600);
    auto text = file->read_all(paths::size_cap(paths::FileKind::key));
    if (!text) return {};
    return parse_keys(*text);
}

// Replaces the key file with `keys` (through a unique sibling and a rename); no keys: removes it.
bool write_key_file(const fs::path& dir, const std::vector<std::string>& keys) {
    if (keys.empty()) {
        std::error_code ec;
        fs::remove(key_file(dir), ec);
        return !ec;
    }
    std::string text = keys_text(keys);
    fs::path fresh = dir / fmt::format(".token.key.{}.new", ::getpid());
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(fresh.c_str(), key_file(dir).c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

lib::Result<std::string> make_key_file(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    auto key = random_bytes(kKeyLen);
    if (!key) return lib::fail("could not make a token key");
    int fd = ::open(key_file(dir).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another process made it first: use theirs.
        if (errno != EEXIST)
            return lib::fail(fmt::format("could not create {}: {}", key_file(dir).string(), std::strerror(errno)));
        auto keys = read_key_file(dir);
        if (!keys.empty()) return keys.front();
        // A damaged key file opens nothing; a fresh key at least protects what comes next.
        if (!write_key_file(dir, {*key})) return lib::fail(fmt::format("could not write {}", key_file(dir).string()));
        return *key;
    }
    std::string hex = to_hex(*key) + "\n";
    bool ok = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        std::error_code e2;
        fs::remove(key_file(dir), e2);
        return lib::fail(fmt::format("could not write {}", key_file(dir).string()));
    }
    return *key;
}

}  // namespace

std::shared_ptr<SecretBox> SecretBox::for_folder(const fs::path& app_data) {
    static std::mutex m;
    static lib::Lasting<std::map<std::string, std::shared_ptr<SecretBox>>> boxes;
    std::lock_guard lock(m);
    auto& box = (*boxes)[app_data.string()];
    if (!box) box = std::make_shared<SecretBox>(app_data);
    return box;
}

bool SecretBox::is_protected(std::string_view stored) {
    return stored.starts_with(kPrefix) || stored.starts_with(kTaggedPrefix);
}

// Where the key lives follows what this start can reach. The Secret Service is asked at every
// start; when it answers, it takes every key of the key file (the file's only key, or one made
// while the service was away) and the file goes. When it is locked or away, the key file serves
// (made if missing), and values sealed under the service's keys stay as they are until a start
// that reaches it again.
lib::Status SecretBox::ensure_key() {
    if (key_) return {};
    auto file_keys = read_key_file(dir_);
    known_ = file_keys;
    if (secret_service_answers()) {
        // One process at a time: two starts that both found no key would each store their own.
        paths::DocumentLock moving(key_file(dir_));
        file_keys = read_key_file(dir_);
        known_ = file_keys;
        std::vector<std::string> held;
        if (secret_service_lookup(dir_, held) != Lookup::failed) {
            std::vector<std::string> keys = held;
            for (const auto& k : file_keys)
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            if (keys.empty())
                if (auto k = random_bytes(kKeyLen)) keys.push_back(*k);
            bool stored = !keys.empty() && (keys == held || secret_service_store(dir_, keys));
            if (stored && !file_keys.empty()) (void)write_key_file(dir_, {});
            if (stored || !held.empty()) {
                // A refused store leaves the file's keys where they are, still known.
                key_ = stored ? keys.front() : held.front();
                known_ = keys;
                backend_ = "secret-service";
                return {};
            }
        }
        lib::diag("[profiles]", "the Secret Service did not answer; keeping the token key in a file");
    }
    if (!file_keys.empty()) {
        key_ = file_keys.front();
    } else {
        auto k = make_key_file(dir_);
        if (!k) return lib::fail(k.error());
        key_ = *k;
        known_.push_back(*k);
    }
    backend_ = "key-file";
    return {};
}

lib::Result<std::string> SecretBox::protect(std::string_view clear) {
    std::lock_guard lock(m_);
    if (auto s = ensure_key(); !s) return lib::fail(s.error());
    auto sealed = seal(*key_, clear);
    if (!sealed) return lib::fail("could not protect a token");
    return *sealed;
}

lib::Result<std::string> SecretBox::unprotect(std::string_view sealed) {
    if (!is_protected(sealed)) return lib::fail("not a protected value");
    std::optional<std::string> wanted_id;
    std::string_view body = sealed.substr(kPrefix.size());
    if (sealed.starts_with(kTaggedPrefix)) {
        auto colon = body.find(':');
        if (colon == std::string_view::npos) return lib::fail("damaged protected value");
        wanted_id = std::string(body.substr(0, colon));
        body = body.substr(colon + 1);
    }
    auto blob = unbase64(body);
    if (!blob) return lib::fail("damaged protected value");
    std::lock_guard lock(m_);
    if (auto s = ensure_key(); !s) return lib::fail(s.error());
    bool key_present = false;
    for (const auto& k : known_) {
        if (wanted_id && key_id(k) != *wanted_id) continue;
        key_present = true;
        if (auto c = open_sealed(k, *blob)) return *c;
    }
    if (!key_present) return lib::fail(fmt::format("the key {} is not available", *wanted_id));
    return lib::fail("the token was protected under another key");
}

std::string SecretBox::backend() {
    std::lock_guard lock(m_);
    (void)ensure_key();
    return backend_;
}

}  // namespace platform
