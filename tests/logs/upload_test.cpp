/*
 * Checks what a log upload sends and how the service's reply is read. The table drives redact_text
 * directly with known tokens and a home folder. The other tests use Upload, which runs a local
 * server with one fixed reply, points the launcher at it through an environment variable and
 * records the request.
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "logs/logs.hpp"
#include "profiles/profiles.hpp"

TEST(LogRedaction, Table) {
    // Known tokens are replaced wherever they occur, even inside a word, but only when longer than
    // eight bytes: "12345678" stays while "123456789" goes. The empty entry must be skipped, as an
    // empty search text would match at every position.
    std::vector<std::string> tokens = {"12345678", "123456789", "", "eyJraWQiOiJhYmMi"};
    // The home folder is matched with either kind of slash but in exact case. It is matched as
    // text, not by path component, so "C:\Users\Bob2" becomes "~2".
    std::string home = "C:\\Users\\Bob";
    // Besides known tokens, values are found by what precedes them. After --accessToken or
    // --session the next word is the value, even if it looks like a flag itself: in "--accessToken
    // --session keep" the word "--session" is replaced and "keep" stays. In a bracketed list a
    // comma ends the value, but for a last entry the closing bracket is taken along. The flags
    // need exact case, "Bearer" doesn't. JSON keys must match in full, so "accessTokens" is kept,
    // and an empty value is left as it is.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"short 12345678 stays", "short 12345678 stays"},
        {"nine 123456789 and x123456789y", "nine [redacted] and x[redacted]y"},
        {"Bearer eyJraWQiOiJhYmMi.", "Bearer [redacted]."},
        {"--accessToken abc123 --version 1.20", "--accessToken [redacted] --version 1.20"},
        {"--session\tSID --x", "--session\t[redacted] --x"},
        {"[--username, Steve, --accessToken, tok, --uuid, u]", "[--username, Steve, --accessToken, [redacted], --uuid, u]"},
        {"[--username, Steve, --accessToken, last]", "[--username, Steve, --accessToken, [redacted]"},
        {"--accessToken --session keep", "--accessToken [redacted] keep"},
        {"ends with --accessToken", "ends with --accessToken"},
        {"--accesstoken lower", "--accesstoken lower"},
        {"--accessToken\u3000ideographic", "--accessToken\u3000[redacted]"},
        {"C:\\Users\\Bob\\AppData", "~\\AppData"},
        {"C:/Users/Bob/logs", "~/logs"},
        {"C:\\Users\\Bob2", "~2"},
        {"c:\\users\\bob", "c:\\users\\bob"},
        {"  padded  ", "  padded  "},
        {"--accessToken=abc123 --version 1.20", "--accessToken=[redacted] --version 1.20"},
        {"[--session=SID, --x]", "[--session=[redacted], --x]"},
        {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer [redacted]"},
        {"authorization: bearer abc", "authorization: bearer [redacted]"},
        {R"({"accessToken":"abc","name":"Steve"})", R"({"accessToken":"[redacted]","name":"Steve"})"},
        {R"({"refresh_token" : "r-1", "access_token":"a-2"})", R"({"refresh_token" : "[redacted]", "access_token":"[redacted]"})"},
        {R"(sent "{\"accessToken\":\"abc\"}")", R"(sent "{\"accessToken\":\"[redacted]\"}")"},
        {R"({"accessToken":""} {"accessTokens":"keep"})", R"({"accessToken":""} {"accessTokens":"keep"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(logs::redact_text(c.in, tokens, home), c.want);
    }
    // A home folder shorter than four bytes is left alone.
    EXPECT_EQ(logs::redact_text("/a/x", {}, "/a"), "/a/x");
    EXPECT_EQ(logs::redact_text("/home/me/x", {}, "/home/me"), "~/x");
}

namespace {

struct Upload {
    kit::TestApp t;
    kit::FakeServer server;
    std::string received_body, received_agent, received_type;
    int requests = 0;
    // Held by pointer because the server's address is known only after start(). As the last member
    // it is destroyed first, before the server.
    std::unique_ptr<kit::ScopedEnv> env;

    Upload(int status, std::string reply) {
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        // The status and reply are captured by value because the handler outlives the constructor.
        // It also keeps a pointer to this object, so an Upload must not be copied or moved.
        server.server.Post("/1/log", [this, status, reply](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            received_body = req.get_param_value("content");
            received_agent = req.get_header_value("User-Agent");
            received_type = req.get_header_value("Content-Type");
            res.status = status;
            res.set_content(reply, "application/json");
        });
        server.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_PASTE_SERVICE_URL", server.url());
    }
};

}  // namespace

TEST(LogUpload, SendsTheRedactedTextAndReturnsTheLink) {
    Upload u(200, R"({"success":true,"id":"x","url":"https://paste.example/x"})");
    {
        // The inner block releases the profile lock before upload_log runs, which takes the
        // account's tokens from this same state.
        auto doc = u.t.app.state<profiles::ProfilesState>().lock();
        profiles::AccountEntry a;
        a.accessToken = "access-token-value";
        // An account without a refresh token must not disturb the redaction of its access token.
        a.refreshToken = "";
        doc->authenticationDatabase["k"] = a;
    }
    std::string home = u.t.app.roots().home.string();
    auto r = logs::upload_log(u.t.app, " token access-token-value at " + home + "/.minecraft\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lib::compact(lib::Codec<logs::LogUploadResult>::write(*r)), R"({"url":"https://paste.example/x"})");
    // The leading space and the final line feed arrive intact: the text is sent untrimmed. The
    // form encoding is already undone here, so this is plain text.
    EXPECT_EQ(u.received_body, " token [redacted] at ~/.minecraft\n");
    EXPECT_EQ(u.received_agent, "morvex-launcher/0.5.1");
    EXPECT_EQ(u.received_type, "application/x-www-form-urlencoded");
}

TEST(LogUpload, BlankContentSendsNothing) {
    Upload u(200, R"({"success":true,"url":"u"})");
    // Whitespace alone counts as empty. The server would have reported success, so the request
    // count below shows that it was never asked.
    EXPECT_EQ(logs::upload_log(u.t.app, " \t\r\n ").error(), "The log is empty.");
    EXPECT_EQ(u.requests, 0);
}

TEST(LogUpload, ServiceAnswers) {
    // The HTTP status is judged first, and an error text in a JSON body is only added to that
    // message. With status 200 the body must be JSON, "success" must be the boolean true and "url"
    // must be a string. An "error" that isn't a string, such as 7, is dropped and leaves the bare
    // "Upload failed".
    struct Case {
        int status;
        std::string reply, error;
    } cases[] = {
        {200, R"({"success":true,"url":5})", "Upload failed: no link returned"},
        {500, R"({"success":false,"error":"Content too large"})",
         "HTTP status server error (500 Internal Server Error) for url ({url}): Content too large"},
        // A refusal is never done, whatever its body says.
        {500, R"({"success":true,"url":"https://paste.example/x"})", "HTTP status server error (500 Internal Server Error) for url ({url})"},
        {429, "Too Many Requests", "HTTP status client error (429 Too Many Requests) for url ({url})"},
        {200, "not json", "error decoding response body for url ({url})"},
        {200, R"({"success":false,"error":"Content too large"})", "Upload failed: Content too large"},
        {200, R"({"success":"true","url":"u"})", "Upload failed"},
        {200, R"([1,2])", "Upload failed"},
        {200, R"({"success":false,"error":7})", "Upload failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Each case gets a new server, since the reply is fixed when the object is built.
        Upload u(c.status, c.reply);
        std::string want = c.error;
        // The expected text can't hold the address in advance because it exists only once the
        // server runs; 5 is the length of "{url}".
        if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, u.server.url() + "/1/log");
        auto r = logs::upload_log(u.t.app, "x");
        ASSERT_FALSE(r) << "counted as done";
        EXPECT_EQ(r.error(), want);
    }
}
