// Which Quilt loader a launch takes when the instance names none.
#include <gtest/gtest.h>

#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "launcher/launcher.hpp"

namespace fs = std::filesystem;

// The fake service makes a profile for whatever version is asked and notes the request, so `asked`
// shows that only the chosen loader's profile was fetched and not one per candidate.
TEST(QuiltLoaderChoice, NewestVersionWithoutPreReleaseMarker) {
    kit::TestApp t;
    kit::FakeServer meta;
    // Published order, newest first, and no `stable` member: the first three are betas.
    std::string list = kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/versions/quilt-loader-versions-1.21.1.json");
    std::vector<std::string> asked;
    // The handlers run on the server's threads, so `asked` is written and read under this lock.
    std::mutex m;
    meta.server.Get("/v3/versions/loader/1.21.1", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(list, "application/json");
    });
    // This path is a regular expression, hence the escaped dots; its one group captures the loader
    // version.
    meta.server.Get(R"(/v3/versions/loader/1\.21\.1/([^/]+)/profile/json)", [&](const httplib::Request& req, httplib::Response& res) {
        std::string v = req.matches[1];
        {
            std::lock_guard g(m);
            asked.push_back(v);
        }
        lib::Json p{{"id", "quilt-loader-" + v + "-1.21.1"}, {"inheritsFrom", "1.21.1"}, {"mainClass", "Main"}};
        res.set_content(p.dump(), "application/json");
    });
    meta.start();
    kit::ScopedEnv env("MORVEX_QUILT_META_URL", meta.url());

    records::Instance inst;
    inst.id = "q";
    inst.minecraftVersion = "1.21.1";
    inst.loader = records::ModLoader::Quilt;
    // inst.loaderVersion was left unset, which is what leaves the choice to install_loader.
    auto r = launcher::install_loader(t.app, inst, "java", [](const std::string&) {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, "quilt-loader-0.29.2-1.21.1");
    std::lock_guard g(m);
    EXPECT_EQ(asked, std::vector<std::string>{"0.29.2"});
}
