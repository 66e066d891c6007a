/*
 * Checks downloads against a local HTTP catalogue: the size cap, the progress events, the errors
 * and the hash comparison. Events pile up in the Env across the downloads of one test, so the
 * tests pick them by position or count them beforehand.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

using lib::Json;

namespace {
// Sends `body` in pieces of `piece` bytes, optionally without a declared length.
void chunked(fixture::Catalogue& cat, const std::string& path, std::string body, std::size_t piece) {
    // The body is copied into both lambdas because they run after chunked() has returned.
    cat.custom("GET " + path, [body, piece](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [body, piece](size_t off, httplib::DataSink& sink) {
            // The offset is the number of bytes already sent. A body of 25 in pieces of 10 is
            // written at 0, 10 and 20, the last time with 5 bytes, and the call at 25 ends the
            // response.
            if (off >= body.size()) {
                sink.done();
                return true;
            }
            sink.write(body.data() + off, std::min(piece, body.size() - off));
            return true;
        });
    });
}
}  // namespace

TEST(Download, CapAppliesToThisBodyOnly) {
    fixture::Env env;
    fixture::Catalogue cat;
    auto url = cat.file("/f", std::string(10, 'a'));
    struct Case {
        std::uint64_t cap;
        bool ok;
    };
    for (auto c : {Case{10, true}, Case{9, false}}) {
        // The 1000 stands for bytes fetched earlier. It is added to the reported progress but not
        // counted against the cap, so 10 bytes pass a cap of 10 and fail one of 9.
        auto r = modrinth::download_verified(env.app, url, std::nullopt, 1000, c.cap);
        EXPECT_EQ(r.has_value(), c.ok) << c.cap;
        if (!r) {
            EXPECT_EQ(r.error(), "The file is larger than expected.");
        }
    }
    auto ev = env.t.events->named("download:progress");
    ASSERT_FALSE(ev.empty());
    // The first event belongs to the accepted download: 1000 plus 10 bytes, while the total is the
    // length of this body alone.
    EXPECT_EQ(ev[0].payload, (Json{{"downloaded", 1010}, {"total", 10}}));
}

TEST(Download, UndeclaredLengthAndExpectedTotal) {
    fixture::Env env;
    fixture::Catalogue cat;
    chunked(cat, "/stream", std::string(25, 'b'), 10);
    auto r = modrinth::download_verified(env.app, cat.url("/stream"), std::nullopt, 0, 100);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 25u);
    auto ev = env.t.events->named("download:progress");
    // One event for each piece of 10, 10 and 5 bytes. With neither a declared length nor an
    // expected total, the total is null.
    ASSERT_EQ(ev.size(), 3u);
    for (auto& e : ev) EXPECT_TRUE(e.payload["total"].is_null());
    EXPECT_EQ(ev.back().payload["downloaded"], 25);

    // Discovered while reading: refused at the piece that passes the cap.
    EXPECT_EQ(modrinth::download_verified(env.app, cat.url("/stream"), std::nullopt, 0, 24).error(),
              "The file is larger than expected.");
    // The refused download may have raised events too, so only those after this count are
    // examined.
    auto before = env.t.events->named("download:progress").size();
    ASSERT_TRUE(modrinth::download_verified(env.app, cat.url("/stream"), 999, 0, 100));
    auto after = env.t.events->named("download:progress");
    // The expected total serves the display only: 999 is reported for a body of 25 bytes and the
    // download still succeeds.
    for (auto i = before; i < after.size(); ++i) EXPECT_EQ(after[i].payload["total"], 999);
}

TEST(Download, ErrorStatusAndEmptyBody) {
    fixture::Env env;
    fixture::Catalogue cat;
    cat.get("/missing-file", "nope", 404);
    auto r = modrinth::download_with_progress(env.app, cat.url("/missing-file"));
    EXPECT_EQ(r.error(), "HTTP status client error (404 Not Found) for url (" + cat.url("/missing-file") + ")");
    EXPECT_TRUE(env.t.events->named("download:progress").empty());
    cat.file("/empty", "");
    auto e = modrinth::download_with_progress(env.app, cat.url("/empty"));
    ASSERT_TRUE(e) << e.error();
    EXPECT_TRUE(e->empty());
    // An empty body is a success, but no bytes arrive and so no progress is raised.
    EXPECT_TRUE(env.t.events->named("download:progress").empty());
    EXPECT_EQ(modrinth::download_with_progress(env.app, "not a url").error(), "builder error");
}

TEST(Download, HashCheck) {
    std::string bytes = "payload";
    // A missing hash isn't checked, so with neither given the bytes are accepted as they are.
    struct Case {
        std::optional<std::string> sha1, sha512;
        std::string error;
    };
    const Case cases[] = {
        {{}, {}, ""},
        {lib::sha1_hex(bytes), {}, ""},
        {{}, lib::sha512_hex("other"), "Downloaded file is damaged: f.jar (sha512 mismatch)"},
        {lib::sha1_hex("other"), {}, "Downloaded file is damaged: f.jar (sha1 mismatch)"},
        // SHA-512 wins over SHA-1 when both are given; case does not matter.
        {lib::sha1_hex("other"), [&] {
             auto h = lib::sha512_hex(bytes);
             for (auto& c : h) c = static_cast<char>(std::toupper(c));
             return h;
         }(), ""},
    };
    for (const auto& c : cases) {
        auto st = modrinth::check_file_hashes(bytes, c.sha1, c.sha512, "f.jar");
        // Success is turned into an empty string, so one column covers both outcomes.
        EXPECT_EQ(st ? std::string() : st.error(), c.error);
    }
}
