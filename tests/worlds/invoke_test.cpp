// The world commands through the real morvex-invoke tool, against a temporary home.
#include <gtest/gtest.h>

#include "world_kit.hpp"

namespace fs = std::filesystem;

namespace {

// Gives the tool a temporary home and runs commands in it with JSON arguments. Calls on one Home
// build on each other through the files in that folder, so their order matters.
struct Home {
    kit::TempDir dir;
    // This must match where the tool keeps its data below the home, because the tests look at and
    // delete files there directly.
    fs::path data() const { return dir / ".local" / "share" / "dev.morvex.launcher"; }
    fs::path saves(const std::string& id) const { return data() / "instances" / id / "minecraft" / "saves"; }
    kit::InvokeResult run(const std::string& cmd, const lib::Json& args) {
        return kit::invoke(dir.path(), cmd, lib::compact(args));
    }
    // A failed command is recorded but does not stop the test. Output that is not JSON comes back
    // as a string starting with "unparsable: ", so the caller's comparison fails with the raw text
    // in view.
    lib::Json ok(const std::string& cmd, const lib::Json& args) {
        auto r = run(cmd, args);
        EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.out << r.err;
        auto v = lib::parse_text(r.out);
        return v ? *v : lib::Json("unparsable: " + r.out);
    }
};

}  // namespace

TEST(InvokeWorlds, DroppedWorldIsImportedListedBackedUpAndRestored) {
    Home h;
    auto created = h.ok("cmd_create_instance", {{"req", {{"name", "A"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}});
    // The tool picks the id, so every later call and path has to use the one it returned.
    std::string id = created["id"];
    kit::TempDir src;
    wk::Nbt d;
    d.string_("LevelName", "Dropped World").long_("LastPlayed", 10);
    wk::make_zip(src / "Dropped.zip", {{"Dropped/level.dat", *worlds::gzip(wk::level_doc(d.b))}});

    auto added = h.ok("cmd_add_local_files", {{"instanceId", id}, {"paths", {(src / "Dropped.zip").string()}}});
    EXPECT_EQ(added[0]["kind"], "world");
    auto rows = h.ok("cmd_list_worlds", {{"instanceId", id}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["folderName"], "Dropped");
    EXPECT_EQ(rows[0]["levelName"], "Dropped World");
    EXPECT_EQ(rows[0]["instanceName"], "A");

    auto backup = h.ok("cmd_backup_world", {{"instanceId", id}, {"worldName", "Dropped"}});
    std::string name = backup["name"];
    EXPECT_EQ(h.ok("cmd_list_world_backups", {{"instanceId", id}, {"worldName", "Dropped"}})[0]["name"], name);
    // Removing level.dat gives the restore something to bring back; without this the last
    // existence check would pass even if nothing were restored.
    fs::remove(h.saves(id) / "Dropped" / "level.dat");
    EXPECT_EQ(h.ok("cmd_restore_world_backup", {{"instanceId", id}, {"worldName", "Dropped"}, {"backupName", name}}),
              lib::Json(nullptr));
    EXPECT_TRUE(fs::exists(h.saves(id) / "Dropped" / "level.dat"));
    EXPECT_EQ(h.ok("cmd_duplicate_world", {{"instanceId", id}, {"worldName", "Dropped"}}), "Dropped (copy)");
}

TEST(InvokeWorlds, ArgumentErrorsAndRefusals) {
    Home h;
    // The missing key is reported by name, before it matters that no such instance exists.
    auto r = h.run("cmd_delete_world", {{"instanceId", "x"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("missing required key worldName"), std::string::npos) << r.out;
    r = h.run("cmd_delete_world", {{"instanceId", "x"}, {"worldName", "W"}});
    EXPECT_EQ(r.exit_code, 1);
    // An error is printed as plain text, not JSON, which is why these calls use run and not ok.
    EXPECT_EQ(r.out, "World 'W' not found");
    EXPECT_EQ(h.ok("cmd_list_worlds", lib::Json::object()), lib::Json::array());
    // A null id counts the same as an absent one, and in a home without instances both list
    // nothing.
    EXPECT_EQ(h.ok("cmd_list_worlds", {{"instanceId", nullptr}}), lib::Json::array());
}
