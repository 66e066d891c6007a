/*
 * Checks how a modpack archive is read and what an instance stores about the pack's files.
 * Archives are built as real zip files and reopened, so the index tests go through the same reader
 * as a downloaded pack. The index passes through two steps: read_mrpack_index finds and parses it,
 * then read_mrpack_requirements takes the game and loader versions from the parsed value. The
 * remaining tests cover the stored file list, the splitting of pack paths and download addresses,
 * and the metadata written beside content.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

using lib::Json;
namespace fs = std::filesystem;

namespace {
// Writes the entries to a zip file and returns a reader on it. Each call writes the same p.mrpack,
// so use the reader before calling pack again with the same dir. Failure to create, finish or open
// the archive throws, which ends the test at once.
archive::ZipReader pack(const kit::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
    auto path = dir / "p.mrpack";
    auto w = archive::ZipWriter::create(path);
    if (!w) throw std::runtime_error(w.error());
    for (const auto& [name, bytes] : entries) (void)w->add_bytes(name, bytes);
    if (auto st = w->finish(); !st) throw std::runtime_error(st.error());
    auto r = archive::ZipReader::open(path);
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
}
}  // namespace

TEST(Mrpack, IndexLookupAndSizeCap) {
    kit::TempDir dir;
    // The index counts only at the root of the archive; one in a subfolder is reported as missing.
    EXPECT_EQ(modrinth::read_mrpack_index(pack(dir, {{"sub/modrinth.index.json", "{}"}})).error(),
              "Not a Modrinth modpack: modrinth.index.json is missing");
    // Whitespace after the value is accepted, other text is not. The top-level array passes as
    // well, because this step does not check the shape.
    auto arr = modrinth::read_mrpack_index(pack(dir, {{"modrinth.index.json", "[] \r\n\t"}}));
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(*arr, Json::array());
    EXPECT_FALSE(modrinth::read_mrpack_index(pack(dir, {{"modrinth.index.json", "{} x"}})));

    // Exactly 64 MiB passes, one byte more does not.
    std::string big = "\"" + std::string(modrinth::kMaxIndexBytes - 2, 'a') + "\"";
    ASSERT_TRUE(modrinth::read_mrpack_index(pack(dir, {{"modrinth.index.json", big}})));
    // The added space would be legal after the value, so only the size can cause this error.
    EXPECT_EQ(modrinth::read_mrpack_index(pack(dir, {{"modrinth.index.json", big + " "}})).error(),
              "The pack contains a file that is too large.");
}

TEST(Mrpack, Requirements) {
    using records::ModLoader;
    struct Case {
        const char* index;
        std::string game;
        ModLoader loader;
        std::optional<std::string> version;
    };
    // A missing or non-text game version gives 1.20.1. With both Fabric and Forge listed, Fabric
    // is chosen, but a fabric-loader that is not text is passed over and Forge is used. With no
    // loader at all the result is Vanilla without a version.
    const Case ok[] = {
        {"[]", "1.20.1", ModLoader::Vanilla, {}},
        {R"({"dependencies":{"minecraft":5}})", "1.20.1", ModLoader::Vanilla, {}},
        {R"({"dependencies":{"minecraft":"1.19.2","forge":"43.2.0","fabric-loader":"0.14.21"}})", "1.19.2", ModLoader::Fabric, "0.14.21"},
        {R"({"dependencies":{"fabric-loader":1,"forge":"47.1.0"}})", "1.20.1", ModLoader::Forge, "47.1.0"},
        {R"({"dependencies":{"quilt-loader":"0.19.0"}})", "1.20.1", ModLoader::Quilt, "0.19.0"},
        {R"({"dependencies":{"minecraft":"1.21 pre_1+b-x","neoforge":"21.0.1"}})", "1.21 pre_1+b-x", ModLoader::Neoforge, "21.0.1"},
    };
    for (const auto& c : ok) {
        auto r = modrinth::read_mrpack_requirements(*lib::parse_text(c.index));
        ASSERT_TRUE(r) << c.index << r.error();
        EXPECT_EQ(r->game_version, c.game);
        EXPECT_EQ(r->loader, c.loader);
        EXPECT_EQ(r->loader_version, c.version);
    }
    // Refused are an empty version, one of 65 characters, one with two dots in a row and one with
    // a slash. The accepted cases above show that a space, underscore, plus and hyphen are fine.
    for (std::string bad : {std::string(""), std::string(65, '1'), std::string("1..2"), std::string("1/2")}) {
        Json idx{{"dependencies", {{"minecraft", bad}}}};
        EXPECT_EQ(modrinth::read_mrpack_requirements(idx).error(), "The modpack lists an invalid game or loader version.") << bad;
        // The same rules hold for a loader version.
        Json loader{{"dependencies", {{"fabric-loader", bad}}}};
        EXPECT_FALSE(modrinth::read_mrpack_requirements(loader)) << bad;
    }
}

TEST(Mrpack, FilesListRoundTripAndBadFiles) {
    fixture::Env env;
    auto id = env.add();
    auto file = paths::instance_dir(env.app, id) / "modpack-files.json";
    EXPECT_TRUE(instance::read_pack_files(env.app, id).empty());
    // The list holds a file with ids, one without ids whose name contains quotes, and a repeat of
    // the first. The repeat has to survive both writing and reading.
    std::vector<records::PackFile> list{{"mods/a.jar", "PA", "VA"}, {"resourcepacks/r \"q\".zip", std::nullopt, std::nullopt},
                                         {"mods/a.jar", "PA", "VA"}};
    instance::write_pack_files(env.app, id, list);
    // Compared byte for byte: one entry per line, absent ids left out rather than written as null,
    // and no newline at the end.
    EXPECT_EQ(kit::read_file(file), "[\n  {\"path\":\"mods/a.jar\",\"projectId\":\"PA\",\"versionId\":\"VA\"},\n"
                                    "  {\"path\":\"resourcepacks/r \\\"q\\\".zip\"},\n"
                                    "  {\"path\":\"mods/a.jar\",\"projectId\":\"PA\",\"versionId\":\"VA\"}\n]");
    EXPECT_EQ(instance::read_pack_files(env.app, id), list);
    instance::write_pack_files(env.app, id, {});
    EXPECT_EQ(kit::read_file(file), "[]");
    EXPECT_TRUE(instance::read_pack_files(env.app, id).empty());
    // A list of bare paths, as written before the ids were kept, still reads.
    kit::write_file(file, "[\n  \"mods/a.jar\",\n  {\"path\":\"mods/b.jar\",\"projectId\":\"PB\",\"versionId\":\"VB\"}\n]");
    EXPECT_EQ(instance::read_pack_files(env.app, id),
              (std::vector<records::PackFile>{{"mods/a.jar", std::nullopt, std::nullopt}, {"mods/b.jar", "PB", "VB"}}));
    // One bad entry discards the whole list: in the first case the valid "a" is lost along with
    // the number. The others are an unclosed list, a byte that is not UTF-8, an entry without a
    // path and a version id that is a number.
    for (std::string bad : {std::string(R"(["a",1])"), std::string(R"(["a")"), std::string("[\"\xff\"]"),
                            std::string(R"([{"projectId":"P"}])"), std::string(R"([{"path":"a","versionId":2}])")}) {
        kit::write_file(file, bad);
        EXPECT_TRUE(instance::read_pack_files(env.app, id).empty()) << bad;
    }
}

TEST(Mrpack, PackPathsAndCdnUrls) {
    // Sets the host that parse_modrinth_cdn_url accepts; the same path on another host is refused
    // below.
    kit::ScopedEnv cdn("MORVEX_MODRINTH_CDN_URL", "https://cdn.example");
    using P = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(modrinth::pack_path_top_folder("mods/x.jar"), (P{{"mods", "x.jar"}}));
    EXPECT_EQ(modrinth::pack_path_top_folder("shaderpacks/s.zip"), (P{{"shaderpacks", "s.zip"}}));
    // A path must be a known content folder, in lower case, followed by exactly one file name.
    // Deeper paths, other folders and an empty name give nothing.
    for (auto bad : {"mods/sub/x.jar", "Mods/x.jar", "config/a.toml", "mods/", "mods"})
        EXPECT_FALSE(modrinth::pack_path_top_folder(bad)) << bad;

    EXPECT_EQ(modrinth::parse_modrinth_cdn_url("https://cdn.example/data/AAAA/versions/BBBB/x.jar"), (P{{"AAAA", "BBBB"}}));
    // Empty segments still match, so a result does not promise that the two ids are filled in.
    EXPECT_EQ(modrinth::parse_modrinth_cdn_url("https://cdn.example/data//versions/"), (P{{"", ""}}));
    for (auto bad : {"https://cdn.example/data/AAAA/version/BBBB/x.jar", "http://cdn.example/data/AAAA/versions/BBBB/x.jar",
                     "https://cdn.example/data/AAAA/versions", "https://github.com/data/A/versions/B/x.jar"})
        EXPECT_FALSE(modrinth::parse_modrinth_cdn_url(bad)) << bad;
}

TEST(Mrpack, PackSidecars) {
    kit::TempDir dir;
    auto a = fixture::sidecar("p", "v", "a.jar");
    auto b = fixture::sidecar("q", "w", "b.zip");
    // Each metadata record is written for the folder it is paired with, and reading one folder
    // back must not return the other's.
    modrinth::write_pack_file_metas(dir.path(), {{"mods", a}, {"resourcepacks", b}});
    EXPECT_EQ(instance::read_content_meta_dir(dir / "mods"), std::vector<records::InstalledMod>{a});
    EXPECT_EQ(instance::read_content_meta_dir(dir / "resourcepacks"), std::vector<records::InstalledMod>{b});
}
