// Game-file installs against the shapes of real published files, several at once, interrupted and
// stopped; launches of installed versions without the network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "fixture.hpp"
#include "launcher/launcher.hpp"
#include "lib/datetime.hpp"
#include "lib/digest.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "versions/versions.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the install steps in order: the resolved version says what to fetch, and the result of the
// client step is handed on to the asset step. The first failure ends it and its error is returned.
// A second call on the same app finds what the first left on disk.
lib::Status install(kit::TestApp& t, const std::string& id, launcher::InstallStats* stats = nullptr) {
    auto v = launcher::resolve_version(t.app, id);
    if (!v) return lib::fail(v.error());
    fs::path game = t.dir / "game";
    auto files = launcher::install_client_and_libraries(t.app, *v, game, {}, stats);
    if (!files) return lib::fail(files.error());
    return launcher::install_assets(t.app, *v, game, *files, {}, stats);
}

// The real index's names, sizes and the way it shares one object between names; the bodies are
// ours (nobody can make a body for the published digests), so each real hash maps to the digest
// of a body served here.
struct RealIndex {
    Json index = Json{{"objects", Json::object()}};
    std::map<std::string, std::string> body_of_hash;  // served digest -> body
    // Counts index entries, shared ones included, while `body_of_hash` has one entry per distinct
    // object; the gap between the two shows that objects are shared.
    std::size_t names = 0;
};

// Publishes each distinct object on `m` and returns an index with the same names. Bodies are built
// from the real hash alone, so every call gives the same digests and a second server can complete
// an install begun with the first.
RealIndex real_index_excerpt(fx::Mojang& m) {
    fs::path src = fs::path(__FILE__).parent_path().parent_path() / "fixtures/launcher/asset-index-5-excerpt.json";
    Json real = Json::parse(kit::read_file(src));
    RealIndex out;
    std::map<std::string, std::string> ours;  // real hash -> served digest
    for (auto it = real["objects"].begin(); it != real["objects"].end(); ++it) {
        std::string real_hash = it.value()["hash"];
        auto& h = ours[real_hash];
        // An empty entry was just created by the lookup, so this hash is new. When a later name
        // has the same real hash, the digest is reused and nothing is published again: two names,
        // one body, one path.
        if (h.empty()) {
            std::string body = "object " + real_hash;
            h = lib::sha1_hex(body);
            out.body_of_hash[h] = body;
            m.put("/" + h.substr(0, 2) + "/" + h, body);
        }
        // The size has to be that of the body served here, as the excerpt's own size belongs to
        // other content.
        out.index["objects"][it.key()] = Json{{"hash", h}, {"size", out.body_of_hash[h].size()}};
        ++out.names;
    }
    return out;
}

// The modern fixture version with the given asset index in place of its own.
void use_index(fx::Mojang& m, Json version, const Json& index) {
    // Dumped once: the digest and size below must describe exactly the bytes that are served.
    std::string body = index.dump();
    m.put("/v1/packages/idx/real-5.json", body);
    version["assetIndex"] = Json{{"id", "5"},
                                 {"sha1", lib::sha1_hex(body)},
                                 {"size", body.size()},
                                 {"url", "https://piston-meta.mojang.com/v1/packages/idx/real-5.json"}};
    version["assets"] = "5";
    // A new id keeps this apart from the fixture's version, which `add_modern` has already
    // published in the same manifest.
    version["id"] = "real-1";
    m.add_version(version);
}

TEST(GameDownloads, ObjectsNamedTwiceInARealIndexAreFetchedOnceEach) {
    kit::TestApp t;
    fx::Mojang m;
    auto idx = real_index_excerpt(m);
    ASSERT_LT(idx.body_of_hash.size(), idx.names);  // the excerpt does share objects
    use_index(m, fx::add_modern(m, "CLIENT"), idx.index);
    m.delay_ms = 30;  // transfers overlap, as on a real network
    launcher::InstallStats stats;
    auto s = install(t, "real-1", &stats);
    ASSERT_TRUE(s) << s.error();
    fs::path objects = paths::data_dir(t.app) / "assets/objects";
    for (const auto& [h, body] : idx.body_of_hash) {
        SCOPED_TRACE(h);
        EXPECT_EQ(m.hits("/" + h.substr(0, 2) + "/" + h), 1);
        EXPECT_EQ(kit::read_file(objects / h.substr(0, 2) / h), body);
    }
}

// Two launches of one version in one process, from nothing and with only the version file kept.
TEST(GameDownloads, TwoInstallsOfOneVersionAtOnceBothSucceedAndShareTheTransfers) {
    for (bool json_only : {false, true}) {
        SCOPED_TRACE(json_only ? "only the version file present" : "nothing present");
        kit::TestApp t;
        fx::Mojang m;
        auto idx = real_index_excerpt(m);
        use_index(m, fx::add_modern(m, "CLIENT"), idx.index);
        if (json_only) {
            // A full install comes first, then the files are taken away again, the records of
            // finished work included, so that both runs below start with the version file known
            // and its files gone.
            ASSERT_TRUE(install(t, "real-1"));
            fs::path data = paths::data_dir(t.app);
            fs::remove_all(data / "libraries");
            fs::remove_all(data / "assets");
            fs::remove(data / "versions/real-1/real-1.jar");
            fs::remove(data / "verified-files.json");
            fs::remove(data / "versions/real-1/.morvex-installed.json");
            // Without this the first install's requests would be counted too and each total would
            // be 2.
            m.reset_hits();
        }
        m.delay_ms = 20;
        // Both tasks hold references to `t` and `m`, so both results are collected before this
        // scope ends.
        auto a = std::async(std::launch::async, [&] { return install(t, "real-1"); });
        auto b = std::async(std::launch::async, [&] { return install(t, "real-1"); });
        auto ra = a.get();
        auto rb = b.get();
        EXPECT_TRUE(ra) << ra.error();
        EXPECT_TRUE(rb) << rb.error();
        // The totals cover both installs: one request per file means that one run fetched it and
        // the other used the result.
        EXPECT_EQ(m.hits("/v1/objects/mod/client.jar"), 1);
        EXPECT_EQ(m.hits(std::string("/") + fx::kModernLib), 1);
        for (const auto& [h, body] : idx.body_of_hash) EXPECT_EQ(m.hits("/" + h.substr(0, 2) + "/" + h), 1) << h;
    }
}

TEST(GameDownloads, TwoLegacyInstallsAtOnceUnpackNativesAndCopyVirtualAssets) {
    kit::TestApp t;
    fx::Mojang m;
    fx::add_legacy(m, "CLIENT");
    // Several rounds: the second install of a round finds the first one's files half made.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::path data = paths::data_dir(t.app);
        // Only what is unpacked or copied is removed; libraries and objects from the first round
        // stay, so later rounds are mainly about unpacking and copying at the same time.
        fs::remove_all(data / "natives");
        fs::remove_all(data / "assets/virtual");
        // The links of the last round must go, because creating a hard link fails when its name
        // exists.
        fs::remove_all(data / "held");
        // Files of another size left by an older install, each still open in a game that runs:
        // a launch replaces them with whole files of its own and never writes into them.
        const std::string stale = "stale, of another size";
        const std::pair<fs::path, fs::path> held[] = {
            {data / "natives/leg-1/liblwjgl64.so", data / "held/natives"},
            {data / "assets/virtual/legacy/lang/en_US.lang", data / "held/lang"},
        };
        for (const auto& [file, open_in_game] : held) {
            kit::write_file(file, stale);
            fs::create_directories(open_in_game.parent_path());
            // Both names now refer to one file. Replacing the first name leaves the old text under
            // the second, while writing into the file would change what both show, which the check
            // on `held` below would catch.
            fs::create_hard_link(file, open_in_game);
        }
        std::vector<std::future<lib::Status>> runs;
        for (int i = 0; i < 2; ++i) runs.push_back(std::async(std::launch::async, [&] { return install(t, "leg-1"); }));
        for (auto& r : runs) {
            auto s = r.get();
            EXPECT_TRUE(s) << s.error();
        }
        EXPECT_EQ(kit::read_file(data / "natives/leg-1/liblwjgl64.so"), "ELF64");
        EXPECT_EQ(kit::read_file(data / "assets/virtual/legacy/sounds/step/grass1.ogg"), "OGG1");
        EXPECT_EQ(kit::read_file(data / "assets/virtual/legacy/lang/en_US.lang"), "k=v");
        for (const auto& [file, open_in_game] : held) EXPECT_EQ(kit::read_file(open_in_game), stale) << file;
        // Nothing half-written is left beside the files.
        for (const fs::path& dir : {data / "natives/leg-1", data / "assets/virtual/legacy/lang"})
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_FALSE(e.path().filename().string().starts_with(paths::kPartialPrefix)) << e.path();
    }
}

TEST(GameDownloads, AnInterruptedInstallIsNotListedOfflineAndTheNextOnlineLaunchCompletesIt) {
    kit::TestApp t;
    std::string base;
    {
        std::atomic<int> served{0};
        fx::Mojang m;
        auto idx = real_index_excerpt(m);
        use_index(m, fx::add_modern(m, "CLIENT"), idx.index);
        // The server goes away part way through the objects.
        m.srv.server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
            // Object paths are 44 characters long: a slash, two hex digits, a slash and the 40 of
            // the SHA-1 digest. The first ten are passed on to the normal handler and each one
            // after that gets a 503.
            if (req.path.size() == 44 && ++served > 10) {
                res.status = 503;
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        EXPECT_FALSE(install(t, "real-1"));
        base = m.srv.url();
    }
    fs::path data = paths::data_dir(t.app);
    // The version file and the jar are there, so the empty list below shows that these two alone
    // do not make a version count as installed.
    ASSERT_TRUE(fs::is_regular_file(data / "versions/real-1/real-1.json"));
    ASSERT_TRUE(fs::is_regular_file(data / "versions/real-1/real-1.jar"));
    EXPECT_TRUE(versions::installed_vanilla_versions(t.app, true).empty());

    fx::Mojang again;
    auto idx = real_index_excerpt(again);
    use_index(again, fx::add_modern(again, "CLIENT"), idx.index);
    auto s = install(t, "real-1");
    ASSERT_TRUE(s) << s.error();
    auto listed = versions::installed_vanilla_versions(t.app, true);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "real-1");
}

TEST(GameDownloads, AVersionInstalledBeforeTheRecordIsCheckedOnceAndStaysListed) {
    kit::TestApp t;
    fx::Mojang m;
    fx::add_modern(m, "CLIENT");
    ASSERT_TRUE(install(t, "mod-1"));
    fs::path data = paths::data_dir(t.app);
    // As an older launcher left it: every file in place, no record of a completed install.
    fs::remove(data / "versions/mod-1/.morvex-installed.json");
    fs::remove(data / "verified-files.json");
    // The listing does the check itself: with no record it goes by the files, and on success it
    // leaves the record that the next line finds.
    ASSERT_EQ(versions::installed_vanilla_versions(t.app, true).size(), 1u);
    EXPECT_TRUE(versions::install_recorded(t.app, "mod-1"));

    // One that is missing a file does not pass the check.
    fs::remove(data / "versions/mod-1/.morvex-installed.json");
    // "PNG16" is the body `add_modern` gives its icon, so its digest leads to the stored object.
    std::string h = lib::sha1_hex("PNG16");
    fs::remove(data / "assets/objects" / h.substr(0, 2) / h);
    EXPECT_TRUE(versions::installed_vanilla_versions(t.app, true).empty());
}

// A Maven library without a published digest whose ".sha1" lookup fails: the file on disk is used
// only when it was checked when installed, or when the version names no address for it.
TEST(GameDownloads, AFailedDigestLookupTrustsOnlyFilesCheckedBefore) {
    const std::string jar = fx::zip_bytes({{"x.txt", "x"}});
    const std::string rel = "net/fabricmc/intermediary/1.0/intermediary-1.0.jar";
    // `names_address` puts a repository URL in the library entry, `checked_before` gets the jar
    // onto disk through an install instead of a plain write, and `ok` is the result expected once
    // digest lookups fail.
    struct Case {
        const char* name;
        bool names_address;
        bool checked_before;
        bool ok;
    } cases[] = {
        {"checked when installed", true, true, true},
        {"put there unchecked", true, false, false},
        {"no address named (installer's)", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TestApp t;
        // Read on the server's threads, hence atomic, and declared before the server so that it
        // outlives them.
        std::atomic<bool> lookup_works{true};
        fx::Mojang m;
        m.put("/maven/" + rel, jar);
        m.srv.server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
            if (!lookup_works && req.path.ends_with(".sha1")) {
                res.status = 500;
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        m.put("/maven/" + rel + ".sha1", lib::sha1_hex(jar));
        // Jar and digest are served both under the Maven prefix and at the root, which is where
        // the fixture points the library address, so either way of looking them up works until the
        // switch is thrown.
        m.put("/" + rel + ".sha1", lib::sha1_hex(jar));
        m.put("/" + rel, jar);
        kit::ScopedEnv maven("MORVEX_FABRIC_MAVEN_URL", m.srv.url("/maven"));
        Json v = fx::add_modern(m, "CLIENT");
        Json lib{{"name", "net.fabricmc:intermediary:1.0"}};
        if (c.names_address) lib["url"] = "https://maven.fabricmc.net/";
        v["id"] = "lib-1";
        v["libraries"].push_back(lib);
        m.add_version(v);
        fs::path file = paths::data_dir(t.app) / "libraries" / rel;
        if (c.checked_before) {
            ASSERT_TRUE(install(t, "lib-1"));
        } else {
            // These are the right bytes, so if the install refuses the file it is for the missing
            // check and not for its content.
            kit::write_file(file, jar);
        }
        lookup_works = false;
        auto s = install(t, "lib-1");
        EXPECT_EQ(static_cast<bool>(s), c.ok) << (s ? "" : s.error());
    }
}

// ---- Whole launches -------------------------------------------------------------------------

const std::string& fake_game_jar() {
    // Compiled on the first call and kept for the process. A failed compile throws and leaves the
    // value unset, so the next call tries again. The class is read into memory before the
    // temporary folder goes.
    static std::string jar = [] {
        kit::TempDir dir;
        fs::path src = fs::path(__FILE__).parent_path().parent_path() / "fixtures/launcher/FakeGame.java";
        std::string cmd = "javac -d '" + dir.path().string() + "' '" + src.string() + "' 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("javac failed");
        return fx::zip_bytes({{"FakeGame.class", kit::read_file(dir / "FakeGame.class")}});
    }();
    return jar;
}

// An instance of `version` whose launches are run on their own thread.
struct Launches {
    kit::TestApp& t;
    records::LaunchOptions opts;
    // The id is fixed, so several objects on one app stand for the same instance.
    std::string id = "inst-1";

    Launches(kit::TestApp& app, const std::string& version, records::ModLoader loader = records::ModLoader::Vanilla)
        : t(app) {
        // State is added to the app only when absent. A second object on the same app therefore
        // keeps the first one's registry and profiles, which works because both use the same
        // instance id.
        if (!t.app.try_state<activity::ProcessRegistry>()) t.app.manage(std::make_shared<activity::ProcessRegistry>());
        records::Instance inst;
        inst.id = id;
        inst.name = "Test";
        inst.minecraftVersion = version;
        inst.loader = loader;
        inst.createdAt = lib::DateTime::now();
        auto doc = profiles::default_launcher_profiles();
        doc.profiles[id] = profiles::profile_from_instance(inst);
        if (!t.app.try_state<profiles::ProfilesState>()) t.app.manage(std::make_shared<profiles::ProfilesState>(doc));
        opts.instance = inst;
        opts.auth = {"Steve", "8667ba71-b85a-4004-af54-457a9734eed7", "tok-0123456789abcdef", ""};
        records::JavaSettings java;
        java.javaPath = "/usr/bin/java";
        java.minMemoryMb = 64;
        java.maxMemoryMb = 256;
        opts.javaOverride = java;
        fs::create_directories(paths::instance_game_dir(t.app, id));
        kit::write_file(paths::instance_game_dir(t.app, id) / "behaviour.txt", "exit=0 sleep=0");
    }
    std::future<lib::Status> start() {
        // The task uses `this`, so the object must stay until the result is ready; the future's
        // destructor waits for it as well.
        return std::async(std::launch::async, [this] { return launcher::launch_instance(t.app, opts); });
    }
    // Returns silently when either wait runs out: 30 seconds for the start event, then 20 for the
    // supervisor's session list to empty. A caller that must know the game ended has to check for
    // itself.
    void wait_ended() {
        if (!t.events->wait_for("launch:started", 30s)) return;
        auto end = Clock::now() + 20s;
        while (Clock::now() < end) {
            {
                auto& sup = launcher::supervisor(t.app);
                std::lock_guard l(sup.m);
                if (sup.sessions.empty()) return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
};

// Answers normally, except that requests for `stall` are taken and never answered (until the end).
struct StallingServer {
    // Matched anywhere in the path, and empty holds nothing. "/v2/versions/loader/mod-1" holds the
    // loader list and the profile below it, "/" holds every request.
    std::string stall;
    std::atomic<bool> release{false};
    // Counts all requests ever held, so it tells a test that the step was reached; `inside` falls
    // again as each one leaves.
    std::atomic<int> stalled{0};
    std::atomic<int> inside{0};
    std::function<void(const std::string& path)> on_request;  // set before the first request
    fx::Mojang m;  // last, so its server stops before the handler's state goes
    StallingServer() {
        m.srv.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Called before the match, so held requests are reported as well.
            if (on_request) on_request(req.path);
            if (stall.empty() || req.path.find(stall) == std::string::npos) return httplib::Server::HandlerResponse::Unhandled;
            ++inside;
            ++stalled;
            while (!release) std::this_thread::sleep_for(5ms);
            res.status = 503;
            --inside;
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    // The held requests end before the files they would read go away.
    ~StallingServer() {
        release = true;
        while (inside > 0) std::this_thread::sleep_for(1ms);
    }
};

TEST(LaunchStop, StopEndsEveryPreparationStepWithinHalfASecond) {
    const std::string fabric_lib = "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar";
    struct Case {
        const char* step;
        std::string stall;  // the request that never gets its answer
        records::ModLoader loader;
    } cases[] = {
        {"version manifest", "/mc/game/version_manifest_v2.json", records::ModLoader::Vanilla},
        {"game and libraries", fx::kModernLib, records::ModLoader::Vanilla},
        {"loader metadata", "/v2/versions/loader/mod-1", records::ModLoader::Fabric},
        {"maven digest lookup", fabric_lib + ".sha1", records::ModLoader::Fabric},
        {"assets", "/v1/packages/idx/mod-idx.json", records::ModLoader::Vanilla},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        kit::TestApp t;
        StallingServer s;
        fx::add_modern(s.m, fake_game_jar());
        // A Fabric service on the same server: newest loader, its profile, its library.
        s.m.put("/v2/versions/loader/mod-1", R"([{"loader":{"version":"0.15.0","stable":true}}])");
        s.m.put("/v2/versions/loader/mod-1/0.15.0/profile/json",
                Json{{"id", "fabric-loader-0.15.0-mod-1"},
                     {"inheritsFrom", "mod-1"},
                     {"mainClass", "FakeGame"},
                     {"libraries", Json::array({Json{{"name", "net.fabricmc:fabric-loader:0.15.0"},
                                                     {"url", "https://maven.fabricmc.net/"}}})}}
                    .dump());
        std::string loader_jar = fx::zip_bytes({{"l.txt", "l"}});
        s.m.put("/" + fabric_lib, loader_jar);
        s.m.put("/" + fabric_lib + ".sha1", lib::sha1_hex(loader_jar));
        kit::ScopedEnv meta("MORVEX_FABRIC_META_URL", s.m.srv.url());
        kit::ScopedEnv maven("MORVEX_FABRIC_MAVEN_URL", s.m.srv.url());
        s.stall = c.stall;

        Launches l(t, "mod-1", c.loader);
        auto run = l.start();
        auto until = Clock::now() + 20s;
        while (s.stalled == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
        ASSERT_GT(s.stalled.load(), 0) << "never reached the step";
        // Time for the launch to be well inside its wait, so that the stop meets a blocked step
        // and not one about to begin.
        std::this_thread::sleep_for(100ms);
        auto stop_at = Clock::now();
        launcher::stop_instance(t.app, l.id);
        // Waits for twice the bound, so a stop that is merely slow gets as far as the time check
        // below and is reported as such.
        ASSERT_EQ(run.wait_for(2 * kit::hang_bound()), std::future_status::ready);
        auto took = Clock::now() - stop_at;
        auto r = run.get();
        ASSERT_FALSE(r);
        // The text separates a stop from a network error, which would also make the launch fail.
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_LT(took, kit::hang_bound());
        s.release = true;
    }
}

TEST(LaunchStop, AnInstalledVersionStartsWhileTheNetworkStalls) {
    kit::TestApp t;
    StallingServer s;
    // Off during the first launch, whose downloads would otherwise fill the event list.
    std::atomic<bool> watch{false};
    s.on_request = [&](const std::string& path) {
        // Requests go into the same list as the launcher's own events, which gives one order to
        // compare them in.
        if (watch) (void)t.events->emit("test:request", Json(path));
    };
    fx::add_modern(s.m, fake_game_jar());
    {
        // Goes online normally and leaves the version installed; its game is waited for before the
        // second launch of the same instance.
        Launches first(t, "mod-1");
        auto r = first.start().get();
        ASSERT_TRUE(r) << r.error();
        first.wait_ended();
    }
    s.stall = "/";  // every request from now on hangs
    // Marks where the second launch's events begin, so the first one's "launch:started" is not
    // taken for it.
    const std::size_t before = t.events->events().size();
    watch = true;
    Launches l(t, "mod-1");
    auto began = Clock::now();
    auto r = l.start().get();
    auto took = Clock::now() - began;
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(took, kit::hang_bound());
    // Nothing goes on the network before the game runs; the manifest is asked only afterwards.
    ASSERT_TRUE(t.events->wait_for("test:request", kit::hang_bound()));
    std::vector<std::string> order;
    auto events = t.events->events();
    for (std::size_t i = before; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.name == "launch:started") order.push_back(e.name);
        if (e.name == "test:request") order.push_back(e.payload.get<std::string>());
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "launch:started");
    EXPECT_EQ(order[1], "/mc/game/version_manifest_v2.json");
    l.wait_ended();
}

}  // namespace
