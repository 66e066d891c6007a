// The commands through the real dispatcher and data folders.
#include <gtest/gtest.h>

#include "kit/kit.hpp"

namespace fs = std::filesystem;

namespace {

// Errors are printed as a JSON string, which is unquoted here. Other output comes back raw, so a
// failed comparison shows what was really printed.
std::string error_of(const kit::InvokeResult& r) {
    auto v = lib::parse_text(r.out);
    return v && v->is_string() ? v->get<std::string>() : r.out;
}

}  // namespace

// The steps share one home and their order matters: the error cases run while no instance exists,
// and the later ones use the instance created midway.
TEST(IdentifyCommands, ErrorsAndUnlinkThroughTheTool) {
    kit::TempDir home;
    auto missing = kit::invoke(home.path(), "cmd_identify_content", R"({"instanceId":"ghost"})");
    EXPECT_EQ(missing.exit_code, 1) << missing.out << missing.err;
    EXPECT_EQ(error_of(missing), "Instance not found");

    // The instance is still unknown, yet the error names quick, so the argument's type is checked
    // before the instance is looked up.
    auto bad_quick = kit::invoke(home.path(), "cmd_identify_content", R"({"instanceId":"ghost","quick":"yes"})");
    EXPECT_EQ(bad_quick.exit_code, 1);
    EXPECT_NE(error_of(bad_quick).find("quick"), std::string::npos) << bad_quick.out;

    // Instance i doesn't exist either, but the folder is reported first. The next call uses a
    // valid folder and so gets as far as the missing instance.
    auto bad_folder = kit::invoke(home.path(), "cmd_unlink_content", R"({"instanceId":"i","folder":"config","filename":"a.jar"})");
    EXPECT_EQ(error_of(bad_folder), "Invalid content folder: config");

    auto ghost = kit::invoke(home.path(), "cmd_unlink_content", R"({"instanceId":"i","folder":"mods","filename":"a.jar"})");
    EXPECT_EQ(ghost.exit_code, 1) << ghost.out;
    EXPECT_EQ(error_of(ghost), "Instance i not found");

    auto created = kit::invoke(home.path(), "cmd_create_instance",
                               R"({"req":{"name":"I","minecraftVersion":"1.20.1","loader":"vanilla"}})");
    // Must stop the test on failure, since the next line dereferences the parsed output without a
    // check of its own.
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    std::string id = lib::parse_text(created.out)->at("id").get<std::string>();
    // No a.jar was ever placed in this new instance; unlinking still succeeds and leaves a
    // sidecar.
    auto ok = kit::invoke(home.path(), "cmd_unlink_content",
                          lib::compact(lib::Json{{"instanceId", id}, {"folder", "mods"}, {"filename", "a.jar"}}));
    EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out, "null");
    // The sidecar's name is the full content filename plus .json, so a.jar becomes a.jar.json
    // under .meta, inside the folder named by the new id.
    auto sidecar = home.path() / ".local/share/dev.morvex.launcher/instances" / id / "minecraft/mods/.meta/a.jar.json";
    ASSERT_TRUE(fs::exists(sidecar));
    auto j = lib::parse_text(kit::read_file(sidecar));
    ASSERT_TRUE(j);
    // Unlinking is recorded as a flag in the sidecar, not by the sidecar's absence.
    EXPECT_EQ((*j)["ignored"], true);

    // An empty list of links is valid input and gives a count of 0.
    auto none = kit::invoke(home.path(), "cmd_link_content", lib::compact(lib::Json{{"instanceId", id}, {"links", lib::Json::array()}}));
    EXPECT_EQ(none.out, "0") << none.err;
}
