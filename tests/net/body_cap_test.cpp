// What an answer may put into memory is capped by its kind, so a server that never stops
// sending ends in the body error instead of growing the process.
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "net/net.hpp"

TEST(BodyCap, EndlessAnswersFailWithTheBodyError) {
    kit::FakeServer fake;
    auto endless = [](const char* type) {
        return [type](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(type, [](size_t, httplib::DataSink& sink) {
                static const std::string block(1 << 16, 'x');
                return sink.write(block.data(), block.size());
            });
        };
    };
    fake.server.Get("/json", endless("application/json"));
    fake.server.Get("/file", endless("application/octet-stream"));
    fake.server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4096, 'y'), "application/octet-stream");
    });
    fake.start();
    struct Case {
        const char* path;
        std::optional<std::uint64_t> cap;
        bool ok;
    } cases[] = {
        {"/json", std::nullopt, false},
        {"/file", std::uint64_t{1} << 20, false},
        {"/small", std::uint64_t{4096}, true},
        {"/small", std::uint64_t{4095}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.cap.value_or(0)));
        net::Request req;
        req.url = fake.url(c.path);
        req.max_body = c.cap;
        auto r = net::send(req);
        if (c.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->body.size(), 4096u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "error decoding response body for url (" + fake.url(c.path) + ")");
        }
    }
}

// A document is held to the document cap whatever type the server gives it: a JSON answer sent
// as a plain file of 40 MiB is refused, not kept in memory.
TEST(BodyCap, DocumentsAreCappedWhateverTheirType) {
    kit::FakeServer fake;
    fake.server.Get("/untyped", [](const httplib::Request&, httplib::Response& res) {
        std::string doc = "[";
        doc.reserve(40u << 20);
        while (doc.size() < (40u << 20)) doc += "0,";
        doc += "0]";
        res.set_content(doc, "application/octet-stream");
    });
    fake.start();
    auto checked = net::get_json_checked(fake.url("/untyped"));
    ASSERT_FALSE(checked);
    const std::string cut = "error decoding response body for url (" + fake.url("/untyped") + ")";
    EXPECT_EQ(checked.error(), cut);
    auto sent = net::send_document(net::Request{.url = fake.url("/untyped")});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), cut);
    // A plain fetch of the same answer is a file and may be that large.
    auto file = net::get(fake.url("/untyped"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_GT(file->body.size(), 40u << 20);
}
