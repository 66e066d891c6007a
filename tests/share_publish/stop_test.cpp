/*
 * Checks reporting someone's share and stopping one's own against a local server that records what
 * it gets and answers with a status set by the test. Stopping sends a signed delete, and the key
 * and the published record are dropped only once the service has confirmed that the share is gone.
 * The refusal tests check that both survive a failure and that local refusals send no request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fixture.hpp"
#include "share/mod/mod.hpp"
#include "share/publish/publish.hpp"

using namespace share::publish;
namespace fs = std::filesystem;

namespace {

struct FakeShareService {
    kit::FakeServer s;
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> requests;  // path, body
    // Atomic because the test changes it while the server's threads read it.
    std::atomic<int> status{200};
    std::unique_ptr<kit::ScopedEnv> env;
    FakeShareService() {
        auto record = [this](const httplib::Request& req, httplib::Response& r) {
            std::lock_guard g(m);
            // The first half is the method and the path together, such as "DELETE
            // /api/share/v1/shares/ABCDE23456".
            requests.push_back({req.method + " " + req.path, req.body});
            r.status = status;
        };
        s.server.Post(R"(/api/share/v1/shares/([^/]+)/report)", record);
        s.server.Delete(R"(/api/share/v1/shares/([^/]+))", record);
        s.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_SHARE_SERVICE_URL", s.url());
    }
};

records::Instance stored(PublishFixture& f) { return *instance::get_instance(f.t.app, "i"); }

}  // namespace

TEST(ShareReport, NormalisesTheCodeAndCutsTheReason) {
    FakeShareService svc;
    std::string reason;
    // Even positions get "a" (1 byte) and odd ones "é" (2 bytes in UTF-8): 1001 characters in 1501
    // bytes. The limit is 1000 characters, so 1500 bytes are sent; a cut at 1000 bytes would fail
    // here.
    for (int i = 0; i < 1001; ++i) reason += (i % 2 ? "é" : "a");
    ASSERT_TRUE(report_share_code("abcde-23456", reason));
    ASSERT_EQ(svc.requests.size(), 1u);
    EXPECT_EQ(svc.requests[0].first, "POST /api/share/v1/shares/ABCDE23456/report");
    auto sent = lib::Json::parse(svc.requests[0].second)["reason"].get<std::string>();
    EXPECT_EQ(sent, reason.substr(0, reason.size() - 1));  // the 1001st character ("a") dropped

    EXPECT_EQ(report_share_code("nonsense", "x").error(), "share:bad_code");
    // Still one request: a code that cannot be normalised is refused before anything is sent.
    EXPECT_EQ(svc.requests.size(), 1u);
    struct Case { int status; const char* want; } cases[] = {
        {404, "share:not_found"}, {410, "share:removed"}, {429, "share:rate_limited"}, {500, "share:unreachable"}};
    for (auto c : cases) {
        svc.status = c.status;
        // An empty reason is allowed, so each of these errors comes from the status alone.
        EXPECT_EQ(report_share_code("ABCDE23456", "").error(), c.want);
    }
}

TEST(ShareStop, SignedDeleteThenForgetsKeyAndPublished) {
    FakeShareService svc;
    // For a report the same status is an error, share:removed.
    svc.status = 410;  // already gone counts as done
    PublishFixture f([](records::Instance& i) { i.published = records::PublishedShare{"ABCDE23456", 2}; });
    auto key = *generate_share_key();
    ASSERT_TRUE(save_share_key(f.t.app, "ABCDE23456", key));
    ASSERT_TRUE(stop_instance_share(f.t.app, "i"));
    ASSERT_EQ(svc.requests.size(), 1u);
    EXPECT_EQ(svc.requests[0].first, "DELETE /api/share/v1/shares/ABCDE23456");
    auto body = lib::Json::parse(svc.requests[0].second);
    // The timestamp is chosen by the launcher and sent along, so the signed text can be rebuilt
    // here from the code and the seconds.
    auto ts = body["timestamp"].get<std::int64_t>();
    auto sig = share::mod::base64_decode(body["signature"].get<std::string>());
    ASSERT_TRUE(sig);
    EXPECT_TRUE(share::mod::ed25519_verify(share::mod::kDeleteContext, "ABCDE23456:" + std::to_string(ts),
                                           key.public_key, *sig));
    // The key is of no more use once the share is gone. Both it and the published record must go,
    // or the instance would still look shared.
    EXPECT_FALSE(fs::exists(share_key_path(f.t.app, "ABCDE23456")));
    EXPECT_FALSE(stored(f).published);
}

TEST(ShareStop, RefusalsKeepKeyAndPublished) {
    FakeShareService svc;
    PublishFixture f([](records::Instance& i) { i.published = records::PublishedShare{"ABCDE23456", 2}; });
    EXPECT_EQ(stop_instance_share(f.t.app, "i").error(), "share:no_key");
    EXPECT_TRUE(svc.requests.empty());
    // Saved once for all three rounds. If a failed stop dropped the key, the next round would
    // report share:no_key instead of its own error.
    ASSERT_TRUE(save_share_key(f.t.app, "ABCDE23456", *generate_share_key()));
    // Unlike 410, a 404 does not count as done, so the share stays recorded and can be stopped
    // later.
    struct Case { int status; const char* want; } cases[] = {
        {404, "share:not_found"}, {429, "share:rate_limited"}, {500, "share:unreachable"}};
    for (auto c : cases) {
        svc.status = c.status;
        EXPECT_EQ(stop_instance_share(f.t.app, "i").error(), c.want);
        EXPECT_TRUE(fs::exists(share_key_path(f.t.app, "ABCDE23456")));
        EXPECT_TRUE(stored(f).published);
    }
    EXPECT_EQ(stop_instance_share(f.t.app, "nope").error(), "Instance nope not found");
}

// The published record decides, not the key store: a key left on disk does not make the instance a
// published one, and no delete is sent for it.
TEST(ShareStop, NotPublishedEvenWithSomeKeyFile) {
    FakeShareService svc;
    PublishFixture f;
    ASSERT_TRUE(save_share_key(f.t.app, "ABCDE23456", *generate_share_key()));
    EXPECT_EQ(stop_instance_share(f.t.app, "i").error(), "share:not_published");
    EXPECT_TRUE(svc.requests.empty());
}
