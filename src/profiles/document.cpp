// The records of launcher_profiles.json and the document's text form.
#include <fmt/format.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <set>

#include "lib/datetime.hpp"
#include "lib/diag.hpp"
#include "lib/lasting.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"

namespace profiles {

namespace {

// Thrown from the parser callback to abort the parse, since the callback's return value can only
// keep or drop an element. parse_document_json catches it.
struct DuplicateKey {
    std::string key;
};

// What an object or array of the document is, as far as repeated keys go: inside records a
// repeated key fails; inside the maps (profiles, accounts, an account's profiles) the last value
// wins; inside values under unknown keys nothing is checked, as those are skipped whole.
enum class Kind { Root, ProfilesMap, Profile, Extension, AccountsMap, Account, AccountProfiles, Settings, Record, Skipped };

bool allows_repeats(Kind k) {
    return k == Kind::ProfilesMap || k == Kind::AccountsMap || k == Kind::AccountProfiles || k == Kind::Skipped;
}

// `slot` is the key in the parent object, or "#<index>" in the parent array.
Kind child_kind(Kind parent, const std::string& slot) {
    auto one_of = [&](std::initializer_list<std::string_view> keys, std::size_t count) {
        for (auto k : keys)
            if (slot == k) return true;
        // Positions 0 to count - 1 are accepted, so with a count of 9 "#8" matches and "#9" does
        // not.
        for (std::size_t i = 0; i < count; ++i)
            if (slot == fmt::format("#{}", i)) return true;
        return false;
    };
    switch (parent) {
    case Kind::Root:
        if (slot == "profiles" || slot == "#0") return Kind::ProfilesMap;
        if (slot == "authenticationDatabase" || slot == "#2") return Kind::AccountsMap;
        if (slot == "settings" || slot == "#4") return Kind::Settings;
        // The count covers all seven positions, but 0, 2 and 4 have already been handled above.
        if (one_of({"clientToken", "launcherVersion", "selectedUser", "instanceGroups"}, 7)) return Kind::Record;
        return Kind::Skipped;
    case Kind::ProfilesMap: return Kind::Profile;
    case Kind::AccountsMap: return Kind::Account;
    case Kind::Profile:
        if (slot == "morvex" || slot == "#9") return Kind::Extension;
        return one_of({"name", "type", "created", "lastUsed", "icon", "lastVersionId", "gameDir", "javaDir", "javaArgs"}, 9)
                   ? Kind::Record
                   : Kind::Skipped;
    case Kind::Extension:
        return one_of({"loader", "loaderVersion", "mods", "playTimeSeconds", "notes", "javaSettings", "group", "window",
                       "modpack", "share", "published", "lastSession"},
                      12)
                   ? Kind::Record
                   : Kind::Skipped;
    case Kind::Account:
        if (slot == "profiles" || slot == "#2") return Kind::AccountProfiles;
        return one_of({"accessToken", "username", "refreshToken", "skinUrl", "offline", "mcTokenExpiresAt"}, 7) ? Kind::Record
                                                                                                              : Kind::Skipped;
    case Kind::Settings:
        return one_of({"java", "enableSnapshots", "keepLauncherOpen", "showGameLog", "profileSorting", "language", "discordRpc",
                       "showModSides"},
                      8)
                   ? Kind::Record
                   : Kind::Skipped;
    case Kind::AccountProfiles: return Kind::Record;
    // Skipped and Record pass themselves on, so everything nested below them follows the same
    // rule.
    case Kind::Skipped: return Kind::Skipped;
    case Kind::Record: return Kind::Record;
    }
    return Kind::Record;
}

// Parses the document text with the repeated-key rules above.
Result<lib::Json> parse_document_json(std::string_view text) {
    // The JSON library would silently skip a UTF-8 byte order mark, so it is rejected by hand.
    if (text.starts_with("\xEF\xBB\xBF")) return lib::fail("expected value at line 1 column 1");
    // One entry per open object or array. Objects use `keys` and `last_key`, arrays use `index`,
    // the position of the element being read.
    struct Frame {
        bool object;
        Kind kind;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t index = 0;
    };
    std::vector<Frame> stack;
    // For {"settings":{"language":"a","language":"b"}} the inner object gets Kind::Settings
    // through last_key "settings"; the second "language" is already in `keys`, so DuplicateKey is
    // thrown. Two equal ids under "profiles" pass, as that is a map.
    auto cb = [&](int, lib::Json::parse_event_t ev, lib::Json& parsed) -> bool {
        using E = lib::Json::parse_event_t;
        switch (ev) {
        case E::object_start:
        case E::array_start: {
            Kind kind = Kind::Root;
            if (!stack.empty()) {
                const auto& top = stack.back();
                // The parent's index has not moved yet at this point, so it still names the
                // element being opened.
                kind = child_kind(top.kind, top.object ? top.last_key : fmt::format("#{}", top.index));
            }
            stack.push_back({ev == E::object_start, kind, {}, {}, 0});
            break;
        }
        case E::object_end:
        case E::array_end:
            if (!stack.empty()) stack.pop_back();
            // A closed container counts as one finished element of its parent array; plain values
            // are counted in E::value.
            if (!stack.empty() && !stack.back().object) ++stack.back().index;
            break;
        case E::key: {
            auto& top = stack.back();
            top.last_key = parsed.get<std::string>();
            // allows_repeats is tested first, so no keys are collected for maps and skipped
            // values.
            if (!allows_repeats(top.kind) && !top.keys.insert(top.last_key).second) throw DuplicateKey{top.last_key};
            break;
        }
        case E::value:
            // The stack is empty when the whole document is a single plain value.
            if (!stack.empty() && !stack.back().object) ++stack.back().index;
            break;
        }
        return true;
    };
    try {
        return lib::Json::parse(text.begin(), text.end(), cb);
    } catch (const DuplicateKey& d) {
        return lib::fail(fmt::format("duplicate field `{}`", d.key));
    } catch (const nlohmann::json::exception& e) {
        return lib::fail(e.what());
    }
}

// Seals and opens account tokens for one data folder. `sealed_` maps each clear token to its
// stored text; both directions fill it, under `m_`, so a token that was opened is saved again with
// the text it was read from.
class BoxGuard : public TokenGuard {
public:
    explicit BoxGuard(const std::filesystem::path& dir) : box_(platform::SecretBox::for_folder(dir)) {}

    Result<std::string> protect(const std::string& clear) override {
        // An empty token stays empty and is not sealed, so an account without one can still be
        // saved when the box fails.
        if (clear.empty()) return std::string();
        // A value this start could not open is written back as it was read.
        if (platform::SecretBox::is_protected(clear)) return clear;
        std::lock_guard lock(m_);
        // The same clear token keeps its sealed text, so saving an unchanged document rewrites the
        // same bytes.
        if (auto it = sealed_.find(clear); it != sealed_.end()) return it->second;
        auto s = box_->protect(clear);
        // A failed sealing is returned without being remembered, so the next save tries again.
        if (!s) return s;
        sealed_[clear] = *s;
        return s;
    }

    std::string unprotect(const std::string& stored) override {
        // Text that is not sealed is taken as a clear token. It is not entered in `sealed_`, so
        // the next save seals it.
        if (!platform::SecretBox::is_protected(stored)) return stored;
        auto c = box_->unprotect(stored);
        if (!c) {
            // Kept sealed: its key may come back at a later start (a locked keyring, say).
            lib::diag("[profiles]", "a stored token could not be opened ({}); that account must sign in again", c.error());
            return stored;
        }
        std::lock_guard lock(m_);
        // Without this entry the next save would seal the token afresh instead of reusing the
        // stored text.
        sealed_[*c] = stored;
        return *c;
    }

private:
    std::shared_ptr<platform::SecretBox> box_;
    std::mutex m_;
    std::map<std::string, std::string> sealed_;
};

}  // namespace

bool is_protected_token(std::string_view stored) { return platform::SecretBox::is_protected(stored); }

// Gives one guard per folder path, created on first use. The map holds pointers and no entry is
// erased here, so the returned reference stays valid after the lock is released. Paths are
// compared as text: two spellings of the same folder get separate guards.
TokenGuard& token_guard(const std::filesystem::path& app_data) {
    static std::mutex m;
    static lib::Lasting<std::map<std::string, std::unique_ptr<BoxGuard>>> guards;
    std::lock_guard lock(m);
    auto& g = (*guards)[app_data.string()];
    if (!g) g = std::make_unique<BoxGuard>(app_data);
    return *g;
}

LauncherSettings default_launcher_settings() { return {}; }

std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The generator never fails on Linux in practice; fall back to the clock to stay unique.
        auto t = lib::DateTime::now();
        for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>((t.seconds >> (i % 8)) ^ (t.nanos >> (i % 4)) ^ i);
    }
    // Sets the version digit to 4 and the two top variant bits to 10 while leaving the other bits
    // random: 0xFF becomes 0x4F here and 0xBF in byte 8.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// The id depends on the name alone, so the same name gives the same account at every call. The
// bytes are hashed as they are, which makes "Alex" and "alex" different accounts. Changing the
// prefix would change every offline id.
std::string offline_uuid(std::string_view name) {
    std::string input = "OfflinePlayer:" + std::string(name);
    unsigned char b[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(input.data(), input.size(), b, &len, EVP_md5(), nullptr);
    // Marks the id as version 3, the name-based MD5 kind: 0xAB becomes 0x3B. MD5 fills exactly the
    // 16 bytes formatted below.
    b[6] = (b[6] & 0x0F) | 0x30;
    b[8] = (b[8] & 0x3F) | 0x80;
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Dashed and undashed forms of an id give the same key: "12ab-34" and "12ab34" both become
// "12ab34". Letter case is kept.
std::string account_key(std::string_view uuid) {
    std::string out;
    for (char c : uuid)
        if (c != '-') out += c;
    return out;
}

LauncherProfiles default_launcher_profiles() {
    LauncherProfiles d;
    d.clientToken = new_uuid_v4();
    return d;
}

// Parses the text, fills the record, then opens the tokens. With a null `tokens` they stay as
// stored, possibly sealed. A token that cannot be opened does not fail the read, because BoxGuard
// returns it unchanged.
Result<LauncherProfiles> read_document_text(std::string_view text, TokenGuard* tokens) {
    auto v = parse_document_json(text);
    if (!v) return lib::fail(v.error());
    LauncherProfiles d;
    // Tells a missing clientToken from one that is present but empty: only a missing one gets a
    // new id, and that id differs on each read until the document is saved.
    bool token_seen = false;
    lib::Record r(*v, "LauncherProfiles");
    r.def("profiles", d.profiles)
        .custom("clientToken", false,
                [&](const lib::Json& j) -> Status {
                    auto t = lib::read<std::string>(j);
                    if (!t) return lib::fail(t.error());
                    d.clientToken = *t;
                    token_seen = true;
                    return {};
                })
        .def("authenticationDatabase", d.authenticationDatabase)
        .def("launcherVersion", d.launcherVersion)
        .def("settings", d.settings)
        .opt("selectedUser", d.selectedUser)
        .def("instanceGroups", d.instanceGroups)
        .min_len(0);
    if (auto s = r.done(); !s) return lib::fail(s.error());
    if (!token_seen) d.clientToken = new_uuid_v4();
    if (tokens) {
        for (auto& [key, acc] : d.authenticationDatabase) {
            acc.accessToken = tokens->unprotect(acc.accessToken);
            acc.refreshToken = tokens->unprotect(acc.refreshToken);
        }
    }
    return d;
}

// The reverse of read_document_text. With a null `tokens` the tokens are written exactly as held
// in memory, so a caller writing the real file should pass the folder's guard.
Result<std::string> document_file_text(const LauncherProfiles& d, TokenGuard* tokens) {
    lib::Json root = lib::Json::object();
    root["profiles"] = lib::write(d.profiles);
    root["clientToken"] = d.clientToken;
    lib::Json db = lib::Json::object();
    for (const auto& [key, acc] : d.authenticationDatabase) {
        // Sealing is done on a copy, so the document in memory keeps its clear tokens.
        AccountEntry stored = acc;
        if (tokens) {
            auto a = tokens->protect(acc.accessToken);
            // One token that cannot be sealed fails the whole text, so it is not written in the
            // clear instead.
            if (!a) return lib::fail(a.error());
            auto r = tokens->protect(acc.refreshToken);
            if (!r) return lib::fail(r.error());
            stored.accessToken = *a;
            stored.refreshToken = *r;
        }
        db[key] = lib::write(stored);
    }
    root["authenticationDatabase"] = std::move(db);
    root["launcherVersion"] = lib::write(d.launcherVersion);
    root["settings"] = lib::write(d.settings);
    root["selectedUser"] = lib::write(d.selectedUser);
    root["instanceGroups"] = lib::write(d.instanceGroups);
    return lib::pretty(root);
}

}  // namespace profiles

namespace lib {

using namespace profiles;

// `mods` is still read, so older content under that key is checked for its type even though write
// drops it.
Result<MorvexProfileExtension> Codec<MorvexProfileExtension>::read(const Json& v) {
    MorvexProfileExtension x;
    Record r(v, "MorvexProfileExtension");
    r.def("loader", x.loader)
        .opt("loaderVersion", x.loaderVersion)
        .def("mods", x.mods)
        .def("playTimeSeconds", x.playTimeSeconds)
        .opt("notes", x.notes)
        .opt("javaSettings", x.javaSettings)
        .opt("group", x.group)
        .opt("window", x.window)
        .opt("modpack", x.modpack)
        .opt("share", x.share)
        .opt("published", x.published)
        .opt("lastSession", x.lastSession)
        .min_len(0);
    if (auto s = r.done(); !s) return fail(s.error());
    return x;
}
Json Codec<MorvexProfileExtension>::write(const MorvexProfileExtension& x) {
    Json o = Json::object();
    o["loader"] = lib::write(x.loader);
    // Set even when there is no value, unlike the optional fields further down, so these keys are
    // present in each written extension.
    o["loaderVersion"] = lib::write(x.loaderVersion);
    o["playTimeSeconds"] = x.playTimeSeconds;
    o["notes"] = lib::write(x.notes);
    o["javaSettings"] = lib::write(x.javaSettings);
    o["group"] = lib::write(x.group);
    // The last five are left out when absent; `mods` is never written.
    if (x.window) o["window"] = lib::write(*x.window);
    if (x.modpack) o["modpack"] = lib::write(*x.modpack);
    if (x.share) o["share"] = lib::write(*x.share);
    if (x.published) o["published"] = lib::write(*x.published);
    if (x.lastSession) o["lastSession"] = lib::write(*x.lastSession);
    return o;
}

// Gives a profile the current time as its creation date before any field is read, so one without
// "created" still has a date that instance_from_profile can parse.
Profile Codec<Profile>::start() {
    Profile x;
    x.created = lib::DateTime::now().offset_text();
    return x;
}

}  // namespace lib
