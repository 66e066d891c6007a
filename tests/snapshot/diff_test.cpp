/*
 * Checks how a saved setup is compared with the present one, from the single folder comparisons up
 * to the whole last-good diff. The lower tests build two folders by hand and pass the old side
 * first. The last test saves a real snapshot, changes the instance's versions and reads the
 * combined result, so there the app needs both its profiles state and its process registry.
 */
#include <gtest/gtest.h>

#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "snapshot/snapshot.hpp"

namespace fs = std::filesystem;
using snapshot::ModChange;

namespace {

void put(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

// Writes the metadata kept beside a mod file. The project id in it lets the diff pair two jars
// with different file names as one mod, and the name is what the row then shows.
void sidecar(const fs::path& folder, const std::string& file, const std::string& project, const std::string& name) {
    auto m = records::default_content_meta(file);
    m.projectId = project;
    m.name = name;
    m.modrinth = true;
    ASSERT_TRUE(records::write_content_meta(folder, m));
}

}  // namespace

TEST(SnapshotDiff, ModChanges) {
    kit::TempDir dir;
    fs::path a = dir / "a", b = dir / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    // catalogue mod moved to a new file
    put(a / "sodium-1.jar", "1");
    sidecar(a, "sodium-1.jar", "AANobbMI", "Sodium");
    put(b / "sodium-2.jar", "22");
    sidecar(b, "sodium-2.jar", "AANobbMI", "Sodium Renamed");
    // plain mod moved to a new file: removed + added
    put(a / "plain-1.jar", "p");
    put(b / "plain-2.jar", "p");
    // disabled, same size
    put(a / "toggle.jar", "t");
    put(b / "toggle.jar.disabled", "t");
    // enabled again
    put(a / "back.jar.disabled", "k");
    put(b / "back.jar", "k");
    // same name, same size: nothing
    put(a / "same.jar", "s1");
    put(b / "same.jar", "s2");
    // same name, other size and disabled: only updated
    put(a / "grown.jar", "g");
    put(b / "grown.jar.disabled", "gg");

    auto rows = snapshot::diff_snapshot_mods(a, b);
    // Rows are ordered by name without regard to case: byte order would put "Sodium Renamed"
    // before "back". The renamed project takes its name from the new side. "grown" went from one
    // byte to two and was also disabled, yet gives one row, whose file names leave out
    // ".disabled".
    std::vector<ModChange> want = {
        {"back", "enabled", std::nullopt, std::nullopt},
        {"grown", "updated", "grown.jar", "grown.jar"},
        {"plain-1", "removed", "plain-1.jar", std::nullopt},
        {"plain-2", "added", std::nullopt, "plain-2.jar"},
        {"Sodium Renamed", "updated", "sodium-1.jar", "sodium-2.jar"},
        {"toggle", "disabled", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(rows, want);
    // Absent file names are written as null, not dropped, and the keys keep this order.
    EXPECT_EQ(lib::compact(lib::Codec<ModChange>::write(rows[0])),
              R"({"name":"back","kind":"enabled","from":null,"to":null})");
}

TEST(SnapshotDiff, RowsSortIgnoringCase) {
    kit::TempDir dir;
    put(dir / "a" / "Alpha.jar");
    put(dir / "b" / "beta.jar");
    auto rows = snapshot::diff_snapshot_mods(dir / "a", dir / "b");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Alpha");
    EXPECT_EQ(rows[1].name, "beta");
}

TEST(SnapshotDiff, ConfigChanges) {
    kit::TempDir dir;
    put(dir / "s" / "a.toml", "same");
    put(dir / "c" / "a.toml", "same");
    put(dir / "s" / "a" / "b.toml", "old");
    put(dir / "c" / "a" / "b.toml", "new");
    put(dir / "s" / "gone.toml");
    put(dir / "c" / "added.toml");
    // Contents are compared, not just sizes: "old" and "new" are both three bytes long and still
    // count as a change. The equal a.toml is left out, and changed, added and removed files share
    // one sorted list.
    EXPECT_EQ(snapshot::diff_snapshot_configs(dir / "s", dir / "c"),
              (std::vector<std::string>{"a/b.toml", "added.toml", "gone.toml"}));
    // A missing folder counts as an empty one, so the three files under "s" are all reported.
    EXPECT_EQ(snapshot::diff_snapshot_configs(dir / "missing", dir / "s").size(), 3u);
}

TEST(SnapshotDiff, LoaderLabels) {
    using records::ModLoader;
    // The version follows the loader's name if there is one; without it the bare name is the
    // label.
    EXPECT_EQ(snapshot::loader_label({{}, "1", ModLoader::Vanilla, std::nullopt}), "Vanilla");
    EXPECT_EQ(snapshot::loader_label({{}, "1", ModLoader::Fabric, "0.16.0"}), "Fabric 0.16.0");
    EXPECT_EQ(snapshot::loader_label({{}, "1", ModLoader::Neoforge, std::nullopt}), "NeoForge");
}

TEST(SnapshotDiff, LastGoodAgainstTheInstance) {
    kit::TestApp t;
    const auto& app = t.app;
    app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
    app.manage(std::make_shared<activity::ProcessRegistry>());
    // Replaces the whole stored profile. The document lock is dropped on return, before the diff
    // has to read the same document.
    auto set = [&](const std::string& mc, std::optional<std::string> lv) {
        auto doc = app.state<profiles::ProfilesState>().lock();
        records::Instance inst;
        inst.id = "i";
        inst.name = "I";
        inst.minecraftVersion = mc;
        inst.loader = records::ModLoader::Fabric;
        inst.loaderVersion = lv;
        doc->profiles["i"] = profiles::profile_from_instance(inst);
    };
    // The result has two layers: the outer one is an error, the inner one is empty when there is
    // nothing to compare with. The star opens the outer layer, so these lines expect success with
    // no diff.
    EXPECT_FALSE(*snapshot::diff_last_good_setup(app, "i"));      // no snapshot, unknown instance
    set("1.20.1", "0.15.0");
    EXPECT_FALSE(*snapshot::diff_last_good_setup(app, "i"));      // no snapshot
    fs::path game = paths::instance_game_dir(app, "i");
    put(game / "mods" / "m.jar");
    ASSERT_TRUE(snapshot::save_last_good_snapshot(app, "i"));
    auto same = snapshot::diff_last_good_setup(app, "i");
    ASSERT_TRUE(same && *same);
    EXPECT_TRUE((*same)->mods.empty());
    EXPECT_FALSE((*same)->minecraft);
    EXPECT_FALSE((*same)->loader);
    EXPECT_FALSE((*same)->canUndo);

    set("1.21", "0.16.0");
    // An entry of this name in the instance folder is what turns canUndo on; here it is a plain
    // file.
    put(paths::instance_dir(app, "i") / "before-restore");
    auto d = snapshot::diff_last_good_setup(app, "i");
    ASSERT_TRUE(d && *d);
    auto j = lib::Codec<snapshot::LastGoodDiff>::write(**d);
    // "from" is the snapshot's side and "to" is the instance as it stands now.
    EXPECT_EQ(lib::compact(j["minecraft"]), R"({"from":"1.20.1","to":"1.21"})");
    EXPECT_EQ(lib::compact(j["loader"]), R"({"from":"Fabric 0.15.0","to":"Fabric 0.16.0"})");
    EXPECT_EQ(j["canUndo"], true);
    EXPECT_EQ(j.begin().key(), "takenAt");

    // A valid snapshot of an instance the launcher does not know.
    fs::create_directories(paths::instance_dir(app, "ghost"));
    fs::copy(paths::instance_dir(app, "i") / "last-good", paths::instance_dir(app, "ghost") / "last-good",
             fs::copy_options::recursive);
    // With a readable snapshot the instance itself is needed, so an unknown id is now an error;
    // without one, the same kind of lookup above gave just an empty result.
    EXPECT_EQ(snapshot::diff_last_good_setup(app, "ghost").error(), "Instance ghost not found");
    put(paths::instance_dir(app, "i") / "last-good" / "setup.json", "{broken");
    // A setup.json that can't be parsed counts as having no snapshot, not as a failure.
    EXPECT_FALSE(*snapshot::diff_last_good_setup(app, "i"));
}
