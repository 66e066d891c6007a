// The instance commands through the real morvex-invoke tool, against a temporary home.
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "kit/kit.hpp"
#include "records/records.hpp"

namespace fs = std::filesystem;

namespace {

// Calls on one Home share a single temporary directory, so what one command stores on disk is
// there for the next. The tests depend on this: they create an instance with one call and look it
// up, edit it or delete it with later ones.
struct Home {
    kit::TempDir dir;
    fs::path data() const { return dir / ".local" / "share" / "dev.morvex.launcher"; }
    fs::path game(const std::string& id) const { return data() / "instances" / id / "minecraft"; }
    // Runs a command that must succeed and returns its parsed answer. The check is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value. Output that
    // does not parse comes back as a string beginning "unparsable: ", so the caller's comparison
    // fails and shows the text.
    lib::Json ok(const std::string& cmd, const lib::Json& args) {
        auto r = kit::invoke(dir.path(), cmd, lib::compact(args));
        EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.out << r.err;
        auto v = lib::parse_text(r.out);
        return v ? *v : lib::Json("unparsable: " + r.out);
    }
    // The counterpart of ok(): the exit code must be exactly 1, not merely non-zero. The message
    // is expected on standard output as a JSON string and is returned unquoted; anything else is
    // returned raw so that the caller's comparison shows it.
    std::string error(const std::string& cmd, const lib::Json& args) {
        auto r = kit::invoke(dir.path(), cmd, lib::compact(args));
        EXPECT_EQ(r.exit_code, 1) << cmd << ": " << r.out;
        auto v = lib::parse_text(r.out);
        return v && v->is_string() ? v->get<std::string>() : r.out;
    }
};

void touch(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

}  // namespace

// Follows one instance from creation to deletion, checking the stored record and the folder on
// disk at both ends.
TEST(InvokeInstances, CatalogueRoundTrip) {
    Home h;
    auto created = h.ok("cmd_create_instance", {{"req", {{"name", "A"}, {"minecraftVersion", "1.20.1"}, {"loader", "fabric"}}}});
    std::string id = created["id"];
    EXPECT_TRUE(fs::is_directory(h.game(id)));
    auto listed = h.ok("cmd_list_instances", lib::Json::object());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], created);

    // The copy changes one field a caller may edit and one it may not. The new name is taken,
    // while the play time of 50 is dropped and the stored 0 stays.
    auto edited = created;
    edited["name"] = "B";
    edited["playTimeSeconds"] = 50;
    auto updated = h.ok("cmd_update_instance", {{"instance", edited}});
    EXPECT_EQ(updated["name"], "B");
    EXPECT_EQ(updated["playTimeSeconds"], 0);

    // The edited copy was made before this point, so sending it again after the group is set
    // offers a record that does not have "G" in it.
    h.ok("cmd_create_instance_group", {{"name", "G"}});
    h.ok("cmd_set_instance_group", {{"instanceId", id}, {"group", "G"}});
    EXPECT_EQ(h.ok("cmd_get_instance", {{"id", id}})["group"], "G");
    // An edit never drops the group another operation set.
    EXPECT_EQ(h.ok("cmd_update_instance", {{"instance", edited}})["group"], "G");

    EXPECT_EQ(h.error("cmd_get_instance", {{"id", "nope"}}), "Instance nope not found");
    // A command with nothing to return answers null, which ok() passes on as a JSON null.
    EXPECT_EQ(h.ok("cmd_delete_instance", {{"id", id}}), nullptr);
    // With the last instance gone the list has to be an empty array, not null.
    EXPECT_EQ(h.ok("cmd_list_instances", lib::Json::object()), lib::Json::array());
    EXPECT_FALSE(fs::exists(h.data() / "instances" / id));
}

// Walks one instance through its mods, presets, screenshots and config files. The steps build on
// each other: the lock and the disabled state set first are what the listing and the preset later
// report.
TEST(InvokeInstances, ContentPresetsScreenshotsAndConfigs) {
    Home h;
    std::string id = h.ok("cmd_create_instance", {{"req", {{"name", "C"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}})["id"];
    auto mods = h.game(id) / "mods";
    touch(mods / "a.jar");
    touch(mods / "b.jar");
    lib::Json ab = {{"instanceId", id}, {"folder", "mods"}, {"filename", "a.jar"}};

    // The base arguments in ab are copied for each variation, so that "locked" or "enabled" from
    // one call does not leak into the next.
    auto lock = ab;
    lock["locked"] = true;
    EXPECT_EQ(h.ok("cmd_set_content_locked", lock), nullptr);
    auto off = ab;
    off["enabled"] = false;
    EXPECT_EQ(h.ok("cmd_set_content_enabled", off), nullptr);
    EXPECT_TRUE(fs::exists(mods / "a.jar.disabled"));
    // The file had no sidecar, so locking it has to create one with defaults, compared here byte
    // for byte. "enabled" is true even though the file is now disabled: the state lives in the
    // ".disabled" suffix, and the listing below reports false from it.
    EXPECT_EQ(kit::read_file(mods / ".meta" / "a.jar.json"),
              "{\n  \"projectId\": \"a.jar\",\n  \"versionId\": \"a.jar\",\n  \"name\": \"a\",\n"
              "  \"filename\": \"a.jar\",\n  \"modrinth\": false,\n  \"iconUrl\": null,\n"
              "  \"description\": null,\n  \"ignored\": false,\n  \"clientSide\": null,\n"
              "  \"serverSide\": null,\n  \"enabled\": true,\n  \"locked\": true\n}");
    auto listed = h.ok("cmd_list_content", {{"instanceId", id}, {"folder", "mods"}});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["enabled"], false);
    EXPECT_EQ(listed[0]["locked"], true);
    // A string "true" is refused as a bad argument and not converted to a boolean.
    auto typed = ab;
    typed["enabled"] = "true";
    EXPECT_TRUE(h.error("cmd_set_content_enabled", typed).starts_with("invalid args `enabled`"));

    // The preset name is trimmed, so " Off " is stored as "Off". The disabled file is recorded as
    // "a.jar", without its suffix, so the entry still fits after the file is switched on.
    auto presets = h.ok("cmd_save_mod_preset", {{"instanceId", id}, {"name", " Off "}});
    EXPECT_EQ(presets, lib::Json::parse(R"([{"name":"Off","disabled":["a.jar"]}])"));
    // The mod is switched on again first; otherwise the check for a.jar.disabled would pass even
    // if applying the preset did nothing.
    EXPECT_EQ(h.ok("cmd_set_content_enabled", [&] { auto on = ab; on["enabled"] = true; return on; }()), nullptr);
    EXPECT_EQ(h.ok("cmd_apply_mod_preset", {{"instanceId", id}, {"name", "Off"}}), nullptr);
    EXPECT_TRUE(fs::exists(mods / "a.jar.disabled"));
    EXPECT_EQ(h.ok("cmd_delete_mod_preset", {{"instanceId", id}, {"name", "Off"}}), lib::Json::array());

    EXPECT_EQ(h.ok("cmd_ignore_content_file", {{"instanceId", id}, {"folder", "mods"}, {"filename", "b.jar"}}), nullptr);
    // The request names "a.jar" while the file on disk is a.jar.disabled. Removal has to take the
    // sidecar along as well.
    EXPECT_EQ(h.ok("cmd_remove_content_file", ab), nullptr);
    EXPECT_FALSE(fs::exists(mods / ".meta" / "a.jar.json"));

    touch(h.game(id) / "screenshots" / "s.png", "png");
    auto shots = h.ok("cmd_list_screenshots", {{"instanceId", id}});
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(h.error("cmd_reveal_screenshot", {{"instanceId", id}, {"name", "t.png"}}), "t.png not found");
    EXPECT_EQ(h.ok("cmd_delete_screenshot", {{"instanceId", id}, {"name", "s.png"}}), nullptr);
    // Error number 2 is ENOENT, the system's code for a file that does not exist.
    EXPECT_EQ(h.error("cmd_read_image_b64", {{"path", (h.dir / "missing.png").string()}}),
              "No such file or directory (os error 2)");

    touch(h.game(id) / "options.txt", "fov:70\n");
    touch(h.game(id) / "config" / "m.toml", "fov = 1\n");
    // Sorted by path, with sizes in bytes: "fov = 1\n" is 8 and "fov:70\n" is 7.
    EXPECT_EQ(h.ok("cmd_list_configs", {{"instanceId", id}}),
              lib::Json::parse(R"([{"path":"config/m.toml","size":8},{"path":"options.txt","size":7}])"));
    // The upper-case query finds the lower-case "fov" in both files, one match in each.
    auto found = h.ok("cmd_search_configs", {{"instanceId", id}, {"query", "FOV"}});
    EXPECT_EQ(found["matches"].size(), 2u);
    EXPECT_EQ(found["truncated"], false);
    auto read = h.ok("cmd_read_config", {{"instanceId", id}, {"path", "options.txt"}});
    EXPECT_EQ(read["text"], "fov:70\n");
    // The stamp from the read goes back with the write, to show that the file is still the one
    // that was read. The answer is the new stamp.
    auto written = h.ok("cmd_write_config", {{"instanceId", id}, {"path", "options.txt"}, {"text", "fov:80\n"},
                                             {"modified", read["modified"]}});
    EXPECT_TRUE(written.is_number_unsigned());
    // One less than the stamp that was read matches neither the old state nor the new one. Reusing
    // the stamp itself could pass if both writes fell within the clock's resolution.
    EXPECT_EQ(h.error("cmd_write_config", {{"instanceId", id}, {"path", "options.txt"}, {"text", "x"},
                                           {"modified", read["modified"].get<std::uint64_t>() - 1}}),
              "changed");
    // A negative stamp fails while the arguments are parsed, so the message differs from the
    // "changed" of a stale one.
    EXPECT_TRUE(h.error("cmd_write_config", {{"instanceId", id}, {"path", "options.txt"}, {"text", "x"},
                                             {"modified", -1}})
                    .starts_with("invalid args `modified`"));
    EXPECT_EQ(kit::read_file(h.game(id) / "options.txt"), "fov:80\n");
}

// The answer gives a kind for each path, in the order the paths were sent.
TEST(InvokeInstances, AddLocalFiles) {
    Home h;
    std::string id = h.ok("cmd_create_instance", {{"req", {{"name", "L"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}})["id"];
    kit::TempDir src;
    kit::write_file(src / "m.jar", "jar");
    {
        // The inner scope destroys the writer before the tool opens the zip. The entries are those
        // of a data pack: pack.mcmeta at the root and a file under data/.
        auto w = archive::ZipWriter::create(src / "dp.zip");
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->add_bytes("pack.mcmeta", "{}"));
        ASSERT_TRUE(w->add_bytes("data/x/f.json", "{}"));
        ASSERT_TRUE(w->finish());
    }
    auto r = h.ok("cmd_add_local_files", {{"instanceId", id}, {"paths", {(src / "m.jar").string(), (src / "dp.zip").string()}}});
    EXPECT_EQ(r, lib::Json::parse(R"([{"name":"m.jar","kind":"mod"},{"name":"dp.zip","kind":"datapack"}])"));
    EXPECT_EQ(kit::read_file(h.game(id) / "mods" / "m.jar"), "jar");
}

TEST(InvokeInstances, StartupRemovesLeftovers) {
    Home h;
    // Three leftovers from an earlier run: the first two have to go, and the third only looks like
    // one and has to stay.
    touch(h.data() / "temp" / "deleted-instances" / "old" / "f");
    touch(h.data() / "instances" / ".morvex-partial-x" / "f");
    touch(h.data() / "instances" / "i" / "minecraft" / "saves" / ".restore-w" / "level.dat");
    // Every start runs the clean-up; a removal waits for it (it stages into the holding area).
    std::string id = h.ok("cmd_create_instance", {{"req", {{"name", "x"}, {"minecraftVersion", "1"}, {"loader", "vanilla"}}}})["id"];
    h.ok("cmd_delete_instance", {{"id", id}});
    EXPECT_FALSE(fs::exists(h.data() / "temp" / "deleted-instances" / "old"));
    EXPECT_FALSE(fs::exists(h.data() / "instances" / ".morvex-partial-x"));
    EXPECT_TRUE(fs::exists(h.data() / "instances" / "i" / "minecraft" / "saves" / ".restore-w" / "level.dat"))
        << "a world named like an older build's staging is the user's";
}

// A custom data folder on a disk that is not connected at start (its folder gone, or the empty
// folder it is mounted on): nothing is made there or in the default folder's place, the instances
// stay listed, and every change is refused with one text. A first folder, with no instances yet,
// is still made.
TEST(InvokeInstances, AnAbsentDataFolderDiskCreatesNothingAndRefusesChanges) {
    for (bool mount_point_left : {false, true}) {
        SCOPED_TRACE(mount_point_left ? "its empty mount point is left" : "its folder is gone");
        Home h;
        const fs::path disk = h.dir / "disk", custom = disk / "Morvex";
        fs::create_directories(custom);
        // The setting is stored in the default folder, not on the disk it points to, so it can
        // still be read once the disk is gone.
        touch(h.data() / "storage.json", lib::compact(lib::Json{{"dataDir", custom.string()}}));
        lib::Json created = h.ok("cmd_create_instance", {{"req", {{"name", "A"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}});
        const std::string id = created.value("id", "");
        ASSERT_TRUE(fs::is_directory(custom / "instances" / id));
        // The disk goes.
        fs::rename(disk, h.dir / "disk-elsewhere");
        // Puts an empty folder back at the same path. It exists but holds none of the instances,
        // so testing for existence alone would take the disk for connected.
        if (mount_point_left) fs::create_directories(custom);

        const std::string text = "The data folder " + custom.string() +
                                 " is not available. Connect its disk, or choose another folder in Settings.";
        const records::AuthResult offline{"Alex", "8667ba71-b85a-4004-af54-457a9734eed7", "0", ""};
        EXPECT_EQ(h.error("cmd_launch_instance", {{"opts", {{"auth", lib::write(offline)}, {"instance", created}}}}), text);
        EXPECT_EQ(h.error("cmd_create_instance", {{"req", {{"name", "B"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}}), text);
        EXPECT_EQ(h.error("cmd_delete_instance", {{"id", id}}), text);
        // Asking about the problem is not itself an error: the command succeeds and returns the
        // same text the refusals use, or null when the folder is available.
        EXPECT_EQ(h.ok("cmd_data_dir_problem", lib::Json::object()), lib::Json(text));
        auto listed = h.ok("cmd_list_instances", lib::Json::object());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].value("id", ""), id);
        // One check for both rounds: a missing folder must stay missing, and the mount point must
        // still be there.
        EXPECT_EQ(fs::exists(custom), mount_point_left);
        if (mount_point_left) { EXPECT_TRUE(fs::is_empty(custom)); }
        EXPECT_FALSE(fs::exists(h.data() / "instances")) << "the default folder was used in its place";
        EXPECT_FALSE(fs::exists(h.data() / "versions"));
    }
    Home first;
    // Neither "new" nor "Morvex" exists, and no instance is recorded yet, so the missing folder
    // counts as a first use and not as an absent disk.
    const fs::path custom = first.dir / "new" / "Morvex";
    touch(first.data() / "storage.json", lib::compact(lib::Json{{"dataDir", custom.string()}}));
    first.ok("cmd_create_instance", {{"req", {{"name", "A"}, {"minecraftVersion", "1.20.1"}, {"loader", "vanilla"}}}});
    EXPECT_TRUE(fs::is_directory(custom / "instances"));
    EXPECT_EQ(first.ok("cmd_data_dir_problem", lib::Json::object()), lib::Json(nullptr));
}
