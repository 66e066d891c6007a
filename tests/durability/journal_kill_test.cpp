// Every change made of several renames, killed at each named step: the next start leaves the
// world, the instance or the data folder whole (the old state or the new one, nothing between),
// and the same change then succeeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <future>
#include <map>

#include "../share_install/service.hpp"
#include "activity/activity.hpp"
#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "instance/unfinished.hpp"
#include "kit/kit.hpp"
#include "lib/fsfault.hpp"
#include "modrinth/fixture.hpp"
#include "modrinth/modrinth.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "share/install/install.hpp"
#include "snapshot/snapshot.hpp"
#include "storage/storage.hpp"
#include "tools/core.hpp"
#include "worlds/worlds.hpp"

namespace fs = std::filesystem;
using lib::Json;

namespace {

using Tree = std::map<std::string, std::string>;

// Regular files below `folder` with their bytes; names starting with "." at the top (marks,
// journals) are part of it too, so a leftover shows.
Tree tree(const fs::path& folder) {
    Tree out;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out[it->path().lexically_relative(folder).string()] = kit::read_file(it->path());
    return out;
}

void put(const fs::path& folder, const Tree& files) {
    for (const auto& [rel, bytes] : files) kit::write_file(folder / rel, bytes);
}

// One start of the launcher over the same folders, its start-up clean-up finished.
struct Start {
    lib::AppHandle app;
    explicit Start(const lib::AppHandle& over) : app(over.roots(), std::make_shared<kit::EventRecorder>()) {
        core::setup(app);
        instance::wait_for_startup_cleanup(app);
    }
};

struct Case;
struct Trial {
    fixture::Env env;
    std::string id;
    fs::path game() const { return paths::instance_game_dir(env.app, id); }
    std::map<std::string, std::string> notes;
    Tree source;  // an instance folder as it was before the change
    std::shared_ptr<sharetest::World> share;  // the share service, for a followed share
};

struct Case {
    const char* what;
    std::vector<const char*> steps;
    std::function<void(Trial&)> prepare;
    const char* command;  // run by morvex-invoke, killed at a step and then again to the end
    std::function<Json(Trial&)> args;
    // The state after a start: true when it is the changed one (checks that it is whole either way).
    std::function<bool(Trial&, const lib::AppHandle&)> whole;
    // A change that uses up what it acts on: the retry's refusal once the start has finished it.
    const char* nothing_left = nullptr;
};

kit::InvokeResult invoke(Trial& r, const Case& c, const char* kill_at = nullptr) {
    std::vector<std::pair<std::string, std::string>> env;
    if (kill_at) env.push_back({"MORVEX_FAULT_KILL_AT", kill_at});
    return kit::invoke(r.env.t.home(), c.command, lib::compact(c.args(r)), {}, env);
}

const Tree kWorldNow = {{"W/level.dat", "played since"}, {"W/region/r.1.mca", "new chunk"}};
const Tree kWorldBackup = {{"W/level.dat", "backed up"}, {"W/region/r.0.mca", "old chunk"}, {"W/data/raids.dat", "r"}};

const Tree kSetupGood = {{"mods/a.jar", "A"}, {"mods/b.jar", "B"}, {"config/a.toml", "a=1"}, {"config/sub/b.json", "{}"}};
const Tree kSetupNow = {{"mods/b.jar", "B"}, {"mods/z.jar", "Z"}, {"config/a.toml", "a=2"}, {"config/z.txt", "z"}};
const Tree kSetupLater = {{"mods/a.jar", "A"}, {"mods/y.jar", "Y"}, {"config/a.toml", "a=3"}};

void set_loader_version(Trial& r, const std::string& v) {
    auto doc = r.env.app.state<profiles::ProfilesState>().lock();
    doc->profiles.at(r.id).morvex.loaderVersion = v;
    ASSERT_TRUE(doc.save(r.env.app));
}

// The loader version the instance's record names: the working setup's is "0.1", the changed one's "0.2".
std::string loader_version(const lib::AppHandle& app, const std::string& id) {
    auto i = instance::get_instance(app, id);
    return i && i->loaderVersion ? *i->loaderVersion : "none";
}

// An instance whose working setup was marked, then changed (files and loader version).
void marked_then_changed(Trial& r) {
    r.id = r.env.add();
    set_loader_version(r, "0.1");
    put(r.game(), kSetupGood);
    ASSERT_TRUE(snapshot::save_last_good_snapshot(r.env.app, r.id));
    fs::remove_all(r.game() / "mods");
    fs::remove_all(r.game() / "config");
    put(r.game(), kSetupNow);
    set_loader_version(r, "0.2");
}

Tree game_setup(const fs::path& game) {
    Tree t;
    for (auto& [k, v] : tree(game / "mods")) t["mods/" + k] = v;
    for (auto& [k, v] : tree(game / "config")) t["config/" + k] = v;
    return t;
}

// A snapshot's mods and config, read back whole (setup.json must read too).
Tree snapshot_setup(const fs::path& folder) {
    if (!snapshot::read_snapshot_setup(folder)) return {{"setup.json", "unreadable"}};
    return game_setup(folder);
}

// What an interrupted marking or restore could leave in the instance folder: its work folder,
// a parked snapshot, a staging folder.
std::vector<std::string> leftovers(const fs::path& inst) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(inst)) {
        std::string n = e.path().filename();
        if (n.starts_with(snapshot::kMarkingPrefix) || n.starts_with(paths::kParkedPrefix) ||
            n.starts_with(paths::kPartialPrefix) || n.ends_with(".part") || n == "setup-staging")
            out.push_back(n);
    }
    return out;
}

std::string make_mxpack(const fs::path& at, const Tree& files) {
    auto w = archive::ZipWriter::create(at);
    (void)w->add_bytes("instance.json", R"({"name":"Imported","minecraftVersion":"1.20.1","loader":"fabric"})");
    for (const auto& [rel, bytes] : files) (void)w->add_bytes(rel, bytes);
    (void)w->finish();
    return at.string();
}

Tree pack_files() {
    Tree t;
    for (int i = 0; i < 40; ++i) t["mods/m" + std::to_string(i) + ".jar"] = std::string(4000, char('a' + i % 26));
    t["config/c.toml"] = "c";
    return t;
}

std::vector<std::string> listed(const lib::AppHandle& app) {
    std::vector<std::string> ids;
    for (const auto& i : instance::list_instances(app)) ids.push_back(i.name);
    return ids;
}

// After an import: no instance, or one listed instance holding the pack's files (as `files` reads
// them from its game folder) and no folder beside it. True when there is one.
bool imported_whole(const lib::AppHandle& app, const std::function<Tree(const fs::path& game)>& files) {
    auto names = listed(app);
    EXPECT_LE(names.size(), 1u);
    for (const auto& e : fs::directory_iterator(paths::data_dir(app) / "instances")) {
        if (e.path().filename().native().starts_with(".")) continue;
        EXPECT_EQ(names.size(), 1u) << "a folder without a listed instance: " << e.path();
        const Tree got = files(e.path() / "minecraft");
        EXPECT_TRUE(got == pack_files()) << got.size() << " files of " << pack_files().size();
    }
    return !names.empty();
}

// After a duplicate: the source as it was and, beside it, none or whole copies of it; no folder
// without its listed instance. True when there is a copy.
bool duplicated_whole(Trial& r, const lib::AppHandle& app) {
    const fs::path root = paths::data_dir(app) / "instances";
    EXPECT_TRUE(tree(root / r.id) == r.source) << "the source changed";
    std::vector<std::string> ids;
    for (const auto& i : instance::list_instances(app)) ids.push_back(i.id);
    for (const auto& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename();
        // One of a live process's is still being written or removed (the start removes an
        // unfinished copy in the background); one whose owner ended is left over.
        if (paths::has_reserved_name(name)) {
            if (!paths::names_an_owner(name) || paths::partial_owner_ended(e.path()))
                ADD_FAILURE() << "left under a reserved name: " << name;
            continue;
        }
        if (name.starts_with(".")) continue;
        EXPECT_NE(std::find(ids.begin(), ids.end(), name), ids.end()) << "a folder without a listed instance: " << name;
        if (name == r.id) continue;
        const Tree copy = tree(e.path());
        EXPECT_TRUE(copy == r.source) << name << ": " << copy.size() << " files of " << r.source.size();
    }
    return ids.size() > 1;
}

// A followed share's instance folder and the version its record names.
Tree share_state(Trial& r, const lib::AppHandle& app) {
    Tree t = tree(paths::instance_dir(app, r.id));
    auto inst = instance::get_instance(app, r.id);
    t["record"] = inst && inst->share ? std::to_string(inst->share->sequence) : "none";
    return t;
}

// Whole old (the folder and record as before, byte for byte) or whole new: every file, sidecar and
// the follow state of version 2, the dropped mod and its sidecar gone, no staging left.
bool share_updated_whole(Trial& r, const lib::AppHandle& app) {
    const Tree now = share_state(r, app);
    if (now.at("record") != "2") {
        EXPECT_TRUE(now == r.source) << "the record names the old version, the folder holds " << now.size() << " files";
        return false;
    }
    const Tree want = {{"minecraft/mods/alpha.jar", "A2"}, {"minecraft/mods/beta.jar", "B1"},
                       {"minecraft/mods/new.jar", "N"}, {"minecraft/config/a.toml", "a = 2"},
                       {"minecraft/config/b.toml", "b = 1"}};
    for (const auto& [rel, bytes] : want) EXPECT_EQ(now.count(rel) ? now.at(rel) : "missing", bytes) << rel;
    std::map<std::string, std::string> sidecars;
    for (const auto& rec : instance::read_content_meta_dir(r.game() / "mods")) sidecars[rec.filename] = rec.versionId;
    EXPECT_EQ(sidecars.size(), 3u);
    EXPECT_FALSE(sidecars.contains("gone.jar"));
    EXPECT_NE(sidecars["alpha.jar"], r.notes["alpha version"]);
    auto st = share::mod::read_follow_state(app, r.id);
    EXPECT_TRUE(st && st->sequence == 2u) << "the follow state is not of the new version";
    for (const auto& [rel, bytes] : now)
        EXPECT_FALSE(rel.starts_with("minecraft/mods/gone") || rel.starts_with(std::string(instance::kShareStaging)))
            << rel;
    return true;
}

// Every journaled change the launcher makes on an instance or the data folder.
std::vector<Case> journaled_cases() {
    return {
        {"world restore",
         {"before swap", "after park", "during commit"},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game() / "saves", kWorldBackup);
             auto b = worlds::backup_world(r.env.app, r.id, "W");
             ASSERT_TRUE(b) << b.error();
             r.notes["backup"] = b->name;
             fs::remove_all(r.game() / "saves" / "W");
             put(r.game() / "saves", kWorldNow);
         },
         "cmd_restore_world_backup",
         [](Trial& r) { return Json{{"instanceId", r.id}, {"worldName", "W"}, {"backupName", r.notes["backup"]}}; },
         [](Trial& r, const lib::AppHandle&) {
             auto now = tree(r.game() / "saves");
             EXPECT_TRUE(now == kWorldNow || now == kWorldBackup) << now.size() << " files in saves";
             std::vector<std::string> names;
             for (const auto& e : fs::directory_iterator(r.game() / "saves")) names.push_back(e.path().filename());
             EXPECT_EQ(names, std::vector<std::string>{"W"});
             return now == kWorldBackup;
         }},
        // After a restore, then a change: the new last-good goes in, then before-restore goes.
        {"setup marking",
         {"after copy", "before swap", "after park", "during commit", "before swap#2", "after park#2"},
         [](Trial& r) {
             marked_then_changed(r);
             ASSERT_TRUE(snapshot::restore_last_good_setup(r.env.app, r.id));
             fs::remove_all(r.game() / "mods");
             fs::remove_all(r.game() / "config");
             put(r.game(), kSetupLater);
         },
         "cmd_mark_working", [](Trial& r) { return Json{{"instanceId", r.id}}; },
         [](Trial& r, const lib::AppHandle&) {
             const fs::path inst = paths::instance_dir(r.env.app, r.id);
             auto good = snapshot_setup(inst / "last-good");
             EXPECT_TRUE(good == kSetupGood || good == kSetupLater) << good.size() << " files in last-good";
             const bool undoable = fs::exists(inst / "before-restore");
             if (undoable) { EXPECT_EQ(snapshot_setup(inst / "before-restore"), kSetupNow); }
             EXPECT_TRUE(good == kSetupLater || undoable) << "before-restore went before the new last-good came";
             EXPECT_EQ(game_setup(r.game()), kSetupLater);
             EXPECT_EQ(leftovers(inst), std::vector<std::string>{});
             return good == kSetupLater && !undoable;
         }},
        // One journal puts the current setup aside as before-restore and the copy of last-good in
        // its place.
        {"setup restore",
         {"after copy", "before swap", "after park", "during commit", "before commit", "after commit"},
         marked_then_changed,
         "cmd_restore_last_good", [](Trial& r) { return Json{{"instanceId", r.id}}; },
         [](Trial& r, const lib::AppHandle& app) {
             const fs::path inst = paths::instance_dir(r.env.app, r.id);
             auto now = game_setup(r.game());
             EXPECT_TRUE(now == kSetupNow || now == kSetupGood) << now.size() << " files";
             EXPECT_EQ(loader_version(app, r.id), now == kSetupGood ? "0.1" : "0.2") << "the record and the files disagree";
             EXPECT_EQ(snapshot_setup(inst / "last-good"), kSetupGood);
             // Kept before the restore: absent, or the whole setup it replaces (a retry after a
             // restore the start finished replaces the restored setup).
             const bool again = r.notes["finished by the start"] == "yes";
             if (now == kSetupGood || fs::exists(inst / "before-restore")) {
                 EXPECT_EQ(snapshot_setup(inst / "before-restore"), again ? kSetupGood : kSetupNow);
             }
             EXPECT_EQ(leftovers(inst), std::vector<std::string>{});
             return now == kSetupGood;
         }},
        // The setup is put back and before-restore goes, in one journal.
        {"setup undo",
         {"before swap", "after park", "during commit", "before commit", "after commit"},
         [](Trial& r) {
             marked_then_changed(r);
             ASSERT_TRUE(snapshot::restore_last_good_setup(r.env.app, r.id));
         },
         "cmd_undo_restore", [](Trial& r) { return Json{{"instanceId", r.id}}; },
         [](Trial& r, const lib::AppHandle& app) {
             const fs::path inst = paths::instance_dir(r.env.app, r.id);
             auto now = game_setup(r.game());
             EXPECT_TRUE(now == kSetupNow || now == kSetupGood) << now.size() << " files";
             EXPECT_EQ(loader_version(app, r.id), now == kSetupGood ? "0.1" : "0.2") << "the record and the files disagree";
             const bool undoable = fs::exists(inst / "before-restore");
             if (undoable) { EXPECT_EQ(snapshot_setup(inst / "before-restore"), kSetupNow); }
             EXPECT_TRUE(now == kSetupNow || undoable) << "before-restore went before the setup came back";
             EXPECT_EQ(leftovers(inst), std::vector<std::string>{});
             return now == kSetupNow && !undoable;
         },
         "There is no restore to undo."},
        {"instance pack import",
         {"after copy"},
         [](Trial& r) { r.notes["pack"] = make_mxpack(r.env.t.dir / "p.mxpack", pack_files()); },
         "cmd_import_instance", [](Trial& r) { return Json{{"srcPath", r.notes["pack"]}}; },
         [](Trial&, const lib::AppHandle& app) { return imported_whole(app, [](const fs::path& game) { return tree(game); }); }},
        {"data-folder move",
         {"before swap", "after copy"},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game() / "mods", {{"a.jar", "A"}});
             kit::write_file(paths::data_dir(r.env.app) / "libraries" / "l.jar", "L");
             r.notes["to"] = (r.env.t.dir / "elsewhere").string();
         },
         "cmd_set_data_dir", [](Trial& r) { return Json{{"path", r.notes["to"]}}; },
         [](Trial& r, const lib::AppHandle& app) {
             const fs::path to = r.notes["to"];
             const bool moved = paths::data_dir(app) == to;
             const fs::path in_force = moved ? to : r.env.app.app_data_dir();
             const fs::path other = moved ? r.env.app.app_data_dir() : to;
             EXPECT_EQ(tree(in_force / "instances" / r.id / "minecraft" / "mods"), (Tree{{"a.jar", "A"}}));
             EXPECT_EQ(kit::read_file(in_force / "libraries" / "l.jar"), "L");
             for (auto e : storage::kEntries) EXPECT_FALSE(fs::exists(other / std::string(e))) << e;
             return moved;
         }},
        {"modpack file import",
         {},
         [](Trial& r) {
             std::vector<std::pair<std::string, std::string>> overrides;
             for (const auto& [rel, bytes] : pack_files()) overrides.push_back({"overrides/" + rel, bytes});
             const fs::path at = r.env.t.dir / "p.mrpack";
             (void)fixture::zip_bytes(at, Json{{"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.14.0"}}},
                                               {"files", Json::array()}, {"name", "Imported"}},
                                      overrides);
             r.notes["pack"] = at.string();
         },
         "cmd_import_mrpack_file", [](Trial& r) { return Json{{"path", r.notes["pack"]}}; },
         [](Trial&, const lib::AppHandle& app) {
             return imported_whole(app, [](const fs::path& game) {
                 // The sidecars the import writes for the mods it brought are its own.
                 Tree files = game_setup(game);
                 std::erase_if(files, [](const auto& f) { return f.first.starts_with("mods/.meta/"); });
                 return files;
             });
         }},
        // A followed share brought to its next version: files in, the dropped one out, sidecars
        // and the follow state with them, committed by the record.
        {"share update",
         {},
         [](Trial& r) {
             r.share = std::make_shared<sharetest::World>();
             r.share->publish(1, {{"alpha", "A1"}, {"opt:beta", "B1"}, {"gone", "G"}},
                              {{"config/a.toml", "a = 1"}, {"config/b.toml", "b = 1"}});
             auto inst = share::install::share_install(r.env.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt);
             ASSERT_TRUE(inst) << inst.error();
             r.id = inst->id;
             for (const auto& rec : instance::read_content_meta_dir(r.game() / "mods"))
                 if (rec.filename == "alpha.jar") r.notes["alpha version"] = rec.versionId;
             r.source = share_state(r, r.env.app);
             r.share->publish(2, {{"alpha", "A2"}, {"opt:beta", "B1"}, {"new", "N"}},
                              {{"config/a.toml", "a = 2"}, {"config/b.toml", "b = 1"}});
         },
         "cmd_share_update",
         [](Trial& r) {
             return Json{{"instanceId", r.id}, {"expected", 2}, {"declined", Json::array()}, {"restored", Json::array()}};
         },
         share_updated_whole},
        // Built under a partial name with its unfinished mark inside, then renamed into place.
        {"instance duplicate",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game(), pack_files());
             kit::write_file(r.game() / "saves" / "W" / "level.dat", "level");
             r.source = tree(paths::instance_dir(r.env.app, r.id));
         },
         "cmd_duplicate_instance", [](Trial& r) { return Json{{"id", r.id}}; }, duplicated_whole},
        // The file, its sidecar and its line in the pack's file list go together.
        {"content remove",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             records::InstalledMod rec;
             rec.projectId = "P";
             rec.versionId = "V";
             rec.name = "A";
             rec.filename = "a.jar";
             kit::write_file(r.game() / "mods" / "a.jar", "A");
             ASSERT_TRUE(records::write_content_meta(r.game() / "mods", rec));
             kit::write_file(r.game() / "mods" / "b.jar", "B");
             kit::write_file(paths::instance_dir(r.env.app, r.id) / "modpack-files.json",
                             R"([{"path":"mods/a.jar","projectId":"P"},{"path":"mods/b.jar","projectId":"Q"}])");
             r.notes["before"] = kit::read_file(paths::instance_dir(r.env.app, r.id) / "modpack-files.json");
         },
         "cmd_remove_content_file", [](Trial& r) { return Json{{"instanceId", r.id}, {"folder", "mods"}, {"filename", "a.jar"}}; },
         [](Trial& r, const lib::AppHandle&) {
             const auto mods = tree(r.game() / "mods");
             const auto list = kit::read_file(paths::instance_dir(r.env.app, r.id) / "modpack-files.json");
             const bool gone = !mods.contains("a.jar");
             const Tree removed = {{"b.jar", "B"}};
             if (gone) {
                 EXPECT_EQ(mods, removed);
                 EXPECT_EQ(list.find("mods/a.jar"), std::string::npos) << list;
                 EXPECT_NE(list.find("mods/b.jar"), std::string::npos) << list;
             } else {
                 EXPECT_EQ(mods.size(), 3u) << "the file, its sidecar and b.jar";
                 EXPECT_EQ(list, r.notes["before"]);
             }
             return gone;
         }},
        // Renamed out of the list, then removed.
        {"world delete",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game() / "saves", kWorldBackup);
             r.source = tree(r.game() / "saves");
         },
         "cmd_delete_world", [](Trial& r) { return Json{{"instanceId", r.id}, {"worldName", "W"}}; },
         [](Trial& r, const lib::AppHandle& app) {
             const Tree now = tree(r.game() / "saves");
             EXPECT_TRUE(now == r.source || now.empty()) << now.size() << " files of " << r.source.size();
             std::vector<std::string> names;
             for (const auto& e : fs::directory_iterator(r.game() / "saves")) names.push_back(e.path().filename());
             EXPECT_EQ(names, now.empty() ? std::vector<std::string>{} : std::vector<std::string>{"W"});
             EXPECT_EQ(worlds::list_worlds(app, r.id).size(), now.empty() ? 0u : 1u);
             return now.empty();
         }},
        // Renamed into the holding area, then the record goes, then the folder.
        {"instance delete",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game(), pack_files());
             r.source = tree(paths::instance_dir(r.env.app, r.id));
         },
         "cmd_delete_instance", [](Trial& r) { return Json{{"id", r.id}}; },
         [](Trial& r, const lib::AppHandle& app) {
             const bool listed = instance::instance_exists(app, r.id);
             const Tree now = tree(paths::instance_dir(app, r.id));
             if (listed) { EXPECT_TRUE(now == r.source) << "listed with " << now.size() << " files of " << r.source.size(); }
             else EXPECT_TRUE(now.empty()) << "a folder without a listed instance";
             return !listed;
         }},
        // A pack added under a name the world has: the old pack stays whole until the new (or
        // the merge of both, for a folder) replaces it.
        {"data pack file over one of its name",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game() / "saves", {{"W/level.dat", "level"}, {"W/datapacks/p.zip", std::string(4096, 'o')}});
             kit::write_file(r.env.t.dir / "new" / "p.zip", std::string(8192, 'n'));
         },
         "cmd_install_datapack",
         [](Trial& r) { return Json{{"instanceId", r.id}, {"worldName", "W"}, {"filePath", (r.env.t.dir / "new" / "p.zip").string()}}; },
         [](Trial& r, const lib::AppHandle&) {
             // What a partial write left beside it is the start's to clear, in the background.
             const std::string now = kit::read_file(r.game() / "saves" / "W" / "datapacks" / "p.zip");
             EXPECT_TRUE(now == std::string(4096, 'o') || now == std::string(8192, 'n')) << "p.zip of " << now.size() << " bytes";
             return now == std::string(8192, 'n');
         }},
        {"data pack folder merged into one of its name",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game() / "saves", {{"W/level.dat", "level"}, {"W/datapacks/p/pack.mcmeta", "old"},
                                      {"W/datapacks/p/data/a.json", "a"}, {"W/datapacks/p/data/b.json", "b old"}});
             put(r.env.t.dir / "new" / "p", {{"pack.mcmeta", "new"}, {"data/b.json", "b new"}, {"data/c/c.json", "c"}});
         },
         "cmd_install_datapack",
         [](Trial& r) { return Json{{"instanceId", r.id}, {"worldName", "W"}, {"filePath", (r.env.t.dir / "new" / "p").string()}}; },
         [](Trial& r, const lib::AppHandle&) {
             auto now = tree(r.game() / "saves" / "W" / "datapacks" / "p");
             const Tree old = {{"pack.mcmeta", "old"}, {"data/a.json", "a"}, {"data/b.json", "b old"}};
             const Tree merged = {{"pack.mcmeta", "new"}, {"data/a.json", "a"}, {"data/b.json", "b new"}, {"data/c/c.json", "c"}};
             EXPECT_TRUE(now == old || now == merged) << now.size() << " files: " << [&] { std::string t; for (auto& [k, v] : now) t += k + " "; return t; }();
             return now == merged;
         }},
        // Every switch of the preset under one journal: the old set or the new, never a mix.
        {"mod preset apply",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game(), {{"mods/a.jar", "A"}, {"mods/b.jar.disabled", "B"}, {"mods/c.jar", "C"}, {"mods/d.jar", "D"},
                            {"mods/e.jar.disabled", "E"}});
             kit::write_file(paths::instance_dir(r.env.app, r.id) / "mod-presets.json",
                             R"([{"name":"P","disabled":["a.jar","c.jar","d.jar"]}])");
         },
         "cmd_apply_mod_preset", [](Trial& r) { return Json{{"instanceId", r.id}, {"name", "P"}}; },
         [](Trial& r, const lib::AppHandle&) {
             const Tree old = {{"a.jar", "A"}, {"b.jar.disabled", "B"}, {"c.jar", "C"}, {"d.jar", "D"}, {"e.jar.disabled", "E"}};
             const Tree applied = {{"a.jar.disabled", "A"}, {"b.jar", "B"}, {"c.jar.disabled", "C"}, {"d.jar.disabled", "D"}, {"e.jar", "E"}};
             const Tree now = tree(r.game() / "mods");
             EXPECT_TRUE(now == old || now == applied) << [&] { std::string t; for (auto& [k, v] : now) t += k + " "; return t; }();
             return now == applied;
         }},
        // Renamed out of the list, then removed: listed whole, or not at all.
        {"data pack folder removal",
         {},
         [](Trial& r) {
             r.id = r.env.add();
             put(r.game() / "saves", {{"W/level.dat", "level"}, {"W/datapacks/p/pack.mcmeta", R"({"pack":{"pack_format":15,"description":"p"}})"},
                                      {"W/datapacks/p/data/a.json", "a"}, {"W/datapacks/p/data/b/b.json", "b"}});
         },
         "cmd_remove_datapack", [](Trial& r) { return Json{{"instanceId", r.id}, {"worldName", "W"}, {"filename", "p"}}; },
         [](Trial& r, const lib::AppHandle& app) {
             const Tree whole = {{"pack.mcmeta", R"({"pack":{"pack_format":15,"description":"p"}})"}, {"data/a.json", "a"}, {"data/b/b.json", "b"}};
             const Tree now = tree(r.game() / "saves" / "W" / "datapacks" / "p");
             EXPECT_TRUE(now == whole || now.empty()) << now.size() << " files of the pack";
             auto listed = worlds::list_worlds(app, r.id);
             std::size_t packs = listed.empty() ? 99 : listed[0].datapacks.size();
             EXPECT_EQ(packs, now.empty() ? 0u : 1u) << "packs listed";
             return now.empty();
         }},
    };
}

// Names the user would see that the launcher keeps for itself: none may be listed.
std::vector<std::string> reserved_listed(Trial& r, const lib::AppHandle& app) {
    auto reserved = [](const std::string& name) {
        return name.starts_with(".morvex-") || name == ".import-unfinished" || name == ".update-unfinished";
    };
    std::vector<std::string> out;
    for (const auto& i : instance::list_instances(app))
        if (reserved(i.name) || reserved(i.id)) out.push_back(i.id);
    for (const auto& w : worlds::list_worlds(app, std::nullopt))
        if (reserved(w.folderName)) out.push_back(w.folderName);
    if (!r.id.empty())
        if (auto mods = instance::list_content(app, r.id, "mods"))
            for (const auto& m : *mods)
                if (reserved(m.filename)) out.push_back(m.filename);
    return out;
}

}  // namespace

TEST(KillDuringJournaledChange, NextStartLeavesItWholeAndARetryWorks) {
    for (const auto& c : journaled_cases()) {
        for (const char* step : c.steps) {
            SCOPED_TRACE(std::string(c.what) + ", killed " + step);
            Trial r;
            c.prepare(r);
            if (HasFatalFailure()) return;
            auto killed = invoke(r, c, step);
            ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << "the step was never reached: " << killed.out;
            {
                Start start(r.env.app);
                r.notes["finished by the start"] = c.whole(r, start.app) ? "yes" : "no";
            }
            auto retried = invoke(r, c);
            if (c.nothing_left && r.notes["finished by the start"] == "yes") {
                EXPECT_EQ(retried.exit_code, 1);
                EXPECT_NE(retried.out.find(c.nothing_left), std::string::npos) << retried.out;
            } else {
                ASSERT_EQ(retried.exit_code, 0) << retried.out;
            }
            Start again(r.env.app);
            EXPECT_TRUE(c.whole(r, again.app)) << "the retry did not take effect";
        }
    }
}

// A catalogue pack installed at V1 and a V2 to update to: six mods, three kept with new bytes,
// three dropped, three new, and an override that changes.
struct PackUpdateTrial {
    fixture::Env env;
    fixture::Catalogue cat;
    kit::ScopedEnv cdn{"MORVEX_MODRINTH_CDN_URL", cat.url()};
    kit::TempDir work;
    std::vector<std::pair<std::string, std::string>> v1, v2;
    std::string id;

    void publish(const std::string& v, const std::string& game, const std::vector<std::pair<std::string, std::string>>& mods,
                 const std::string& config) {
        Json files = Json::array();
        for (const auto& [name, bytes] : mods) {
            auto url = cat.file("/data/P" + name + "/versions/" + v + "/" + name, bytes);
            files.push_back({{"path", "mods/" + name}, {"downloads", {url}}, {"fileSize", bytes.size()},
                             {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}});
        }
        auto bytes = fixture::zip_bytes(
            work / (v + ".mrpack"), Json{{"dependencies", {{"minecraft", game}, {"fabric-loader", "0.14.0"}}}, {"files", files}},
            {{"overrides/config/c.txt", config}});
        auto url = cat.file("/packs/" + v + ".mrpack", bytes);
        cat.json("/v2/version/" + v, Json{{"project_id", "PACK"}, {"version_number", v},
                                          {"files", Json::array({Json{{"filename", v + ".mrpack"}, {"url", url},
                                                                      {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}}})}});
    }
    PackUpdateTrial() {
        cat.json("/v2/project/PACK", Json{{"title", "Pack"}});
        for (int i = 0; i < 6; ++i) v1.push_back({"m" + std::to_string(i) + ".jar", "one-" + std::to_string(i)});
        for (int i = 3; i < 9; ++i) v2.push_back({"m" + std::to_string(i) + ".jar", "two-" + std::to_string(i)});
        publish("V1", "1.20.1", v1, "c1");
        publish("V2", "1.21", v2, "c2");
        auto inst = modrinth::install_modpack(env.app, "PACK", "V1", std::nullopt, std::nullopt);
        if (!inst) throw std::runtime_error(inst.error());
        id = inst->id;
    }
    // Everything that tells which version the instance has.
    Tree state(const lib::AppHandle& app) const {
        const fs::path game = env.game(id);
        Tree t;
        for (auto& [k, v] : tree(game / "mods")) t["mods/" + k] = v;
        t["config/c.txt"] = kit::read_file(game / "config" / "c.txt");
        t["modpack-files.json"] = kit::read_file(game.parent_path() / "modpack-files.json");
        auto rec = instance::get_instance(app, id);
        t["record"] = rec && rec->modpack ? rec->modpack->versionId + " " + rec->minecraftVersion : "none";
        return t;
    }
    kit::InvokeResult update(const std::string& kill_at = {}) const {
        std::vector<std::pair<std::string, std::string>> vars;
        if (!kill_at.empty()) vars.push_back({"MORVEX_FAULT_KILL_AT", kill_at});
        return update_with(vars);
    }
    kit::InvokeResult update_with(const std::vector<std::pair<std::string, std::string>>& vars) const {
        const std::string args = lib::compact(Json{{"instanceId", id}, {"versionId", "V2"}});
        return kit::invoke(env.t.home(), "cmd_update_modpack", args, {}, vars);
    }
    // The state of V2, checked against what V2 brings.
    Tree updated(const lib::AppHandle& app) const {
        const Tree now = state(app);
        EXPECT_EQ(now.at("record"), "V2 1.21");
        for (const auto& [name, bytes] : v2) EXPECT_EQ(now.at("mods/" + name), bytes);
        EXPECT_EQ(now.count("mods/m0.jar"), 0u);
        EXPECT_EQ(now.at("config/c.txt"), "c2");
        return now;
    }
};

// A pack update killed at each step of its commit: after the next start the files, their
// sidecars, `modpack-files.json` and the record are all of the old version (killed before the
// record names the new one) or all of the new, and the update then succeeds.
TEST(KillDuringJournaledChange, PackUpdateIsWholeThenRetried) {
    for (const auto& [step, changed] : kit::kRecordCommittedSteps) {
        SCOPED_TRACE(step);
        PackUpdateTrial p;
        const Tree before = p.state(p.env.app);
        auto killed = p.update(step);
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << "the step was never reached: " << killed.out;
        Tree after_kill;
        {
            Start start(p.env.app);
            after_kill = p.state(start.app);
        }
        auto retried = p.update();
        ASSERT_EQ(retried.exit_code, 0) << retried.out;
        Start again(p.env.app);
        const Tree updated = p.updated(again.app);
        EXPECT_EQ(after_kill, changed ? updated : before);
    }
}

// How the n-th change is made a kill point: at the launcher's fault seam, or at the C library's
// door (which also sees what goes around the seam).
using KillAt = std::function<std::vector<std::pair<std::string, std::string>>(long n)>;

std::vector<std::pair<std::string, std::string>> at_the_seam(long n) {
    return {{"MORVEX_FAULT_KILL_AT", "change#" + std::to_string(n)}};
}

#ifdef MORVEX_KILL_PRELOAD
std::vector<std::pair<std::string, std::string>> at_the_c_library(long n) {
    return {{"LD_PRELOAD", MORVEX_KILL_PRELOAD}, {"MORVEX_PRELOAD_KILL_AT", std::to_string(n)}};
}
#endif

// The same, killed before each file-system change of the update, from the first to the last.
void sweep_pack_update(const char* counted_by, const KillAt& kill_at) {
    int points = 0, changed = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        PackUpdateTrial p;
        const Tree before = p.state(p.env.app);
        auto killed = p.update_with(kill_at(n));
        if (killed.exit_code == 0) break;
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out;
        SCOPED_TRACE(kit::kill_point(killed));
        ++points;
        Tree after_kill;
        std::string found;
        {
            Start start(p.env.app);
            after_kill = p.state(start.app);
            found = kit::listing(paths::instance_dir(start.app, p.id));
        }
        const bool finished = after_kill != before;
        if (finished) ++changed;
        auto retried = p.update();
        ASSERT_EQ(retried.exit_code, 0) << retried.out;
        Start again(p.env.app);
        const Tree updated = p.updated(again.app);
        if (finished) { EXPECT_EQ(after_kill, updated) << "neither the old version nor the new"; }
        if (testing::Test::HasFailure()) {
            std::printf("pack update, %s: what the start found in the instance:\n%s", kit::kill_point(killed).c_str(),
                        found.c_str());
            break;
        }
    }
    std::printf("kill sweep (%s): pack update: %d kill points, %d whole new, %d whole old\n", counted_by, points, changed,
                points - changed);
    EXPECT_GT(points, 0);
}

TEST(KillDuringJournaledChange, PackUpdateKilledBeforeEachChangeIsWholeThenRetried) { sweep_pack_update("seam", at_the_seam); }

TEST(KillDuringJournaledChange, PackUpdateKilledBeforeEachChangeAtTheCLibraryIsWholeThenRetried) {
#ifndef MORVEX_KILL_PRELOAD
    GTEST_SKIP() << "the sanitized build preloads nothing";
#else
    sweep_pack_update("C library", at_the_c_library);
#endif
}

// Killed before each file-system change it makes (every rename, unlink, rmdir and creation, each
// file of a removal one step), from the first to the last: after the next start the instance or
// the data folder is whole old or whole new, nothing shows under a name the launcher keeps for
// itself, and the same change then succeeds (or, when the start finished it, answers that there is
// nothing left to do and stays whole).
class KilledBeforeEachChange : public testing::TestWithParam<std::size_t> {};


void sweep(const Case& c, const char* counted_by, const KillAt& kill_at) {
    int points = 0, changed = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(n));
        Trial r;
        c.prepare(r);
        if (testing::Test::HasFatalFailure()) return;
        auto killed = kit::invoke(r.env.t.home(), c.command, lib::compact(c.args(r)), {}, kill_at(n));
        if (killed.exit_code == 0) break;  // past its last change
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out;
        SCOPED_TRACE(kit::kill_point(killed));
        ++points;
        bool finished = false;
        {
            Start start(r.env.app);
            finished = c.whole(r, start.app);
            r.notes["finished by the start"] = finished ? "yes" : "no";
            EXPECT_EQ(reserved_listed(r, start.app), std::vector<std::string>{});
            if (testing::Test::HasFailure())
                std::printf("%s, %s: what the start found in the data folder:\n%s", c.what, kit::kill_point(killed).c_str(),
                            kit::listing(paths::data_dir(start.app)).c_str());
        }
        if (finished) ++changed;
        auto retried = invoke(r, c);
        if (!finished) { ASSERT_EQ(retried.exit_code, 0) << retried.out; }
        Start again(r.env.app);
        EXPECT_TRUE(c.whole(r, again.app)) << "the retry did not take effect";
        if (testing::Test::HasFailure()) break;
    }
    std::printf("kill sweep (%s): %s: %d kill points, %d whole new, %d whole old\n", counted_by, c.what, points, changed,
                points - changed);
    EXPECT_GT(points, 0) << "no change was counted";
}

TEST_P(KilledBeforeEachChange, ItIsWholeAfterTheNextStart) { sweep(journaled_cases().at(GetParam()), "seam", at_the_seam); }

// The same with the kill point at every rename, unlink, rmdir and truncating open the process
// makes, whether or not it went through the seam.
TEST_P(KilledBeforeEachChange, AtTheCLibraryItIsWholeAfterTheNextStart) {
#ifndef MORVEX_KILL_PRELOAD
    GTEST_SKIP() << "the sanitized build preloads nothing";
#else
    sweep(journaled_cases().at(GetParam()), "C library", at_the_c_library);
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryJournaledChange, KilledBeforeEachChange, testing::Range<std::size_t>(0, journaled_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name = journaled_cases().at(info.param).what;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return name;
                         });

// Setups whose restore needs more than one journal can hold (a move out and a move in for each
// file): every one that can be marked is restored and undone whole. Nothing in the first stays,
// so its config goes aside as one folder; the second keeps a file past the size limit, so its
// files move one by one under several journals, which the one record settles. In the third a
// folder of thousands of files became a file of its name: no split can part the two, so the
// folder moves as one, out and back.
TEST(JournalLimit, EverySetupThatCanBeMarkedIsRestoredAndUndone) {
    struct Case {
        const char* what;
        int files;
        int depth;
        bool large;
        const char* became_a_file = nullptr;  // the top folder all files lie in, a file after the change
    } cases[] = {
        {"30,000 config files", 30000, 1, false},
        {"deep folders beside a large file that stays", 1400, 8, true},
        {"a folder of many files that became a file, beside a large file", 6000, 2, true, "shared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Trial r;
        r.id = r.env.add();
        set_loader_version(r, "0.1");
        Tree good = {{"mods/a.jar", "A"}};
        for (int i = 0; i < c.files; ++i) {
            fs::path deep = "config";
            if (c.became_a_file) deep /= c.became_a_file;
            for (int d = 0; d < c.depth; ++d) deep /= std::string(c.depth > 1 ? 200 : 48, char('a' + (i + d) % 3));
            good[(deep / ("f" + std::to_string(i) + ".toml")).string()] = "v=1";
        }
        put(r.game(), good);
        const std::string large(snapshot::kMaxConfigBytes + 1, 'L');
        if (c.large) kit::write_file(r.game() / "config" / "large.bin", large);
        ASSERT_TRUE(snapshot::save_last_good_snapshot(r.env.app, r.id));
        // Changed: one file rewritten, one added, one removed, and the loader.
        Tree now = good;
        now.begin()->second += " changed";
        now["config/new.toml"] = "new";
        now.erase(std::prev(now.end()));
        if (c.became_a_file) {
            const std::string below = std::string("config/") + c.became_a_file + "/";
            std::erase_if(now, [&](const auto& f) { return f.first.starts_with(below); });
            now[std::string("config/") + c.became_a_file] = "a file now";
        }
        fs::remove_all(r.game() / "config");
        fs::remove_all(r.game() / "mods");
        put(r.game(), now);
        if (c.large) kit::write_file(r.game() / "config" / "large.bin", large);
        set_loader_version(r, "0.2");

        auto restored = snapshot::restore_last_good_setup(r.env.app, r.id);
        ASSERT_TRUE(restored) << restored.error();
        Tree expect = good;
        if (c.large) expect["config/large.bin"] = large;
        EXPECT_TRUE(game_setup(r.game()) == expect);
        EXPECT_EQ(loader_version(r.env.app, r.id), "0.1");
        auto undone = snapshot::undo_setup_restore(r.env.app, r.id);
        ASSERT_TRUE(undone) << undone.error();
        Tree expect_now = now;
        if (c.large) expect_now["config/large.bin"] = large;
        EXPECT_TRUE(game_setup(r.game()) == expect_now);
        EXPECT_EQ(loader_version(r.env.app, r.id), "0.2");
        EXPECT_EQ(leftovers(paths::instance_dir(r.env.app, r.id)), std::vector<std::string>{});
    }
}

// What a refused journal's change parked may be in its staging: the folder stays through every
// start and every operation on it, which says why.
TEST(RefusedJournal, ItsStagingSurvivesTwoStartsAndAnUpdate) {
    const struct {
        const char* what;
        std::string name, text;
    } cases[] = {
        {"refused at an earlier start", std::string(paths::kRefusedJournalPrefix) + paths::kJournalPrefix.data() + "7-1",
         "{not json"},
        {"past the size limit", std::string(paths::kJournalPrefix) + "7-2",
         R"({"done":false,"roots":[".."],"moves":[],"staging":[")" + std::string(paths::kMaxJournalBytes, 'x') +
             R"("],"parking":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackUpdateTrial p;
        const fs::path staging = paths::instance_dir(p.env.app, p.id) / std::string(instance::kUpdateStaging);
        kit::write_file(staging / "old" / "mods" / "m0.jar", "the only copy");
        kit::write_file(staging / c.name, c.text);
        for (int i = 0; i < 2; ++i) Start start(p.env.app);
        EXPECT_EQ(kit::read_file(staging / "old" / "mods" / "m0.jar"), "the only copy");
        auto refused = paths::refused_journal_in(staging);
        ASSERT_TRUE(refused);
        auto update = p.update();
        EXPECT_NE(update.exit_code, 0);
        EXPECT_NE(update.out.find(refused->filename().string()), std::string::npos) << update.out;
        Start after(p.env.app);
        EXPECT_EQ(kit::read_file(staging / "old" / "mods" / "m0.jar"), "the only copy");
    }
}

// Another process's start while an update has made its staging folder but not yet placed the
// mark in it leaves that staging alone, and the update finishes whole.
TEST(BesideAnotherStart, PackUpdateBeforeItsStagingsMarkFinishesWhole) {
    PackUpdateTrial p;
    lib::fsfault::Hold hold(lib::fsfault::Op::fsync, std::string(instance::kUpdateStaging));
    auto update = std::async(std::launch::async, [&] { return modrinth::update_modpack(p.env.app, p.id, "V2"); });
    ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
    auto other = kit::invoke(p.env.t.home(), "cmd_list_instances");
    hold.release();
    auto updated = update.get();
    EXPECT_EQ(other.exit_code, 0) << other.out << other.err;
    ASSERT_TRUE(updated) << updated.error();
    p.updated(p.env.app);
}
