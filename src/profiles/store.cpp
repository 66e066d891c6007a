// Loading and saving launcher_profiles.json, backup recovery, the first-start import of legacy
// files, and the move of legacy content lists into sidecars.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "records/names.hpp"
#include "lib/diag.hpp"
#include "lib/json.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "lib/text.hpp"

namespace profiles {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_save_blocked{false};

constexpr std::string_view kArea = "[profiles]";

fs::path sibling(const fs::path& p, std::string_view ext) {
    fs::path s = p;
    s.replace_extension(ext);
    return s;
}

bool valid_utf8(std::string_view s) { return lib::is_valid_utf8(s); }

// The whole file as UTF-8 text; fails on any I/O error or invalid UTF-8.
Result<std::string> read_utf8(const fs::path& p) {
    auto out = paths::read_file(p, paths::FileKind::document);
    if (out && !valid_utf8(*out)) return lib::fail("stream did not contain valid UTF-8");
    return out;
}

// Only a file of our own: a link to a device or elsewhere is never changed.
void tighten(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(p.c_str(), 0600);
}

Status save_failed(const std::string& why) {
    lib::diag(kArea, "save failed: {}", why);
    return lib::fail("Could not save launcher_profiles.json: " + why);
}

// ---- First-start import

std::string member_text(const lib::Json& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void rename_to_bak(const fs::path& file) {
    std::error_code ec;
    fs::rename(file, sibling(file, ".json.bak"), ec);
}

// Takes the tokens out of the renamed auth.json once the document that now holds them is saved.
void scrub_legacy_auth_bak(const fs::path& bak) {
    std::error_code ec;
    if (!fs::exists(bak, ec)) return;
    tighten(bak);
    auto text = read_utf8(bak);
    if (!text) return;
    auto v = lib::parse_text(*text);
    if (!v || !v->is_object()) return;
    v->erase("access_token");
    v->erase("refresh_token");
    if (auto s = paths::deliver_bytes(bak, lib::pretty(*v), paths::kPrivateFileMode); !s)
        lib::diag(kArea, "could not remove the tokens from {}: {}", bak.filename().string(), s.error());
}

LauncherProfiles first_start_import(const lib::AppHandle& app) {
    LauncherProfiles doc = default_launcher_profiles();
    const fs::path dir = paths::app_data_dir(app);
    std::error_code ec;

    const fs::path auth = dir / "auth.json";
    bool had_auth = fs::exists(auth, ec);
    if (had_auth) {
        tighten(auth);
        if (auto text = read_utf8(auth)) {
            if (auto v = lib::parse_text(*text)) {
                std::string uuid = member_text(*v, "uuid");
                if (!uuid.empty()) {
                    AccountEntry e;
                    e.accessToken = member_text(*v, "access_token");
                    e.username = member_text(*v, "username");
                    e.refreshToken = member_text(*v, "refresh_token");
                    e.skinUrl = member_text(*v, "skin_url");
                    e.profiles[uuid] = e.username;
                    std::string key = account_key(uuid);
                    doc.authenticationDatabase[key] = std::move(e);
                    doc.selectedUser = SelectedUser{key, uuid};
                }
            }
        }
        rename_to_bak(auth);
    }

    const fs::path java = dir / "java_settings.json";
    if (fs::exists(java, ec)) {
        if (auto text = read_utf8(java))
            if (auto js = lib::read_text<JavaSettings>(*text)) doc.settings.java = std::move(*js);
        rename_to_bak(java);
    }

    const fs::path instances = paths::data_dir(app) / "instances";
    for (fs::directory_iterator it(instances, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path() / "instance.json";
        std::error_code e2;
        if (!fs::exists(file, e2)) continue;
        if (auto text = read_utf8(file)) {
            if (auto inst = records::read_legacy_instance_text(*text)) {
                // The id becomes a folder name and a path component of every later operation.
                if (paths::is_safe_instance_id(inst->id))
                    doc.profiles[inst->id] = profile_from_instance(*inst);
                else
                    lib::diag(kArea, "skipped legacy instance {}: its id \"{}\" is not a folder name",
                              it->path().filename().string(), inst->id);
            }
        }
        rename_to_bak(file);
    }

    if (save_profiles(app, doc) && had_auth) scrub_legacy_auth_bak(dir / "auth.json.bak");
    return doc;
}

}  // namespace

bool save_blocked() { return g_save_blocked.load(); }
void reset_save_blocked_for_tests() { g_save_blocked.store(false); }

fs::path profiles_path(const lib::AppHandle& app) { return paths::app_data_dir(app) / "launcher_profiles.json"; }

namespace {

// An older file may hold clear tokens; its backup must not keep them in the clear.
std::optional<std::string> sealed_copy(std::string_view text, TokenGuard& tokens) {
    auto v = lib::parse_text(text);
    if (!v || !v->is_object()) return std::nullopt;
    auto db = v->find("authenticationDatabase");
    if (db == v->end() || !db->is_object()) return std::nullopt;
    bool changed = false;
    for (auto& [key, acc] : db->items()) {
        if (!acc.is_object()) continue;
        for (const char* field : {"accessToken", "refreshToken"}) {
            auto t = acc.find(field);
            if (t == acc.end() || !t->is_string()) continue;
            const std::string clear = t->get<std::string>();
            if (clear.empty() || is_protected_token(clear)) continue;
            auto sealed = tokens.protect(clear);
            *t = sealed ? *sealed : std::string();
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return lib::pretty(*v);
}

// Whether the file's accounts hold a secret the new document no longer has (an account removed,
// a token refreshed): the backup must not keep it.
bool drops_a_secret(const lib::Json& v, const LauncherProfiles& now, TokenGuard& tokens) {
    const auto& db = lib::member(v, "authenticationDatabase");
    if (!db.is_object()) return false;
    for (const auto& [key, acc] : db.items()) {
        if (!acc.is_object()) continue;
        auto kept = now.authenticationDatabase.find(key);
        for (const char* field : {"accessToken", "refreshToken"}) {
            const auto& t = lib::member(acc, field);
            if (!t.is_string() || t.get<std::string>().empty()) continue;
            if (kept == now.authenticationDatabase.end()) return true;
            const std::string& held = std::string_view(field) == "accessToken" ? kept->second.accessToken : kept->second.refreshToken;
            if (tokens.unprotect(t.get<std::string>()) != held) return true;
        }
    }
    return false;
}

// The old document with the new document's accounts, when the save drops a secret.
std::optional<std::string> without_dropped_secrets(std::string_view old_text, const LauncherProfiles& now,
                                                   std::string_view new_text, TokenGuard& tokens) {
    auto v = lib::parse_text(old_text);
    if (!v || !v->is_object() || !drops_a_secret(*v, now, tokens)) return std::nullopt;
    auto fresh = lib::parse_text(new_text);
    if (!fresh || !fresh->is_object()) return std::string();
    for (const char* field : {"authenticationDatabase", "selectedUser"}) {
        auto f = fresh->find(field);
        if (f != fresh->end())
            (*v)[field] = *f;
        else
            v->erase(field);
    }
    return lib::pretty(*v);
}

// The live file as it is now becomes the backup in one rename: a hard link when the file holds
// nothing in the clear, otherwise a sealed copy. A failure leaves the previous backup whole,
// except when the save drops a secret: then no backup is better than one that keeps it.
void back_up(const fs::path& live, const fs::path& bak, TokenGuard& tokens, const LauncherProfiles& now,
             std::string_view new_text) {
    auto old = read_utf8(live);
    if (old) {
        if (auto scrubbed = without_dropped_secrets(*old, now, new_text, tokens)) {
            auto sealed = scrubbed->empty() ? std::nullopt : sealed_copy(*scrubbed, tokens);
            if (scrubbed->empty() ||
                !paths::deliver_bytes(bak, sealed ? *sealed : *scrubbed, paths::kPrivateFileMode))
                ::unlink(bak.c_str());
            return;
        }
        if (auto sealed = sealed_copy(*old, tokens)) {
            (void)paths::deliver_bytes(bak, *sealed, paths::kPrivateFileMode);
            return;
        }
    }
    auto part = paths::link_to_partial(live, paths::partial_path(bak), true, 0600);
    if (!part) return;
    if (::rename(part->c_str(), bak.c_str()) != 0) ::unlink(part->c_str());
}

}  // namespace

Status save_profiles(const lib::AppHandle& app, const LauncherProfiles& doc) {
    // Blocked: the unreadable file on disk must survive this run untouched.
    if (g_save_blocked.load()) return {};
    const fs::path live = profiles_path(app);
    const fs::path bak = sibling(live, ".json.bak");
    TokenGuard& tokens = token_guard(paths::app_data_dir(app));

    auto text = document_file_text(doc, &tokens);
    if (!text) return save_failed(text.error());

    std::error_code ec;
    fs::create_directories(live.parent_path(), ec);
    // Flushed before the rename, so a crash never leaves a live file that is not a whole document.
    // The backup is a convenience copy: failing to make it does not stop the save.
    auto saved = paths::deliver_bytes(live, *text, paths::kPrivateFileMode, [&] {
        if (::access(live.c_str(), F_OK) == 0) back_up(live, bak, tokens, doc, *text);
    });
    if (!saved) return save_failed(saved.error());
    return {};
}

ProfilesState::ProfilesState(LauncherProfiles doc, fs::path file)
    : doc_(std::move(doc)), file_(std::move(file)), stamp_(paths::file_stamp(file_)) {}

ProfilesState::Locked::Locked(ProfilesState& s) : state_(&s), lock_(s.m_), doc_(&s.doc_) {
    if (s.file_.empty() || save_blocked()) return;
    file_lock_.emplace(s.file_);
    s.reload_if_changed();
}

Status ProfilesState::Locked::save(const lib::AppHandle& app) const {
    auto s = save_profiles(app, *doc_);
    if (s && !state_->file_.empty()) state_->stamp_ = paths::file_stamp(state_->file_);
    return s;
}

void ProfilesState::reload_if_changed() {
    auto now = paths::file_stamp(file_);
    if (now == stamp_ || !now.exists) return;
    auto text = read_utf8(file_);
    if (!text) return;
    auto doc = read_document_text(*text, &token_guard(file_.parent_path()));
    // Every writer replaces the file whole, so a document that does not read is not another
    // process's half-written save: keep what this process has.
    if (!doc) return;
    doc_ = std::move(*doc);
    stamp_ = now;
}

bool document_lists_instances(const lib::AppHandle& app) {
    const fs::path live = profiles_path(app);
    for (const fs::path& file : {live, sibling(live, ".json.bak")}) {
        auto text = read_utf8(file);
        if (!text) continue;
        auto doc = lib::parse_text(*text);
        if (!doc || !doc->is_object()) continue;
        const auto& listed = lib::member(*doc, "profiles");
        return listed.is_object() && !listed.empty();
    }
    return false;
}

LauncherProfiles load_profiles(const lib::AppHandle& app) {
    const fs::path live = profiles_path(app);
    struct stat st;
    if (::stat(live.c_str(), &st) != 0) return first_start_import(app);

    // Files written by older versions may hold clear tokens: keep them to this user.
    tighten(live);
    tighten(sibling(live, ".json.bak"));

    TokenGuard& tokens = token_guard(paths::app_data_dir(app));
    std::optional<std::string> text;
    for (int attempt = 1; attempt <= 5 && !text; ++attempt) {
        auto r = read_utf8(live);
        if (r)
            text = std::move(*r);
        else if (r.error() == paths::kNotRegularFile || r.error() == paths::kFileTooLarge)
            break;  // waiting does not make a pipe or a device a document
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }

    if (text) {
        if (auto doc = read_document_text(*text, &tokens)) {
            migrate_legacy_mod_lists(app, *doc);
            return std::move(*doc);
        }
        if (auto bak_text = read_utf8(sibling(live, ".json.bak"))) {
            if (auto doc = read_document_text(*bak_text, &tokens)) {
                lib::diag(kArea, "launcher_profiles.json was corrupt — recovered from backup");
                (void)save_profiles(app, *doc);
                migrate_legacy_mod_lists(app, *doc);
                return std::move(*doc);
            }
        }
    }

    lib::diag(kArea, "could not load launcher_profiles.json — preserving file and blocking saves this session");
    g_save_blocked.store(true);
    return default_launcher_profiles();
}

void migrate_legacy_mod_lists(const lib::AppHandle& app, const LauncherProfiles& doc) {
    for (const auto& [id, profile] : doc.profiles) {
        if (profile.morvex.mods.empty()) continue;
        if (!paths::is_safe_instance_id(id)) {
            lib::diag(kArea, "skipped the content list of profile \"{}\": not a folder name", id);
            continue;
        }
        const fs::path mods = paths::instance_game_dir(app, id) / "mods";
        for (const auto& rec : profile.morvex.mods) {
            // The name becomes the sidecar's path: one plain file name only.
            if (!records::validate_file_name(rec.filename)) {
                lib::diag(kArea, "skipped a content record of {} with the file name \"{}\"", id, rec.filename);
                continue;
            }
            struct stat st;
            if (::stat((mods / rec.filename).c_str(), &st) != 0) continue;
            (void)records::write_content_meta(mods, rec);
        }
    }
}

}  // namespace profiles
