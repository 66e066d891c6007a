/*
 * Checks the record of publish choices as text and as a file in the instance folder. Parsing
 * forgives missing and unknown keys but refuses the whole record on a wrong value; the file reader
 * turns such a refusal into "no choices".
 */
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "paths/paths.hpp"
#include "share/publish/publish.hpp"

using namespace share::publish;
namespace fs = std::filesystem;

TEST(PublishChoicesRecord, ReadsDefaultsSetsAndRefusals) {
    PublishChoices dflt;
    PublishChoices no_icon;
    no_icon.shareIcon = false;
    PublishChoices sets;
    // The matching text lists b.txt, a.txt, b.txt and must still equal this value, so neither
    // order nor repeats matter.
    sets.excluded = {"a.txt", "b.txt"};
    sets.server = "mc.example.org:25565";
    sets.who = {{"mods/a.jar", ShareAudience::Optional}, {"mods/b.jar", ShareAudience::Server}};
    // A null server counts as unset. An unknown audience, a wrong type, a repeated key, trailing
    // text or invalid UTF-8 gives nullopt, not a partly filled record.
    struct Case { std::string text; std::optional<PublishChoices> want; } cases[] = {
        {"{}", dflt},
        {R"({"shareIcon":false})", no_icon},
        {R"({"server":null,"unknown":5})", dflt},
        {R"({"excluded":["b.txt","a.txt","b.txt"],"server":"mc.example.org:25565",
             "who":{"mods/b.jar":"server","mods/a.jar":"optional"}})", sets},
        {R"({"who":{"mods/a.jar":"friends"}})", std::nullopt},
        {R"({"shareJava":"yes"})", std::nullopt},
        {R"({"name":"a","name":"b"})", std::nullopt},
        {"{} trailing", std::nullopt},
        {"{\"name\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_publish_choices(c.text), c.want);
    }
}

TEST(PublishChoicesRecord, WritesAllKeysInOrderSorted) {
    PublishChoices c;
    // Given out of order on purpose, to show that writing sorts them.
    c.excluded = {"z", "a"};
    c.who = {{"mods/b.jar", ShareAudience::Players}, {"mods/a.jar", ShareAudience::Everyone}};
    // Compares text because the key order is part of the format; an unset server is written as
    // null, not left out.
    EXPECT_EQ(lib::compact(lib::Codec<PublishChoices>::write(c)),
              R"({"name":"","server":null,"who":{"mods/a.jar":"everyone","mods/b.jar":"players"},)"
              R"("excluded":["a","z"],"allowedSecrets":[],"enforced":[],"shareIcon":true,)"
              R"("shareDescription":false,"shareJava":false})");
}

TEST(PublishChoicesFile, SavesIndentedAndDamagedFileReadsAsAbsent) {
    kit::TestApp t;
    auto dir = paths::instance_dir(t.app, "i");
    fs::create_directories(dir);
    // The folder exists but the file doesn't, which is no error, just an empty result.
    EXPECT_FALSE(read_publish_choices(t.app, "i"));
    PublishChoices c;
    c.name = "Pack";
    c.shareJava = true;
    ASSERT_TRUE(write_publish_choices(t.app, "i", c));
    auto text = kit::read_file(dir / "share-publish.json");
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    // The file ends at the closing brace, with no newline.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(read_publish_choices(t.app, "i"), c);
    // An array where "who" needs an object makes the record unreadable.
    kit::write_file(dir / "share-publish.json", "{\"who\":[]}");
    EXPECT_FALSE(read_publish_choices(t.app, "i"));
    // An id that would lead out of the instances folder is refused for reading and writing alike.
    EXPECT_FALSE(read_publish_choices(t.app, "../escape"));
    EXPECT_FALSE(write_publish_choices(t.app, "../escape", c));
}
