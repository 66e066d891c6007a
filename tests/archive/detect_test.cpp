/*
 * Checks how an archive's kind is found from its entry names, and how the result is written as
 * JSON. The detection tests build small ZIP files in a temporary folder and compare the answer or
 * the exact error text. The remaining tests cover the JSON object and array forms of the detected
 * name and kind.
 */
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "archive/builders.hpp"
#include "kit/kit.hpp"
#include "kit/written_forms.hpp"

using archive::ContentKind;

TEST(DetectContentKind, ClassifiesByEntryNames) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        // nullopt stands for a readable archive of no known kind, which is not an error.
        std::optional<ContentKind> want;
    } cases[] = {
        {"world folder", {"World/level.dat", "World/region/r.0.0.mca"}, ContentKind::World},
        {"world at root", {"level.dat"}, ContentKind::World},
        {"world too deep", {"saves/World/level.dat"}, std::nullopt},
        {"resource pack", {"pack.mcmeta", "assets/minecraft/x.png"}, ContentKind::ResourcePack},
        {"data pack", {"pack.mcmeta", "data/ns/f.json"}, ContentKind::DataPack},
        {"both assets and data", {"data/x", "assets/y", "pack.mcmeta"}, ContentKind::ResourcePack},
        {"pack.mcmeta alone", {"pack.mcmeta"}, ContentKind::ResourcePack},
        {"case matters", {"Pack.mcmeta", "assets/x"}, std::nullopt},
        {"shader pack", {"shaders/final.fsh"}, ContentKind::ShaderPack},
        {"shaders and a world", {"shaders/a.fsh", "level.dat"}, ContentKind::World},
        {"shaders beat pack.mcmeta", {"pack.mcmeta", "shaders/a.fsh"}, ContentKind::ShaderPack},
        {"a mod", {"META-INF/MANIFEST.MF", "fabric.mod.json"}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    kit::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fixture::RawEntry> es;
        // Each entry holds just "x", even level.dat, so the names alone must decide.
        for (const auto& n : c.entries) es.push_back(fixture::entry(n, "x"));
        // The case name becomes the file name, which keeps the archives apart in the shared
        // folder.
        auto path = tmp / (std::string(c.name) + ".zip");
        kit::write_file(path, fixture::zip_bytes(es));
        auto r = archive::detect_content_kind(path);
        // The outer result tells whether the file could be read; the optional inside it is the
        // kind compared next.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.want);
    }
}

// A file with the wrong content and a missing file give different texts: the first carries a
// prefix before the reader's message, the second is the bare system error.
TEST(DetectContentKind, ReportsFilesThatAreNotArchives) {
    kit::TempDir tmp;
    kit::write_file(tmp / "notes.txt", "some text that is not a zip file");
    auto text = archive::detect_content_kind(tmp / "notes.txt");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Not a valid zip file: Not a zip archive");
    auto missing = archive::detect_content_kind(tmp / "nothing.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(DetectedContent, WritesNameThenKind) {
    archive::DetectedContent d{"pack.zip", std::string(archive::kind_name(ContentKind::ResourcePack))};
    EXPECT_EQ(lib::compact(lib::write(d)), R"({"name":"pack.zip","kind":"resourcepack"})");
    // The keys come in the opposite order here, so reading must go by key and not by position.
    auto back = lib::read<archive::DetectedContent>(lib::Json::parse(R"({"kind":"world","name":"w.zip"})"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, "world");
}

TEST(DetectedContent, WrittenAndArrayForms) {
    kit::expect_written_forms<archive::DetectedContent>({R"({
  "name": "Complementary Shaders.zip",
  "kind": "shaderpack"
})",
                                                         R"(["Complementary Shaders.zip","shaderpack"])", R"(["a.zip","exists"])",
                                                         "invalid length 1, expected struct DetectedContent with 2 elements"});
}
