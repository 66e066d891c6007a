// The local pass: file hashes and what mod jars say about themselves.
#include <gtest/gtest.h>

#include "deps/fixture.hpp"
#include "identify/identify.hpp"
#include "lib/digest.hpp"

using depsfix::write_jar;
using identify::JarModMetadata;
namespace fs = std::filesystem;

// Whole structs are compared, so an extra link or name fails a case just as a lost one does. Link
// order counts too: the fabric case lists sources before homepage in its JSON and still expects
// homepage, issues, sources, with the email left out. Its raw tab is dropped ("Ex\tMod" becomes
// "ExMod"), while the quilt reader keeps the tab inside a string.
TEST(JarModMetadata, ReadsEachLoaderFormat) {
    kit::TempDir d;
    // The two spaces before the version, the one after it and the CR LF check trimming: the value
    // must come out as exactly "4.5.6" when mods.toml holds only a placeholder.
    const std::string manifest = "Manifest-Version: 1.0\r\nImplementation-Version:  4.5.6 \r\n";
    struct Case {
        const char* name;
        depsfix::Entries entries;
        JarModMetadata want;
    } cases[] = {
        {"fabric with raw tabs and a placeholder version",
         {{"fabric.mod.json", "{\"id\":\"ex\",\"name\":\"Ex\tMod\",\"version\":\"${version}\",\"contact\":"
                              "{\"sources\":\"https://s\",\"homepage\":\"https://h\",\"issues\":\"http://i\",\"email\":\"a@b\"}}"},
          {"META-INF/mods.toml", "[[mods]]\nmodId=\"other\"\n"}},
         {"ex", "ExMod", "${version}", {"https://h", "http://i", "https://s"}}},
        {"fabric that does not parse hides the rest",
         {{"fabric.mod.json", "{"}, {"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}},
         {}},
        {"quilt with a raw tab inside a string, kept as the loader reads it",
         {{"quilt.mod.json", "{\"quilt_loader\":{\"id\":\"q\",\"metadata\":{\"name\":\"a\tb\"}}}"}},
         {"q", "a\tb", std::nullopt, {}}},
        {"quilt with a raw control character outside strings still fails",
         {{"quilt.mod.json", "{\"quilt_loader\":\x01{\"id\":\"q\"}}"}},
         {}},
        {"quilt", {{"quilt.mod.json", R"({"quilt_loader":{"id":"q","version":"1","metadata":{"name":"Q","contact":{"homepage":"https://modrinth.com/mod/q"}}}})"}},
         {"q", "Q", "1", {"https://modrinth.com/mod/q"}}},
        {"mods.toml placeholder version falls back to the manifest",
         {{"META-INF/mods.toml", "issueTrackerURL=\"https://issues\"\n[[mods]]\nmodId=\"t\"\nversion=\"${file.jarVersion}\"\n"
                                 "[[dependencies.t]]\ndisplayName=\"Late\"\n"},
          {"META-INF/MANIFEST.MF", manifest}},
         {"t", std::nullopt, "4.5.6", {"https://issues"}}},
        {"unquoted version, no manifest line",
         {{"META-INF/mods.toml", "[[mods]]\nmodId=\"t\"\nversion=1.0\n"}, {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}},
         {"t", std::nullopt, std::nullopt, {}}},
        {"neoforge file wins, second mods table, single-quoted link outside",
         {{"META-INF/neoforge.mods.toml", "displayURL='https://modrinth.com/mod/n'\n[[mods]]\nmodId=\"n\"\nversion=\"2\"\n"
                                          "[[mods]]\ndisplayName=\"Neo\"\n"},
          {"META-INF/mods.toml", "[[mods]]\nmodId=\"old\"\n"}},
         {"n", "Neo", "2", {"https://modrinth.com/mod/n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto jar = write_jar(d / "m.jar", c.entries);
        EXPECT_EQ(identify::read_jar_mod_metadata(jar), c.want);
    }
    // A zero-byte file is no zip archive, yet the reader answers with default metadata instead of
    // an error.
    kit::write_file(d / "plain.jar", "");
    EXPECT_EQ(identify::read_jar_mod_metadata(d / "plain.jar"), JarModMetadata{});
}

TEST(JarModMetadata, PublishedMetadataTheLoadersAccept) {
    kit::TempDir d;
    auto fixture = [](const char* name) {
        return kit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/mods" / name);
    };
    struct Case {
        const char* file;
        JarModMetadata want;
    } cases[] = {
        {"capes-1.1.2.fabric.mod.json",  // one contact holds bytes that are not UTF-8
         {"capes", "Capes", "1.1.2",
          {"https://www.curseforge.com/minecraft/mc-mods/capes", "https://github.com/CaelTheColher/Capes/issues",
           "https://github.com/CaelTheColher/Capes"}}},
        {"itemmodelfix-1.0.2.fabric.mod.json",  // a raw line feed inside the description
         {"itemmodelfix", "Item Model Fix", "1.0.2+1.17",
          {"https://www.curseforge.com/minecraft/mc-mods/item-model-fix", "https://github.com/PepperCode1/Item-Model-Fix/issues",
           "https://github.com/PepperCode1/Item-Model-Fix"}}},
    };
    // A strict JSON parser would refuse both documents, so these cases pin how far the fabric
    // reader bends: bad bytes or a raw line feed in one field must not cost the id, version or
    // links.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto jar = write_jar(d / "m.jar", {{"fabric.mod.json", fixture(c.file)}});
        EXPECT_EQ(identify::read_jar_mod_metadata(jar), c.want);
    }
}

TEST(IdentifyScanFile, HashesEveryFileReadsOnlyLowerCaseJars) {
    kit::TempDir d;
    auto meta = depsfix::zip_bytes({{"fabric.mod.json", R"({"id":"x"})"}});
    kit::write_file(d / "A.JAR", meta);
    kit::write_file(d / "a.jar.disabled", meta);
    kit::write_file(d / "empty.jar", "");

    // The content is a valid mod jar, so the empty metadata below comes from the upper-case
    // extension alone. The hash is still that of the full bytes.
    auto upper = identify::identify_scan_file({"mods", "A.JAR", d / "A.JAR"}, false);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->sha1, lib::sha1_hex(meta));
    EXPECT_EQ(upper->metadata, JarModMetadata{});

    auto disabled = identify::identify_scan_file({"mods", "a.jar", d / "a.jar.disabled"}, false);
    ASSERT_TRUE(disabled);
    // The result carries the listed name from the request, while the bytes come from the path with
    // ".disabled" on disk. The last argument asks for a quick scan, which leaves the metadata
    // empty for the same file.
    EXPECT_EQ(disabled->filename, "a.jar");
    EXPECT_EQ(disabled->metadata.id, "x");
    EXPECT_EQ(identify::identify_scan_file({"mods", "a.jar", d / "a.jar.disabled"}, true)->metadata, JarModMetadata{});

    // An empty file still gives a result with a digest; a path that does not exist gives no
    // result. Callers have to tell the two apart.
    auto empty = identify::identify_scan_file({"mods", "empty.jar", d / "empty.jar"}, false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_FALSE(identify::identify_scan_file({"mods", "gone.jar", d / "gone.jar"}, false));
}

// The value is what stands between the quotes, trimmed, and text after the closing quote is
// ignored. Keys are case-sensitive and count only below a [[mods]] header. An empty first value
// ends the search, so the later "b" is not returned, and an unclosed quote gives nothing. Another
// table such as [[dependencies.a]] ends the search for good, even if [[mods]] comes again, whereas
// two [[mods]] tables in a row are both read.
TEST(ModsTomlValue, LineRules) {
    struct Case {
        std::string_view text, key;
        std::optional<std::string> want;
    } cases[] = {
        {"[[mods]]\nmodId = \" a \" trailing\n", "modId", "a"},
        {"modId=\"top\"\n[[mods]]\n", "modId", std::nullopt},
        {"[[mods]]\nmodid=\"a\"\n", "modId", std::nullopt},
        {"[[mods]]\nmodId=\"\"\nmodId=\"b\"\n", "modId", std::nullopt},
        {"[[mods]]\nmodId=\"a\n", "modId", std::nullopt},
        {"[[mods]]\n[[dependencies.a]]\n[[mods]]\nmodId=\"late\"\n", "modId", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(identify::mods_toml_value(c.text, c.key), c.want);
    }
    // The first line with this name decides: its empty value is returned as an empty string, and
    // the "2" further down is not reached.
    EXPECT_EQ(identify::find_implementation_version("A: b\nImplementation-Version:\nImplementation-Version: 2\n"), "");
}
