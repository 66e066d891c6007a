/*
 * Lets sign-in and token refresh run without the real services. FakeChain serves the token, Xbox,
 * XSTS, login and profile steps on one server, and most steps check that the request carries what
 * the step before handed out. AuthApp points the application at it and replaces clock, timer and
 * browser with versions a test controls. When the code under test opens the browser, follow()
 * records the PKCE challenge in the chain and calls the redirect address from its own thread; the
 * token step later checks the verifier against that challenge. Server handlers run on other
 * threads, so the shared script and request log are guarded by the chain's mutex.
 */
#pragma once
// A fake of the Microsoft identity platform, Xbox Live, XSTS and Minecraft services on one
// loopback server, plus a test "browser" that follows the authorization address, and a manual
// clock and timer for the area's services.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "profiles/profiles.hpp"

namespace authtest {

// Runs while the program's globals are initialised, so the variable is set before main starts the
// tests.
inline const bool kFileBackend = [] {
    ::setenv("MORVEX_SECRET_BACKEND", "file", 1);
    return true;
}();

inline constexpr std::string_view kProfileId = "0123456789abcdef0123456789abcdef";
// The same 32 digits as the id above, grouped with dashes: the profile service answers with the
// plain form, while the application stores the dashed one.
inline constexpr std::string_view kProfileUuid = "01234567-89ab-cdef-0123-456789abcdef";
inline constexpr std::string_view kClientId = "11111111-2222-3333-4444-555555555555";

// What the fake services answer; change before the step runs.
struct Script {
    int token_status = 200;
    // Sent as it stands with a JSON content type, so a test can also supply a body that does not
    // parse.
    std::string token_error_body;  // body for a non-200 token answer
    bool token_sends_refresh = true;
    int xsts_status = 200;
    std::uint64_t xsts_xerr = 0;
    int profile_status = 200;
    std::uint64_t mc_expires_in = 86400;
};

// Base64url without padding, as PKCE defines it.
inline std::string b64url(std::string_view raw) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned val = 0;
    // `bits` is the number of unread bits minus 6, so -6 means none are waiting. For the one byte
    // "f" (0x66) it rises to 2, 0x66 >> 2 = 25 gives "Z", and it falls to -4 with two bits left
    // over.
    int bits = -6;
    for (unsigned char c : raw) {
        // Old bits may run off the top of `val`; those still waiting sit at the bottom and are not
        // lost.
        val = (val << 8) | c;
        bits += 8;
        while (bits >= 0) {
            out += a[(val >> bits) & 63];
            bits -= 6;
        }
    }
    // Leftover bits are filled up with zeros to a full group of six. In the "f" example that is
    // 32, "g", so the result is "Zg"; after three bytes nothing is left and this is skipped.
    if (bits > -6) out += a[((val << 8) >> (bits + 8)) & 63];
    return out;
}

// Handlers hold a pointer to this object, so it must stay in place while the server runs. Change
// `script` under `m` once requests may be on their way.
class FakeChain {
public:
    Script script;
    // Guards the script, the challenge and the record of token requests between the test, the
    // browser step and the server's threads.
    std::mutex m;
    std::string seen_challenge;        // from the authorization address the browser followed
    std::vector<std::string> grants;   // grant_type of every token request, in order
    std::string last_refresh_token;    // refresh_token of the last refresh grant
    std::atomic<int> refresh_counter{0};
    int pkce_failures = 0;

    // Declared after the fields its handlers use, so it is destroyed before them.
    kit::FakeServer srv;

    FakeChain() {
        auto& s = srv.server;
        s.Post("/consumers/oauth2/v2.0/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            std::string grant = req.get_param_value("grant_type");
            // Recorded before any check, so refused requests count too, and the numbers in later
            // tokens count attempts and not successes.
            grants.push_back(grant);
            if (req.get_param_value("client_id") != kClientId) {
                res.status = 400;
                res.set_content(R"({"error":"unauthorized_client","error_description":"wrong client"})", "application/json");
                return;
            }
            // A scripted failure comes before the grant is examined, so it applies to both grant
            // types and leaves last_refresh_token unchanged.
            if (script.token_status != 200) {
                res.status = script.token_status;
                res.set_content(script.token_error_body, "application/json");
                return;
            }
            if (grant == "authorization_code") {
                // PKCE: the verifier must hash to the challenge the browser carried.
                lib::Hasher h(lib::HashAlgo::Sha256);
                h.update(req.get_param_value("code_verifier"));
                // The challenge is the base64url form of the raw SHA-256 digest, not of its hex
                // text.
                if (req.get_param_value("code") != "the-code" || b64url(h.finish_raw()) != seen_challenge) {
                    ++pkce_failures;
                    res.status = 400;
                    res.set_content(R"({"error":"invalid_grant","error_description":"bad code"})", "application/json");
                    return;
                }
            } else if (grant == "refresh_token") {
                last_refresh_token = req.get_param_value("refresh_token");
                ++refresh_counter;
                // Give a concurrent refresh the chance to overlap, were it not serialised.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            lib::Json out = {{"access_token", "ms-access"}, {"expires_in", 3600}, {"token_type", "bearer"}};
            // The current request is already in `grants`, so the first one yields ms-refresh-1 and
            // a later one a new value. Without this field the client has to manage with the token
            // it already holds.
            if (script.token_sends_refresh) out["refresh_token"] = "ms-refresh-" + std::to_string(grants.size());
            res.set_content(lib::compact(out), "application/json");
        });
        // Takes no lock, since it uses nothing but the request. It accepts just the access token
        // that the token step issues.
        s.Post("/user/authenticate", [](const httplib::Request& req, httplib::Response& res) {
            auto j = lib::Json::parse(req.body);
            if (j["Properties"]["RpsTicket"] != "d=ms-access" || j["RelyingParty"] != "http://auth.xboxlive.com") {
                res.status = 400;
                return;
            }
            res.set_content(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"uhs123"}]}})", "application/json");
        });
        s.Post("/xsts/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            auto j = lib::Json::parse(req.body);
            if (j["Properties"]["UserTokens"][0] != "xbl-token" || j["RelyingParty"] != "rp://api.minecraftservices.com/") {
                res.status = 400;
                return;
            }
            std::lock_guard lock(m);
            if (script.xsts_status != 200) {
                res.status = script.xsts_status;
                res.set_content(lib::compact({{"Identity", "0"}, {"XErr", script.xsts_xerr}, {"Message", ""}}),
                                "application/json");
                return;
            }
            res.set_content(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"uhs123"}]}})", "application/json");
        });
        s.Post("/authentication/login_with_xbox", [this](const httplib::Request& req, httplib::Response& res) {
            auto j = lib::Json::parse(req.body);
            // Joins the user hash and the token from the XSTS answer, so mixing up the two Xbox
            // tokens fails here.
            if (j["identityToken"] != "XBL3.0 x=uhs123;xsts-token") {
                res.status = 401;
                return;
            }
            std::lock_guard lock(m);
            // Numbered by token requests so far: after a single refresh it is mc-token-1, which
            // lets a test tell a fresh token from a stored one.
            res.set_content(lib::compact({{"access_token", "mc-token-" + std::to_string(grants.size())},
                                          {"expires_in", script.mc_expires_in}}),
                            "application/json");
        });
        s.Get("/minecraft/profile", [this](const httplib::Request& req, httplib::Response& res) {
            if (!req.get_header_value("Authorization").starts_with("Bearer mc-token-")) {
                res.status = 401;
                return;
            }
            std::lock_guard lock(m);
            if (script.profile_status != 200) {
                res.status = script.profile_status;
                res.set_content(R"({"error":"NOT_FOUND"})", "application/json");
                return;
            }
            // The inactive skin comes first, so a client that takes the first entry instead of the
            // active one gets the wrong address.
            res.set_content(lib::compact({{"id", kProfileId},
                                          {"name", "Steve"},
                                          {"skins", {{{"id", "s0"}, {"state", "INACTIVE"}, {"url", "http://t/old.png"}},
                                                     {{"id", "s1"}, {"state", "ACTIVE"}, {"url", "http://t/skin.png"}}}},
                                          {"capes", lib::Json::array()}}),
                            "application/json");
        });
        // The routes are registered before the start, and the server's address is read after it
        // for the variables below.
        srv.start();
        for (auto name : {"MICROSOFT_LOGIN", "XBOX_USER_AUTH", "XSTS", "MINECRAFT_SERVICES", "SESSION_SERVER"})
            envs.push_back(std::make_unique<kit::ScopedEnv>(std::string("MORVEX_") + name + "_URL", srv.url()));
        envs.push_back(std::make_unique<kit::ScopedEnv>("MORVEX_MS_CLIENT_ID", std::string(kClientId)));
    }

    // Counts the refresh requests that arrived, including refused ones.
    int refresh_grants() {
        std::lock_guard lock(m);
        return static_cast<int>(std::count(grants.begin(), grants.end(), "refresh_token"));
    }

private:
    // Declared last and therefore destroyed first, before the server these variables point to.
    std::vector<std::unique_ptr<kit::ScopedEnv>> envs;
};

// How the test browser answers the authorization page.
enum class Browser { Approve, Deny, WrongStateThenApprove, Nothing };

// A timer that runs nothing by itself: the test fires the due jobs.
struct ManualTimer {
    std::mutex m;
    // Kept in the order they were added, not sorted by delay; the delay is stored for the test to
    // inspect and is never waited for.
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> jobs;
    void add(std::chrono::milliseconds d, std::function<void()> job) {
        std::lock_guard lock(m);
        jobs.emplace_back(d, std::move(job));
    }
    // Delay of the job that fire() would run next, or nullopt when none is pending.
    std::optional<std::chrono::milliseconds> next_delay() {
        std::lock_guard lock(m);
        if (jobs.empty()) return std::nullopt;
        return jobs.front().first;
    }
    // Runs the oldest pending job (which may schedule the next one).
    bool fire() {
        std::function<void()> job;
        {
            std::lock_guard lock(m);
            if (jobs.empty()) return false;
            job = std::move(jobs.front().second);
            jobs.pop_front();
        }
        // Runs with the mutex released: a job that schedules its successor calls add(), which
        // takes the same mutex and would otherwise block for good.
        job();
        return true;
    }
};

// An application with the launcher document, the cancel token and the area's services wired to the
// fake: clock, timer and browser belong to the test.
struct AuthApp {
    kit::TestApp t;
    FakeChain chain;
    // Seconds since 1970, moved by the test alone; atomic because service threads may read it
    // meanwhile.
    std::atomic<std::uint64_t> clock{1'700'000'000};
    ManualTimer timer;
    std::shared_ptr<auth::AuthServices> svc = std::make_shared<auth::AuthServices>();
    Browser browser = Browser::Approve;
    std::string opened_url;
    // Filled by the browser thread without a lock, so join browser_thread before reading it.
    std::vector<int> browser_statuses;  // the listener's answers to the browser
    std::thread browser_thread;

    AuthApp() {
        profiles::reset_save_blocked_for_tests();
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::load_profiles(t.app)));
        t.app.manage(std::make_shared<auth::AuthCancelToken>());
        // These callbacks keep a plain pointer to this object, so the services must not call them
        // after it is gone.
        svc->now = [this] { return clock.load(); };
        svc->schedule = [this](std::chrono::milliseconds d, std::function<void()> job) { timer.add(d, std::move(job)); };
        svc->open_browser = [this](const std::string& url) { return follow(url); };
        svc->redirect_wait = std::chrono::seconds(20);
        t.app.manage(svc);
    }
    ~AuthApp() {
        // Destroying a thread that is still joinable would end the program.
        if (browser_thread.joinable()) browser_thread.join();
    }

    // Stands in for opening a browser: it notes the address, starts the thread that answers and
    // returns success at once. Join browser_thread before a second call, since assigning over a
    // joinable thread ends the program.
    lib::Status follow(const std::string& url) {
        opened_url = url;
        // The query of the authorization address, as the identity platform would read it.
        httplib::Params params;
        httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
        auto get = [&](const char* k) { auto it = params.find(k); return it == params.end() ? std::string() : it->second; };
        {
            // Stored before the thread starts, so the challenge is in place by the time the code
            // it sends can be exchanged.
            std::lock_guard lock(chain.m);
            chain.seen_challenge = get("code_challenge");
        }
        std::string redirect = get("redirect_uri"), state = get("state");
        // A copy, so the thread keeps the mode that held at the call even if the test changes
        // `browser` afterwards.
        Browser mode = browser;
        browser_thread = std::thread([this, redirect, state, mode] {
            if (mode == Browser::Nothing) return;
            auto at = redirect.find('/', std::string("http://").size());
            httplib::Client cli(redirect.substr(0, at));
            std::string path = redirect.substr(at);
            auto send = [&](const std::string& query) {
                auto r = cli.Get(path + "?" + query);
                // -1 records that no answer came at all, as opposed to an HTTP error status.
                browser_statuses.push_back(r ? r->status : -1);
            };
            // The approval below still follows, so the listener has to survive the wrong state,
            // and two statuses are recorded.
            if (mode == Browser::WrongStateThenApprove) send("code=evil-code&state=not-the-state");
            if (mode == Browser::Deny)
                send("error=access_denied&error_description=The+user+denied&state=" + state);
            else
                send("code=the-code&state=" + state);
        });
        return {};
    }

    // Returns a copy made under the lock, so a test can inspect it while the application goes on
    // changing the original.
    profiles::LauncherProfiles doc() { return *t.app.state<profiles::ProfilesState>().lock(); }

    // Stores a signed-in Microsoft account expiring at `expires_at` and selects it.
    void store_account(std::uint64_t expires_at, std::string refresh = "stored-refresh", bool offline = false) {
        // The lock is held until the function returns, so the account and its selection become
        // visible together.
        auto d = t.app.state<profiles::ProfilesState>().lock();
        profiles::AccountEntry e;
        e.accessToken = "cached-token";
        e.username = "Steve";
        e.profiles[std::string(kProfileUuid)] = "Steve";
        e.refreshToken = refresh;
        e.skinUrl = "http://t/cached.png";
        e.offline = offline;
        e.mcTokenExpiresAt = expires_at;
        // The id is fixed, so a second call replaces the account instead of adding one.
        d->authenticationDatabase[std::string(kProfileId)] = e;
        d->selectedUser = profiles::SelectedUser{std::string(kProfileId), std::string(kProfileUuid)};
    }

    // The auth:state events so far as "state" or "state+auth".
    std::vector<std::string> states() {
        std::vector<std::string> out;
        // "+auth" is added when the payload's auth field is not null, so a test can check both the
        // order of states and which of them carried account data.
        for (const auto& e : t.events->named("auth:state"))
            out.push_back(e.payload["state"].get<std::string>() + (e.payload["auth"].is_null() ? "" : "+auth"));
        return out;
    }
};

}  // namespace authtest
