#include <gtest/gtest.h>

#include "share/mod/mod.hpp"
#include "support.hpp"

using share::mod::parse_manifest;
using share::mod::serialize_manifest;

namespace {
const std::string kMinimal =
    R"({"format":1,"code":"ABCDE23456","sequence":3,"publishedAt":"t","name":"N","minecraft":"1.20.1","loader":"fabric","mods":[]})";

// kMinimal with `extra` spliced in before the closing brace.
std::string with(std::string_view extra) { return kMinimal.substr(0, kMinimal.size() - 1) + "," + std::string(extra) + "}"; }
}  // namespace

TEST(ParseManifest, MinimalTextTakesDefaults) {
    auto m = parse_manifest(kMinimal);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->changelog, "");
    EXPECT_TRUE(m->missing.empty());
    EXPECT_FALSE(m->icon || m->description || m->java || m->loaderVersion || m->server || m->files);
    EXPECT_EQ(m->loader, records::ModLoader::Fabric);
}

TEST(ParseManifest, RefusesBrokenForms) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {with(R"("changelog":null)"), false},
        {with(R"("missing":null)"), false},
        {with(R"("java":{"maxMemoryMb":2048,"flags":null})"), false},
        {with(R"("icon":null,"description":null,"java":null,"loaderVersion":null,"server":null,"files":null)"), true},
        {with(R"("code":"ABCDE23456")"), false},  // known key twice, same value
        {with(R"("x":1,"x":{"deep":[1,2]})"), true},
        {with(R"("Code":"other")"), true},
        {R"({"format":1,"Code":"ABCDE23456","sequence":3,"publishedAt":"t","name":"N","minecraft":"1","loader":"fabric","mods":[]})", false},
        {R"({"format":1.0,"code":"ABCDE23456","sequence":3,"publishedAt":"t","name":"N","minecraft":"1","loader":"fabric","mods":[]})", false},
        {R"({"format":-1,"code":"ABCDE23456","sequence":3,"publishedAt":"t","name":"N","minecraft":"1","loader":"fabric","mods":[]})", false},
        {R"({"format":4294967296,"code":"ABCDE23456","sequence":3,"publishedAt":"t","name":"N","minecraft":"1","loader":"fabric","mods":[]})", false},
        {R"({"format":1,"code":"ABCDE23456","sequence":18446744073709551615,"publishedAt":"t","name":"N","minecraft":"1","loader":"fabric","mods":[]})", true},
        {R"({"format":1,"code":"ABCDE23456","sequence":18446744073709551616,"publishedAt":"t","name":"N","minecraft":"1","loader":"fabric","mods":[]})", false},
        {R"({"format":1,"code":"ABCDE23456","sequence":3,"publishedAt":"t","name":"N","minecraft":"1","loader":"Fabric","mods":[]})", false},
        {kMinimal + " \r\n\t", true},
        {kMinimal + "x", false},
        {"\xEF\xBB\xBF" + kMinimal, false},
        {"\n " + kMinimal, true},
        {kMinimal + kMinimal, false},
        {with(R"("mods":[{"folder":"mods","project":"p","version":"v","filename":"a.jar","sha512":"x","size":1,"name":"n","extra":[[]],"optional":null}])"), false},
        {with(R"("files":{"sha512":"x","size":1,"list":[{"path":"config/a.json","sha512":"y","z":{}}]})"), true},
        {with(R"("deep":)" + std::string(126, '[') + std::string(126, ']')), true},
        {with(R"("deep":)" + std::string(127, '[') + std::string(127, ']')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        EXPECT_EQ(parse_manifest(c.text).has_value(), c.ok);
    }
}

TEST(SerializeManifest, WritesEveryKeyInOrderAndReadsBack) {
    auto m = sharetest::valid_manifest();
    m.files.reset();
    auto text = serialize_manifest(m);
    EXPECT_EQ(text,
              R"({"format":1,"code":"ABCDE23456","sequence":3,"publishedAt":"2025-06-01T08:15:30.123+00:00","name":"Friends SMP",)"
              R"("changelog":"","icon":null,"description":null,"java":null,"minecraft":"1.20.1","loader":"fabric",)"
              R"("loaderVersion":"0.15.11","server":null,"mods":[{"folder":"mods","project":"AANobbMI","version":"abc123",)"
              R"("filename":"sodium.jar","sha512":")" + sharetest::hex128() +
                  R"(","size":1234,"name":"Sodium","optional":false}],"missing":[],"files":null})");
    EXPECT_EQ(serialize_manifest(m), text);
    m = sharetest::valid_manifest();
    m.java = share::mod::SharedJava{4096, {"-XX:+UseG1GC"}};
    m.changelog = "line\nquote\" caf\u00e9 \x01 a/b";
    auto back = parse_manifest(serialize_manifest(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    EXPECT_NE(serialize_manifest(m).find(R"("line\nquote\" caf)" "\u00e9" R"( \u0001 a/b")"), std::string::npos);
}

TEST(PublishedAt, ShortestFractionAndNumericOffset) {
    using namespace std::chrono;
    sys_seconds base = sys_days{2025y / 6 / 1} + 8h + 15min + 30s;
    EXPECT_EQ(share::mod::format_published_at(base), "2025-06-01T08:15:30+00:00");
    EXPECT_EQ(share::mod::format_published_at(base + 123ms), "2025-06-01T08:15:30.123+00:00");
    EXPECT_EQ(share::mod::format_published_at(base + 123456us), "2025-06-01T08:15:30.123456+00:00");
    auto t = time_point_cast<system_clock::duration>(base + 123456700ns);
    EXPECT_EQ(share::mod::format_published_at(t), "2025-06-01T08:15:30.123456700+00:00");
}
