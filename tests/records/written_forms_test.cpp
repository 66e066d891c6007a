// The shared records' written forms: what the program writes reads back to the same bytes, and
// each record's array form (parts nested as arrays too) reads to the same values.
#include <gtest/gtest.h>

#include "kit/kit.hpp"
#include "kit/written_forms.hpp"
#include "records/records.hpp"

using namespace records;
using kit::expect_written_forms;

namespace {

// Starts from MORVEX_SOURCE_DIR instead of the working directory, so the fixtures are found by
// their place in the source tree.
std::string fixture(const char* name) {
    return kit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/records" / name);
}

}  // namespace

// The fixture is compared as text, so its spacing, key order and explicit nulls all matter: a new
// Instance field means updating both fixture files as well as the element count in the message.
TEST(RecordWrittenForms, InstanceWithEveryPart) {
    std::string written = fixture("instance.json");
    // All 18 elements are needed even when the last ones are null. An Instance array cannot leave
    // off its trailing optional parts, unlike a ModpackSource array.
    expect_written_forms<Instance>(
        {written, fixture("instance-array.json"),
         R"(["i","n","1.20.1","forge",null,null,"2024-05-01T00:00:00Z",null,0,null,[],null,null,null,null,null,null,null])",
         "invalid length 17, expected struct Instance with 18 elements"});
    // The legacy file reads the same record in text order.
    auto legacy = read_legacy_instance_text(written);
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(lib::pretty(lib::write(*legacy)), written);
}

// Each block gives the written form, the same values as an array, the shortest array that reads,
// and the message for an array one element shorter. Making a field required or optional therefore
// changes the last two texts.
TEST(RecordWrittenForms, InstanceParts) {
    {
        SCOPED_TRACE("JavaSettings");
        expect_written_forms<JavaSettings>({R"({
  "javaPath": null,
  "minMemoryMb": 512,
  "maxMemoryMb": 2048,
  "extraJvmArgs": [
    "-Xss2M"
  ]
})",
                                            R"([null,512,2048,["-Xss2M"]])", "[null,512,2048,[]]",
                                            "invalid length 3, expected struct JavaSettings with 4 elements"});
    }
    {
        // No field is required, so the empty array is already the shortest and there is no shorter
        // one to refuse; the message is left empty.
        SCOPED_TRACE("GameWindow");
        expect_written_forms<GameWindow>({R"({
  "width": null,
  "height": 720,
  "fullscreen": false
})",
                                          "[null,720,false]", "[]", ""});
    }
    {
        // The moment lies half a second before the start of 1970, so rounding the seconds towards
        // zero would give the wrong one. The array writes the fraction as .5, and the written form
        // pads it to .500.
        SCOPED_TRACE("LastSession");
        expect_written_forms<LastSession>({R"({
  "seconds": 0,
  "ended": "1969-12-31T23:59:59.500Z",
  "crashed": false
})",
                                           R"([0,"1969-12-31T23:59:59.5Z",false])", R"([1,"2025-01-01T00:00:00Z",true])",
                                           "invalid length 2, expected struct LastSession with 3 elements"});
    }
    {
        // Only the two ids are required; the version number and title may be left off the end.
        SCOPED_TRACE("ModpackSource");
        expect_written_forms<ModpackSource>({R"({
  "projectId": "1KVo5zza",
  "versionId": "abc123",
  "versionNumber": "9.0.0",
  "title": null
})",
                                             R"(["1KVo5zza","abc123","9.0.0",null])", R"(["p","v"])",
                                             "invalid length 1, expected struct ModpackSource with 4 elements"});
    }
    {
        // `sequence` must be present even when it is 0, while `server` can be left out.
        SCOPED_TRACE("ShareSource");
        expect_written_forms<ShareSource>({R"({
  "code": "K3Y9",
  "name": "Friends",
  "owner": "Steve",
  "sequence": 0,
  "server": null
})",
                                           R"(["K3Y9","Friends","Steve",0,null])", R"(["c","n","o",1])",
                                           "invalid length 3, expected struct ShareSource with 5 elements"});
    }
    {
        // The sequence is the largest 64-bit unsigned value and must come back digit for digit in
        // both forms.
        SCOPED_TRACE("PublishedShare");
        expect_written_forms<PublishedShare>({R"({
  "code": "Z8Q1",
  "sequence": 18446744073709551615
})",
                                              R"(["Z8Q1",18446744073709551615])", R"(["c",0])",
                                              "invalid length 1, expected struct PublishedShare with 2 elements"});
    }
}

// LaunchOptions nests four records, and its array form gives each of them as an array too.
// ModPreset, LinkRequest and MissingMod have no optional fields, so their shortest arrays are full
// length.
TEST(RecordWrittenForms, RequestsAndContentRecords) {
    {
        SCOPED_TRACE("LaunchOptions");
        // The shortest array ends with a null for `javaOverride`: that position must be filled,
        // though it may be empty, and only `quickPlay` can be left off. The instance inside still
        // needs its 18 elements.
        expect_written_forms<LaunchOptions>(
            {fixture("launch-options.json"),
             R"([["Steve","069a79f444e94726a5befca90e38aaf5","eyJhbGciOiJIUzI1NiJ9.access",""],)"
             R"(["i1","Vanilla","1.21.1","vanilla",null,null,"2024-05-01T10:30:00Z",null,0,null,[],null,null,null,null,null,null,null],)"
             R"([null,512,2048,[]],["multiplayer","play.example.net:25566"]])",
             R"([["u","i","t",""],["i","n","1.20.1","forge",null,null,"2024-05-01T00:00:00Z",null,0,null,[],null,null,null,null,null,null,null],null])",
             "invalid length 2, expected struct LaunchOptions with 4 elements"});
    }
    {
        // The shortest form has an empty `disabled` list, which is a value of its own; leaving the
        // list out is refused.
        SCOPED_TRACE("ModPreset");
        expect_written_forms<ModPreset>({R"({
  "name": "Performance",
  "disabled": [
    "sodium-fabric-0.5.8.jar",
    "iris.jar"
  ]
})",
                                         R"(["Performance",["sodium-fabric-0.5.8.jar","iris.jar"]])", R"(["a",[]])",
                                         "invalid length 1, expected struct ModPreset with 2 elements"});
    }
    {
        SCOPED_TRACE("LinkRequest");
        expect_written_forms<LinkRequest>({R"({
  "folder": "mods",
  "filename": "sodium.jar",
  "projectId": "AANobbMI",
  "versionId": "4GyXKCLd"
})",
                                           R"(["mods","sodium.jar","AANobbMI","4GyXKCLd"])", R"(["f","n","p","v"])",
                                           "invalid length 3, expected struct LinkRequest with 4 elements"});
    }
    {
        SCOPED_TRACE("MissingMod");
        expect_written_forms<MissingMod>({R"({
  "name": "Sodium",
  "filename": "sodium.jar"
})",
                                          R"(["Sodium","sodium.jar"])", R"(["n","f"])",
                                          "invalid length 1, expected struct MissingMod with 2 elements"});
    }
}
