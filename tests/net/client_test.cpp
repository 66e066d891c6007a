/*
 * Drives the HTTP client and the file downloader in net against throwaway servers on the loopback
 * address, pinning down error texts, timeouts, encodings and what is left on disk. Most tests
 * register handlers on a kit::FakeServer, start it, then send requests and compare the result.
 * Where a handler cannot give the needed behaviour, such as a refused connection, a silent peer or
 * a slowly read upload, the code works on plain POSIX sockets instead. Handlers pass what they saw
 * back through captured locals, which the tests read only once the client call has returned.
 * Table-driven tests wrap each case in SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "kit/kit.hpp"
#include "lib/digest.hpp"
#include "net/net.hpp"

using namespace std::chrono_literals;

namespace {

// A port on 127.0.0.1 where nothing listens.
int refused_port() {
    // The socket is bound only to learn a free port number and is closed again without listen, so
    // a later connect to that port is refused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays zero from the initialiser, which asks the kernel to pick a free port. Address
    // fields are in network byte order, hence htonl.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname reads this as the size of the buffer and overwrites it with the size of the
    // address, so it has to be set beforehand.
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Accepts connections (through the kernel's backlog) and never answers.
class SilentServer {
public:
    // Listens but has no accept call. The kernel still completes the handshake for queued
    // connections, so a client connects and sends normally, then waits for an answer that does not
    // come. That separates a read timeout from a connect failure.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        // Port zero was bound above, so the real number has to be read back before url() can use
        // it.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // Closing the listening socket ends the silence, so the object must outlive the requests sent
    // to it.
    ~SilentServer() { ::close(fd_); }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Picks a new port on each call, so a caller cannot know the full address beforehand. The
// "refused" case below therefore matches only the text up to the port.
std::string refused_url(std::string_view path = "/") {
    return "http://127.0.0.1:" + std::to_string(refused_port()) + std::string(path);
}

}  // namespace

TEST(HttpClient, TransportFailuresCarryThePhrasesTheFrontEndRecognises) {
    SilentServer silent;
    kit::FakeServer fake;
    fake.server.Get("/bad-json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{not json", "application/json");
    });
    fake.start();

    // must_contain holds fragments for messages whose full text varies, while exact pins the whole
    // message. The two "builder error" rows are exact because their text carries no address at
    // all.
    struct Case {
        std::string name;
        std::string url;
        bool want_json;
        std::vector<std::string> must_contain;
        std::optional<std::string> exact;
    } cases[] = {
        {"refused", refused_url("/x"), false, {"error sending request for url (http://127.0.0.1:", "tcp connect error"}, {}},
        {"silent", silent.url("/x"), false, {"error sending request", "timed out"}, {}},
        {"dns", "http://nonexistent.invalid/", false,
         {"error sending request for url (http://nonexistent.invalid/)", "dns error"}, {}},
        {"bad json", fake.url("/bad-json"), true, {}, "error decoding response body for url (" + fake.url("/bad-json") + ")"},
        {"not an address", "not a url", false, {}, "builder error"},
        {"other protocol", "file:///etc/passwd", false, {}, "builder error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        if (c.want_json) {
            // The malformed body arrives intact with a good status, so the failure shows up only
            // when the body is parsed. That is why this case goes through get_json_checked instead
            // of send.
            auto r = net::get_json_checked(c.url);
            ASSERT_FALSE(r);
            err = r.error();
        } else {
            net::Request req;
            req.url = c.url;
            // Bounds the "silent" case, which would otherwise wait for the client's default
            // timeout.
            req.read_timeout = 400ms;
            auto r = net::send(req);
            ASSERT_FALSE(r);
            err = r.error();
        }
        if (c.exact) {
            EXPECT_EQ(err, *c.exact);
        }
        for (const auto& s : c.must_contain) EXPECT_NE(err.find(s), std::string::npos) << err;
    }
}

TEST(HttpClient, ErrorStatusesGiveTheStatusTextWithCodeReasonAndAddress) {
    kit::FakeServer fake;
    // The status to answer with is taken from the path, so /s/404 answers 404. The JSON body is
    // the same for all statuses, which lets the test tell whether a refusal's body leaks out.
    fake.server.Get(R"(/s/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content(R"({"error":"said by the service"})", "application/json");
    });
    fake.start();
    // 399 sits just below the boundary: it is no success code, yet only 400 and above count as
    // errors. The {} in a message is filled with the request address.
    struct Case {
        int status;
        std::string want;  // "" = passes
    } cases[] = {
        {400, "HTTP status client error (400 Bad Request) for url ({})"},
        {404, "HTTP status client error (404 Not Found) for url ({})"},
        {429, "HTTP status client error (429 Too Many Requests) for url ({})"},
        {500, "HTTP status server error (500 Internal Server Error) for url ({})"},
        {503, "HTTP status server error (503 Service Unavailable) for url ({})"},
        {502, "HTTP status server error (502 Bad Gateway) for url ({})"},
        {200, ""},
        {399, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The query is part of the address, and the expected message has to repeat it unchanged.
        std::string u = fake.url("/s/" + std::to_string(c.status) + "?q=1");
        // The pattern comes from the table at run time, so fmt::runtime is needed to bypass the
        // compile-time format check.
        std::string want = c.want.empty() ? "" : fmt::format(fmt::runtime(c.want), u);
        // Every door refuses the status itself, with no body a caller could read as an answer.
        std::string streamed;
        net::Request streaming;
        streaming.url = u;
        // Returning true lets the transfer go on. Pieces collected here show whether a refused
        // answer's body reached the streaming callback.
        streaming.on_body = [&](std::string_view piece) {
            streamed += piece;
            return true;
        };
        // The requests run while this array is being initialised, so streamed is already final
        // when it is checked after the loop.
        const std::pair<std::string, lib::Result<net::Response>> doors[] = {
            {"send", net::send(streaming)},
            {"get", net::get(u)},
            {"send_document", net::send_document(net::Request{.url = u})},
            {"get_document", net::get_document(u)},
        };
        for (const auto& [door, r] : doors) {
            SCOPED_TRACE(door);
            if (want.empty()) {
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(r->status, c.status);
                EXPECT_TRUE(net::check_status(*r));
            } else {
                ASSERT_FALSE(r) << "answered " << r->status << " " << r->body;
                EXPECT_EQ(r.error(), want);
            }
        }
        // Both sides must agree: a passing status has delivered body bytes to the callback, and a
        // refused one has delivered none.
        EXPECT_EQ(streamed.empty(), !want.empty()) << streamed;
        EXPECT_EQ(bool(net::get_json_checked(u)), want.empty());

        // A caller that reads refusals on purpose says so, and gets the answer to read.
        net::Request reading;
        reading.url = u;
        // With this set, a 404 comes back as a successful Result holding status and body. The
        // caller then has to run check_status or json_body, and both turn it into the same error
        // text as before.
        reading.read_error_answers = true;
        auto r = net::send_document(reading);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, c.status);
        auto s = net::check_status(*r);
        EXPECT_EQ(bool(s), want.empty());
        auto body = net::json_body(*r);
        EXPECT_EQ(bool(body), want.empty());
        if (!want.empty()) {
            EXPECT_EQ(s.error(), want);
            EXPECT_EQ(body.error(), want);
        }
        // Unlike json_body, this parses the body whatever the status is, so the service's own
        // message can be read from a refusal.
        auto said = net::error_json_body(*r);
        ASSERT_TRUE(said);
        EXPECT_EQ((*said)["error"], "said by the service");
    }
}

// A refusal whose body breaks off is still the refusal: the status names what happened.
TEST(HttpClient, ARefusalCutMidwayGivesItsStatus) {
    kit::FakeServer fake;
    fake.server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        // Announces 4096 bytes, writes the 9 bytes of {"error": and returns false, which makes the
        // server drop the connection. The client thus sees a short body together with a complete
        // 503 head, and the head has to win over the decoding error.
        res.set_content_provider(4096, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write("{\"error\":", 9);
            return false;
        });
    });
    fake.start();
    auto r = net::get_document(fake.url("/cut"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "HTTP status server error (503 Service Unavailable) for url (" + fake.url("/cut") + ")");
}

TEST(HttpClient, SendsUserAgentFollowsRedirectsAndReportsFinalAddress) {
    kit::FakeServer fake;
    std::string seen_agent;
    // set_redirect answers 302 by default, which is the status the request without redirects
    // expects below.
    fake.server.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    fake.server.Get("/new", [&](const httplib::Request& req, httplib::Response& res) {
        seen_agent = req.get_header_value("User-Agent");
        res.set_header("X-Thing", "yes");
        res.set_content("[1,2]", "application/json");
    });
    fake.start();
    auto r = net::get(fake.url("/old"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "[1,2]");
    // The response carries the address that finally answered, not the one that was asked for.
    EXPECT_EQ(r->url, fake.url("/new"));
    // The odd spelling checks that header lookup ignores case.
    EXPECT_EQ(r->header("x-THING"), "yes");
    EXPECT_EQ(seen_agent, "morvex-launcher");

    net::Request no_follow;
    no_follow.url = fake.url("/old");
    // The 302 itself then comes back as a success, since statuses below 400 are not errors.
    no_follow.follow_redirects = false;
    auto r2 = net::send(no_follow);
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(r2->status, 302);
}

TEST(HttpClient, ReadTimeoutCoversTheHeadThenEachPauseButNotTheWholeTransfer) {
    kit::FakeServer fake;
    fake.server.Get("/late-head", [](const httplib::Request&, httplib::Response& res) {
        // 900 ms without a head is more than twice the 400 ms read timeout used below.
        std::this_thread::sleep_for(900ms);
        res.set_content("late", "text/plain");
    });
    // Keeps sending a piece every 100 ms for about 1.2 s: far longer than the read timeout.
    fake.server.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 12; ++i) {
                std::this_thread::sleep_for(100ms);
                if (!sink.write("x", 1)) return false;
            }
            // Sends the closing chunk. A chunked body has no announced length, so without this the
            // client could not tell a finished answer from a broken one.
            sink.done();
            return true;
        });
    });
    fake.server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            // The head and five bytes are already out, so this pause falls inside the body, and
            // 1200 ms exceeds the 400 ms allowed for one pause.
            std::this_thread::sleep_for(1200ms);
            sink.write("second", 6);
            sink.done();
            return true;
        });
    });
    fake.start();

    auto with_timeout = [&](std::string path) {
        net::Request r;
        r.url = fake.url(path);
        r.read_timeout = 400ms;
        return net::send(r);
    };
    auto late = with_timeout("/late-head");
    ASSERT_FALSE(late);
    // A timeout before the head is a failure to send the request. The stalled body further down
    // gives the decoding error instead, even though a timeout causes both.
    EXPECT_NE(late.error().find("error sending request"), std::string::npos) << late.error();
    EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();

    auto start = std::chrono::steady_clock::now();
    auto trickle = with_timeout("/trickle");
    ASSERT_TRUE(trickle) << trickle.error();
    EXPECT_EQ(trickle->body, std::string(12, 'x'));
    // Twelve sleeps of 100 ms take at least 1200 ms, so passing this bound shows that the transfer
    // outlasted the 400 ms timeout and still succeeded.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 1000ms);

    auto stall = with_timeout("/stall");
    ASSERT_FALSE(stall);
    EXPECT_EQ(stall.error(), "error decoding response body for url (" + fake.url("/stall") + ")");
}

TEST(HttpClient, PostsFormAndMultipartBodies) {
    kit::FakeServer fake;
    std::string form_content, multipart_manifest, multipart_files, method;
    fake.server.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
        form_content = req.get_param_value("content");
        res.set_content("{}", "application/json");
    });
    fake.server.Put("/multi", [&](const httplib::Request& req, httplib::Response& res) {
        method = req.method;
        multipart_manifest = req.get_file_value("manifest").content;
        multipart_files = req.get_file_value("files").content;
        res.status = 204;
    });
    fake.start();

    // The value holds the characters that matter in a form: a space becomes +, & becomes %26, =
    // becomes %3D, and ü becomes its two UTF-8 bytes, %C3%BC. An unescaped & or = would split the
    // field on the server.
    std::vector<std::pair<std::string, std::string>> fields = {{"content", "a b&c=ü"}};
    net::Request post;
    post.method = "POST";
    post.url = fake.url("/form");
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = net::form_body(fields);
    EXPECT_EQ(post.body, "content=a+b%26c%3D%C3%BC");
    auto r1 = net::send(post);
    ASSERT_TRUE(r1) << r1.error();
    EXPECT_EQ(form_content, "a b&c=ü");

    net::Request put;
    put.method = "PUT";
    put.url = fake.url("/multi");
    // The explicit length of 4 keeps the NUL byte and what follows it. Built from the bare
    // literal, the string would stop after "PK" and the test would miss truncation of binary
    // parts.
    put.multipart = {{"manifest", "{\"a\":1}", {}, {}}, {"files", std::string("PK\0\1", 4), {}, {}}};
    auto r2 = net::send(put);
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(r2->status, 204);
    EXPECT_EQ(method, "PUT");
    EXPECT_EQ(multipart_manifest, "{\"a\":1}");
    EXPECT_EQ(multipart_files, std::string("PK\0\1", 4));
}

TEST(HttpClient, QueryEncodingFollowsTheFormRules) {
    // Form rules leave * - . _ alone but escape ~ as %7E and / as %2F, and write a space as +.
    // This differs from path_segment, which keeps ~ as it is.
    std::vector<std::pair<std::string, std::string>> q = {{"ids", R"(["a","b c"])"}, {"x", "*-._~/"}};
    EXPECT_EQ(net::with_query("http://h/p", q), "http://h/p?ids=%5B%22a%22%2C%22b+c%22%5D&x=*-._%7E%2F");
    // An empty list must not leave a dangling question mark behind.
    EXPECT_EQ(net::with_query("http://h/p", {}), "http://h/p");
}

TEST(Download, WritesThroughPartFileAndChecksDigests) {
    const std::string payload(300'000, 'm');
    kit::FakeServer fake;
    fake.server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    fake.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    // Announces 1 MB, sends a little, then drops the connection.
    fake.server.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
        // The provider is first called at offset 0 and writes 8 bytes. The next call comes with
        // offset 8 and returns false, so the connection ends 999,992 bytes short of the announced
        // length.
        res.set_content_provider(1'000'000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     return sink.write("abcdefgh", 8);
                                 });
    });
    fake.start();
    kit::TempDir tmp;

    struct Case {
        std::string name;
        std::string path;
        net::DownloadOptions opts;
        std::string want_error;  // "" = success
    };
    net::DownloadOptions good;
    good.sha1 = lib::sha1_hex(payload);
    good.sha512 = lib::sha512_hex(payload);
    good.size = payload.size();
    net::DownloadOptions bad_sha;
    // Has the length of a SHA-256 in hex but is not the payload's digest.
    bad_sha.sha256 = std::string(64, '0');
    net::DownloadOptions bad_size;
    // Expects 300,001 bytes where the server sends 300,000, so a difference of a single byte must
    // be noticed.
    bad_size.size = payload.size() + 1;
    net::DownloadOptions stop;
    // Returning false stops the transfer. The payload is far longer than 1000 bytes, so the
    // callback is bound to see such a count, and the result must read "cancelled" rather than a
    // transport error.
    stop.progress = [](std::uint64_t done, std::uint64_t) { return done < 1000; };
    // The upper-case row changes a copy of good inside a lambda, leaving the original untouched,
    // and shows that digests are compared without regard to case.
    std::vector<Case> cases = {
        {"verified", "/file", good, ""},
        {"upper-case digest", "/file", [&] { auto o = good; for (auto& c : *o.sha1) c = std::toupper(c); return o; }(), ""},
        {"digest mismatch", "/file", bad_sha, "Downloaded file is damaged: out.bin (sha256 mismatch)"},
        {"size mismatch", "/file", bad_size, "Downloaded file is damaged: out.bin (size mismatch)"},
        {"cancelled", "/file", stop, "cancelled"},
        {"truncated body", "/truncated", {}, "error decoding response body for url (" + fake.url("/truncated") + ")"},
        {"error status", "/missing", {}, "HTTP status client error (404 Not Found) for url (" + fake.url("/missing") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither the case folder nor "sub" exists yet, so the download has to create the parents
        // itself. A folder per case also keeps leftovers of one case out of another's check.
        auto dest = tmp / c.name / "sub" / "out.bin";
        // The folder is listed before the result is looked at, so failed downloads are checked for
        // leftovers too. directory_iterator throws on a missing folder, which means even a refused
        // download must have created the parent.
        auto r = net::download_to_file(fake.url(c.path), dest, c.opts);
        // Nothing but the finished file is left in its folder.
        for (const auto& e : std::filesystem::directory_iterator(dest.parent_path()))
            EXPECT_EQ(e.path(), dest) << "left behind: " << e.path();
        if (c.want_error.empty()) {
            ASSERT_TRUE(r) << r.error();
            // The success value is the number of bytes written.
            EXPECT_EQ(*r, payload.size());
            EXPECT_EQ(kit::read_file(dest), payload);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.want_error);
            EXPECT_FALSE(std::filesystem::exists(dest));
        }
    }
}

TEST(Download, ReportsProgressAgainstTheContentLength) {
    const std::string payload(1'000'000, 'p');
    kit::FakeServer fake;
    fake.server.Get("/f", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    fake.start();
    kit::TempDir tmp;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    net::DownloadOptions o;
    // Records each (done, total) pair and returns true, since false would cancel the download.
    o.progress = [&](std::uint64_t d, std::uint64_t t) {
        seen.emplace_back(d, t);
        return true;
    };
    auto r = net::download_to_file(fake.url("/f"), tmp / "f", o);
    ASSERT_TRUE(r) << r.error();
    // back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(seen.empty());
    // The last report must reach the total, here 1,000,000 of 1,000,000, with the total taken from
    // the Content-Length header.
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t(payload.size()), std::uint64_t(payload.size())));
    // Strictly greater means that the same count may not be reported twice, not even at the end.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
}

TEST(Download, ReplacesAnExistingFileOnlyWhenComplete) {
    kit::FakeServer fake;
    fake.server.Get("/f", [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
    fake.start();
    kit::TempDir tmp;
    auto dest = tmp / "x.jar";
    kit::write_file(dest, "old");
    net::DownloadOptions wrong;
    // The digest of a different text, so "new" arrives completely and is then rejected by the
    // check. The old file must survive that.
    wrong.sha1 = lib::sha1_hex("other");
    EXPECT_FALSE(net::download_to_file(fake.url("/f"), dest, wrong));
    EXPECT_EQ(kit::read_file(dest), "old");
    // Without options there is no digest to fail, so the same answer now replaces the old content.
    EXPECT_TRUE(net::download_to_file(fake.url("/f"), dest));
    EXPECT_EQ(kit::read_file(dest), "new");
}

TEST(HttpClient, RedirectLoopIsARedirectError) {
    kit::FakeServer fake;
    fake.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    fake.start();
    // The address redirects to itself, so following it can never reach an answer; the client has
    // to give up by itself and name the address.
    auto r = net::get(fake.url("/loop"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error following redirect for url (" + fake.url("/loop") + ")");
}

TEST(HttpClient, AnUploadStillMovingDoesNotCountAsWaitingForTheHead) {
    // A server that takes its time reading a large body: about 3 s in all, far longer than
    // the read timeout, but the upload never stands still for long.
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port zero again lets the kernel choose; the number is read back below and converted with
    // ntohs when the address is built.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd, 4);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    // 96 MiB, meant to exceed what socket buffers can swallow, so the client stays tied to the
    // server's reading pace.
    const std::size_t body_size = 96u << 20;
    // Written by the server thread and read by the test only after join, so it needs no lock.
    std::size_t received = 0;
    std::thread server([&] {
        int c = ::accept(lfd, nullptr, nullptr);
        // Read one byte at a time so that no byte of the body is taken along with the head; the
        // count of received bytes would otherwise fall short.
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(c, &ch, 1) == 1) head += ch;
        // A client may hold back a large body until it gets this interim answer. The reply is
        // exactly 25 bytes long, including the blank line.
        if (head.find("Expect: 100-continue") != std::string::npos) ::write(c, "HTTP/1.1 100 Continue\r\n\r\n", 25);
        std::vector<char> buf(1 << 20);
        while (received < body_size) {
            // Each read takes at most 1 MiB, so 96 MiB needs at least 96 rounds of 30 ms, or about
            // 2.9 s, while a single pause stays far below the 1000 ms timeout.
            std::this_thread::sleep_for(30ms);
            auto n = ::read(c, buf.data(), std::min(buf.size(), body_size - received));
            // Zero means the client closed the connection and a negative value is an error.
            // Leaving the loop in both cases lets the thread finish, so join returns even when the
            // upload was given up.
            if (n <= 0) break;
            received += static_cast<std::size_t>(n);
        }
        // Content-Length covers just "ok". The write below uses sizeof minus one to leave out the
        // terminating NUL.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::write(c, reply, sizeof reply - 1);
        ::close(c);
    });
    net::Request r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/upload";
    r.read_timeout = 1000ms;
    r.body = std::string(body_size, 'u');
    r.headers = {{"Content-Type", "application/octet-stream"}};
    auto start = std::chrono::steady_clock::now();
    auto resp = net::send(r);
    // Taken before join, so it measures the client's call and not the server's clean-up.
    auto took = std::chrono::steady_clock::now() - start;
    // Must come before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    server.join();
    ::close(lfd);
    ASSERT_TRUE(resp) << resp.error();
    EXPECT_EQ(resp->body, "ok");
    EXPECT_EQ(received, body_size);
    // Twice the read timeout. A faster run would pass the other checks without showing that the
    // timeout ignores a moving upload.
    EXPECT_GT(took, 2000ms) << "the upload was too quick to show anything";
}

TEST(PathSegment, OutsideTextStaysOneSegment) {
    // Text from outside must not add segments or start a query. In a/../../v3/x the slashes become
    // %2F, so its dots are harmless and stay, whereas a segment that is only "." or ".." has its
    // dots escaped as %2E. The é is encoded byte by byte as %C3%A9.
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"AANobbMI", "AANobbMI"}, {"fabric-api_1.0~x", "fabric-api_1.0~x"}, {"a/../../v3/x", "a%2F..%2F..%2Fv3%2Fx"},
        {"x?y#z", "x%3Fy%23z"},   {"..", "%2E%2E"},                      {".", "%2E"},
        {"caf\xC3\xA9", "caf%C3%A9"},
    };
    for (auto [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(net::path_segment(in), want);
    }
}
