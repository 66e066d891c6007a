// Settings, accounts and instance groups: the operations behind their commands.
#include <fmt/format.h>

#include <algorithm>

#include "discord/discord.hpp"
#include "lib/text.hpp"
#include "profiles/profiles.hpp"

namespace profiles {

namespace {

ProfilesState& state(const lib::AppHandle& app) { return app.state<ProfilesState>(); }

// One code point of UTF-8 text at `i` (advanced past it); invalid bytes count as themselves.
char32_t next_cp(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (i + n >= s.size()) n = 0;  // a cut-off sequence: the byte stands alone
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n + 1;
    return cp;
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view s) {
    std::size_t start = 0, i = 0, end = 0;
    bool seen = false;
    while (i < s.size()) {
        std::size_t at = i;
        char32_t cp = next_cp(s, i);
        if (!unicode_space(cp)) {
            if (!seen) start = at;
            seen = true;
            end = i;
        }
    }
    return seen ? std::string(s.substr(start, end - start)) : std::string();
}

// Selects the first remaining account, or none.
void select_first(LauncherProfiles& doc) {
    if (doc.authenticationDatabase.empty()) {
        doc.selectedUser.reset();
        return;
    }
    const auto& [key, entry] = *doc.authenticationDatabase.begin();
    doc.selectedUser = SelectedUser{key, entry.profiles.empty() ? std::string() : entry.profiles.begin()->first};
}

}  // namespace

// ---- Settings

LauncherSettings get_settings(const lib::AppHandle& app) { return state(app).lock()->settings; }

Status set_settings(const lib::AppHandle& app, const LauncherSettings& settings) {
    Status saved;
    {
        auto doc = state(app).lock();
        doc->settings = settings;
        saved = doc.save(app);
    }
    // Sent after the document lock is gone, on every call.
    discord::send_discord_message(app, discord::msg::SetEnabled{settings.discordRpc});
    return saved;
}

// ---- Accounts

AuthResult auth_result_of(const AccountEntry& e) {
    AuthResult a;
    if (e.profiles.empty()) {
        a.username = e.username;
    } else {
        a.uuid = e.profiles.begin()->first;
        a.username = e.profiles.begin()->second;
    }
    // A token still sealed (its key away this run) is no token to sign in with.
    a.accessToken = is_protected_token(e.accessToken) ? std::string() : e.accessToken;
    a.skinUrl = e.skinUrl;
    return a;
}

std::vector<AccountSummary> get_all_accounts(const lib::AppHandle& app) {
    auto doc = state(app).lock();
    std::optional<std::string> selected;
    if (doc->selectedUser) selected = doc->selectedUser->account;
    std::vector<AccountSummary> rows;
    for (const auto& [key, e] : doc->authenticationDatabase) {
        auto a = auth_result_of(e);
        rows.push_back({a.username, a.uuid, e.skinUrl, selected && *selected == key, e.offline});
    }
    return rows;
}

Result<AuthResult> switch_account(const lib::AppHandle& app, const std::string& uuid) {
    std::string key = account_key(uuid);
    auto doc = state(app).lock();
    auto it = doc->authenticationDatabase.find(key);
    if (it == doc->authenticationDatabase.end()) return lib::fail(fmt::format("Account {} not found", uuid));
    AuthResult a = auth_result_of(it->second);
    doc->selectedUser = SelectedUser{key, uuid};
    if (auto s = doc.save(app); !s) return lib::fail(s.error());
    return a;
}

Status remove_account(const lib::AppHandle& app, const std::string& uuid) {
    std::string key = account_key(uuid);
    auto doc = state(app).lock();
    doc->authenticationDatabase.erase(key);
    if (doc->selectedUser && doc->selectedUser->account == key) select_first(*doc);
    return doc.save(app);
}

Result<AuthResult> add_offline_account(const lib::AppHandle& app, const std::string& username) {
    std::string uuid = offline_uuid(username);
    std::string key = account_key(uuid);
    AccountEntry e;
    e.accessToken = "0";
    e.username = username;
    e.profiles[uuid] = username;
    e.offline = true;
    auto doc = state(app).lock();
    doc->authenticationDatabase[key] = std::move(e);
    doc->selectedUser = SelectedUser{key, uuid};
    if (auto s = doc.save(app); !s) return lib::fail(s.error());
    return AuthResult{username, uuid, "0", ""};
}

std::optional<AuthResult> load_saved_auth(const lib::AppHandle& app) {
    auto doc = state(app).lock();
    if (!doc->selectedUser) return std::nullopt;
    auto it = doc->authenticationDatabase.find(doc->selectedUser->account);
    if (it == doc->authenticationDatabase.end()) return std::nullopt;
    return auth_result_of(it->second);
}

Status clear_auth(const lib::AppHandle& app) {
    auto doc = state(app).lock();
    if (doc->selectedUser) {
        doc->authenticationDatabase.erase(doc->selectedUser->account);
        doc->selectedUser.reset();
        select_first(*doc);
    }
    return doc.save(app);
}

// ---- Groups

std::vector<std::string> list_instance_groups(const lib::AppHandle& app) { return state(app).lock()->instanceGroups; }

Status create_instance_group(const lib::AppHandle& app, const std::string& name) {
    std::string fresh = trim(name);
    if (fresh.empty()) return lib::fail("Folder name cannot be empty");
    auto doc = state(app).lock();
    for (const auto& g : doc->instanceGroups)
        if (lib::ascii_iequal(g, fresh)) return lib::fail("A folder with this name already exists");
    doc->instanceGroups.push_back(fresh);
    return doc.save(app);
}

Status rename_instance_group(const lib::AppHandle& app, const std::string& old_name, const std::string& new_name) {
    std::string fresh = trim(new_name);
    if (fresh.empty()) return lib::fail("Folder name cannot be empty");
    auto doc = state(app).lock();
    for (const auto& g : doc->instanceGroups)
        if (g != old_name && lib::ascii_iequal(g, fresh)) return lib::fail("A folder with this name already exists");
    auto it = std::find(doc->instanceGroups.begin(), doc->instanceGroups.end(), old_name);
    if (it == doc->instanceGroups.end()) return lib::fail("Folder not found");
    *it = fresh;
    for (auto& [id, p] : doc->profiles)
        if (p.morvex.group && *p.morvex.group == old_name) p.morvex.group = fresh;
    return doc.save(app);
}

Status delete_instance_group(const lib::AppHandle& app, const std::string& name) {
    auto doc = state(app).lock();
    std::erase(doc->instanceGroups, name);
    for (auto& [id, p] : doc->profiles)
        if (p.morvex.group && *p.morvex.group == name) p.morvex.group.reset();
    return doc.save(app);
}

Status set_instance_group(const lib::AppHandle& app, const std::string& instance_id,
                          const std::optional<std::string>& group) {
    auto doc = state(app).lock();
    // The instance is looked up first, so an unknown id leaves the group list as it was.
    auto it = doc->profiles.find(instance_id);
    if (it == doc->profiles.end()) return lib::fail(fmt::format("Instance {} not found", instance_id));
    if (group && std::find(doc->instanceGroups.begin(), doc->instanceGroups.end(), *group) == doc->instanceGroups.end())
        doc->instanceGroups.push_back(*group);
    it->second.morvex.group = group;
    return doc.save(app);
}

}  // namespace profiles
