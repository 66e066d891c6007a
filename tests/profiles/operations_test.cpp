// Settings and account operations in process: the presence flag and account selection rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "discord/discord.hpp"
#include "kit/kit.hpp"
#include "profiles/profiles.hpp"

using namespace profiles;

namespace {

// Runs during static initialization, so the variable is set before any test body starts. The last
// argument of 1 overwrites a value inherited from the shell.
const bool kFileBackend = [] {
    ::setenv("MORVEX_SECRET_BACKEND", "file", 1);
    return true;
}();

struct Ops : ::testing::Test {
    kit::TestApp t;
    void SetUp() override {
        // The save block belongs to the process, not to one app, so it is cleared before the
        // document is loaded for this test.
        reset_save_blocked_for_tests();
        t.app.manage(std::make_shared<ProfilesState>(load_profiles(t.app)));
    }
};

}  // namespace

TEST_F(Ops, EverySetSettingsSendsThePresenceFlag) {
    std::mutex m;
    std::vector<bool> seen;
    std::condition_variable cv;
    t.app.manage(std::make_shared<discord::DiscordRpc>([&](discord::Channel& ch) {
        discord::DiscordMessage msg;
        for (;;) {
            // A timeout after 50 ms only starts another round; the loop ends when the channel
            // reports Closed.
            auto r = ch.receive(msg, std::chrono::milliseconds(50));
            if (r == discord::Channel::Recv::Closed) return;
            if (r != discord::Channel::Recv::Message) continue;
            if (auto* e = std::get_if<discord::msg::SetEnabled>(&msg)) {
                std::lock_guard l(m);
                seen.push_back(e->enabled);
                cv.notify_all();
            }
        }
    }));
    LauncherSettings s;
    s.discordRpc = false;
    // The same value is set twice on purpose: the second call changes nothing, yet must send the
    // flag again, hence {false, false} below.
    ASSERT_TRUE(set_settings(t.app, s));
    ASSERT_TRUE(set_settings(t.app, s));
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, false}));
    EXPECT_FALSE(get_settings(t.app).discordRpc);
}

TEST_F(Ops, AccountRowsAndSelection) {
    {
        auto doc = t.app.state<ProfilesState>().lock();
        // With no profiles the row falls back to the entry's own username and an empty uuid. For
        // "bbb" the profile name "PlayerB" wins over "ignored".
        doc->authenticationDatabase["aaa"] = AccountEntry{"ta", "EntryName", {}, "", "skin-a"};
        doc->authenticationDatabase["bbb"] = AccountEntry{"tb", "ignored", {{"bbb-1", "PlayerB"}}};
        doc->authenticationDatabase["ccc"] = AccountEntry{"tc", "C", {{"ccc-1", "PlayerC"}}};
        doc->selectedUser = SelectedUser{"bbb", "bbb-1"};
    }
    auto rows = get_all_accounts(t.app);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(lib::compact(lib::write(rows[0])), R"({"username":"EntryName","uuid":"","skinUrl":"skin-a","isSelected":false,"offline":false})");
    EXPECT_EQ(rows[1].username, "PlayerB");
    EXPECT_TRUE(rows[1].isSelected);

    auto a = switch_account(t.app, "aaa");
    ASSERT_TRUE(a);
    EXPECT_EQ(lib::compact(lib::write(*a)), R"({"username":"EntryName","uuid":"","accessToken":"ta","skinUrl":"skin-a"})");

    // Removing the selected account selects one of those left, with its first profile.
    ASSERT_TRUE(remove_account(t.app, "a-a-a"));
    // The dashed id "a-a-a" matched the entry stored as "aaa", which the switch above had
    // selected; "bbb" and "ccc" are left.
    auto doc = t.app.state<ProfilesState>().lock();
    ASSERT_TRUE(doc->selectedUser);
    EXPECT_EQ(doc->selectedUser->account, "bbb");
    EXPECT_EQ(doc->selectedUser->profile, "bbb-1");
}

TEST_F(Ops, ClearAuthWithoutSelectionChangesNothing) {
    {
        auto doc = t.app.state<ProfilesState>().lock();
        doc->authenticationDatabase["k"] = AccountEntry{"t", "u"};
    }
    ASSERT_TRUE(clear_auth(t.app));
    EXPECT_EQ(get_all_accounts(t.app).size(), 1u);
    EXPECT_FALSE(load_saved_auth(t.app));
    // The entry was put only into memory above, so finding it on disk shows that clear_auth saves
    // even when nothing is selected. The guard opens the sealed token again.
    auto on_disk = read_document_text(kit::read_file(profiles_path(t.app)), &token_guard(t.app.app_data_dir()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->authenticationDatabase.at("k").accessToken, "t");
}
