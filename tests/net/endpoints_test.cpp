/*
 * Checks the table of service addresses and how a variable replaces a default. The first test
 * walks the table itself, the second sets variables around base_url, url and the printed table,
 * and the third reads that table through the tool's own switch.
 */
#include <gtest/gtest.h>

#include <set>

#include "kit/kit.hpp"
#include "net/net.hpp"

TEST(Endpoints, EveryServiceHasItsVariableAndARealHttpsDefault) {
    std::set<std::string_view> names;
    for (const auto& e : net::endpoints()) {
        SCOPED_TRACE(e.name);
        // insert returns false in its second field for a name already in the set, so a duplicate
        // row fails here.
        EXPECT_TRUE(names.insert(e.name).second) << "listed twice";
        EXPECT_EQ(e.env_var, "MORVEX_" + std::string(e.name) + "_URL");
        EXPECT_TRUE(e.default_url.starts_with("https://"));
        // Paths are appended with their own leading slash, so a default ending in one would give a
        // double slash in the joined address.
        EXPECT_FALSE(e.default_url.ends_with("/"));
    }
    for (std::string_view need : {"VERSION_MANIFEST", "LIBRARIES", "RESOURCES", "FABRIC_META", "QUILT_META",
                                  "FABRIC_MAVEN", "QUILT_MAVEN", "FORGE_MAVEN", "NEOFORGE_MAVEN", "JAVA_RUNTIME",
                                  "MODRINTH_API", "MODRINTH_CDN",
                                  "MICROSOFT_LOGIN", "XBOX_USER_AUTH", "XSTS", "MINECRAFT_SERVICES",
                                  "SESSION_SERVER", "WEB_SERVICE", "SHARE_SERVICE", "PASTE_SERVICE", "PLAYER_HEADS",
                                  "UPDATE_MANIFEST"})
        EXPECT_TRUE(names.contains(need)) << need;
}

TEST(Endpoints, VariableOverridesTheDefaultWithoutTrailingSlash) {
    EXPECT_EQ(net::base_url("VERSION_MANIFEST"), "https://piston-meta.mojang.com");
    {
        // The override ends in a slash and is expected back without it, so joining "/mc/x.json"
        // yields a single slash. It lasts until the block closes.
        kit::ScopedEnv env("MORVEX_VERSION_MANIFEST_URL", "http://127.0.0.1:4321/");
        EXPECT_EQ(net::base_url("VERSION_MANIFEST"), "http://127.0.0.1:4321");
        EXPECT_EQ(net::url("VERSION_MANIFEST", "/mc/x.json"), "http://127.0.0.1:4321/mc/x.json");
        auto table = net::endpoints_table_text();
        EXPECT_NE(table.find("VERSION_MANIFEST\tMORVEX_VERSION_MANIFEST_URL\thttps://piston-meta.mojang.com\t"
                             "http://127.0.0.1:4321\n"),
                  std::string::npos)
            << table;
    }
    {
        // A variable that is set but empty counts as not set: the default applies, not an empty
        // base.
        kit::ScopedEnv empty("MORVEX_VERSION_MANIFEST_URL", "");
        EXPECT_EQ(net::base_url("VERSION_MANIFEST"), "https://piston-meta.mojang.com");
    }
}

TEST(Endpoints, InvokeToolPrintsTheTable) {
    kit::TempDir home;
    auto r = kit::invoke(home.path(), "--endpoints", "", {}, {{"MORVEX_MODRINTH_API_URL", "http://127.0.0.1:9"}});
    EXPECT_NE(r.out.find("MODRINTH_API\tMORVEX_MODRINTH_API_URL\thttps://api.modrinth.com\thttp://127.0.0.1:9"),
              std::string::npos)
        << r.out << r.err;
}
