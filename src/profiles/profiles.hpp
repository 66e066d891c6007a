#pragma once
// The launcher state store: launcher_profiles.json (instances as profiles with the launcher's
// extension, accounts, the selected user, settings, instance groups) behind `ProfilesState`.
//
// Use of the document: take `state.lock()`, read or change the document, call `save` on the
// guard while still holding it if anything changed, let the guard go.
//
//   auto doc = app.state<profiles::ProfilesState>().lock();
//   doc->settings.language = "de";
//   if (auto s = doc.save(app); !s) return lib::fail(s.error());
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "paths/durable.hpp"

namespace profiles {

using records::AuthResult;
using records::Instance;
using records::InstalledMod;
using records::JavaSettings;
using records::ModLoader;
using lib::Result;
using lib::Status;

// ---- Records of launcher_profiles.json --------------------------------------------------------

struct LauncherVersion {
    std::string name = "Morvex";
    std::uint32_t format = 1;
    bool operator==(const LauncherVersion&) const = default;
};

struct SelectedUser {
    std::string account;  // key of an authenticationDatabase entry
    std::string profile;
    bool operator==(const SelectedUser&) const = default;
};

struct LauncherSettings {
    JavaSettings java = JavaSettings::defaults();
    bool enableSnapshots = false;
    bool keepLauncherOpen = true;
    bool showGameLog = false;
    std::string profileSorting = "manual";
    std::string language = "en-us";
    bool discordRpc = true;
    bool showModSides = true;
    bool operator==(const LauncherSettings&) const = default;
};
LauncherSettings default_launcher_settings();

// One account. The tokens are plain in memory; the document writer protects them at rest.
struct AccountEntry {
    std::string accessToken;
    std::string username;
    std::map<std::string, std::string> profiles;  // profile id -> player name
    std::string refreshToken;
    std::string skinUrl;
    bool offline = false;
    std::uint64_t mcTokenExpiresAt = 0;
    bool operator==(const AccountEntry&) const = default;
};

struct MorvexProfileExtension {
    ModLoader loader = ModLoader::Vanilla;
    std::optional<std::string> loaderVersion;
    std::vector<InstalledMod> mods;  // legacy list: read, moved into sidecars, never written
    std::uint64_t playTimeSeconds = 0;
    std::optional<std::string> notes;
    std::optional<JavaSettings> javaSettings;
    std::optional<std::string> group;
    std::optional<records::GameWindow> window;
    std::optional<records::ModpackSource> modpack;
    std::optional<records::ShareSource> share;
    std::optional<records::PublishedShare> published;
    std::optional<records::LastSession> lastSession;
    bool operator==(const MorvexProfileExtension&) const = default;
};

struct Profile {
    std::string name;
    std::string type = "custom";
    std::string created;  // as found in the file; parsed by the conversion
    std::optional<std::string> lastUsed;
    std::optional<std::string> icon;
    std::string lastVersionId;
    std::optional<std::string> gameDir;
    std::optional<std::string> javaDir;
    std::optional<std::string> javaArgs;
    MorvexProfileExtension morvex;
    bool operator==(const Profile&) const = default;
};

struct LauncherProfiles {
    std::map<std::string, Profile> profiles;
    std::string clientToken;
    std::map<std::string, AccountEntry> authenticationDatabase;
    LauncherVersion launcherVersion;
    LauncherSettings settings;
    std::optional<SelectedUser> selectedUser;
    std::vector<std::string> instanceGroups;
    bool operator==(const LauncherProfiles&) const = default;
};

// No profiles, accounts or groups, a fresh clientToken, default version and settings.
LauncherProfiles default_launcher_profiles();

// A random version-4 UUID, 36-character lower-case hyphenated text.
std::string new_uuid_v4();
// The offline player UUID: MD5 of "OfflinePlayer:" + name with the version-3 and variant bits set.
std::string offline_uuid(std::string_view name);
// Removes every '-'.
std::string account_key(std::string_view uuid);

// ---- Tokens at rest -------------------------------------------------------------------------

// Turns clear tokens into their stored form and back. A clear token read from an older file
// passes through `unprotect` unchanged and is protected at the next write.
class TokenGuard {
public:
    virtual ~TokenGuard() = default;
    virtual Result<std::string> protect(const std::string& clear) = 0;
    virtual std::string unprotect(const std::string& stored) = 0;
};
// The guard over the platform's secret box for an application-data folder.
TokenGuard& token_guard(const std::filesystem::path& app_data);
// True when the stored text is a protected (not clear) token.
bool is_protected_token(std::string_view stored);

// ---- The document as text -----------------------------------------------------------------

// Reads the whole file text: one JSON object (or the array form) with only white space around.
// With a guard, protected tokens are opened; without one they stay as stored.
Result<LauncherProfiles> read_document_text(std::string_view text, TokenGuard* tokens);
// The file form: two-space indentation, no final line break; tokens protected through the guard.
Result<std::string> document_file_text(const LauncherProfiles& doc, TokenGuard* tokens);

// ---- Conversion -------------------------------------------------------------------------------

Profile profile_from_instance(const Instance& inst);
Instance instance_from_profile(const std::string& id, const Profile& profile);

// ---- Store ---------------------------------------------------------------------------------------

std::filesystem::path profiles_path(const lib::AppHandle& app);

// True when the document on disk (or its backup) lists an instance; reads only, before the
// document is loaded.
bool document_lists_instances(const lib::AppHandle& app);

// Loads the document once at start-up: retries, backup recovery, the first-start import, or the
// default document with saves blocked. Never fails.
LauncherProfiles load_profiles(const lib::AppHandle& app);

// Writes the document (temporary file flushed to disk, backup copy, rename). Returns the failure
// (also printed as "[profiles] save failed: ..."); while saves are blocked it writes nothing and
// succeeds.
Status save_profiles(const lib::AppHandle& app, const LauncherProfiles& doc);

// Writes the sidecars of the stored profiles' legacy `mods` lists. Changes nothing in the document.
void migrate_legacy_mod_lists(const lib::AppHandle& app, const LauncherProfiles& doc);

// PROFILES_SAVE_BLOCKED: set once by `load_profiles` when neither the file nor its backup loads.
bool save_blocked();
// Test harness only: a fresh process state for in-process tests.
void reset_save_blocked_for_tests();

// The document of this process plus, when it knows its file, a lock per document across
// processes: `lock()` takes the in-process lock and the file's lock, and reads the file again when
// another process (a second window, morvex-invoke) replaced it since this one last read or wrote
// it, so a change made under the lock is made to the newest document and saved before the lock
// goes. Without a file (tests that build a state by hand) it is an in-process lock only.
class ProfilesState {
public:
    explicit ProfilesState(LauncherProfiles doc) : doc_(std::move(doc)) {}
    ProfilesState(LauncherProfiles doc, std::filesystem::path file);

    class Locked {
    public:
        LauncherProfiles& operator*() const { return *doc_; }
        LauncherProfiles* operator->() const { return doc_; }
        // Saves the locked document; the lock stays held.
        Status save(const lib::AppHandle& app) const;

    private:
        friend class ProfilesState;
        Locked(ProfilesState& s);
        ProfilesState* state_;
        std::unique_lock<std::mutex> lock_;
        std::optional<paths::DocumentLock> file_lock_;
        LauncherProfiles* doc_;
    };

    Locked lock() { return Locked(*this); }

private:
    void reload_if_changed();
    std::mutex m_;
    LauncherProfiles doc_;
    std::filesystem::path file_;
    paths::FileStamp stamp_;
};

// ---- Settings, accounts, groups ---------------------------------------------------------------

LauncherSettings get_settings(const lib::AppHandle& app);
// Replaces the settings whole and saves; then, with the lock released, hands `discordRpc` to the
// Discord presence (on every call).
Status set_settings(const lib::AppHandle& app, const LauncherSettings& settings);

struct AccountSummary {
    std::string username;
    std::string uuid;
    std::string skinUrl;
    bool isSelected = false;
    bool offline = false;
};

std::vector<AccountSummary> get_all_accounts(const lib::AppHandle& app);
Result<AuthResult> switch_account(const lib::AppHandle& app, const std::string& uuid);  // "Account {} not found"
Status remove_account(const lib::AppHandle& app, const std::string& uuid);
// The sign-in result of an entry: the first profile's name and id (the entry's username and ""
// without profiles), the stored token and skin.
AuthResult auth_result_of(const AccountEntry& entry);

Result<AuthResult> add_offline_account(const lib::AppHandle& app, const std::string& username);
std::optional<AuthResult> load_saved_auth(const lib::AppHandle& app);
Status clear_auth(const lib::AppHandle& app);

std::vector<std::string> list_instance_groups(const lib::AppHandle& app);
Status create_instance_group(const lib::AppHandle& app, const std::string& name);
Status rename_instance_group(const lib::AppHandle& app, const std::string& old_name, const std::string& new_name);
Status delete_instance_group(const lib::AppHandle& app, const std::string& name);
Status set_instance_group(const lib::AppHandle& app, const std::string& instance_id,
                          const std::optional<std::string>& group);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace profiles

namespace lib {

template <>
struct Codec<profiles::LauncherVersion> : RecordCodec<Codec<profiles::LauncherVersion>, profiles::LauncherVersion> {
    using V = profiles::LauncherVersion;
    static constexpr std::string_view name = "LauncherVersion";
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("format", &V::format));
};
template <>
struct Codec<profiles::SelectedUser> : RecordCodec<Codec<profiles::SelectedUser>, profiles::SelectedUser> {
    using V = profiles::SelectedUser;
    static constexpr std::string_view name = "SelectedUser";
    static constexpr auto fields = std::make_tuple(required("account", &V::account), required("profile", &V::profile));
};
template <>
struct Codec<profiles::LauncherSettings> : RecordCodec<Codec<profiles::LauncherSettings>, profiles::LauncherSettings> {
    using V = profiles::LauncherSettings;
    static constexpr std::string_view name = "LauncherSettings";
    static constexpr std::size_t min_len = 0;
    static constexpr auto fields = std::make_tuple(
        defaulted("java", &V::java), defaulted("enableSnapshots", &V::enableSnapshots),
        defaulted("keepLauncherOpen", &V::keepLauncherOpen), defaulted("showGameLog", &V::showGameLog),
        defaulted("profileSorting", &V::profileSorting), defaulted("language", &V::language),
        defaulted("discordRpc", &V::discordRpc), defaulted("showModSides", &V::showModSides));
};
template <>
struct Codec<profiles::AccountEntry> : RecordCodec<Codec<profiles::AccountEntry>, profiles::AccountEntry> {
    using V = profiles::AccountEntry;
    static constexpr std::string_view name = "AccountEntry";
    static constexpr std::size_t min_len = 2;
    static constexpr auto fields = std::make_tuple(
        required("accessToken", &V::accessToken), required("username", &V::username), defaulted("profiles", &V::profiles),
        defaulted("refreshToken", &V::refreshToken), defaulted("skinUrl", &V::skinUrl), defaulted("offline", &V::offline),
        defaulted("mcTokenExpiresAt", &V::mcTokenExpiresAt));
};
// The written form leaves out the five records after `group` when absent and never writes `mods`.
template <>
struct Codec<profiles::MorvexProfileExtension> {
    static Result<profiles::MorvexProfileExtension> read(const Json& v);
    static Json write(const profiles::MorvexProfileExtension& x);
};
template <>
struct Codec<profiles::Profile> : RecordCodec<Codec<profiles::Profile>, profiles::Profile> {
    using V = profiles::Profile;
    static constexpr std::string_view name = "Profile";
    static constexpr std::size_t min_len = 6;
    static constexpr auto fields = std::make_tuple(
        required("name", &V::name), defaulted("type", &V::type), defaulted("created", &V::created),
        optional("lastUsed", &V::lastUsed), optional("icon", &V::icon), required("lastVersionId", &V::lastVersionId),
        optional("gameDir", &V::gameDir), optional("javaDir", &V::javaDir), optional("javaArgs", &V::javaArgs),
        defaulted("morvex", &V::morvex));
    // The loader installers add profiles without `created`: such a profile dates from now, as one
    // whose date does not parse.
    static profiles::Profile start();
};
template <>
struct Codec<profiles::AccountSummary> : ViewCodec<Codec<profiles::AccountSummary>, profiles::AccountSummary> {
    using V = profiles::AccountSummary;
    static constexpr auto fields = std::make_tuple(required("username", &V::username), required("uuid", &V::uuid),
                                                   required("skinUrl", &V::skinUrl), required("isSelected", &V::isSelected),
                                                   required("offline", &V::offline));
};

}  // namespace lib
