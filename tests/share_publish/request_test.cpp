/*
 * Checks the pieces a publish is put together from: the comparison form of a manifest, the archive
 * of chosen settings files, the status shown for a share and the JSON forms of a request. The
 * manifest tests change one copy and ask whether it still compares equal to an untouched one. The
 * archive and status tests use a real game folder and key store, while the request tests only read
 * and write text.
 */
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "fixture.hpp"
#include "kit/written_forms.hpp"
#include "lib/digest.hpp"
#include "share/publish/publish.hpp"

using namespace share::publish;
using share::mod::Manifest;

namespace {
// Mods, missing entries and files are each listed out of alphabetical order on purpose, so a
// comparison that forgot to sort would show.
Manifest base_manifest() {
    Manifest m;
    m.code = "ABCDE23456";
    m.sequence = 1;
    m.publishedAt = "2026-01-01T00:00:00+00:00";
    m.name = "Pack";
    m.minecraft = "1.20.1";
    m.mods = {{"mods", "P1", "V1", "b.jar", "hb", 1, "B", false}, {"mods", "P2", "V2", "a.jar", "ha", 1, "A", false}};
    m.missing = {{"X", "x.jar"}, {"W", "w.jar"}};
    m.files = share::mod::ManifestFiles{"archivehash", 10, {{"config/b", "h2", false}, {"config/a", "h1", true}}};
    return m;
}
}  // namespace

TEST(ComparableManifest, IgnoresWhatFollowersDoNotReceive) {
    auto a = base_manifest();
    // same says whether the edited manifest must still compare equal to the untouched one. The
    // cases with false are the changes that have to count as a new version.
    struct Case { const char* what; std::function<void(Manifest&)> edit; bool same; } cases[] = {
        {"sequence, time, changelog, archive hash", [](Manifest& m) {
             // The hash and size of the archive as a whole are left out; the hashes of the files
             // listed in it stand for its content.
             m.sequence = 9; m.publishedAt = "x"; m.changelog = "notes"; m.files->sha512 = "other"; m.files->size = 99; }, true},
        {"mods and files reordered", [](Manifest& m) {
             std::swap(m.mods[0], m.mods[1]); std::swap(m.files->list[0], m.files->list[1]); std::swap(m.missing[0], m.missing[1]); }, true},
        {"mod version and name", [](Manifest& m) { m.mods[0].version = "V9"; m.mods[0].name = "Other"; m.mods[0].project = "P9"; }, true},
        {"optional flag", [](Manifest& m) { m.mods[0].optional = true; }, false},
        {"mod hash", [](Manifest& m) { m.mods[1].sha512 = "new"; }, false},
        {"server", [](Manifest& m) { m.server = "mc.example.org"; }, false},
        {"enforced", [](Manifest& m) { m.files->list[0].enforced = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = base_manifest();
        c.edit(b);
        EXPECT_EQ(comparable_manifest(a) == comparable_manifest(b), c.same);
    }
    // Having no files section and having one with an empty list mean the same to a follower, so
    // both must give the same form.
    auto none = base_manifest();
    none.files.reset();
    auto empty = base_manifest();
    empty.files->list.clear();
    EXPECT_EQ(comparable_manifest(none), comparable_manifest(empty));
    // A mod is reduced to folder and file name, hash and optional flag, sorted by path: b.jar
    // comes first in the manifest but second here.
    EXPECT_EQ(lib::compact(comparable_manifest(a)["mods"]), R"([["mods/a.jar","ha",false],["mods/b.jar","hb",false]])");
}

// The input is in exactly the reverse of the expected order. "mods/a.jar" is a prefix of
// "mods/a.jar2" and therefore sorts before it.
TEST(ComparableManifest, SortsModKeysByBytesPrefixFirst) {
    auto m = base_manifest();
    m.mods = {{"resourcepacks", "", "", "x.zip", "h", 1, "", false},
              {"mods", "", "", "a.jar2", "h", 1, "", false},
              {"mods", "", "", "a.jar", "h", 1, "", false}};
    auto mods = comparable_manifest(m)["mods"];
    EXPECT_EQ(mods[0][0], "mods/a.jar");
    EXPECT_EQ(mods[1][0], "mods/a.jar2");
    EXPECT_EQ(mods[2][0], "resourcepacks/x.zip");
}

TEST(ShareFilesZip, PacksChosenFilesInOrderAndFailsOnAMissingOne) {
    PublishFixture f;
    f.put("config/b.toml", "b = 2");
    f.put("config/a.toml", "a = 1");
    // b.toml is asked for first and has to stay first, both in the list and in the archive. The
    // flag given with each path is carried over as enforced.
    auto z = build_share_files_zip(f.game, {{"config/b.toml", true}, {"config/a.toml", false}});
    ASSERT_TRUE(z) << z.error();
    ASSERT_EQ(z->list.size(), 2u);
    EXPECT_EQ(z->list[0].path, "config/b.toml");
    EXPECT_TRUE(z->list[0].enforced);
    EXPECT_EQ(z->list[1].sha512, lib::sha512_hex("a = 1"));
    auto r = archive::ZipReader::from_bytes(z->bytes);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->entries().size(), 2u);
    EXPECT_EQ(r->entries()[0].name, "config/b.toml");
    EXPECT_EQ(r->entries()[0].method, 8);
    EXPECT_EQ(*r->read("config/a.toml"), "a = 1");

    // Choosing nothing is not an error: the result is an archive with no entries that can still be
    // opened.
    auto empty = build_share_files_zip(f.game, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->list.empty());
    EXPECT_TRUE(archive::ZipReader::from_bytes(empty->bytes));

    // One missing file fails the whole build, even though the file before it was found, so an
    // archive never quietly lacks something that was chosen.
    EXPECT_FALSE(build_share_files_zip(f.game, {{"config/a.toml", false}, {"config/gone.toml", false}}));
    // No scratch file is left next to the game folder.
    for (const auto& e : std::filesystem::directory_iterator(f.game.parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".morvex-partial-")) << e.path();
}

TEST(ShareStatusRecord, ShowsCodeFormsAndWhetherTheKeyIsHere) {
    PublishFixture f;
    // The instance in the fixture has no share; the status is built from the code and sequence
    // passed in, and only hasKey depends on what is stored.
    auto s = share_status(f.t.app, "ABCDE23456", 0);
    EXPECT_EQ(s.displayCode, "ABCDE-23456");
    EXPECT_EQ(s.link, share::mod::share_link("ABCDE23456"));
    EXPECT_EQ(s.sequence, 0u);
    EXPECT_FALSE(s.hasKey);
    ASSERT_TRUE(save_share_key(f.t.app, "ABCDE23456", *generate_share_key()));
    // The same code now reports a key, because the answer is looked up on each call.
    EXPECT_TRUE(share_status(f.t.app, "ABCDE23456", 4).hasKey);
    auto j = lib::compact(publish_status_json(share_status(f.t.app, "ABCDE23456", 4)));
    EXPECT_EQ(j.substr(0, 8), "{\"code\":");
    // The closing brace is part of the searched text, which pins sequence and hasKey as the last
    // two members, in that order.
    EXPECT_NE(j.find("\"sequence\":4,\"hasKey\":true}"), std::string::npos);
}

TEST(PublishRequestRecord, ObjectAndArrayFormsAndRefusals) {
    auto read = [](const char* text) { return lib::Codec<PublishRequest>::read(lib::Json::parse(text)); };
    // An empty choices object is filled with defaults, and shareIcon is on by default. A null icon
    // reads as no icon.
    auto a = read(R"({"choices":{},"changelog":"c","icon":null})");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->icon);
    EXPECT_TRUE(a->choices.shareIcon);
    // In the array form the order is choices, changelog, icon. The icon may be left off the end,
    // but a fourth element is refused.
    auto b = read(R"([{"shareJava":true},"c"])");
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(b->choices.shareJava);
    EXPECT_TRUE(read(R"([{},"c","icon.png"])"));
    EXPECT_FALSE(read(R"([{},"c",null,4])"));
    EXPECT_FALSE(read(R"({"choices":{},"changelog":5})"));
    // choices has no default of its own: it may be empty, but it must be there.
    EXPECT_FALSE(read(R"({"changelog":"c"})"));
}

// The array form lists the nine choices in the same order as the written object's keys, from name
// to shareJava. Moving a field would change the written text and also the meaning of array input.
TEST(PublishRequestRecord, WrittenAndArrayForms) {
    kit::expect_written_forms<PublishRequest>({R"({
  "choices": {
    "name": "Pack",
    "server": null,
    "who": {
      "mods/a.jar": "players"
    },
    "excluded": [
      "config/secret.txt"
    ],
    "allowedSecrets": [],
    "enforced": [],
    "shareIcon": true,
    "shareDescription": false,
    "shareJava": false
  },
  "changelog": "Fixes",
  "icon": "icon.png"
})",
                                               R"([["Pack",null,{"mods/a.jar":"players"},["config/secret.txt"],[],[],true,false,false],)"
                                               R"("Fixes","icon.png"])",
                                               R"([{},"c"])", "invalid length 1, expected struct PublishRequest with 3 elements"});
}
