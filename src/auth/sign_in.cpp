// The Microsoft sign-in of `cmd_start_auth`: browser, loopback redirect, token chain, stored account.
#include <fmt/format.h>

#include "auth/auth.hpp"
#include "lib/diag.hpp"
#include "net/net.hpp"
#include "profiles/profiles.hpp"

namespace auth {

std::string authorization_url(const std::string& redirect_uri, const std::string& state, const std::string& challenge) {
    std::vector<std::pair<std::string, std::string>> q = {
        {"client_id", microsoft_client_id()},
        {"response_type", "code"},
        {"redirect_uri", redirect_uri},
        {"scope", "XboxLive.signin offline_access"},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"prompt", "select_account"},
    };
    return net::with_query(net::url("MICROSOFT_LOGIN", "/consumers/oauth2/v2.0/authorize"), q);
}

Status save_signed_in_account(const lib::AppHandle& app, const Session& s) {
    profiles::AccountEntry e;
    e.accessToken = s.accessToken;
    e.username = s.profileName;
    e.profiles[s.profileId] = s.profileName;
    e.refreshToken = s.refreshToken;
    e.skinUrl = s.skinUrl;
    e.offline = false;
    e.mcTokenExpiresAt = services(app).now() + s.expiresIn;
    std::string key = profiles::account_key(s.profileId);
    auto doc = app.state<profiles::ProfilesState>().lock();
    doc->authenticationDatabase[key] = std::move(e);
    doc->selectedUser = profiles::SelectedUser{key, s.profileId};
    return doc.save(app);
}

Result<AuthResult> start_auth(const lib::AppHandle& app) {
    auto& cancel = app.state<AuthCancelToken>();
    cancel.clear();
    auto& svc = services(app);
    // Before any port or browser: without a registered id the sign-in page could only refuse.
    if (auto id = configured_client_id(); !id) return lib::fail(id.error());

    std::string state = random_token();
    Pkce pkce = make_pkce();
    auto listener = LoopbackListener::open(state);
    if (!listener) return lib::fail(listener.error());
    std::string redirect = (*listener)->redirect_uri();

    if (auto opened = svc.open_browser(authorization_url(redirect, state, pkce.challenge)); !opened)
        return lib::fail(opened.error());

    auto code = (*listener)->wait_for_code(cancel, svc.redirect_wait);
    // The listener is closed before the network work: nothing else should reach it.
    listener->reset();
    if (!code) return lib::fail(code.error());

    auto ms = redeem_code(*code, redirect, pkce.verifier);
    if (!ms) return lib::fail(ms.error());
    auto session = minecraft_session(*ms);
    if (!session) return lib::fail(session.error());
    if (auto saved = save_signed_in_account(app, *session); !saved) return lib::fail(saved.error());

    AuthResult result = to_auth_result(*session);
    emit_auth_state(app, "ok", result);
    return result;
}

}  // namespace auth
