// Microsoft sign-in against the fake identity platform and Xbox/Minecraft services: the stored
// account, the texts of each refusal, cancel and time limit, and the listener's reach.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_chain.hpp"

using namespace authtest;

// Every bind of this process is counted, so a test can tell that no port was taken.
namespace {
std::atomic<int> g_binds{0};
}
extern "C" int bind(int fd, const struct sockaddr* addr, socklen_t len) noexcept {
    using Bind = int (*)(int, const struct sockaddr*, socklen_t);
    static const Bind real = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    g_binds.fetch_add(1);
    return real(fd, addr, len);
}

TEST(SignIn, WithoutAConfiguredClientIdItIsRefusedBeforeAnyPortOrBrowser) {
    for (const char* id : {"", " ", "\t \n", "00000000-0000-0000-0000-000000000000"}) {
        SCOPED_TRACE(id);
        AuthApp a;
        kit::ScopedEnv unset("MORVEX_MS_CLIENT_ID", id);
        int opened = 0;
        a.svc->open_browser = [&](const std::string&) { ++opened; return lib::Status{}; };
        int binds = g_binds.load();
        auto r = auth::start_auth(a.t.app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), auth::kNoClientIdText);
        EXPECT_NE(r.error().find("MORVEX_MS_CLIENT_ID"), std::string::npos);
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(g_binds.load(), binds);
        EXPECT_TRUE(a.chain.grants.empty());
        EXPECT_TRUE(a.doc().authenticationDatabase.empty());

        // Offline accounts need no client id.
        auto offline = profiles::add_offline_account(a.t.app, "Alex");
        ASSERT_TRUE(offline) << offline.error();
        EXPECT_EQ(offline->username, "Alex");
        EXPECT_TRUE(a.doc().authenticationDatabase.begin()->second.offline);
    }
}

TEST(SignIn, BrowserApprovalStoresTheSelectedAccountWithProtectedTokens) {
    AuthApp a;
    auto r = auth::start_auth(a.t.app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (auth::AuthResult{"Steve", std::string(kProfileUuid), "mc-token-1", "http://t/skin.png"}));

    // The authorization request the browser was sent to.
    EXPECT_TRUE(a.opened_url.starts_with(a.chain.srv.url("/consumers/oauth2/v2.0/authorize?"))) << a.opened_url;
    for (auto part : {"client_id=11111111-2222-3333-4444-555555555555", "response_type=code",
                      "redirect_uri=http%3A%2F%2F127.0.0.1%3A", "scope=XboxLive.signin+offline_access",
                      "code_challenge_method=S256", "prompt=select_account"})
        EXPECT_NE(a.opened_url.find(part), std::string::npos) << part;
    EXPECT_EQ(a.chain.pkce_failures, 0);

    auto doc = a.doc();
    ASSERT_TRUE(doc.selectedUser);
    EXPECT_EQ(doc.selectedUser->account, kProfileId);
    EXPECT_EQ(doc.selectedUser->profile, kProfileUuid);
    const auto& e = doc.authenticationDatabase.at(std::string(kProfileId));
    EXPECT_EQ(e.accessToken, "mc-token-1");
    EXPECT_EQ(e.refreshToken, "ms-refresh-1");
    EXPECT_EQ(e.username, "Steve");
    EXPECT_EQ(e.profiles, (std::map<std::string, std::string>{{std::string(kProfileUuid), "Steve"}}));
    EXPECT_FALSE(e.offline);
    EXPECT_EQ(e.mcTokenExpiresAt, a.clock.load() + 86400);

    EXPECT_EQ(a.states(), (std::vector<std::string>{"ok+auth"}));
    EXPECT_EQ(a.t.events->named("auth:state")[0].payload["auth"]["accessToken"], "mc-token-1");

    // At rest the tokens exist only sealed, and read back as the plain values.
    std::string file = kit::read_file(profiles::profiles_path(a.t.app));
    EXPECT_EQ(file.find("mc-token-1"), std::string::npos);
    EXPECT_EQ(file.find("ms-refresh-1"), std::string::npos);
    auto stored = lib::parse_text(file);
    ASSERT_TRUE(stored);
    const auto& raw = (*stored)["authenticationDatabase"][std::string(kProfileId)];
    EXPECT_TRUE(profiles::is_protected_token(raw["accessToken"].get<std::string>()));
    EXPECT_TRUE(profiles::is_protected_token(raw["refreshToken"].get<std::string>()));
    auto reread = profiles::load_profiles(a.t.app);
    EXPECT_EQ(reread.authenticationDatabase.at(std::string(kProfileId)).refreshToken, "ms-refresh-1");
}

TEST(SignIn, RefusalsAnswerTheirTextsAndStoreNothing) {
    struct Case {
        const char* name;
        Browser browser;
        std::function<void(Script&)> setup;
        std::string want;
    } cases[] = {
        {"error redirect", Browser::Deny, [](Script&) {}, "Microsoft returned an auth error"},
        {"token refused", Browser::Approve,
         [](Script& s) {
             s.token_status = 400;
             s.token_error_body = R"({"error":"invalid_grant","error_description":"AADSTS70000: code expired"})";
         },
         "[invalid_grant] AADSTS70000: code expired"},
        {"token rate limit", Browser::Approve, [](Script& s) { s.token_status = 429; },
         "Microsoft token endpoint rate-limited (429). Try again later."},
        {"no xbox profile", Browser::Approve,
         [](Script& s) {
             s.xsts_status = 401;
             s.xsts_xerr = 2148916233ULL;
         },
         "This Microsoft account has no Xbox profile yet. Sign in once at xbox.com to create one, then try again."},
        {"child account", Browser::Approve,
         [](Script& s) {
             s.xsts_status = 401;
             s.xsts_xerr = 2148916238ULL;
         },
         "This is a child account: an adult must add it to a Microsoft family group before it can sign in."},
        {"no java profile", Browser::Approve, [](Script& s) { s.profile_status = 404; },
         "This Microsoft account has no Minecraft: Java Edition profile."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthApp a;
        a.browser = c.browser;
        c.setup(a.chain.script);
        auto r = auth::start_auth(a.t.app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
        EXPECT_TRUE(a.doc().authenticationDatabase.empty());
        EXPECT_FALSE(a.doc().selectedUser);
        EXPECT_TRUE(a.states().empty());
    }
}

TEST(SignIn, ARedirectWithAnotherStateIsRefusedAndTheSignInGoesOn) {
    AuthApp a;
    a.browser = Browser::WrongStateThenApprove;
    auto r = auth::start_auth(a.t.app);
    ASSERT_TRUE(r) << r.error();
    a.browser_thread.join();
    EXPECT_EQ(a.browser_statuses, (std::vector<int>{400, 200}));
    // Only the real code reached the token endpoint.
    EXPECT_EQ(a.chain.grants, (std::vector<std::string>{"authorization_code"}));
    EXPECT_EQ(a.chain.pkce_failures, 0);
}

TEST(SignIn, CancelEndsTheWaitWithCancelled) {
    AuthApp a;
    a.browser = Browser::Nothing;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        a.t.app.state<auth::AuthCancelToken>().cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto r = auth::start_auth(a.t.app);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, kit::hang_bound());
    EXPECT_TRUE(a.chain.grants.empty());
}

TEST(SignIn, AnEarlierCancelDoesNotStopTheNextSignIn) {
    AuthApp a;
    a.t.app.state<auth::AuthCancelToken>().cancel();
    auto r = auth::start_auth(a.t.app);
    EXPECT_TRUE(r) << r.error();
}

TEST(SignIn, TheWaitIsTimeLimited) {
    AuthApp a;
    a.browser = Browser::Nothing;
    a.svc->redirect_wait = std::chrono::milliseconds(300);
    auto r = auth::start_auth(a.t.app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Server closed without receiving auth code");
}

TEST(SignIn, ListenerIsReachableOnlyThroughLoopback) {
    auto l = auth::LoopbackListener::open("s");
    ASSERT_TRUE(l) << l.error();
    EXPECT_TRUE((*l)->redirect_uri().starts_with("http://127.0.0.1:"));

    // Loopback answers.
    httplib::Client local("127.0.0.1", (*l)->port());
    auto ok = local.Get("/callback?state=s&code=c");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // Other paths are not served.
    auto other = local.Get("/other?state=s&code=c");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    // Every other address of this machine refuses the connection.
    ifaddrs* ifs = nullptr;
    ASSERT_EQ(::getifaddrs(&ifs), 0);
    int tried = 0;
    for (auto* i = ifs; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        auto addr = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if ((ntohl(addr.sin_addr.s_addr) >> 24) == 127) continue;
        addr.sin_port = htons(static_cast<std::uint16_t>((*l)->port()));
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i->ifa_name;
        ::close(fd);
        ++tried;
    }
    ::freeifaddrs(ifs);
    if (tried == 0) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
}

TEST(SignIn, PkceChallengeIsTheS256OfTheVerifier) {
    // The example pair of RFC 7636, appendix B.
    EXPECT_EQ(auth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto p = auth::make_pkce();
    EXPECT_EQ(p.verifier.size(), 43u);
    EXPECT_NE(p.verifier, auth::make_pkce().verifier);
    EXPECT_EQ(p.challenge, auth::pkce_challenge(p.verifier));
}
