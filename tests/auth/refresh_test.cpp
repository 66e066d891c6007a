// The refresh rule shared by launches, the publish proof and the background task: when it
// refreshes, what it answers, the auth:state it reports, and the background schedule.
#include "fake_chain.hpp"

using namespace authtest;

namespace {
const auth::AuthResult kCached{"Steve", std::string(kProfileUuid), "cached-token", "http://t/cached.png"};
}

TEST(Refresh, DecisionTable) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> expires_in;  // relative to now; none: no account selected
        std::string refresh = "stored-refresh";
        bool offline = false;
        std::function<void(Script&)> setup = [](Script&) {};
        bool want_refresh_call;
        std::vector<std::string> want_states;
        bool want_fresh;       // the answer is the new session
        bool want_postponed = false;
        std::optional<std::string> client_id = std::nullopt;  // the build's setting, when not the test's own
    } cases[] = {
        {"no account", std::nullopt, "r", false, {}, false, {}, false},
        {"offline account", 0, "", true, {}, false, {}, false},
        {"no refresh token", 0, "", false, {}, false, {"expired"}, false},
        {"expires in 1801 s", 1801, "stored-refresh", false, {}, false, {}, false},
        {"expires in 1800 s", 1800, "stored-refresh", false, {}, true, {"refreshing", "ok+auth"}, true},
        {"already expired", -50, "stored-refresh", false, {}, true, {"refreshing", "ok+auth"}, true},
        {"interaction required", 10, "stored-refresh", false,
         [](Script& s) {
             s.token_status = 400;
             s.token_error_body = R"({"error":"interaction_required","error_description":"AADSTS50076"})";
         },
         true, {"refreshing", "expired"}, false},
        {"dead refresh token", 10, "stored-refresh", false,
         [](Script& s) {
             s.token_status = 400;
             s.token_error_body = R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})";
         },
         true, {"refreshing", "expired"}, false},
        {"service down", 10, "stored-refresh", false, [](Script& s) { s.token_status = 503; }, true,
         {"refreshing", "errored"}, false, true},
        {"rate limited", 10, "stored-refresh", false, [](Script& s) { s.token_status = 429; }, true,
         {"refreshing", "errored"}, false, true},
        // Without the launcher's id nothing is sent (the placeholder would only be refused) and
        // nothing retried: only a new sign-in in a set-up build helps.
        {"no client id", 10, "stored-refresh", false, {}, false, {"expired"}, false, false, ""},
        {"blank client id", 10, "stored-refresh", false, {}, false, {"expired"}, false, false, " \t"},
        {"placeholder client id", 10, "stored-refresh", false, {}, false, {"expired"}, false, false,
         "00000000-0000-0000-0000-000000000000"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthApp a;
        if (c.setup) c.setup(a.chain.script);
        std::optional<kit::ScopedEnv> id;
        if (c.client_id) id.emplace("MORVEX_MS_CLIENT_ID", *c.client_id);
        std::uint64_t now = a.clock.load();
        if (c.expires_in) a.store_account(static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + *c.expires_in), c.refresh, c.offline);

        ::testing::internal::CaptureStderr();
        auto r = auth::selected_account_session(a.t.app);
        std::string err = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(a.chain.refresh_grants(), c.want_refresh_call ? 1 : 0);
        if (c.client_id) {
            EXPECT_TRUE(a.chain.grants.empty()) << "the token endpoint was asked";
            EXPECT_NE(err.find(auth::kNoClientIdText), std::string::npos) << err;
        }
        EXPECT_EQ(a.states(), c.want_states);
        if (!c.expires_in) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        auto entry = a.doc().authenticationDatabase.at(std::string(kProfileId));
        if (c.want_fresh) {
            EXPECT_EQ(*r, (auth::AuthResult{"Steve", std::string(kProfileUuid), "mc-token-1", "http://t/skin.png"}));
            EXPECT_EQ(a.chain.last_refresh_token, "stored-refresh");
            EXPECT_EQ(entry.accessToken, "mc-token-1");
            EXPECT_EQ(entry.refreshToken, "ms-refresh-1");
            EXPECT_EQ(entry.mcTokenExpiresAt, now + 86400);
        } else {
            EXPECT_EQ(r->accessToken, c.offline ? "cached-token" : kCached.accessToken);
            EXPECT_EQ(entry.accessToken, "cached-token");
        }
        if (c.want_refresh_call && !c.want_fresh) {
            EXPECT_NE(err.find("[auth] Token refresh failed: "), std::string::npos) << err;
            EXPECT_NE(err.find(". Keeping cached token."), std::string::npos) << err;
            EXPECT_EQ(err.find("stored-refresh"), std::string::npos) << "a token reached stderr";
        }
        if (c.want_postponed) {
            EXPECT_EQ(entry.mcTokenExpiresAt, now + 2100);
        } else if (!c.want_fresh) {
            EXPECT_EQ(entry.mcTokenExpiresAt, static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + *c.expires_in));
        }
    }
}

TEST(Refresh, RefusalTextsOfTheTokenEndpoint) {
    AuthApp a;
    a.chain.script.token_status = 400;
    a.chain.script.token_error_body = R"({"error":"interaction_required","error_description":"AADSTS50076: MFA"})";
    auto r = auth::refresh_session_for_share("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[interaction_required] AADSTS50076: MFA");
    EXPECT_TRUE(auth::is_interaction_required(r.error()));
    a.chain.script.token_status = 429;
    EXPECT_EQ(auth::refresh_session_for_share("x").error(), "Microsoft token endpoint rate-limited (429). Try again later.");

    struct Case { std::string_view text; bool want; } cases[] = {
        {"[interaction_required] x", true}, {"[action_required] y", true}, {"[invalid_grant] z", true},
        {"interaction_required without brackets", false}, {"[invalid_request] bad", false},
        {"Microsoft token endpoint rate-limited (429). Try again later.", false},
    };
    for (auto [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(auth::is_interaction_required(text), want);
    }
}

TEST(Refresh, WithoutAConfiguredClientIdTheRefreshFailsWithTheSignInText) {
    AuthApp a;
    for (const char* id : {"", " ", "00000000-0000-0000-0000-000000000000"}) {
        SCOPED_TRACE(id);
        kit::ScopedEnv unset("MORVEX_MS_CLIENT_ID", id);
        auto r = auth::refresh_session_for_share("stored-refresh");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), auth::kNoClientIdText);
    }
    EXPECT_TRUE(a.chain.grants.empty());
}

TEST(Refresh, KeepsTheOldRefreshTokenWhenNoNewOneIsSent) {
    AuthApp a;
    a.chain.script.token_sends_refresh = false;
    a.store_account(a.clock.load());
    ASSERT_TRUE(auth::selected_account_session(a.t.app));
    EXPECT_EQ(a.doc().authenticationDatabase.at(std::string(kProfileId)).refreshToken, "stored-refresh");
}

TEST(Refresh, ConcurrentCallersRedeemTheRefreshTokenOnce) {
    AuthApp a;
    a.store_account(a.clock.load() + 60);
    std::optional<auth::AuthResult> r1, r2;
    std::thread t1([&] { r1 = auth::refresh_auth(a.t.app); });
    std::thread t2([&] { r2 = auth::refresh_auth(a.t.app); });
    t1.join();
    t2.join();
    EXPECT_EQ(a.chain.refresh_grants(), 1);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->accessToken, "mc-token-1");
    EXPECT_EQ(r2->accessToken, "mc-token-1");
}

TEST(Refresh, BackgroundTaskWaits20sThenChecksEvery300s) {
    AuthApp a;
    std::uint64_t start = a.clock.load();
    // Expires 2400 s from now: fresh at the first check, due once 600 s have passed.
    a.store_account(start + 2400);
    auth::spawn_background_auth_refresh(a.t.app);
    ASSERT_EQ(a.timer.next_delay(), std::chrono::milliseconds(20'000));
    EXPECT_EQ(a.chain.refresh_grants(), 0) << "nothing runs before the first delay";

    a.clock = start + 20;
    ASSERT_TRUE(a.timer.fire());
    EXPECT_EQ(a.chain.refresh_grants(), 0);
    EXPECT_TRUE(a.states().empty());
    ASSERT_EQ(a.timer.next_delay(), std::chrono::milliseconds(300'000));

    a.clock = start + 320;  // 2080 s left
    ASSERT_TRUE(a.timer.fire());
    EXPECT_EQ(a.chain.refresh_grants(), 0);

    a.clock = start + 620;  // 1780 s left: refreshed
    ASSERT_TRUE(a.timer.fire());
    EXPECT_EQ(a.chain.refresh_grants(), 1);
    EXPECT_EQ(a.states(), (std::vector<std::string>{"refreshing", "ok+auth"}));
    EXPECT_EQ(a.doc().authenticationDatabase.at(std::string(kProfileId)).mcTokenExpiresAt, start + 620 + 86400);

    // A failing service postpones by one period: the next tick retries, the one after does not
    // hammer it before then.
    a.store_account(start + 1000);
    a.chain.script.token_status = 503;
    a.clock = start + 920;
    ASSERT_TRUE(a.timer.fire());
    EXPECT_EQ(a.chain.refresh_grants(), 2);
    EXPECT_EQ(a.states().back(), "errored");
    EXPECT_EQ(a.doc().authenticationDatabase.at(std::string(kProfileId)).mcTokenExpiresAt, start + 920 + 2100);
    a.chain.script.token_status = 200;
    a.clock = start + 1220;
    ASSERT_TRUE(a.timer.fire());
    EXPECT_EQ(a.chain.refresh_grants(), 3);
    EXPECT_EQ(a.states().back(), "ok+auth");
    EXPECT_TRUE(a.timer.next_delay());
}
