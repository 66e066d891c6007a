// The loader metadata readers, the loader's choice of metadata entry, nested jars and the cache.
#include <gtest/gtest.h>

#include "deps/deps.hpp"
#include "fixture.hpp"

using depsfix::write_jar;
using depsfix::zip_bytes;
using deps::JarDependencies;
using records::ModLoader;
using Set = std::set<std::string>;
namespace fs = std::filesystem;

TEST(ForgeModsToml, DependencyKindsAndValueForms) {
    // The three sets are what the parser should fill. A dependency is required unless its type or
    // mandatory value says otherwise, and "incompatible" lands in optional, so it is never
    // reported as missing. A quoted "true" counts as true. An unterminated quote takes the rest of
    // the line, giving "abc def", and an empty quoted id is kept as an empty string.
    struct Case {
        const char* name;
        std::string toml;
        Set provides, required, optional;
    } cases[] = {
        {"bare dependency is required", "[[dependencies.x]]\nmodId=\"a\"\n", {}, {"a"}, {}},
        {"type REQUIRED", "[[dependencies.x]]\nmodId=\"a\"\ntype=\"REQUIRED\"\n", {}, {"a"}, {}},
        {"type optional", "[[dependencies.x]]\nmodId=\"a\"\ntype=\"optional\"\n", {}, {}, {"a"}},
        {"type incompatible", "[[dependencies.x]]\nmodId=\"a\"\ntype=\"incompatible\"\n", {}, {}, {"a"}},
        {"mandatory false", "[[dependencies.x]]\nmodId=\"a\"\nmandatory=false\n", {}, {}, {"a"}},
        {"mandatory quoted true", "[[dependencies.x]]\nmodId=\"a\"\nmandatory=\"true\"\n", {}, {"a"}, {}},
        {"placeholder in mods is dropped, kept in dependencies",
         "[[mods]]\nmodId=\"${mod_id}\"\n[[dependencies.${mod_id}]]\nmodId=\"${dep}\"\n", {}, {"${dep}"}, {}},
        {"single quotes and comment", "[[mods]]\nmodId='abc' # c\n", {"abc"}, {}, {}},
        {"unquoted with comment", "[[mods]]\nmodId = abc  # c\n", {"abc"}, {}, {}},
        {"unterminated quote", "[[mods]]\nmodId=\"abc def\n", {"abc def"}, {}, {}},
        {"empty quotes", "[[mods]]\nmodId=\"\"\n", {""}, {}, {}},
        {"header with comment opens mods", "[[mods]] # first\r\nmodId=\"m\"\r\n", {"m"}, {}, {}},
        {"single brackets are not mods", "[mods]\nmodId=\"m\"\n", {}, {}, {}},
        {"last line without line feed flushes", "[[mods]]\nmodId=\"m\"\n[[dependencies.m]]\nmodId=\"d\"", {"m"}, {"d"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new value for each case keeps the ids of one out of the next.
        JarDependencies d;
        deps::parse_forge_mods_toml(c.toml, d);
        EXPECT_EQ(d.provides, c.provides);
        EXPECT_EQ(d.required, c.required);
        EXPECT_EQ(d.optional, c.optional);
    }
}

TEST(FabricAndQuiltJson, ReadIdsAndDependencies) {
    JarDependencies f;
    deps::parse_fabric_mod_json(
        R"({"id":"a","provides":["b",3],"depends":{"fabricloader":"*","minecraft":"1.20","c":"*"},"recommends":{"r":"*"},"suggests":{"s":"*"}})",
        f);
    // The number 3 in provides is skipped without spoiling the rest of the list.
    EXPECT_EQ(f.provides, (Set{"a", "b"}));
    // The parser keeps the ids of the loader and the game; dropping them is left to the report.
    EXPECT_EQ(f.required, (Set{"c", "fabricloader", "minecraft"}));
    // "recommends" and "suggests" end up in the same set, so the report cannot tell them apart.
    EXPECT_EQ(f.optional, (Set{"r", "s"}));

    JarDependencies bad;
    // The trailing comma makes the whole text invalid JSON. Nothing is taken from it, not even the
    // id that stands before the error.
    deps::parse_fabric_mod_json("{\"id\":\"a\",}", bad);
    EXPECT_EQ(bad, JarDependencies{});

    JarDependencies q;
    deps::parse_quilt_mod_json(
        R"({"quilt_loader":{"id":"q","provides":["p",{"id":"po"}],"depends":["d",{"id":"o","optional":true},{"id":"t","optional":"true"},["x"]]}})",
        q);
    // Entries may be plain strings or objects with an id, and both forms count.
    EXPECT_EQ(q.provides, (Set{"p", "po", "q"}));
    // "t" has the string "true" as its optional value, not a boolean, so it stays required. The
    // nested array ["x"] is skipped.
    EXPECT_EQ(q.required, (Set{"d", "t"}));
    EXPECT_EQ(q.optional, (Set{"o"}));
}

TEST(ScanJarDependencies, LoaderChoosesTheMetadataEntry) {
    kit::TempDir d;
    // Each id names the entry it comes from, so the provided set tells which metadata file was
    // read.
    const std::string fabric = R"({"id":"from_fabric"})";
    const std::string quilt = R"({"quilt_loader":{"id":"from_quilt"}})";
    const std::string toml = "[[mods]]\nmodId=\"from_toml\"\n";
    const std::string neo = "[[mods]]\nmodId=\"from_neo\"\n";
    auto only_fabric = write_jar(d / "f.jar", {{"fabric.mod.json", fabric}});
    auto both_json = write_jar(d / "fq.jar", {{"fabric.mod.json", fabric}, {"quilt.mod.json", quilt}});
    auto only_toml = write_jar(d / "t.jar", {{"META-INF/mods.toml", toml}});
    auto both_toml = write_jar(d / "tn.jar", {{"META-INF/mods.toml", toml}, {"META-INF/neoforge.mods.toml", neo}});
    // The first entry is broken and the second is valid, to show that an unreadable
    // fabric.mod.json does not make Fabric or Quilt fall back to mods.toml.
    auto bad_fabric = write_jar(d / "bad.jar", {{"fabric.mod.json", "{nope"}, {"META-INF/mods.toml", toml}});
    // Quilt prefers quilt.mod.json and falls back to fabric.mod.json; NeoForge prefers
    // neoforge.mods.toml and falls back to mods.toml. Forge takes mods.toml even when the NeoForge
    // entry is present, and Vanilla reads no metadata.
    struct Case {
        fs::path jar;
        ModLoader loader;
        Set provides;
    } cases[] = {
        {only_fabric, ModLoader::Fabric, {"from_fabric"}},
        {only_fabric, ModLoader::Quilt, {"from_fabric"}},
        {both_json, ModLoader::Quilt, {"from_quilt"}},
        {only_fabric, ModLoader::Vanilla, {}},
        {only_toml, ModLoader::Neoforge, {"from_toml"}},
        {both_toml, ModLoader::Neoforge, {"from_neo"}},
        {both_toml, ModLoader::Forge, {"from_toml"}},
        {bad_fabric, ModLoader::Quilt, {}},
        {bad_fabric, ModLoader::Fabric, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jar.filename().string() + " " + std::string(records::loader_text(c.loader)));
        EXPECT_EQ(deps::scan_jar_dependencies(c.jar, c.loader)->provides, c.provides);
    }
}

TEST(ScanJarDependencies, NestedJarsAddOnlyWhatTheyProvide) {
    kit::TempDir d;
    // Every inner jar also requires "hidden", so an empty required set at the end shows that the
    // needs of nested jars are not passed up.
    auto inner = [](std::string id) {
        return zip_bytes({{"fabric.mod.json", R"({"id":")" + id + R"(","depends":{"hidden":"*"}})"}});
    };
    // The outer metadata is unreadable, yet the nested jars are still searched. a.jar and
    // deep/b.jar count; c.jar fails on the lower-case folder and d.JAR on the upper-case suffix,
    // as entry names match exactly. The broken archive is skipped without ending the scan.
    auto jar = write_jar(d / "outer.jar", {{"fabric.mod.json", "not json"},
                                            {"META-INF/jars/a.jar", inner("nested_a")},
                                            {"META-INF/jarjar/deep/b.jar", inner("nested_b")},
                                            {"meta-inf/jars/c.jar", inner("nested_c")},
                                            {"META-INF/jars/d.JAR", inner("nested_d")},
                                            {"META-INF/jars/broken.jar", "not a zip"}});
    auto r = deps::scan_jar_dependencies(jar, ModLoader::Fabric);
    EXPECT_EQ(r->provides, (Set{"nested_a", "nested_b"}));
    EXPECT_TRUE(r->required.empty());
}

TEST(ScanJarDependencies, CacheHoldsWhileSizeAndTimeHold) {
    kit::TempDir d;
    auto jar = write_jar(d / "m.jar", {{"fabric.mod.json", R"({"id":"one"})"}});
    auto first = deps::scan_jar_dependencies(jar, ModLoader::Fabric);
    auto again = deps::scan_jar_dependencies(jar, ModLoader::Fabric);
    // Comparing the pointers shows that the second call returned the stored object and did not
    // scan again to an equal result.
    EXPECT_EQ(first.get(), again.get());

    // Same size, same time: the cached answer stands even though the bytes changed.
    auto t = fs::last_write_time(jar);
    // "one" and "two" have the same length, so the new archive can have the size of the old one.
    // The assertion below makes sure of it, since a different size would make the next check
    // meaningless.
    auto other = zip_bytes({{"fabric.mod.json", R"({"id":"two"})"}});
    ASSERT_EQ(other.size(), fs::file_size(jar));
    kit::write_file(jar, other);
    // Writing moved the modification time, so it is set back to make the change invisible to the
    // cache.
    fs::last_write_time(jar, t);
    EXPECT_EQ(deps::scan_jar_dependencies(jar, ModLoader::Fabric)->provides, Set{"one"});

    // The size is still the same, so the changed time alone has to trigger the new scan.
    fs::last_write_time(jar, t + std::chrono::seconds(5));
    auto fresh = deps::scan_jar_dependencies(jar, ModLoader::Fabric);
    EXPECT_EQ(fresh->provides, Set{"two"});
    EXPECT_EQ(first->provides, Set{"one"});  // a handed-out result stays valid

    // The cache is per loader.
    EXPECT_TRUE(deps::scan_jar_dependencies(jar, ModLoader::Forge)->provides.empty());
    // A missing file gives an empty result, not a null pointer, so callers can dereference without
    // a check.
    EXPECT_TRUE(deps::scan_jar_dependencies(d / "gone.jar", ModLoader::Fabric)->provides.empty());
}

TEST(ReadJarEntry, ExactNameWithInvalidBytesReplaced) {
    auto bytes = zip_bytes({{"a.txt", "hello"}, {"bin", std::string("\xff\xfe", 2)}});
    auto zip = archive::ZipReader::from_bytes(bytes);
    ASSERT_TRUE(zip);
    EXPECT_EQ(deps::read_jar_entry(*zip, "a.txt"), "hello");
    // Entry names are case-sensitive, and an absent entry gives nullopt, which keeps it apart from
    // an empty one.
    EXPECT_EQ(deps::read_jar_entry(*zip, "A.txt"), std::nullopt);
    // Each invalid byte becomes one U+FFFD, which is three bytes in UTF-8, so two bytes turn into
    // six.
    EXPECT_EQ(deps::read_jar_entry(*zip, "bin"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(VersionFits, FabricPredicates) {
    // Strings in the list are alternatives, while parts within one string must all hold: 1.20.1
    // fits {"1.19.2", "1.20.1"} but not ">=1.19 <1.20". "~1.2.3" admits 1.2.9 and stops before
    // 1.3.0, "^1.2.3" admits 1.9.0 and stops before 2.0.0. A pre-release sorts below its release,
    // so 0.5.0-beta.1 fails ">=0.5.0". An empty list accepts any version.
    struct Case {
        const char* version;
        std::vector<std::string> predicates;
        bool fits;
    } cases[] = {
        {"0.4.10+build.27", {">=0.5.0"}, false},
        {"0.4.10+build.27", {">=0.4"}, true},
        {"0.5.0-beta.1", {">=0.5.0"}, false},
        {"0.5.0", {">=0.5.0-beta.1"}, true},
        {"1.2.9", {"~1.2.3"}, true},
        {"1.3.0", {"~1.2.3"}, false},
        {"1.9.0", {"^1.2.3"}, true},
        {"2.0.0", {"^1.2.3"}, false},
        {"1.19.2", {"1.19.x"}, true},
        {"1.20.1", {"1.19.x"}, false},
        {"1.20.1", {">=1.19 <1.20"}, false},
        {"1.19.4", {">=1.19 <1.20"}, true},
        {"1.20.1", {"1.19.2", "1.20.1"}, true},
        {"0.1", {"*"}, true},
        {"0.1", {}, true},
        // Not semantic on either side: not a clear mismatch.
        {"mc1.19.2-0.4.4", {">=0.5"}, true},
        {"1.0", {">=${version}"}, true},
    };
    for (const auto& c : cases) {
        // The label shows the first predicate alone, and the check for an empty list keeps
        // predicates[0] from reading past the end.
        SCOPED_TRACE(c.version + std::string(" / ") + (c.predicates.empty() ? "" : c.predicates[0]));
        EXPECT_EQ(instance::version_fits(c.version, c.predicates), c.fits);
    }
}
