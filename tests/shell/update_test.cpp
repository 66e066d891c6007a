// The updater through the page bridge: check, download with progress events, verify, replace the
// program file. The program runs from a copy, which is what gets replaced.
#include <gtest/gtest.h>

#include "../platform/minisign_signer.hpp"
#include "shell_kit.hpp"

namespace {

using namespace shellkit;

// Serves a signed update from a local server: the manifest names the package's address and
// signature, and the second route sends its bytes. Both handlers read the members on each request,
// so a test can change the package or the signing key after construction, as long as it does so
// before the program asks. They hold this object's address, so it has to stay in place while the
// server runs.
struct UpdateFixture {
    kit::FakeServer fake;
    std::string package = std::string(200000, 'u');
    testsign::Signer key, other;
    bool sign_with_other = false;
    UpdateFixture() {
        fake.server.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            lib::Json m = {{"version", "9.9.9"},
                           {"notes", "Shiny"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", fake.url("/pkg")},
                               {"signature", (sign_with_other ? other : key).signature(package)}}}}}};
            res.set_content(lib::compact(m), "application/json");
        });
        fake.server.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/octet-stream");
        });
        fake.start();
    }
};

class ShellUpdate : public testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::get().ok()) GTEST_SKIP() << "Xvfb could not be started";
        exe = user.dir / "app" / "morvex-fixture";
        fs::create_directories(exe.parent_path());
        // Each test gets its own copy, so replacing the program never touches the built fixture
        // that other tests start.
        fs::copy_file(program("morvex-fixture"), exe);
        original = kit::read_file(exe);
    }
    std::unique_ptr<Proc> start() {
        // The program is always given the public half of `key`, also when the manifest is signed
        // with `other`; that mismatch is what the refusal test relies on.
        return std::make_unique<Proc>(user, exe, std::vector<std::string>{}, "first", std::nullopt,
                                      std::vector<std::pair<std::string, std::string>>{
                                          {"MORVEX_UPDATE_MANIFEST_URL", srv.fake.url()},
                                          {"MORVEX_UPDATE_PUBKEY", srv.key.pubkey()}});
    }
    User user;
    UpdateFixture srv;
    fs::path exe;
    std::string original;
};

TEST_F(ShellUpdate, VerifiedUpdateReplacesTheProgramAndRestartRunsIt) {
    // The "new version" is a script that leaves a mark when it runs.
    srv.package = "#!/bin/sh\necho \"$@\" > '" + (user.dir / "restarted.txt").string() + "'\n" + std::string(100000, '#') + "\n";
    auto app = start();
    ASSERT_TRUE(app->wait_report("ready")) << app->output();
    Proc s(user, exe, {"--launch", "__update__"}, "s1");
    ASSERT_EQ(s.wait_exit(15s), 0);
    ASSERT_TRUE(app->wait_report("updateInstall")) << app->output();
    auto check = app->report_with("updateCheck").value()["updateCheck"];
    EXPECT_EQ(check["ok"], true);
    EXPECT_EQ(check["v"]["version"], "9.9.9");
    EXPECT_EQ(check["v"]["currentVersion"], "0.5.1");
    EXPECT_EQ(check["v"]["body"], "Shiny");
    EXPECT_EQ(app->report_with("updateInstall").value()["updateInstall"], (lib::Json{{"ok", true}, {"v", nullptr}}));

    // Progress: Started with the length, chunks adding up to it, then Finished.
    std::vector<lib::Json> progress;
    for (auto& r : app->reports())
        if (r.is_object() && r.value("received", std::string()) == "updater:download") progress.push_back(r["payload"]);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), (lib::Json{{"event", "Started"}, {"data", {{"contentLength", srv.package.size()}}}}));
    EXPECT_EQ(progress.back(), (lib::Json{{"event", "Finished"}}));
    std::uint64_t sum = 0;
    // Skips the first and last entries, which carry no chunk: with three events only index 1 is
    // added. Writing the bound as i + 1 keeps the unsigned size from wrapping below zero.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) sum += progress[i]["data"]["chunkLength"].get<std::uint64_t>();
    EXPECT_EQ(sum, srv.package.size());
    EXPECT_EQ(kit::read_file(exe), srv.package);

    // Restarting runs the new program file.
    Proc r(user, program("morvex-fixture"), {"--launch", "__restart__"}, "s2");
    ASSERT_EQ(r.wait_exit(15s), 0);
    // The start above used the built fixture because `exe` is the script by now; running that
    // directly would write the mark without any restart.
    EXPECT_TRUE(app->wait_for([&] { return fs::exists(user.dir / "restarted.txt"); }, 10s));
    // The exit code is the script's own: it ends with 0 once its echo is done, and the padding
    // after it is one long shell comment.
    EXPECT_EQ(app->wait_exit(10s), 0);
}

TEST_F(ShellUpdate, PackageWithAnotherKeysSignatureIsNotInstalled) {
    // Set before the program starts, so the manifest carries a well-formed signature over the
    // right bytes, and only the key is wrong.
    srv.sign_with_other = true;
    auto app = start();
    ASSERT_TRUE(app->wait_report("ready")) << app->output();
    Proc s(user, exe, {"--launch", "__update__"}, "s1");
    ASSERT_EQ(s.wait_exit(15s), 0);
    ASSERT_TRUE(app->wait_report("updateInstall")) << app->output();
    EXPECT_EQ(app->report_with("updateInstall").value()["updateInstall"],
              (lib::Json{{"ok", false}, {"v", "the update's signature does not verify with the configured public key"}}));
    // A failed report alone would not show that the file was left alone, so its bytes are compared
    // with those read in SetUp.
    EXPECT_EQ(kit::read_file(exe), original);
}

}  // namespace
