#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "share/mod/mod.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace share::mod;

namespace {

struct Env {
    kit::TestApp t;
    const lib::AppHandle& app = t.app;
    std::string id = "inst";
    Env() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        auto doc = app.state<profiles::ProfilesState>().lock();
        records::Instance inst;
        inst.id = id;
        inst.name = "Mine";
        inst.group = "Friends";
        inst.playTimeSeconds = 77;
        inst.published = records::PublishedShare{"ZZZZZ22222", 4};
        doc->profiles[id] = profiles::profile_from_instance(inst);
        fs::create_directories(paths::instance_dir(app, id));
    }
    records::Instance stored() {
        auto doc = app.state<profiles::ProfilesState>().lock();
        return profiles::instance_from_profile(id, doc->profiles.at(id));
    }
    fs::path state_file() { return paths::instance_dir(app, id) / "share-state.json"; }
};

FetchedShare fetched(std::uint64_t seq = 3, std::string key = "KEY=") {
    auto m = sharetest::valid_manifest();
    m.sequence = seq;
    m.server = "play.example.net";
    return FetchedShare{m, std::move(key), "Steve"};
}

}  // namespace

TEST(ShareReferences, UpdateTouchesOnlyItsFields) {
    Env env;
    Details merged{"Merged", std::string("data:image/png;base64,"), std::string("notes"), std::nullopt};
    auto r = apply_share_update_to_instance(env.app, env.id, merged, fetched(9));
    ASSERT_TRUE(r) << r.error();
    auto s = env.stored();
    EXPECT_EQ(s.name, "Merged");
    EXPECT_EQ(s.notes, "notes");
    EXPECT_EQ(s.minecraftVersion, "1.20.1");
    EXPECT_EQ(s.loader, records::ModLoader::Fabric);
    EXPECT_EQ(s.loaderVersion, "0.15.11");
    ASSERT_TRUE(s.share);
    EXPECT_EQ(*s.share, (records::ShareSource{sharetest::kCode, "Friends SMP", "Steve", 9, "play.example.net"}));
    EXPECT_EQ(s.published, (records::PublishedShare{"ZZZZZ22222", 4}));
    EXPECT_EQ(s.group, "Friends");
    EXPECT_EQ(s.playTimeSeconds, 77u);
    EXPECT_EQ(*r, s);
}

TEST(ShareReferences, PublishedTransitionsAndUnknownInstance) {
    Env env;
    EXPECT_EQ(mark_instance_published(env.app, env.id, "ABCDE23456")->published,
              (records::PublishedShare{"ABCDE23456", 0}));
    EXPECT_EQ(set_published_share(env.app, env.id, {"ABCDE23456", 5})->published,
              (records::PublishedShare{"ABCDE23456", 5}));
    EXPECT_FALSE(clear_published_share(env.app, env.id)->published);
    EXPECT_EQ(find_instance_for_share(env.app, "INST").error(), "Instance INST not found");
    // The lookup only reads: the document on disk stays as it was.
    const auto path = profiles::profiles_path(env.app);
    const std::string on_disk = fs::exists(path) ? kit::read_file(path) : std::string();
    const auto written_at = fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type{};
    EXPECT_TRUE(find_instance_for_share(env.app, env.id));
    EXPECT_EQ(fs::exists(path) ? kit::read_file(path) : std::string(), on_disk);
    if (fs::exists(path)) { EXPECT_EQ(fs::last_write_time(path), written_at); }
}

TEST(ShareReferences, AnUnsavedChangeIsReportedAndTakenBack) {
    Env env;
    ASSERT_TRUE(set_share_source(env.app, env.id, fetched()));
    // A folder where the document goes makes the save fail.
    auto live = profiles::profiles_path(env.app);
    std::filesystem::remove(live);
    kit::write_file(live / "blocker", "x");
    EXPECT_FALSE(clear_share_source(env.app, env.id));
    EXPECT_TRUE(env.stored().share);
}

TEST(FollowState, RoundTripAndFileForm) {
    FollowState s;
    s.code = sharetest::kCode;
    s.publicKey = "KEY=";
    s.sequence = 18446744073709551615ull;
    s.mods = {{"mods/b.jar", {"P2", "B", "aa"}}, {"mods/a.jar", {"P1", "A", "bb"}}};
    s.files = {{"config/z.json", "cc"}, {"config/a.json", "dd"}};
    s.declined = {"P3"};
    s.optional = {{"P3", "Opt"}};
    records::JavaSettings j;
    j.minMemoryMb = 512;
    j.maxMemoryMb = 4096;
    j.extraJvmArgs = {"-Xss4m"};
    s.received = Details{"N", std::nullopt, std::string("d"), j};
    auto text = follow_state_text(s);
    EXPECT_LT(text.find("\"mods/a.jar\""), text.find("\"mods/b.jar\""));
    EXPECT_NE(text.find("\n  \"code\": \"ABCDE23456\",\n"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(parse_follow_state(text), s);
}

TEST(FollowState, ReadingRules) {
    const std::string base = R"({"code":"C","publicKey":"K","sequence":1,"mods":{},"files":{})";
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {base + "}", true},
        {base + R"(,"extra":[1]})", true},
        {base + "}  \n", true},
        {base + "} x", false},
        {base + R"(,"code":"C"})", false},
        {R"({"code":"C","publicKey":"K","sequence":1,"mods":{}})", false},
        {base + R"(,"declined":null})", false},
        {R"({"code":"C","publicKey":"K","sequence":-1,"mods":{},"files":{}})", false},
        {R"({"code":"C","publicKey":"K","sequence":1,"mods":{"m/a.jar":{"project":"p","name":"n"}},"files":{}})", false},
        {base + R"(,"received":{"name":"n","java":{"maxMemoryMb":1,"extraJvmArgs":[]}}})", false},
        {base + R"(,"received":{"name":"n","java":{"minMemoryMb":1,"maxMemoryMb":1,"extraJvmArgs":[]}}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_follow_state(c.text).has_value(), c.ok);
    }
    auto later = parse_follow_state(R"({"code":"C","publicKey":"K","sequence":1,"mods":{},"files":{"a":"1","a":"2"}})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->files.at("a"), "2");
    auto minimal = parse_follow_state(base + "}");
    EXPECT_TRUE(minimal->declined.empty() && minimal->optional.empty() && !minimal->received);
    EXPECT_NE(follow_state_text(*minimal).find("\"received\": null"), std::string::npos);
}

TEST(FollowState, Continuity) {
    FollowState held;
    held.publicKey = "KEY=";
    held.sequence = 3;
    EXPECT_TRUE(check_share_continuity(held, fetched(3)));
    EXPECT_TRUE(check_share_continuity(held, fetched(4)));
    EXPECT_EQ(check_share_continuity(held, fetched(2)).error(), "share:old_version");
    EXPECT_EQ(check_share_continuity(held, fetched(9, "OTHER=")).error(), "share:key_changed");
    EXPECT_EQ(check_share_continuity(held, fetched(2, "OTHER=")).error(), "share:key_changed");
}

TEST(ShareCommands, LeaveAndOptional) {
    Env env;
    ASSERT_TRUE(set_share_source(env.app, env.id, fetched()));
    EXPECT_EQ(share_optional(env.app, env.id).error(), "share:not_following");
    FollowState s;
    s.code = sharetest::kCode;
    s.publicKey = "K";
    s.optional = {{"a1", "Alpha"}, {"b1", "beta"}, {"c1", "alpha"}};
    s.declined = {"c1"};
    ASSERT_TRUE(write_follow_state(env.app, env.id, s));
    auto rows = share_optional(env.app, env.id);
    ASSERT_TRUE(rows);
    lib::Json out = lib::Json::array();
    for (const auto& r : *rows) out.push_back(update_mod_json(r));
    EXPECT_EQ(out.dump(),
              R"([{"project":"a1","name":"Alpha","declined":false},{"project":"c1","name":"alpha","declined":true},{"project":"b1","name":"beta","declined":false}])");

    auto left = share_leave(env.app, env.id);
    ASSERT_TRUE(left) << left.error();
    EXPECT_FALSE(left->share);
    EXPECT_FALSE(env.stored().share);
    EXPECT_FALSE(fs::exists(env.state_file()));
    EXPECT_EQ(read_follow_state(env.app, env.id).error(), "share:not_following");
    // Leaving again works without the file.
    EXPECT_TRUE(share_leave(env.app, env.id));
    // An identifier that climbs out of the instances folder deletes nothing outside it.
    kit::write_file(paths::instance_dir(env.app, "x").parent_path().parent_path() / "share-state.json", "keep");
    EXPECT_FALSE(share_leave(env.app, ".."));
    EXPECT_TRUE(fs::exists(paths::instance_dir(env.app, "x").parent_path().parent_path() / "share-state.json"));
    // A folder that no instance owns keeps its follow state.
    kit::write_file(paths::instance_dir(env.app, "orphan") / "share-state.json", "keep");
    EXPECT_EQ(share_leave(env.app, "orphan").error(), "Instance orphan not found");
    EXPECT_TRUE(fs::exists(paths::instance_dir(env.app, "orphan") / "share-state.json"));
}

TEST(ShareCommands, ThroughTheDispatcher) {
    kit::TempDir home;
    auto r = kit::invoke(home.path(), "cmd_share_optional", R"({"instanceId":"nope"})");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE((r.out + r.err).find("share:not_following"), std::string::npos);
    auto bad = kit::invoke(home.path(), "cmd_share_lookup", R"({"code":"https://x/p/ABCDE-FGHJK?x"})");
    EXPECT_NE((bad.out + bad.err).find("share:bad_code"), std::string::npos);
}
