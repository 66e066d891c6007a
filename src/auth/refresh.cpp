// Keeping the selected Microsoft account's token fresh: the one refresh rule shared by the launch,
// the publish proof and the background task, and the `auth:state` event that reports it.
#include <fmt/format.h>

#include "auth/auth.hpp"
#include "lib/diag.hpp"
#include "profiles/profiles.hpp"

namespace auth {

void emit_auth_state(const lib::AppHandle& app, std::string_view state, const std::optional<AuthResult>& auth) {
    lib::Json payload = lib::Json::object();
    payload["state"] = std::string(state);
    payload["auth"] = lib::write(auth);
    (void)app.emit("auth:state", payload);
}

void postpone_token_refresh(const lib::AppHandle& app) {
    std::uint64_t at = services(app).now() + kPostponeSeconds;
    auto doc = app.state<profiles::ProfilesState>().lock();
    if (!doc->selectedUser) return;
    auto it = doc->authenticationDatabase.find(doc->selectedUser->account);
    if (it == doc->authenticationDatabase.end()) return;
    it->second.mcTokenExpiresAt = at;
    (void)doc.save(app);
}

std::optional<AuthResult> selected_account_session(const lib::AppHandle& app) {
    auto& svc = services(app);
    // One refresh at a time: a second caller waits and then finds the token already fresh,
    // instead of redeeming a refresh token the first one has just used up.
    std::lock_guard refreshing(svc.refresh_m);

    profiles::AccountEntry entry;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        if (!doc->selectedUser) return std::nullopt;
        auto it = doc->authenticationDatabase.find(doc->selectedUser->account);
        if (it == doc->authenticationDatabase.end()) return std::nullopt;
        entry = it->second;
    }
    AuthResult cached = profiles::auth_result_of(entry);

    if (entry.offline) return cached;
    if (entry.refreshToken.empty() || profiles::is_protected_token(entry.refreshToken)) {
        emit_auth_state(app, "expired", std::nullopt);
        return cached;
    }
    if (entry.mcTokenExpiresAt > svc.now() + kRefreshMargin) return cached;
    // Without the launcher's registered id no refresh can succeed, now or later: the user must
    // sign in again once the build is set up, so nothing is sent and nothing retried.
    if (auto id = configured_client_id(); !id) {
        lib::diag("[auth]", "Token refresh failed: {}. Keeping cached token.", id.error());
        emit_auth_state(app, "expired", std::nullopt);
        return cached;
    }

    emit_auth_state(app, "refreshing", std::nullopt);
    auto session = refresh_session_for_share(entry.refreshToken);
    if (!session) {
        lib::diag("[auth]", "Token refresh failed: {}. Keeping cached token.", session.error());
        if (is_interaction_required(session.error())) {
            emit_auth_state(app, "expired", std::nullopt);
        } else {
            emit_auth_state(app, "errored", std::nullopt);
            postpone_token_refresh(app);
        }
        return cached;
    }
    // A failed save keeps the fresh session in memory; the next save writes it.
    (void)save_signed_in_account(app, *session);
    AuthResult fresh = to_auth_result(*session);
    emit_auth_state(app, "ok", fresh);
    return fresh;
}

std::optional<AuthResult> refresh_auth(const lib::AppHandle& app) { return selected_account_session(app); }

namespace {
void background_tick(lib::AppHandle app) {
    (void)selected_account_session(app);
    services(app).schedule(kRefreshPeriod, [app] { background_tick(app); });
}
}  // namespace

void spawn_background_auth_refresh(const lib::AppHandle& app) {
    services(app).schedule(kFirstRefreshDelay, [app] { background_tick(app); });
}

}  // namespace auth
