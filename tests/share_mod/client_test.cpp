/*
 * Tests the share client against a local HTTP server: fetching and verifying a share, reporting,
 * stopping, downloading, publishing and looking one up. FakeShareService records requests and
 * gives well-formed answers unless a test sets one of its knobs, and environment variables lead
 * the client to it. The tests then compare the client's result or error string, and often the
 * recorded request as well. Faults that need an odd transport, such as a cut body, a slow answer
 * or a refused connection, do without that service.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "kit/kit.hpp"
#include "share/mod/mod.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using share::mod::ClientOptions;

namespace {

// A share service on 127.0.0.1 serving one share, with knobs for the faults the client must map.
struct FakeShareService {
    kit::FakeServer fake;
    std::unique_ptr<kit::ScopedEnv> env;
    sharetest::Signer signer;
    std::mutex m;
    share::mod::Manifest manifest = sharetest::valid_manifest();
    std::optional<std::uint64_t> response_sequence;  // differs from the manifest's when set
    // Zero leaves the routes to their normal answers; another value makes them send this status
    // with forced_body and forced_type.
    int forced_status = 0;
    std::string forced_body;
    std::string forced_type = "application/json";
    // Unlike a forced status, this takes effect after the code and tag checks, so a matching tag
    // still gets a 304.
    std::optional<std::string> raw_answer;  // replaces the whole GET body
    std::vector<httplib::Request> log;

    FakeShareService() {
        // The server answers on its own threads, so the log is written under the mutex.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard l(m);
            log.push_back(req);
        };
        auto forced = [this](httplib::Response& res) {
            if (!forced_status) return false;
            res.status = forced_status;
            res.set_content(forced_body, forced_type);
            return true;
        };
        // The helpers are locals of the constructor, so the handlers capture them by value;
        // references would dangle once it returns. Recording comes first, which means refused
        // requests show up in the log too.
        fake.server.Get(R"(/api/share/v1/shares/([0-9A-Z]+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (forced(res)) return;
            if (req.matches[1] != manifest.code) return void(res.status = 404);
            auto etag = req.get_header_value("If-None-Match");
            // The tag is the sequence in double quotes, so a client holding 3 has to send "3" with
            // the quotes to get a 304.
            if (etag == "\"" + std::to_string(manifest.sequence) + "\"") return void(res.status = 304);
            if (raw_answer) return res.set_content(*raw_answer, "application/json");
            auto text = share::mod::serialize_manifest(manifest);
            // An overridden sequence changes the envelope alone. The manifest text and its
            // signature stay valid, so a refusal must come from comparing the two numbers. The
            // extra member checks that unknown keys are tolerated.
            lib::Json body = {{"sequence", response_sequence.value_or(manifest.sequence)},
                              {"publicKey", signer.public_b64()},
                              {"owner", "Steve"},
                              {"manifest", text},
                              {"signature", signer.sign_manifest_b64(text)},
                              {"extra", {{"ignored", true}}}};
            res.set_content(body.dump(), "application/json");
        });
        fake.server.Get(R"(/api/share/v1/shares/([0-9A-Z]+)/files/(\d+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (forced(res)) return;
            res.set_content("PK-archive-bytes", "application/zip");
        });
        fake.server.Post(R"(/api/share/v1/shares/([0-9A-Z]+)/report)", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!forced(res)) res.status = 204;
        });
        fake.server.Delete(R"(/api/share/v1/shares/([0-9A-Z]+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!forced(res)) res.status = 204;
        });
        fake.server.Post("/api/share/v1/challenge", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!forced(res)) res.set_content(R"({"challenge":"0123abcd"})", "application/json");
        });
        fake.server.Post("/api/share/v1/shares", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!forced(res)) res.set_content(R"({"code":"ABCDE23456"})", "application/json");
        });
        fake.server.Put(R"(/api/share/v1/shares/([0-9A-Z]+)/versions)", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!forced(res)) res.status = 201;
        });
        fake.server.Post("/session/minecraft/join", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!forced(res)) res.status = 204;
        });
        fake.start();
        // The URL can be taken once the server has started. The session server gets the same
        // address, so joins land in the same log.
        env = std::make_unique<kit::ScopedEnv>("MORVEX_SHARE_SERVICE_URL", fake.url());
        session_env = std::make_unique<kit::ScopedEnv>("MORVEX_SESSION_SERVER_URL", fake.url());
    }
    std::unique_ptr<kit::ScopedEnv> session_env;
    // Returns a copy made under the lock, so later requests cannot change it. At least one request
    // must have been recorded.
    httplib::Request last() {
        std::lock_guard l(m);
        return log.back();
    }
};

// Short limits keep the failure tests fast; an answer that takes longer counts as a failure.
ClientOptions quick() { return ClientOptions{1000ms, 1000ms}; }

// Folds an error, an unchanged share and a fetched one into a single string, so that one
// comparison covers all three.
std::string outcome(const lib::Result<share::mod::FetchOutcome>& r) {
    if (!r) return r.error();
    return std::holds_alternative<share::mod::Unchanged>(*r) ? "unchanged" : "fetched";
}

}  // namespace

TEST(FetchShare, VerifiedAnswerKeepsKeyTextAndOwner) {
    FakeShareService svc;
    auto r = share::mod::fetch_share(quick(), sharetest::kCode);
    ASSERT_TRUE(r) << r.error();
    auto& f = std::get<share::mod::FetchedShare>(*r);
    EXPECT_EQ(f.manifest, svc.manifest);
    EXPECT_EQ(f.publicKey, svc.signer.public_b64());
    EXPECT_EQ(f.owner, "Steve");
    auto req = svc.last();
    // Without a held sequence there is nothing to compare against, so no tag may be sent.
    EXPECT_FALSE(req.has_header("If-None-Match"));
    EXPECT_EQ(req.get_header_value("User-Agent"), "morvex-launcher");
    EXPECT_FALSE(req.has_header("Authorization"));
}

TEST(FetchShare, HeldSequenceSendsQuotedTagAnd304IsUnchanged) {
    FakeShareService svc;
    EXPECT_EQ(outcome(share::mod::fetch_share(quick(), sharetest::kCode, 3)), "unchanged");
    EXPECT_EQ(svc.last().get_header_value("If-None-Match"), "\"3\"");
    // Holding 2 while the service has 3 makes the tags differ, so the full share comes back.
    EXPECT_EQ(outcome(share::mod::fetch_share(quick(), sharetest::kCode, 2)), "fetched");
    // A 304 counts as unchanged even when no tag was sent.
    svc.forced_status = 304;
    EXPECT_EQ(outcome(share::mod::fetch_share(quick(), sharetest::kCode)), "unchanged");
}

TEST(FetchShare, StatusesAndBrokenAnswers) {
    struct Case {
        std::string what;
        std::function<void(FakeShareService&)> set;
        std::string want;
    } cases[] = {
        {"404", [](auto& s) { s.forced_status = 404; }, "share:not_found"},
        {"410", [](auto& s) { s.forced_status = 410; }, "share:removed"},
        {"429", [](auto& s) { s.forced_status = 429; }, "share:rate_limited"},
        {"500", [](auto& s) { s.forced_status = 500; }, "share:unreachable"},
        {"302 is not followed", [](auto& s) { s.forced_status = 302; }, "share:unreachable"},
        {"204 without body", [](auto& s) { s.forced_status = 204; }, "share:invalid"},
        {"owner missing",
         [](auto& s) {
             // All but the owner is correct, including the signature, so the missing key alone
             // must cause the refusal.
             auto text = share::mod::serialize_manifest(s.manifest);
             s.raw_answer = lib::Json{{"sequence", 3}, {"publicKey", s.signer.public_b64()}, {"manifest", text},
                                      {"signature", s.signer.sign_manifest_b64(text)}}
                                .dump();
         },
         "share:invalid"},
        {"key given twice",
         [](auto& s) {
             // The body is put together by hand because a JSON object would keep just one of two
             // equal keys. The manifest goes through dump() so that its quotes are escaped inside
             // the string.
             auto text = share::mod::serialize_manifest(s.manifest);
             s.raw_answer = R"({"sequence":3,"sequence":3,"publicKey":")" + s.signer.public_b64() + R"(","owner":"o","manifest":)" +
                            lib::Json(text).dump() + R"(,"signature":")" + s.signer.sign_manifest_b64(text) + "\"}";
         },
         "share:invalid"},
        {"trailing text", [](auto& s) { s.raw_answer = R"({"sequence":3} x)"; }, "share:invalid"},
        {"sequence mismatch", [](auto& s) { s.response_sequence = 2; }, "share:invalid"},
        {"other code signed",
         [](auto& s) {
             // The signature is valid for the text sent, but that text names ABCDE23457 while
             // ABCDE23456 was asked for. A valid signature alone must not let another share take
             // its place.
             auto text = share::mod::serialize_manifest(s.manifest);
             auto m = s.manifest;
             m.code = "ABCDE23457";
             auto other = share::mod::serialize_manifest(m);
             s.raw_answer = lib::Json{{"sequence", 3}, {"publicKey", s.signer.public_b64()}, {"owner", "o"},
                                      {"manifest", other}, {"signature", s.signer.sign_manifest_b64(other)}}
                                .dump();
         },
         "share:invalid"},
        {"wrong key",
         [](auto& s) {
             // The answer names the public key of another signer, so the check fails on the
             // signature itself and gets its own error instead of share:invalid.
             auto text = share::mod::serialize_manifest(s.manifest);
             s.raw_answer = lib::Json{{"sequence", 3}, {"publicKey", sharetest::Signer(42).public_b64()},
                                      {"owner", "o"}, {"manifest", text}, {"signature", s.signer.sign_manifest_b64(text)}}
                                .dump();
         },
         "share:bad_signature"},
    };
    // A new service for each case keeps the knobs of one from leaking into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeShareService svc;
        c.set(svc);
        EXPECT_EQ(outcome(share::mod::fetch_share(quick(), sharetest::kCode)), c.want);
    }
}

TEST(FetchShare, OnlyCanonicalCodesGoIntoPaths) {
    FakeShareService svc;
    // A path, lower case letters and a code one character short are all refused. This client
    // function expects the canonical form and does not tidy up its input.
    for (std::string_view bad : {"../../x", "abcde23456", "ABCDE2345"}) {
        EXPECT_EQ(outcome(share::mod::fetch_share(quick(), bad)), "share:bad_code") << bad;
        EXPECT_EQ(share::mod::download_files(quick(), bad, 1).error(), "share:bad_code");
    }
    // The refusal happens before a request is made, so nothing reaches the service.
    EXPECT_TRUE(svc.log.empty());
    svc.forced_status = 200;
    // The code the service hands out is checked as well, because it would go into later paths. A
    // malformed one counts as a failed answer.
    svc.forced_body = R"({"code":"../admin"})";
    EXPECT_EQ(share::mod::create_share(quick(), "k", "u", "c", "s").error(), "share:unreachable");
}

TEST(FetchShare, NoAnswerIsUnreachable) {
    // Nothing is expected to listen on port 1, so the connection is refused.
    kit::ScopedEnv env("MORVEX_SHARE_SERVICE_URL", "http://127.0.0.1:1");
    EXPECT_EQ(outcome(share::mod::fetch_share(quick(), sharetest::kCode)), "share:unreachable");
}

TEST(ShareRequests, ReportStopAndDownload) {
    FakeShareService svc;
    std::string long_reason(1500, 'r');
    ASSERT_TRUE(share::mod::report_share(quick(), sharetest::kCode, long_reason));
    // A reason longer than 1000 characters is cut and still sent.
    EXPECT_EQ(svc.last().body, R"({"reason":")" + std::string(1000, 'r') + "\"}");
    std::string wide;
    // Each é takes two bytes in UTF-8, so the text is 2000 bytes but 1000 characters long. It
    // arrives whole and just the x is cut, which shows that the limit counts characters and does
    // not split one.
    for (int i = 0; i < 1000; ++i) wide += "\u00e9";
    ASSERT_TRUE(share::mod::report_share(quick(), sharetest::kCode, wide + "x"));
    EXPECT_EQ(svc.last().body, R"({"reason":")" + wide + "\"}");
    EXPECT_EQ(svc.last().get_header_value("Content-Type"), "application/json");

    ASSERT_TRUE(share::mod::stop_share(quick(), sharetest::kCode, 1700000000, "c2ln"));
    EXPECT_EQ(svc.last().method, "DELETE");
    EXPECT_EQ(svc.last().body, R"({"signature":"c2ln","timestamp":1700000000})");
    svc.forced_status = 410;
    // Stopping a share that is already gone counts as success, while the same 410 is an error for
    // a report or a download.
    EXPECT_TRUE(share::mod::stop_share(quick(), sharetest::kCode, 1, "c2ln"));
    EXPECT_EQ(share::mod::report_share(quick(), sharetest::kCode, "x").error(), "share:removed");
    EXPECT_EQ(share::mod::download_files(quick(), sharetest::kCode, 3).error(), "share:removed");
    svc.forced_status = 404;
    // A 404 stays an error here: an unknown share is not treated as a stopped one.
    EXPECT_EQ(share::mod::stop_share(quick(), sharetest::kCode, 1, "c2ln").error(), "share:not_found");
    svc.forced_status = 0;
    // The body comes back as it was sent, although it is no real archive; this call does not look
    // into the content.
    EXPECT_EQ(share::mod::download_files(quick(), sharetest::kCode, 3).value(), "PK-archive-bytes");
    // The sequence passed in becomes the last part of the path.
    EXPECT_EQ(svc.last().path, "/api/share/v1/shares/ABCDE23456/files/3");
}

TEST(ShareRequests, PublishFlowRequestsAndRefusals) {
    FakeShareService svc;
    EXPECT_EQ(share::mod::get_challenge(quick()).value(), "0123abcd");
    // The status is not looked at for a challenge; a missing challenge is unreachable.
    svc.forced_status = 500;
    svc.forced_body = R"({"challenge":"ffee"})";
    EXPECT_EQ(share::mod::get_challenge(quick()).value(), "ffee");
    svc.forced_status = 429;
    svc.forced_body = R"({"error":"rate_limited"})";
    // The error named in the body is not passed on here, unlike in the calls below.
    EXPECT_EQ(share::mod::get_challenge(quick()).error(), "share:unreachable");

    svc.forced_status = 403;
    svc.forced_body = R"({"error":"banned"})";
    // A known error word in the body decides the result; a body that is not JSON falls back to
    // share:unreachable.
    EXPECT_EQ(share::mod::create_share(quick(), "k", "Steve", "c", "s").error(), "share:banned");
    svc.forced_body = "<html>";
    EXPECT_EQ(share::mod::create_share(quick(), "k", "Steve", "c", "s").error(), "share:unreachable");
    svc.forced_status = 0;
    EXPECT_EQ(share::mod::create_share(quick(), "k", "Steve", "c", "s").value(), "ABCDE23456");
    EXPECT_EQ(svc.last().body, R"({"challenge":"c","publicKey":"k","signature":"s","username":"Steve"})");

    ASSERT_TRUE(share::mod::session_join(quick(), "tok", "1234-abcd", "c"));
    // The dashes of the profile id are removed before sending, so 1234-abcd goes out as 1234abcd.
    EXPECT_EQ(svc.last().body, R"({"accessToken":"tok","selectedProfile":"1234abcd","serverId":"c"})");
    svc.forced_status = 403;
    svc.forced_body = "";
    // The text after the prefix is the status, a space and the error word. With an empty body it
    // ends in that space, which the comparison includes.
    EXPECT_EQ(share::mod::session_join(quick(), "tok", "p", "c").error(), "share:mojang_refused:403 ");
    svc.forced_body = R"({"error":"ForbiddenOperationException"})";
    EXPECT_EQ(share::mod::session_join(quick(), "tok", "p", "c").error(),
              "share:mojang_refused:403 ForbiddenOperationException");

    svc.forced_status = 409;
    svc.forced_body = R"({"error":"old_sequence"})";
    EXPECT_EQ(share::mod::publish_version(quick(), sharetest::kCode, "{}", std::string(64, 's'), std::nullopt).error(),
              "share:old_sequence");
    svc.forced_status = 0;
    ASSERT_TRUE(share::mod::publish_version(quick(), sharetest::kCode, "{\"m\":1}", std::string(64, 's'), std::string("ZIP")));
    auto req = svc.last();
    // Checks that the parts exist before their contents are read below.
    ASSERT_TRUE(req.has_file("manifest") && req.has_file("signature") && req.has_file("files"));
    EXPECT_EQ(req.get_file_value("manifest").content, "{\"m\":1}");
    EXPECT_EQ(req.get_file_value("signature").content, std::string(64, 's'));
    // The archive part carries no file name.
    EXPECT_EQ(req.get_file_value("files").filename, "");
    ASSERT_TRUE(share::mod::publish_version(quick(), sharetest::kCode, "{}", std::string(64, 's'), std::nullopt));
    // Without an archive the part is left out altogether, not sent empty.
    EXPECT_FALSE(svc.last().has_file("files"));
}

TEST(ShareRequests, TransportFailureOfTheJoinIsMojangUnreachable) {
    kit::ScopedEnv env("MORVEX_SESSION_SERVER_URL", "http://127.0.0.1:1");
    // The join has its own error for a failed connection, so a caller can tell the session server
    // from the share service.
    EXPECT_EQ(share::mod::session_join(quick(), "t", "p", "c").error(), "share:mojang_unreachable");
}

TEST(ShareLookup, PreviewOfTheCurrentVersion) {
    FakeShareService svc;
    // Lookup takes what a user types: surrounding space is dropped, letters are raised and the
    // dash is removed for the path. The display form puts the dash back after five characters.
    auto r = share::mod::share_lookup(quick(), "  abcde-23456\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->displayCode, "ABCDE-23456");
    EXPECT_EQ(r->owner, "Steve");
    EXPECT_EQ(svc.last().path, "/api/share/v1/shares/ABCDE23456");
    auto before = svc.log.size();
    // A link holding a valid code is still refused, as the input has to be the code itself.
    EXPECT_EQ(share::mod::share_lookup(quick(), "https://morvex.dev/p/ABCDE-23456?x").error(), "share:bad_code");
    EXPECT_EQ(svc.log.size(), before);  // nothing was sent
    svc.forced_status = 304;
    // A lookup has no earlier copy to show, so an unchanged answer gives it nothing and is
    // reported as not found.
    EXPECT_EQ(share::mod::share_lookup(quick(), "ABCDE23456").error(), "share:not_found");
}

TEST(ShareLookup, ThroughTheDispatcher) {
    FakeShareService svc;
    kit::TempDir home;
    // Runs the command by name with its arguments as JSON, and hands the service address over in
    // the call's own environment list.
    auto r = kit::invoke(home.path(), "cmd_share_lookup", R"({"code":"ABCDE-23456"})", {},
                         {{"MORVEX_SHARE_SERVICE_URL", svc.fake.url()}});
    // The output is parsed once the command has succeeded; on failure the test stops here and
    // shows the error text.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto j = lib::Json::parse(r.out);
    EXPECT_EQ(j["code"], "ABCDE23456");
    EXPECT_EQ(j["mods"][0]["name"], "Sodium");
    EXPECT_EQ(j["fileCount"], 1);
}

TEST(FetchShare, BrokenBodiesAndSlowAnswers) {
    kit::FakeServer fake;
    // Promises 100 bytes, sends 10, then closes the connection.
    auto truncated = [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
            // Returning false gives up on the body after the first ten bytes, leaving the promised
            // length unmet.
            if (offset == 0) sink.write("0123456789", 10);
            return false;
        });
    };
    fake.server.Get(R"(/api/share/v1/shares/ABCDE23456)", truncated);
    fake.server.Get(R"(/api/share/v1/shares/ABCDE23456/files/1)", truncated);
    fake.server.Get(R"(/api/share/v1/shares/SWWWW23456)", [](const httplib::Request&, httplib::Response& res) {
        // The wait is longer than both limits of quick() together, 2500 ms against 2000 ms, so the
        // client gives up first.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        res.status = 200;
    });
    fake.start();
    kit::ScopedEnv env("MORVEX_SHARE_SERVICE_URL", fake.url());
    // The same cut body maps to two errors: a share answer that breaks off is invalid, while a
    // download that breaks off counts as unreachable.
    EXPECT_EQ(outcome(share::mod::fetch_share(quick(), "ABCDE23456")), "share:invalid");
    EXPECT_EQ(share::mod::download_files(quick(), "ABCDE23456", 1).error(), "share:unreachable");
    // This code has the canonical form, so the request does go out and the error comes from the
    // timeout.
    EXPECT_EQ(outcome(share::mod::fetch_share(quick(), "SWWWW23456")), "share:unreachable");
}
