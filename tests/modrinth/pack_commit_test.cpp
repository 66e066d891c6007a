/*
 * Tests how an installed modpack moves to another version and what is left when that fails. The
 * Updating fixture installs version V1 from a fake catalogue. A test then changes the instance as
 * a user might, publishes a further version and calls update_modpack. Four things have to agree
 * afterwards: the game files, their sidecars, the stored list of pack files and the instance
 * record. Failures come from files the catalogue does not serve, from refused requests and from
 * injected write or rename errors. One test skips the catalogue and calls install_pack_file, the
 * step that moves staged files into the game folder, directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "lib/fsfault.hpp"

using fixture::touch;
using lib::Json;
namespace fs = std::filesystem;

namespace {

// Returns the archive's bytes, so the caller can serve and hash the same data. They are read after
// finish, since a zip gets its directory of entries at the end.
std::string zip_bytes(const fs::path& path, const Json& index, const std::vector<std::pair<std::string, std::string>>& extra) {
    auto w = archive::ZipWriter::create(path);
    (void)w->add_bytes("modrinth.index.json", lib::compact(index));
    for (const auto& [n, b] : extra) (void)w->add_bytes(n, b);
    (void)w->finish();
    return kit::read_file(path);
}

// The size and hash come from the bytes passed in, not from what the address serves. An entry can
// therefore describe a file that the catalogue does not have.
Json entry(const std::string& path, const std::string& url, const std::string& bytes) {
    return {{"path", path}, {"downloads", {url}}, {"fileSize", bytes.size()}, {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}};
}

// The order of the members matters. cdn_env reads cat.url() while it is being built, and members
// are built in the order they are declared, so cat has to stand before it.
struct Updating {
    fixture::Env env;
    fixture::Catalogue cat;
    kit::ScopedEnv cdn_env{"MORVEX_MODRINTH_CDN_URL", cat.url()};
    kit::TempDir work;
    std::string id;
    fs::path game;

    // The path has the shape from which the project and version ids are read:
    // /data/PA/versions/A1/a.jar stands for project PA, version A1. cdn_env makes the fake
    // catalogue count as the host of such addresses.
    std::string cdn(const std::string& project, const std::string& version, const std::string& name, const std::string& bytes) {
        return cat.file("/data/" + project + "/versions/" + version + "/" + name, bytes);
    }
    // Publishes a pack version on the fake catalogue.
    void publish(const std::string& version, const Json& index, const std::vector<std::pair<std::string, std::string>>& extra,
                 const std::string& project = "PACK") {
        // The archive is built first because the version answer below needs both its address and
        // its hash.
        auto bytes = zip_bytes(work / (version + ".mrpack"), index, extra);
        auto url = cat.file("/packs/" + version + ".mrpack", bytes);
        // The version number is the id with ".0" added, so V2 is published as V2.0. The project
        // can be set by the caller, which lets a test publish a version that is not this pack's.
        cat.json("/v2/version/" + version,
                 Json{{"project_id", project}, {"version_number", version + ".0"},
                      {"files", Json::array({Json{{"filename", version + ".mrpack"}, {"url", url}, {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}}})}});
    }

    // The starting point for the update tests is V1 with two mods from the catalogue, a.jar and
    // old.jar, and two override files. The pack has to be published before it can be installed.
    Updating() {
        cat.json("/v2/project/PACK", Json{{"title", "Pack"}});
        publish("V1", Json{{"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.14.0"}}},
                           {"files", Json::array({entry("mods/a.jar", cdn("PA", "A1", "a.jar", "A-one"), "A-one"),
                                                  entry("mods/old.jar", cdn("PO", "O1", "old.jar", "O"), "O")})}},
                {{"overrides/options.txt", "pack1"}, {"overrides/config/c.txt", "c1"}});
        auto inst = modrinth::install_modpack(env.app, "PACK", "V1", std::nullopt, std::nullopt);
        // A fatal gtest assertion cannot be used in a constructor, so a failed setup throws
        // instead.
        if (!inst) throw std::runtime_error(inst.error());
        id = inst->id;
        game = env.game(id);
    }
};

}  // namespace

TEST(ModpackCommit, UpdatesKeepingUserChoices) {
    Updating u;
    fs::rename(u.game / "mods" / "a.jar", u.game / "mods" / "a.jar.disabled");  // the user disabled it
    // The text now differs from the "pack1" that V1 installed, so the update has to leave it.
    // config/c.txt is not touched and has to follow the pack to "c2".
    kit::write_file(u.game / "options.txt", "mine");
    touch(u.game / "mods" / "hand.jar", "H");
    // hand.jar has a sidecar like a catalogue mod but is not in the pack's list, so the update
    // must not remove it.
    ASSERT_TRUE(records::write_content_meta(u.game / "mods", fixture::sidecar("PH", "h", "hand.jar")));

    // V2 changes everything at once: another game version and loader, a newer a.jar, an added
    // new.jar and no old.jar.
    u.publish("V2", Json{{"dependencies", {{"minecraft", "1.21"}, {"neoforge", "21.0.1"}}},
                         {"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A2", "a.jar", "A-two"), "A-two"),
                                                entry("mods/new.jar", u.cdn("PN", "N1", "new.jar", "N"), "N")})}},
              {{"overrides/options.txt", "pack2"}, {"overrides/config/c.txt", "c2"}});
    auto r = modrinth::update_modpack(u.env.app, u.id, "V2");
    ASSERT_TRUE(r) << r.error();

    auto mods = u.game / "mods";
    // The new bytes have to arrive under the disabled name. An a.jar beside it would switch the
    // mod on again and leave two copies.
    EXPECT_EQ(kit::read_file(mods / "a.jar.disabled"), "A-two");
    EXPECT_FALSE(fs::exists(mods / "a.jar"));
    EXPECT_EQ(kit::read_file(mods / "new.jar"), "N");
    EXPECT_FALSE(fs::exists(mods / "old.jar"));
    // A removed pack file takes its sidecar with it.
    EXPECT_FALSE(fs::exists(records::content_meta_path(mods, "old.jar")));
    EXPECT_TRUE(fs::exists(mods / "hand.jar"));
    EXPECT_TRUE(fs::exists(records::content_meta_path(mods, "hand.jar")));
    EXPECT_EQ(kit::read_file(u.game / "options.txt"), "mine");
    EXPECT_EQ(kit::read_file(u.game / "config" / "c.txt"), "c2");
    EXPECT_FALSE(fs::exists(paths::instance_dir(u.env.app, u.id) / "update-staging"));
    // The list holds the plain path mods/a.jar, although the file on disk ends in .disabled.
    EXPECT_EQ(instance::read_pack_files(u.env.app, u.id),
              (std::vector<records::PackFile>{{"mods/a.jar", "PA", "A2"}, {"mods/new.jar", "PN", "N1"}}));

    EXPECT_EQ(r->minecraftVersion, "1.21");
    EXPECT_EQ(r->loader, records::ModLoader::Neoforge);
    EXPECT_EQ(r->loaderVersion, "21.0.1");
    EXPECT_EQ(r->modpack->versionId, "V2");
    EXPECT_EQ(r->modpack->versionNumber, "V2.0");
    EXPECT_EQ(r->modpack->title, "Pack");
    // The returned record and the stored one are checked separately, since an update could return
    // new values without saving them.
    auto stored = instance::get_instance(u.env.app, u.id);
    EXPECT_EQ(stored->minecraftVersion, "1.21");
    for (auto& m : r->mods) {
        if (m.filename == "a.jar") {
            EXPECT_FALSE(m.enabled);
        }
    }
    EXPECT_EQ(u.env.t.events->named("import:started").back().payload, Json(u.id));
}

// Lists a folder's content with the state in the name, so one comparison covers which files exist
// and which are disabled. Two files of the same project appear as two names, which is how the
// tests notice a doubled mod.
std::vector<std::string> content_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& f : instance::scan_content_folder(folder)) out.push_back(f.name + (f.enabled ? "" : " (disabled)"));
    return out;
}

TEST(ModpackCommit, PackModUpdatedOnItsOwnIsReplacedNotDoubled) {
    struct Case {
        const char* what;
        std::string path, version, bytes;
    } cases[] = {
        {"the pack still ships the old version", "mods/a.jar", "A1", "A-one"},
        {"the pack moved on to a newer one", "mods/a-3.jar", "A3", "A-three"},
    };
    // In both cases the user has moved PA from A1 to A2. The pack then ships A1 or A3, and its
    // choice has to win, even where that means going back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Updating u;
        auto url = u.cdn("PA", "A2", "a-2.jar", "A-two");
        u.cat.json("/v2/version/A2", fixture::version_json("A2", "PA", {{"a-2.jar", url, "A-two"}}));
        auto st = modrinth::update_content(u.env.app, {u.id, "mods", "a.jar", "PA", "A2", url, "a-2.jar", "A", {}, {}});
        ASSERT_TRUE(st) << st.error();
        // The user's update also rewrites the pack's list: the entry for mods/a.jar becomes
        // mods/a-2.jar with version A2. This lets the next pack update find and replace the
        // renamed file.
        EXPECT_EQ(instance::read_pack_files(u.env.app, u.id),
                  (std::vector<records::PackFile>{{"mods/a-2.jar", "PA", "A2"}, {"mods/old.jar", "PO", "O1"}}));

        // Drops the five characters of "mods/", so mods/a-3.jar gives a-3.jar.
        std::string name = c.path.substr(5);
        // This version ships nothing but the PA file. old.jar has to go as well, which is why one
        // name is expected below.
        u.publish("V2", Json{{"files", Json::array({entry(c.path, u.cdn("PA", c.version, name, c.bytes), c.bytes)})}}, {});
        auto r = modrinth::update_modpack(u.env.app, u.id, "V2");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(content_names(u.game / "mods"), std::vector<std::string>{name});
        EXPECT_EQ(kit::read_file(u.game / c.path), c.bytes);
        EXPECT_FALSE(fs::exists(records::content_meta_path(u.game / "mods", "a-2.jar")));
        ASSERT_EQ(r->mods.size(), 1u);
        EXPECT_EQ(r->mods[0].versionId, c.version);
    }
}

// A catalogue mod the user installed that the new pack version ships too: one file of it remains,
// the pack's, in the state the user's copy was in; what else the user added stays.
TEST(ModpackCommit, UserInstalledCopyOfAPackProjectIsReplaced) {
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "the user's copy is disabled" : "the user's copy is enabled");
        Updating u;
        auto url = u.cdn("PN", "N09", "newmod-0.9.jar", "N-0.9");
        u.cat.json("/v2/version/N09", fixture::version_json("N09", "PN", {{"newmod-0.9.jar", url, "N-0.9"}}));
        // Installs PN as the user's own choice; V1 does not contain that project.
        auto st = modrinth::install_content(u.env.app, u.id, "N09", "mods");
        ASSERT_TRUE(st) << st.error();
        auto mods = u.game / "mods";
        if (disabled) fs::rename(mods / "newmod-0.9.jar", mods / "newmod-0.9.jar.disabled");
        touch(mods / "hand.jar", "H");
        ASSERT_TRUE(records::write_content_meta(mods, fixture::sidecar("PH", "h", "hand.jar")));

        // The pack now ships PN under another file name, so the user's copy has to be matched by
        // project. A match by name would leave both files.
        u.publish("V2", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one"),
                                                    entry("mods/newmod-1.0.jar", u.cdn("PN", "N10", "newmod-1.0.jar", "N-1.0"), "N-1.0")})}},
                  {});
        auto r = modrinth::update_modpack(u.env.app, u.id, "V2");
        ASSERT_TRUE(r) << r.error();
        auto names = content_names(mods);
        // Sorted, so the comparison does not depend on the order of the folder scan.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "hand.jar", disabled ? "newmod-1.0.jar (disabled)" : "newmod-1.0.jar"}));
        EXPECT_EQ(kit::read_file(mods / (disabled ? "newmod-1.0.jar.disabled" : "newmod-1.0.jar")), "N-1.0");
        EXPECT_FALSE(fs::exists(records::content_meta_path(mods, "newmod-0.9.jar")));
        EXPECT_TRUE(fs::exists(records::content_meta_path(mods, "hand.jar")));
        // Read through the sidecars, each project has to appear once. A leftover of 0.9 would show
        // PN twice.
        std::vector<std::string> projects;
        for (const auto& m : instance::load_installed_content(mods)) projects.push_back(m.projectId);
        std::sort(projects.begin(), projects.end());
        EXPECT_EQ(projects, (std::vector<std::string>{"PA", "PH", "PN"}));
    }
}

TEST(ModpackCommit, RemovedPackModLeavesTheList) {
    Updating u;
    // Removing the file also takes its entry out of the pack's list, and the update below relies
    // on that.
    ASSERT_TRUE(instance::remove_content_file(u.env.app, u.id, "mods", "old.jar"));
    EXPECT_EQ(instance::read_pack_files(u.env.app, u.id), (std::vector<records::PackFile>{{"mods/a.jar", "PA", "A1"}}));
    // The user's own copy of that project, added later under another name, is not the pack's.
    touch(u.game / "mods" / "mine-old.jar", "MINE");
    // The project is the one the pack once shipped. If the update went by project alone it would
    // delete this file; the entry is gone from the list, so the file stays.
    ASSERT_TRUE(records::write_content_meta(u.game / "mods", fixture::sidecar("PO", "O9", "mine-old.jar")));
    u.publish("V2", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one")})}}, {});
    ASSERT_TRUE(modrinth::update_modpack(u.env.app, u.id, "V2"));
    EXPECT_EQ(content_names(u.game / "mods"), (std::vector<std::string>{"a.jar", "mine-old.jar"}));
}

TEST(ModpackCommit, DisabledPackFilesStayDisabledWhateverTheirOrigin) {
    Updating u;
    // The address lacks the /data/.../versions/... shape, so no project or version id can be read
    // from it. It also changes with the bytes, which leaves the path mods/gh.jar as the link
    // between one pack version and the next.
    auto other_host = [&](const std::string& bytes) {
        Json e = entry("mods/gh.jar", u.cat.file("/releases/gh-" + bytes + ".jar", bytes), bytes);
        return e;
    };
    u.publish("V2", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one"), other_host("G2")})}},
              {{"overrides/mods/ov.jar", "OV2"}, {"overrides/resourcepacks/look.zip", "L2"}});
    ASSERT_TRUE(modrinth::update_modpack(u.env.app, u.id, "V2"));
    // Four origins are disabled: a catalogue mod, a mod from another address, and override files
    // in mods and in resourcepacks.
    for (auto [folder, name] : {std::pair{"mods", "a.jar"}, {"mods", "gh.jar"}, {"mods", "ov.jar"}, {"resourcepacks", "look.zip"}})
        ASSERT_TRUE(instance::set_content_enabled(u.env.app, u.id, folder, name, false)) << name;

    u.publish("V3", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A3", "a.jar", "A-three"), "A-three"), other_host("G3")})}},
              {{"overrides/mods/ov.jar", "OV3"}, {"overrides/resourcepacks/look.zip", "L3"}});
    auto r = modrinth::update_modpack(u.env.app, u.id, "V3");
    ASSERT_TRUE(r) << r.error();
    // Exact lists, so an enabled copy placed beside a disabled one would fail here too.
    EXPECT_EQ(content_names(u.game / "mods"), (std::vector<std::string>{"a.jar (disabled)", "gh.jar (disabled)", "ov.jar (disabled)"}));
    EXPECT_EQ(content_names(u.game / "resourcepacks"), std::vector<std::string>{"look.zip (disabled)"});
    // The bytes show that the files were really updated while disabled, not just left alone.
    EXPECT_EQ(kit::read_file(u.game / "mods" / "ov.jar.disabled"), "OV3");
    EXPECT_EQ(kit::read_file(u.game / "mods" / "gh.jar.disabled"), "G3");
    for (const auto& m : r->mods) EXPECT_FALSE(m.enabled) << m.filename;
    // Switching one back on works: there is one copy of each.
    for (auto [folder, name] : {std::pair{"mods", "gh.jar"}, {"mods", "ov.jar"}, {"resourcepacks", "look.zip"}})
        EXPECT_TRUE(instance::set_content_enabled(u.env.app, u.id, folder, name, true)) << name;
}

TEST(ModpackCommit, FailuresChangeNothing) {
    Updating u;
    auto before = kit::read_file(u.game / "mods" / "old.jar");
    // Publishes a version that belongs to project ELSE, while the instance was installed from
    // PACK.
    u.publish("OTHER", Json::object(), {}, "ELSE");
    // a.jar can be downloaded but gone.jar has no route. The good file must not be placed when the
    // other one is missing.
    u.publish("V3", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A3", "a.jar", "A3"), "A3"),
                                                entry("mods/gone.jar", u.cat.url("/data/PG/versions/G/gone.jar"), "G")})}},
              {});
    struct Case {
        std::string version, error;
    };
    const Case cases[] = {
        {"OTHER", "That version belongs to a different project."},
        {"V3", "The update needs files that could not be downloaded, so nothing was changed: gone.jar"},
    };
    for (const auto& c : cases) {
        auto done_before = u.env.t.events->named("import:done").size();
        EXPECT_EQ(modrinth::update_modpack(u.env.app, u.id, c.version).error(), c.error);
        // A failed update still sends one closing import:done, so whoever shows the progress
        // learns that it has ended.
        EXPECT_EQ(u.env.t.events->named("import:done").size(), done_before + 1);
        EXPECT_EQ(kit::read_file(u.game / "mods" / "a.jar"), "A-one");
        EXPECT_EQ(kit::read_file(u.game / "mods" / "old.jar"), before);
        EXPECT_FALSE(fs::exists(paths::instance_dir(u.env.app, u.id) / "update-staging"));
        EXPECT_EQ(instance::get_instance(u.env.app, u.id)->modpack->versionId, "V1");
    }
    // An instance with no pack behind it is refused before the requested version matters.
    auto plain = u.env.add();
    EXPECT_EQ(modrinth::update_modpack(u.env.app, plain, "V3").error(), "This instance was not installed from a Modrinth modpack.");
    // Registers a launch that is still being prepared, which is enough to count as running.
    u.env.running->add_preparing(u.id, std::make_shared<activity::LaunchHandle>());
    auto events = u.env.t.events->events().size();
    EXPECT_EQ(modrinth::update_modpack(u.env.app, u.id, "V3").error(), "Stop the instance before updating the modpack.");
    // This refusal comes before the update announces itself, so unlike the failures above it sends
    // no events at all.
    EXPECT_EQ(u.env.t.events->events().size(), events);
}

// The record is the update's commit point: one that cannot be saved undoes the update, and the
// instance is left on the old version, its files, list and record alike.
TEST(ModpackCommit, RecordThatCannotBeSavedUndoesTheUpdate) {
    Updating u;
    // V2 replaces two files and drops old.jar, so undoing it has to restore changed content and
    // bring back a removed file.
    u.publish("V2", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A2", "a.jar", "A-two"), "A-two")})}},
              {{"overrides/config/c.txt", "c2"}});
    const auto list = instance::read_pack_files(u.env.app, u.id);
    {
        // Writes to the profile file fail as if the disk were full. The surrounding block ends the
        // fault, so the second attempt below can save the record.
        lib::fsfault::Scoped full(lib::fsfault::Op::write, "launcher_profiles.json", ENOSPC, -1);
        auto r = modrinth::update_modpack(u.env.app, u.id, "V2");
        ASSERT_FALSE(r) << "answered success";
        EXPECT_TRUE(r.error().starts_with("Could not save launcher_profiles.json: ")) << r.error();
        EXPECT_NE(r.error().find(paths::os_error_text(ENOSPC)), std::string::npos) << r.error();
    }
    EXPECT_EQ(kit::read_file(u.game / "mods" / "a.jar"), "A-one");
    EXPECT_EQ(kit::read_file(u.game / "mods" / "old.jar"), "O");
    EXPECT_EQ(kit::read_file(u.game / "config" / "c.txt"), "c1");
    // The list was read before the attempt and must be equal to it now; a list naming version A2
    // would no longer match the files on disk.
    EXPECT_EQ(instance::read_pack_files(u.env.app, u.id), list);
    EXPECT_EQ(instance::get_instance(u.env.app, u.id)->modpack->versionId, "V1");
    EXPECT_FALSE(fs::exists(paths::instance_dir(u.env.app, u.id) / "update-staging"));
    // The same update works once the fault is gone, so the undone attempt left nothing behind that
    // blocks a retry.
    ASSERT_TRUE(modrinth::update_modpack(u.env.app, u.id, "V2"));
    EXPECT_EQ(kit::read_file(u.game / "mods" / "a.jar"), "A-two");
}

TEST(ModpackCommit, CommitUndoesItselfOnFailure) {
    kit::TempDir dir;
    auto game = dir / "game";
    auto staging = dir / "staging";
    touch(game / "mods" / "gone.jar", "G");
    touch(game / "config" / "a.txt", "old");
    // The tree under staging/new mirrors the game folder: a.txt replaces an existing file, n.jar
    // is an added one.
    touch(staging / "new" / "config" / "a.txt", "new");
    touch(staging / "new" / "mods" / "n.jar", "N");
    touch(dir / "outside.jar", "X");
    // The last argument lists files to remove. The first is valid and the second lies outside the
    // game folder, so the call has to fail with both of them still in place.
    auto st = modrinth::install_pack_file(staging, game, {game / "mods" / "gone.jar", dir / "outside.jar"});
    EXPECT_EQ(st.error(), "File is outside the instance.");
    EXPECT_EQ(kit::read_file(game / "mods" / "gone.jar"), "G");
    EXPECT_TRUE(fs::exists(dir / "outside.jar"));

    // A staged file that cannot be placed undoes the earlier moves.
    touch(staging / "new" / "deep" / "x.txt", "D");
    {
        // Renaming x.txt fails, while the moves of the other files can go through and then have to
        // be undone.
        lib::fsfault::Scoped stuck(lib::fsfault::Op::rename, "x.txt", EIO, -1);
        EXPECT_FALSE(modrinth::install_pack_file(staging, game, {game / "mods" / "gone.jar"}));
    }
    EXPECT_EQ(kit::read_file(game / "mods" / "gone.jar"), "G");
    EXPECT_EQ(kit::read_file(game / "config" / "a.txt"), "old");
    // The staged copy is back in staging as well, so the same call can be repeated below without
    // staging the files again.
    EXPECT_EQ(kit::read_file(staging / "new" / "config" / "a.txt"), "new");

    auto moved = modrinth::install_pack_file(staging, game, {game / "mods" / "gone.jar"});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_FALSE(fs::exists(game / "mods" / "gone.jar"));
    EXPECT_EQ(kit::read_file(game / "config" / "a.txt"), "new");
    // Replaced files are parked under staging/old with the same relative path, and are still there
    // before commit is called.
    EXPECT_EQ(kit::read_file(staging / "old" / "config" / "a.txt"), "old");
    EXPECT_EQ(kit::read_file(game / "mods" / "n.jar"), "N");
    ASSERT_TRUE(moved->commit());
}

// A pack version that turns a path its overrides left into the other kind. A file where a folder
// is needed now is parked like a replaced file (and comes back when the update is undone); a
// folder where a file is needed may hold the user's own files, so the update stops, naming it.
TEST(ModpackCommit, FileTurnedIntoAFolderIsParkedAndFolderIntoAFileStops) {
    Updating u;
    touch(u.game / "config" / "shaders", "a file of the first version");
    // Two paths change from file to folder: config/shaders, which is no longer a file but holds
    // main.txt, and config/c.txt, which V1 installed as a file and now has to hold x.
    u.publish("V2", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one")})}},
              {{"overrides/config/shaders/main.txt", "inside"}, {"overrides/config/c.txt/x", "c is a folder now"}});
    {
        // Undone when its record cannot be saved: the files come back where they were.
        lib::fsfault::Scoped full(lib::fsfault::Op::write, "launcher_profiles.json", ENOSPC, -1);
        ASSERT_FALSE(modrinth::update_modpack(u.env.app, u.id, "V2"));
    }
    // Both names are files again, so the folders made for the new version were removed before the
    // old files returned.
    EXPECT_EQ(kit::read_file(u.game / "config" / "shaders"), "a file of the first version");
    EXPECT_EQ(kit::read_file(u.game / "config" / "c.txt"), "c1");
    auto r = modrinth::update_modpack(u.env.app, u.id, "V2");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(kit::read_file(u.game / "config" / "shaders" / "main.txt"), "inside");
    EXPECT_EQ(kit::read_file(u.game / "config" / "c.txt" / "x"), "c is a folder now");

    // The other way round: config/shaders, a folder now holding a file of the user's too.
    touch(u.game / "config" / "shaders" / "mine.txt", "the user's");
    // Placing this file would mean removing the folder, and mine.txt along with it.
    u.publish("V3", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one")})}},
              {{"overrides/config/shaders", "a file again"}});
    auto stopped = modrinth::update_modpack(u.env.app, u.id, "V3");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              "The new version has a file where the instance has the folder config/shaders, so nothing was changed.");
    EXPECT_EQ(kit::read_file(u.game / "config" / "shaders" / "mine.txt"), "the user's");
    // The pack's own file in that folder is kept too: the update stops as a whole and the instance
    // stays on V2.
    EXPECT_EQ(kit::read_file(u.game / "config" / "shaders" / "main.txt"), "inside");
    EXPECT_EQ(instance::get_instance(u.env.app, u.id)->modpack->versionId, "V2");
    EXPECT_FALSE(fs::exists(paths::instance_dir(u.env.app, u.id) / "update-staging"));
}

// The user's own mod, replaced by the pack's file of the same project, is remembered as the
// user's (in its sidecar, so across restarts): a later version that drops the project leaves
// the file and its sidecar, where a mod that was only ever the pack's goes.
TEST(ModpackCommit, UsersModReplacedByThePackStaysWhenThePackDropsIt) {
    Updating u;
    auto url = u.cdn("PN", "N09", "newmod-0.9.jar", "N-0.9");
    u.cat.json("/v2/version/N09", fixture::version_json("N09", "PN", {{"newmod-0.9.jar", url, "N-0.9"}}));
    // The user installs PN before the pack ships it, and this order is what makes the file the
    // user's.
    ASSERT_TRUE(modrinth::install_content(u.env.app, u.id, "N09", "mods"));
    auto mods = u.game / "mods";
    // V2 takes over PN with a newer file. It also keeps old.jar, which serves as the contrast: a
    // mod from the pack that the user did not install.
    u.publish("V2", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one"),
                                                entry("mods/old.jar", u.cdn("PO", "O1", "old.jar", "O"), "O"),
                                                entry("mods/newmod-1.0.jar", u.cdn("PN", "N10", "newmod-1.0.jar", "N-1.0"), "N-1.0")})}},
              {});
    ASSERT_TRUE(modrinth::update_modpack(u.env.app, u.id, "V2"));
    EXPECT_EQ(kit::read_file(mods / "newmod-1.0.jar"), "N-1.0");
    // The sidecar is searched as text, including the space after the colon, so a change in how it
    // is formatted would fail here as well.
    EXPECT_NE(kit::read_file(records::content_meta_path(mods, "newmod-1.0.jar")).find("\"userOwned\": true"), std::string::npos);
    // Written only when true: a file that was only ever the pack's has no such key.
    EXPECT_EQ(kit::read_file(records::content_meta_path(mods, "old.jar")).find("userOwned"), std::string::npos);

    // V3 drops PN and PO together. Only the mark in the sidecar makes the difference:
    // newmod-1.0.jar stays and old.jar goes.
    u.publish("V3", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one")})}}, {});
    ASSERT_TRUE(modrinth::update_modpack(u.env.app, u.id, "V3"));
    EXPECT_EQ(content_names(mods), (std::vector<std::string>{"a.jar", "newmod-1.0.jar"}));
    EXPECT_TRUE(fs::exists(records::content_meta_path(mods, "newmod-1.0.jar")));
    EXPECT_FALSE(fs::exists(records::content_meta_path(mods, "old.jar")));
}

// The user's mark goes with the project through the user's own reinstalls and updates: a later
// pack version that drops the project still leaves the user's file.
TEST(ModpackCommit, UsersModReinstalledByTheUserStaysWhenThePackDropsIt) {
    // Each case puts version N11 in place by another route. All of them have to carry the user's
    // mark from the sidecar of the replaced file to that of the new one.
    struct Case {
        const char* how;
        std::function<lib::Status(Updating&, const std::string& url)> reinstall;
    } cases[] = {
        {"install_content", [](Updating& u, const std::string&) { return modrinth::install_content(u.env.app, u.id, "N11", "mods"); }},
        {"install_mod",
         [](Updating& u, const std::string&) -> lib::Status {
             // install_mod returns a value on success, so its result is reduced to a plain status
             // to fit the common signature.
             auto r = modrinth::install_mod(u.env.app, u.id, "PN", "N11");
             if (!r) return lib::fail(r.error());
             return {};
         }},
        {"update_content",
         [](Updating& u, const std::string& url) {
             // The third field names the file to be replaced, which at this point is the one the
             // pack placed, not the user's first 0.9 file.
             modrinth::UpdateContentRequest r{u.id, "mods", "newmod-1.0.jar", "PN", "N11", url, "newmod-1.1.jar", "New mod"};
             return modrinth::update_content(u.env.app, r);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Updating u;
        auto mods = u.game / "mods";
        u.cat.json("/v2/project/PN", Json{{"id", "PN"}, {"title", "New mod"}});
        u.cat.json("/v2/version/N09", fixture::version_json("N09", "PN", {{"newmod-0.9.jar", u.cdn("PN", "N09", "newmod-0.9.jar", "N-0.9"), "N-0.9"}}));
        // Kept in a variable because update_content is handed the address itself, while the other
        // two calls find the file through the version id.
        auto url11 = u.cdn("PN", "N11", "newmod-1.1.jar", "N-1.1");
        u.cat.json("/v2/version/N11", fixture::version_json("N11", "PN", {{"newmod-1.1.jar", url11, "N-1.1"}}));
        // The file passes through four stages: the user installs N09, pack V2 replaces it with
        // N10, the user moves to N11, and pack V3 drops the project.
        ASSERT_TRUE(modrinth::install_content(u.env.app, u.id, "N09", "mods"));
        u.publish("V2", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one"),
                                                    entry("mods/newmod-1.0.jar", u.cdn("PN", "N10", "newmod-1.0.jar", "N-1.0"), "N-1.0")})}},
                  {});
        ASSERT_TRUE(modrinth::update_modpack(u.env.app, u.id, "V2"));

        auto again = c.reinstall(u, url11);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(kit::read_file(mods / "newmod-1.1.jar"), "N-1.1");
        // N11 has another file name, so the old file has to be found by project and removed, or PN
        // would exist twice.
        EXPECT_FALSE(fs::exists(mods / "newmod-1.0.jar"));

        u.publish("V3", Json{{"files", Json::array({entry("mods/a.jar", u.cdn("PA", "A1", "a.jar", "A-one"), "A-one")})}}, {});
        ASSERT_TRUE(modrinth::update_modpack(u.env.app, u.id, "V3"));
        EXPECT_EQ(content_names(mods), (std::vector<std::string>{"a.jar", "newmod-1.1.jar"}));
        // The sidecar has to survive with the file, since it holds the mark that a later update
        // will look for.
        EXPECT_TRUE(fs::exists(records::content_meta_path(mods, "newmod-1.1.jar")));
    }
}

// A refused update changes nothing, so its end names what the import still has to fetch: the
// page keeps its Retry banner.
TEST(ModpackCommit, ARefusedUpdateEndsWithTheStillMissingFiles) {
    Updating u;
    // An entry as the import stores it for a file it could not fetch. The address has no route on
    // the catalogue, so the file remains missing.
    Json late{{"path", "mods/late.jar"},
              {"hashes", {{"sha1", lib::sha1_hex("L")}, {"sha512", lib::sha512_hex("L")}}},
              {"downloads", Json::array({u.cat.url("/data/PL/versions/L1/late.jar")})},
              {"fileSize", 1}};
    ASSERT_TRUE(instance::write_missing_pack_files(u.env.app, u.id, {late}));
    // A version of another project gives a refusal that has nothing to do with the missing file.
    u.publish("OTHER", Json::object(), {}, "ELSE");
    EXPECT_FALSE(modrinth::update_modpack(u.env.app, u.id, "OTHER"));
    auto done = u.env.t.events->named("import:done");
    // Has to stop here when empty, because back() on an empty list is undefined.
    ASSERT_FALSE(done.empty());
    // The event gives the bare file name, without the mods folder from the stored path.
    EXPECT_EQ(done.back().payload["failed"], Json::array({"late.jar"}));
    // The stored list is unchanged too, so the file can still be fetched after the refusal.
    EXPECT_EQ(instance::missing_import_files(u.env.app, u.id), std::vector<std::string>{"late.jar"});
}
