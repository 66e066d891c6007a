// The account commands through the real dispatcher (morvex-invoke) against the fake services.
#include <sstream>

#include "fake_chain.hpp"

using namespace authtest;

namespace {
// A launcher document with one Microsoft account whose token is about to run out (clear tokens,
// as an older file holds them).
void write_expiring_account(const kit::fs::path& home, std::uint64_t expires_at) {
    auto dir = home / ".local" / "share" / std::string(lib::kIdentifier);
    kit::fs::create_directories(dir);
    lib::Json doc = {
        {"authenticationDatabase",
         {{std::string(kProfileId),
           {{"accessToken", "cached-token"},
            {"username", "Steve"},
            {"profiles", {{std::string(kProfileUuid), "Steve"}}},
            {"refreshToken", "stored-refresh"},
            {"skinUrl", ""},
            {"offline", false},
            {"mcTokenExpiresAt", expires_at}}}}},
        {"selectedUser", {{"account", std::string(kProfileId)}, {"profile", std::string(kProfileUuid)}}},
    };
    kit::write_file(dir / "launcher_profiles.json", lib::pretty(doc));
}
}  // namespace

TEST(AuthCommands, RefreshWithoutAccountAnswersNullAndCancelNeverFails) {
    kit::TempDir home;
    auto r = kit::invoke(home.path(), "cmd_refresh_auth");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null");
    auto c = kit::invoke(home.path(), "cmd_cancel_auth");
    EXPECT_EQ(c.exit_code, 0) << c.err;
    EXPECT_EQ(c.out, "null");
}

TEST(AuthCommands, RefreshAuthRenewsAnExpiringTokenAndReportsTheState) {
    FakeChain chain;
    kit::TempDir home;
    write_expiring_account(home.path(), 1000);  // long gone
    auto r = kit::invoke(home.path(), "cmd_refresh_auth", "{}", {}, {{"MORVEX_SECRET_BACKEND", "file"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto got = lib::parse_text(r.out);
    ASSERT_TRUE(got) << r.out;
    EXPECT_EQ(*got, (lib::Json{{"username", "Steve"}, {"uuid", std::string(kProfileUuid)},
                               {"accessToken", "mc-token-1"}, {"skinUrl", "http://t/skin.png"}}));
    std::vector<std::string> states;
    for (const auto& e : r.events())
        if (e["event"] == "auth:state") states.push_back(e["payload"]["state"].get<std::string>());
    EXPECT_EQ(states, (std::vector<std::string>{"refreshing", "ok"}));
    EXPECT_EQ(chain.last_refresh_token, "stored-refresh");
    // The renewed tokens went to disk sealed.
    std::string file = kit::read_file(home.path() / ".local/share" / std::string(lib::kIdentifier) / "launcher_profiles.json");
    EXPECT_EQ(file.find("mc-token-1"), std::string::npos);
    EXPECT_EQ(file.find("ms-refresh-1"), std::string::npos);
    // Diagnostics carry no token; only the event payload for the window does.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("{\"event\":")) continue;
        EXPECT_EQ(line.find("mc-token"), std::string::npos) << line;
        EXPECT_EQ(line.find("refresh"), std::string::npos) << line;
    }
}
