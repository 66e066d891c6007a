#pragma once
// Microsoft sign-in, the Xbox Live / Minecraft token chain, token refresh and the account state
// event. Accounts themselves live in the launcher document (profiles::ProfilesState); this area
// only adds and refreshes signed-in entries through it.
//
// Sign-in: a loopback listener on 127.0.0.1 (random port, one path) receives the browser's
// redirect; the authorization request carries `state` and a PKCE S256 challenge, so the code is
// useless to anyone who did not start the sign-in. No client secret exists in the build.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/cancel_token.hpp"
#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/result.hpp"

namespace auth {

using records::AuthResult;
using lib::Result;
using lib::Status;

// ---- Settings -----------------------------------------------------------------------------------

// The Microsoft application (client) id the launcher signs in with. MORVEX_MS_CLIENT_ID overrides
// the built-in default.
std::string microsoft_client_id();
inline constexpr std::string_view kClientIdVariable = "MORVEX_MS_CLIENT_ID";
// The client id, or the refusal below while none is configured (unset, or the all-zero placeholder).
Result<std::string> configured_client_id();
inline constexpr std::string_view kNoClientIdText =
    "Microsoft sign-in is not set up in this build: set MORVEX_MS_CLIENT_ID to the launcher's Microsoft "
    "application id. Offline accounts work without it.";

// Refresh when the Minecraft token expires within this many seconds.
inline constexpr std::uint64_t kRefreshMargin = 1800;
// A failed refresh that needs no new sign-in is retried one background period later.
inline constexpr std::uint64_t kPostponeSeconds = 2100;
inline constexpr std::chrono::seconds kFirstRefreshDelay{20};
inline constexpr std::chrono::seconds kRefreshPeriod{300};

// ---- Services the area runs on (replaceable by tests) ------------------------------------------

// The clock, the timer, the browser and the limits of this area. One is managed per application;
// `services(app)` makes the default one on first use. Tests manage their own before use.
struct AuthServices {
    // Unix time in seconds.
    std::function<std::uint64_t()> now;
    // Runs `job` once after `delay` (default: the runtime's timer).
    std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> schedule;
    // Opens the authorization page in the user's browser (default: the desktop's handler).
    std::function<Status(const std::string& url)> open_browser;
    // How long the listener waits for the redirect before giving up.
    std::chrono::milliseconds redirect_wait{std::chrono::minutes(10)};

    // Held for a whole refresh, so two refreshes never redeem the same refresh token at once.
    std::mutex refresh_m;

    // The production services for `app`.
    static std::shared_ptr<AuthServices> defaults(const lib::AppHandle& app);
};
AuthServices& services(const lib::AppHandle& app);

// ---- Records ------------------------------------------------------------------------------------

// A signed-in session: the tokens and the Minecraft profile they belong to.
struct Session {
    std::string accessToken;      // Minecraft services token (handed to the game)
    std::string refreshToken;     // Microsoft refresh token
    std::uint64_t expiresIn = 0;  // lifetime of accessToken in seconds
    std::string profileId;        // hyphenated lower-case UUID
    std::string profileName;
    std::string skinUrl;          // the active skin's link, or ""
};

AuthResult to_auth_result(const Session& s);

// "0123456789abcdef0123456789abcdef" -> "01234567-89ab-cdef-0123-456789abcdef"; other texts unchanged
// (lower-cased).
std::string hyphenate_uuid(std::string_view id);

// ---- Token chain --------------------------------------------------------------------------------

// Microsoft token endpoint answer.
struct MsTokens {
    std::string accessToken;
    std::string refreshToken;
    std::uint64_t expiresIn = 0;
};

// Refusal "[code] description"; 429 "Microsoft token endpoint rate-limited (429). Try again later.".
Result<MsTokens> redeem_code(const std::string& code, const std::string& redirect_uri, const std::string& verifier);
Result<MsTokens> redeem_refresh_token(const std::string& refresh_token);

// Xbox Live user token, XSTS, Minecraft login and profile, from a Microsoft access token.
Result<Session> minecraft_session(const MsTokens& ms);

// Redeems a refresh token and runs the whole chain.
Result<Session> refresh_session_for_share(const std::string& refresh_token);

// True when the text holds a bracketed code that means the user must sign in again
// (interaction_required, action_required, or a dead refresh token: invalid_grant).
bool is_interaction_required(std::string_view error);

// ---- Sign-in ------------------------------------------------------------------------------------

// The authorization page address for one sign-in.
std::string authorization_url(const std::string& redirect_uri, const std::string& state, const std::string& challenge);

// PKCE: a 43-character verifier and its S256 challenge (base64url, no padding).
struct Pkce {
    std::string verifier;
    std::string challenge;
};
Pkce make_pkce();
std::string pkce_challenge(std::string_view verifier);
// 32 random bytes as base64url.
std::string random_token();

// What the redirect listener got: an authorization code (state already checked) or the error text.
// "Cancelled" when the token was set, "Server closed without receiving auth code" when the wait
// ran out, "Microsoft returned an auth error" for an error redirect.
struct RedirectListener;
class LoopbackListener {
public:
    // Binds 127.0.0.1 on a random port. `expected_state` is the state sent with this sign-in.
    static Result<std::unique_ptr<LoopbackListener>> open(std::string expected_state);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const;
    std::string redirect_uri() const;  // http://127.0.0.1:<port>/<path>

    // Waits for the redirect, checking `cancel` every 100 ms and giving up after `limit`.
    Result<std::string> wait_for_code(const AuthCancelToken& cancel, std::chrono::milliseconds limit);

private:
    explicit LoopbackListener(std::unique_ptr<RedirectListener> impl);
    std::unique_ptr<RedirectListener> impl_;
};

// The whole sign-in of `cmd_start_auth`: clears the cancel token, opens the browser, waits for the
// redirect, runs the chain, saves and selects the account, emits `auth:state` "ok".
Result<AuthResult> start_auth(const lib::AppHandle& app);

// Stores the session as an account (tokens, expiry now + lifetime, profile), selects it, saves.
Status save_signed_in_account(const lib::AppHandle& app, const Session& s);

// ---- Refresh and account state --------------------------------------------------------------------

// `auth:state` {state, auth|null}; state is "refreshing", "ok", "expired" or "errored".
void emit_auth_state(const lib::AppHandle& app, std::string_view state, const std::optional<AuthResult>& auth);

// The selected account's `mcTokenExpiresAt` := now + 2100, saved.
void postpone_token_refresh(const lib::AppHandle& app);

// The selected account as a usable AuthResult, refreshed through the token chain when its token
// expires within 1800 seconds; nothing when no account is selected. Never fails: a failed refresh
// keeps the cached token.
std::optional<AuthResult> selected_account_session(const lib::AppHandle& app);

// `cmd_refresh_auth`.
std::optional<AuthResult> refresh_auth(const lib::AppHandle& app);

// Starts the background refresh: first check after 20 s, then every 300 s. Returns at once.
void spawn_background_auth_refresh(const lib::AppHandle& app);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace auth
