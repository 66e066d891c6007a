// Quitting the program while background work still writes or a task runs: the window goes at once,
// the work ends whole (or cancelled and undone) before the process does, and all of it within the
// quit's bound.
#include <gtest/gtest.h>

#include <atomic>

#include "archive/archive.hpp"
#include "lib/digest.hpp"
#include "shell_kit.hpp"

namespace {

using namespace shellkit;

// A pack whose one file the host never sends: the import runs until something cancels it.
struct StalledPack {
    kit::FakeServer host;
    std::atomic<bool> asked{false}, release{false};
    fs::path file;
    explicit StalledPack(const fs::path& dir) : file(dir / "quit-pack.mrpack") {
        host.server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            asked = true;
            for (int i = 0; i < 1500 && !release; ++i) std::this_thread::sleep_for(20ms);
            res.set_content("JAR", "application/octet-stream");
        });
        host.start();
        lib::Json index{{"formatVersion", 1},
                        {"game", "minecraft"},
                        {"versionId", "1"},
                        {"name", "Quit Pack"},
                        {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}},
                        {"files", lib::Json::array({lib::Json{{"path", "mods/a.jar"},
                                                              {"downloads", {host.url("/data/PA/versions/VA/a.jar")}},
                                                              {"fileSize", 3},
                                                              {"hashes", {{"sha512", lib::sha512_hex("JAR")}}}}})}};
        auto w = archive::ZipWriter::create(file);
        if (!w || !w->add_bytes("modrinth.index.json", lib::compact(index)) || !w->add_bytes("overrides/options.txt", "x") ||
            !w->finish())
            throw std::runtime_error("could not write the pack");
    }
    ~StalledPack() { release = true; }
};

// What the data folder holds of the pack: its instance records and folders.
struct Left {
    bool record_whole = false;
    std::vector<std::string> profiles;
    std::vector<std::string> folders;
};
Left what_is_left(const User& user) {
    Left out;
    auto doc = lib::parse_text(kit::read_file(user.app_data() / "launcher_profiles.json"));
    out.record_whole = doc && doc->is_object() && (*doc)["profiles"].is_object();
    if (out.record_whole)
        for (auto& [id, p] : (*doc)["profiles"].items())
            if (p.is_object() && p.value("name", std::string()) == "Quit Pack") out.profiles.push_back(id);
    std::error_code ec;
    // Hidden names are the removals' own, never an instance's.
    for (auto& e : fs::directory_iterator(user.app_data() / "instances", ec))
        if (!e.path().filename().native().starts_with('.')) out.folders.push_back(e.path().filename());
    return out;
}

TEST(ShellQuit, WaitsForABackgroundWriteWithinItsBound) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    User user;
    Proc app(user, program("morvex-fixture"), {}, "app");
    ASSERT_TRUE(app.wait_report("ready")) << app.output();
    auto second = [&](const std::string& what, const std::string& name) {
        Proc p(user, program("morvex-fixture"), {"--launch", what}, name);
        return p.wait_exit(15s);
    };
    // A write that takes 1.5 s, then the window is closed with nothing else running: a quit.
    ASSERT_EQ(second("__slow_write__", "write"), 0);
    ASSERT_TRUE(app.wait_report("slowWrite")) << app.output();
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(second("__close__", "close"), 0);
    ASSERT_EQ(app.wait_exit(10s), 0) << app.output();
    auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(app.wait_probe("window-closed", 0ms));
    EXPECT_EQ(kit::read_file(user.app_data() / "slow-write.txt"), "written whole") << app.output();
    EXPECT_LT(took, 7s);
}

// A pack import waiting on its host when the window is closed: the quit cancels it and waits for
// it to undo itself, so nothing of it is left once the process is gone, and the next start finds
// nothing to clean. A kill instead (a quit cut past its bound) leaves the half instance, which the
// next start removes.
TEST(ShellQuit, CancelsARunningImportAndLeavesNoHalfInstance) {
    if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "quit");
        User user;
        StalledPack pack(user.dir.path());
        std::vector<std::pair<std::string, std::string>> env{{"MORVEX_MODRINTH_CDN_URL", pack.host.url()}};
        auto second = [&](const std::string& what, const std::string& name) {
            Proc p(user, program("morvex-fixture"), {"--launch", what}, name, std::nullopt, env);
            return p.wait_exit(15s);
        };
        {
            Proc app(user, program("morvex-fixture"), {}, "app", std::nullopt, env);
            ASSERT_TRUE(app.wait_report("ready")) << app.output();
            ASSERT_EQ(second("__import__" + pack.file.string(), "import"), 0);
            ASSERT_TRUE(app.wait_for([&] { return pack.asked.load(); })) << app.output();
            // The import is under way: its instance is recorded and its folder made.
            auto during = what_is_left(user);
            ASSERT_EQ(during.profiles.size(), 1u) << app.output();
            ASSERT_EQ(during.folders.size(), 1u);
            if (killed) {
                ::kill(app.pid(), SIGKILL);
                ASSERT_TRUE(app.wait_exit(kit::hang_bound()));
                EXPECT_TRUE(what_is_left(user).record_whole);
            } else {
                auto asked = std::chrono::steady_clock::now();
                ASSERT_EQ(second("__close__", "close"), 0);
                ASSERT_EQ(app.wait_exit(10s), 0) << app.output();
                auto took = std::chrono::steady_clock::now() - asked;
                EXPECT_TRUE(app.wait_probe("window-closed", 0ms));
                EXPECT_LT(took, 7s);
                auto after = what_is_left(user);
                EXPECT_TRUE(after.record_whole);
                EXPECT_TRUE(after.profiles.empty()) << app.output();
                EXPECT_TRUE(after.folders.empty()) << app.output();
                // An answer the page got before the end is the cancel, never a success.
                if (auto r = app.report_with("imported")) { EXPECT_FALSE((*r)["imported"].value("ok", true)) << *r; }
            }
        }
        // The next start finishes what the last one left.
        Proc next(user, program("morvex-fixture"), {}, "next", std::nullopt, env);
        ASSERT_TRUE(next.wait_report("ready")) << next.output();
        auto left = what_is_left(user);
        EXPECT_TRUE(left.record_whole);
        EXPECT_TRUE(left.profiles.empty()) << next.output();
        // A folder dropped at start-up is removed behind it.
        EXPECT_TRUE(next.wait_for([&] { return what_is_left(user).folders.empty(); }, kit::hang_bound())) << next.output();
    }
}

}  // namespace
