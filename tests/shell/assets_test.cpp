/*
 * Checks the page's embedded files: how a request path finds its entry, that the stored bodies
 * unpack to their full size, and which content type and security policy go with them. The asset
 * tests share the table from fixture_assets, whose entries are reached by find or, with a fallback
 * to the page, by resolve_asset. The policy and content type tests need no table.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace {

// A path that matches no entry gets the page, even one that looks like a script, so a missing
// asset gives "/index.html" and not null.
TEST(EmbeddedAssets, RequestPathsResolveWithPageFallback) {
    const auto& t = shell::fixture_assets();
    struct Case {
        std::string_view path, key;
    } cases[] = {
        {"", "/index.html"},          {"/", "/index.html"},          {"/index.html", "/index.html"},
        {"/style.css", "/style.css"}, {"/app.js", "/app.js"},        {"/index", "/index.html"},
        {"/settings", "/index.html"}, {"/instances/abc/mods", "/index.html"},
        {"/assets/missing-AbCd1234.js", "/index.html"},
    };
    for (auto [path, key] : cases) {
        SCOPED_TRACE(path);
        auto* a = shell::resolve_asset(t, path);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->key, key);
    }
}

TEST(EmbeddedAssets, BodiesDecompressToTheFiles) {
    const auto& t = shell::fixture_assets();
    for (const auto& e : t.entries) {
        SCOPED_TRACE(e.key);
        auto body = shell::decompress(e);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(body->size(), e.raw_size);
        // Compares addresses, not content, so a lookup that lands on another entry fails.
        EXPECT_EQ(t.find(e.key), &e);  // every key lands in its own slot
    }
    auto css = shell::decompress(*t.find("/style.css"));
    ASSERT_TRUE(css);
    EXPECT_NE(css->find("#1e90ff"), std::string::npos);
    // Unlike resolve_asset, find has no fallback.
    EXPECT_EQ(t.find("/nope"), nullptr);
}

// Standard base64 with padding, as a policy hash needs it. A 32-byte digest becomes 44 characters
// plus the NUL that EVP_EncodeBlock adds, which fits the 64-byte buffer; the returned length
// leaves the NUL out.
std::string sha256_b64(std::string_view s) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
    unsigned char out[64];
    int len = EVP_EncodeBlock(out, md, int(n));
    return std::string(reinterpret_cast<char*>(out), std::size_t(len));
}

TEST(EmbeddedAssets, PageCarriesTheHashOfItsInlineScript) {
    const auto* page = shell::fixture_assets().find("/index.html");
    ASSERT_NE(page, nullptr);
    auto html = shell::decompress(*page);
    ASSERT_TRUE(html);
    // 8 is the length of "<script>". A browser hashes exactly the text between the tags, so
    // whitespace must stay untouched here.
    auto open = html->find("<script>") + 8;
    auto text = html->substr(open, html->find("</script>") - open);
    ASSERT_EQ(page->script_hashes.size(), 1u);
    EXPECT_EQ(page->script_hashes[0], "'sha256-" + sha256_b64(text) + "'");
}

// The hash must appear in script-src and leave style-src as it is.
TEST(ContentSecurityPolicy, HashesGoToScriptSrcOnly) {
    std::string_view hashes[] = {"'sha256-abc='"};
    auto csp = shell::content_security_policy(hashes);
    EXPECT_NE(csp.find("script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'; "), std::string::npos);
    EXPECT_EQ(csp.find("default-src 'self'; "), 0u);
    EXPECT_TRUE(csp.ends_with("object-src 'none'; base-uri 'none'; form-action 'none'"));
    // Searching from the last character asserts that the policy does not end in a semicolon.
    EXPECT_EQ(csp.find(';', csp.size() - 1), std::string::npos);
}

// A key without an extension falls back to the generic binary type.
TEST(ContentTypes, ByExtension) {
    struct Case {
        std::string_view key, type;
    } cases[] = {{"/index.html", "text/html"},  {"/a/x-1.js", "text/javascript"}, {"/a.css", "text/css"},
                 {"/i.svg", "image/svg+xml"},   {"/f.woff2", "font/woff2"},       {"/f.woff", "font/woff"},
                 {"/blob", "application/octet-stream"}};
    for (auto [key, type] : cases) EXPECT_EQ(shell::content_type(key), type) << key;
}

}  // namespace
