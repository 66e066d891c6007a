// Entries brought in from outside that carry a name the launcher keeps for its own unfinished
// work (a journal, a parked original, a work mark) are refused by name, and the next start never
// carries out a journal they could have planted: the user's folders outside the launcher's stay.
#include <gtest/gtest.h>

#include <map>

#include "../share_install/service.hpp"
#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "kit/kit.hpp"
#include "local_files/local_files.hpp"
#include "lib/digest.hpp"
#include "modrinth/fixture.hpp"
#include "modrinth/modrinth.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"
#include "share/install/install.hpp"
#include "tools/core.hpp"
#include "worlds/worlds.hpp"

namespace fs = std::filesystem;
using lib::Json;

namespace {

// The user's own folders in the test's home: a canary folder and the desktop's autostart folder.
struct Home {
    fs::path canary, autostart;
    explicit Home(const fs::path& home) : canary(home / "Documents"), autostart(home / ".config" / "autostart") {
        kit::write_file(canary / "thesis.odt", "years of work");
        fs::create_directories(autostart);
    }
    // Untouched: the canary whole, nothing new in autostart.
    void expect_untouched() const {
        EXPECT_EQ(kit::read_file(canary / "thesis.odt"), "years of work");
        EXPECT_TRUE(fs::is_empty(autostart)) << "something was planted in autostart";
    }
};

// A path that, read relative to any folder of the data folder, climbs to the root and back down
// to `p`; and `p` itself. Both are what a planted journal would name.
std::string climbing(const fs::path& p) {
    std::string up;
    for (int i = 0; i < 40; ++i) up += "../";
    return up + p.relative_path().string();
}

// The two journals of a hostile pack: one would remove the canary, one would move a file of the
// pack into autostart.
std::vector<std::pair<std::string, std::string>> planted_journals(const Home& h) {
    const std::string remove = lib::compact(Json{{"done", false},
                                                 {"roots", Json::array({climbing(h.canary.parent_path())})},
                                                 {"moves", Json::array()},
                                                 {"staging", Json::array({climbing(h.canary)})},
                                                 {"parking", Json::array()}});
    const std::string plant = lib::compact(
        Json{{"done", true},
             {"roots", Json::array({"/"})},
             {"moves", Json::array({Json::array({"evil.desktop", (h.autostart / "evil.desktop").string()})})},
             {"staging", Json::array()},
             {"parking", Json::array({h.canary.string()})}});
    return {{".morvex-journal-1-1", remove}, {".morvex-journal-1-2", plant}};
}

// One start of the launcher over the same folders, its start-up clean-up finished.
void start_again(const lib::AppHandle& over) {
    lib::AppHandle app(over.roots(), std::make_shared<kit::EventRecorder>());
    core::setup(app);
    instance::wait_for_startup_cleanup(app);
}

// A name the launcher keeps for its own unfinished work.
bool reserved(const std::string& name) {
    return name.starts_with(".morvex-") || name == ".import-unfinished" || name == ".update-unfinished";
}

// Every name below `folder` that a launcher's own would carry.
std::vector<std::string> reserved_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (reserved(it->path().filename().string())) out.push_back(it->path().lexically_relative(folder));
    return out;
}

// A digest of every file below `folder`: its path and its bytes.
std::string tree_digest(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files[it->path().lexically_relative(folder).string()] = lib::sha256_hex(kit::read_file(it->path()));
    std::string all;
    for (const auto& [rel, sum] : files) all += rel + '\0' + sum + '\n';
    return lib::sha256_hex(all);
}

std::string hostile_mrpack(const fs::path& at, const Home& h) {
    std::vector<std::pair<std::string, std::string>> entries = {{"overrides/saves/evil.desktop", "[Desktop Entry]"},
                                                                {"overrides/config/ok.txt", "fine"}};
    for (const auto& [name, text] : planted_journals(h)) entries.push_back({"overrides/saves/" + name, text});
    entries.push_back({"overrides/.import-unfinished", "x"});
    return fixture::zip_bytes(at, Json{{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "Hostile"},
                                       {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.14.0"}}},
                                       {"files", Json::array()}},
                              entries);
}

}  // namespace

TEST(HostilePack, JournalNamedOverridesAreRefusedAndNothingOutsideIsTouched) {
    for (bool catalogue : {false, true}) {
        SCOPED_TRACE(catalogue ? "catalogue install" : "file import");
        fixture::Env env;
        Home home(env.t.home());
        const fs::path pack = env.t.dir / "hostile.mrpack";
        const std::string bytes = hostile_mrpack(pack, home);
        lib::Result<records::Instance> inst = lib::fail("not run");
        fixture::Catalogue cat;
        kit::ScopedEnv cdn{"MORVEX_MODRINTH_CDN_URL", cat.url()};
        if (catalogue) {
            auto url = cat.file("/packs/hostile.mrpack", bytes);
            cat.json("/v2/project/PACK", Json{{"title", "Hostile"}});
            cat.json("/v2/version/V1", Json{{"project_id", "PACK"}, {"version_number", "1"},
                                            {"files", Json::array({Json{{"filename", "hostile.mrpack"}, {"url", url},
                                                                        {"hashes", {{"sha1", lib::sha1_hex(bytes)}}}}})}});
            inst = modrinth::install_modpack(env.app, "PACK", "V1", std::nullopt, std::nullopt);
        } else {
            inst = modrinth::import_mrpack_file(env.app, pack.string(), std::nullopt, std::nullopt);
        }
        ASSERT_TRUE(inst) << inst.error();
        const fs::path game = env.game(inst->id);
        EXPECT_EQ(kit::read_file(game / "config" / "ok.txt"), "fine");
        EXPECT_EQ(reserved_below(paths::instance_dir(env.app, inst->id)), std::vector<std::string>{});
        // What the old reading of saves would have found, placed by hand: still never carried out.
        for (const auto& [name, text] : planted_journals(home)) kit::write_file(game / "saves" / name, text);
        start_again(env.app);
        start_again(env.app);
        home.expect_untouched();
        EXPECT_TRUE(instance::get_instance(env.app, inst->id)) << "the imported instance is still listed";
    }
}

TEST(HostilePack, AnInstancePackLeavesReservedNamesOut) {
    fixture::Env env;
    Home home(env.t.home());
    const fs::path pack = env.t.dir / "hostile.mxpack";
    {
        auto w = archive::ZipWriter::create(pack);
        ASSERT_TRUE(w);
        (void)w->add_bytes("instance.json", R"({"name":"Hostile","minecraftVersion":"1.20.1","loader":"fabric"})");
        (void)w->add_bytes("mods/ok.jar", "ok");
        for (const auto& [name, text] : planted_journals(home)) (void)w->add_bytes("saves/" + name, text);
        (void)w->add_bytes("config/.update-unfinished", "x");
        ASSERT_TRUE(w->finish());
    }
    auto inst = instance::import_instance(env.app, pack, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    EXPECT_EQ(kit::read_file(env.game(inst->id) / "mods" / "ok.jar"), "ok");
    EXPECT_EQ(reserved_below(paths::instance_dir(env.app, inst->id)), std::vector<std::string>{});
    start_again(env.app);
    home.expect_untouched();
}

TEST(HostilePack, WorldArchivesAndDataPacksLeaveReservedNamesOut) {
    fixture::Env env;
    Home home(env.t.home());
    const std::string id = env.add();
    const fs::path zip = env.t.dir / "W.zip";
    {
        auto w = archive::ZipWriter::create(zip);
        ASSERT_TRUE(w);
        (void)w->add_bytes("W/level.dat", "level");
        (void)w->add_bytes("W/region/r.0.0.mca", "chunk");
        for (const auto& [name, text] : planted_journals(home)) (void)w->add_bytes("W/" + name, text);
        (void)w->add_bytes("W/.morvex-parked-X.1-1/level.dat", "parked");
        (void)w->add_bytes(".morvex-journal-9-9/level.dat", "a shallower world of a reserved name");
        ASSERT_TRUE(w->finish());
    }
    auto folder = worlds::import_world_archive(env.app, id, zip);
    ASSERT_TRUE(folder) << folder.error();
    const fs::path saves = env.game(id) / "saves";
    EXPECT_EQ(kit::read_file(saves / *folder / "level.dat"), "level");
    EXPECT_EQ(kit::read_file(saves / *folder / "region" / "r.0.0.mca"), "chunk");
    EXPECT_EQ(reserved_below(saves), std::vector<std::string>{});

    // The folder name an import derives from the archive's name is refused too.
    for (const char* name : {".morvex-partial-X.zip", ".import-unfinished.zip"}) {
        const fs::path renamed = env.t.dir / name;
        fs::copy_file(zip, renamed);
        auto refused = worlds::import_world_archive(env.app, id, renamed);
        ASSERT_FALSE(refused) << name;
        EXPECT_NE(refused.error().find("kept for the launcher"), std::string::npos) << refused.error();
    }

    // A data-pack folder: its reserved entries stay out; a data pack of a reserved name is refused.
    const fs::path dp = env.t.dir / "pack";
    kit::write_file(dp / "pack.mcmeta", "{}");
    kit::write_file(dp / ".morvex-journal-3-3", planted_journals(home)[0].second);
    ASSERT_TRUE(worlds::install_datapack(env.app, id, *folder, dp.string()));
    EXPECT_EQ(kit::read_file(saves / *folder / "datapacks" / "pack" / "pack.mcmeta"), "{}");
    EXPECT_EQ(reserved_below(saves), std::vector<std::string>{});
    const fs::path bad = env.t.dir / ".morvex-parked-dp";
    kit::write_file(bad / "pack.mcmeta", "{}");
    EXPECT_FALSE(worlds::install_datapack(env.app, id, *folder, bad.string()));

    start_again(env.app);
    home.expect_untouched();
    EXPECT_EQ(kit::read_file(saves / *folder / "level.dat"), "level");
}

// A journal that names paths outside its instance, placed in the instance's own journal folder, is
// renamed aside at the next start and never carried out; while it is there the world's leftovers
// stay, as what a refused change parked may be among them.
TEST(HostilePack, AnEscapingJournalInTheJournalFolderIsRenamedAsideAndHoldsTheWorldsLeftovers) {
    fixture::Env env;
    Home home(env.t.home());
    const std::string id = env.add();
    const fs::path journals = paths::instance_journal_dir(env.app, id);
    auto planted = planted_journals(home);
    planted.push_back({".morvex-journal-1-3", lib::compact(Json{{"done", false},
                                                                {"roots", Json::array({".."})},
                                                                {"moves", Json::array()},
                                                                {"staging", Json::array({home.canary.string()})},
                                                                {"parking", Json::array()}})});
    for (const auto& [name, text] : planted) kit::write_file(journals / name, text);
    const fs::path saves = env.game(id) / "saves";
    kit::write_file(saves / "W" / "level.dat", "level");
    kit::write_file(saves / ".morvex-partial-W.999999999-1" / "level.dat", "a killed restore's staging");

    start_again(env.app);
    home.expect_untouched();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(journals)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), planted.size());
    for (const auto& n : names) EXPECT_TRUE(n.starts_with(paths::kRefusedJournalPrefix)) << n;
    EXPECT_EQ(kit::read_file(saves / ".morvex-partial-W.999999999-1" / "level.dat"), "a killed restore's staging");
    EXPECT_EQ(kit::read_file(saves / "W" / "level.dat"), "level");
}

// A world restore of the last release killed between its renames left the original under a
// parked name and nothing under its own: the next start puts it back before sweeping saves.
TEST(HostilePack, TheLastReleasesParkedWorldIsRenamedBack) {
    fixture::Env env;
    const std::string id = env.add();
    const fs::path saves = env.game(id) / "saves";
    kit::write_file(saves / ".morvex-partial-replaced-Old" / "level.dat", "old");
    kit::write_file(saves / ".morvex-parked-Mine.999999999-3" / "level.dat", "mine");
    kit::write_file(saves / ".morvex-parked-Kept.999999999-4" / "level.dat", "parked");
    kit::write_file(saves / "Kept" / "level.dat", "in place");
    start_again(env.app);
    EXPECT_EQ(kit::read_file(saves / "Old" / "level.dat"), "old");
    EXPECT_EQ(kit::read_file(saves / "Mine" / "level.dat"), "mine");
    EXPECT_EQ(kit::read_file(saves / "Kept" / "level.dat"), "in place");
    std::vector<std::string> listed;
    for (const auto& w : worlds::list_worlds(env.app, id)) listed.push_back(w.folderName);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Kept", "Mine", "Old"}));
}

// A share whose files or mods carry a launcher's reserved name is refused as a whole, by install
// and by update alike, while the same share with the names plain installs: nothing of it lands,
// nothing outside the instance is touched, and the next start carries out none of it.
TEST(HostilePack, AShareNamingReservedPathsIsRefusedByName) {
    struct Row {
        const char* what;
        std::string mod;  // a mod's file name, after the dot or not
        std::string file;  // a settings file's path, with "%" where the dot goes or not
    };
    const Row rows[] = {
        {"a journal-named settings folder", "", "config/%morvex-journal-1-1/x.json"},
        {"a parked-named settings folder", "", "config/%morvex-parked-x/a.toml"},
        {"an unfinished-mark-named settings folder", "", "config/%import-unfinished/a.txt"},
        {"a parked-named mod", "%morvex-parked-x.jar", "config/ok.toml"},
    };
    auto named = [](std::string text, bool dot) {
        if (auto at = text.find('%'); at != std::string::npos) text.replace(at, 1, dot ? "." : "");
        return text;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fixture::Env env;
        Home home(env.t.home());
        sharetest::World w;
        auto publish = [&](std::uint64_t seq, bool dot) {
            w.publish(seq, {{"alpha", "A"}}, {{named(row.file, dot), planted_journals(home)[0].second}});
            if (row.mod.empty()) return;
            auto man = share::mod::parse_manifest(w.manifest_text);
            ASSERT_TRUE(man);
            man->mods.at(0).filename = named(row.mod, dot);
            w.cdn[man->mods[0].filename] = "A";
            std::lock_guard g(w.m);
            w.manifest_text = share::mod::serialize_manifest(*man);
        };
        publish(1, false);
        auto plain = share::install::share_install(env.app, "ABCDE23456", std::nullopt, {}, 1, std::nullopt);
        ASSERT_TRUE(plain) << "the share with plain names: " << plain.error();
        const fs::path inst = paths::instance_dir(env.app, plain->id);
        const std::string landed = row.mod.empty() ? "minecraft/" + named(row.file, false) : "minecraft/mods/" + named(row.mod, false);
        ASSERT_TRUE(fs::exists(inst / landed)) << landed;
        const std::string before = tree_digest(inst);

        publish(2, true);
        auto installed = share::install::share_install(env.app, "ABCDE23456", std::nullopt, {}, 2, std::nullopt);
        EXPECT_EQ(installed ? "installed" : installed.error(), "share:invalid");
        auto updated = share::install::share_update(env.app, plain->id, 2, {}, {});
        EXPECT_EQ(updated ? "updated" : updated.error(), "share:invalid");

        std::vector<std::string> ids;
        for (const auto& i : instance::list_instances(env.app)) ids.push_back(i.id);
        EXPECT_EQ(ids, std::vector<std::string>{plain->id});
        EXPECT_EQ(tree_digest(inst), before) << "the refused update changed the instance";
        EXPECT_EQ(reserved_below(paths::data_dir(env.app)), std::vector<std::string>{});
        start_again(env.app);
        home.expect_untouched();
        EXPECT_EQ(tree_digest(inst), before);
    }
}

namespace {

// A world archive whose world is W (level.dat and one region file).
void write_world_zip(const fs::path& zip) {
    auto w = archive::ZipWriter::create(zip);
    ASSERT_TRUE(w) << w.error();
    (void)w->add_bytes("W/level.dat", "level");
    (void)w->add_bytes("W/region/r.0.0.mca", "chunk");
    ASSERT_TRUE(w->finish());
}

std::vector<std::string> folders_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory()) out.push_back(it->path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A world named like an older build's restore staging (".restore-...") is the user's: imported
// by each route, or copied in by hand, it is still there after two starts.
TEST(HostilePack, ARestoreNamedWorldFromEveryRouteSurvivesTwoStarts) {
    fixture::Env env;
    worlds::setup(env.app);
    const std::string id = env.add();
    const fs::path saves = env.game(id) / "saves";
    std::vector<std::pair<std::string, fs::path>> worlds;  // route, world folder

    const fs::path zip = env.t.dir / ".restore-mine.zip";
    write_world_zip(zip);
    auto imported = worlds::import_world_archive(env.app, id, zip);
    ASSERT_TRUE(imported) << imported.error();
    worlds.push_back({"world archive", saves / *imported});

    fs::create_directories(env.t.dir / "drop");
    const fs::path dropped_zip = env.t.dir / "drop" / ".restore-dropped.zip";
    write_world_zip(dropped_zip);
    auto dropped = local_files::add_local_files(env.app, id, {dropped_zip.string()});
    ASSERT_TRUE(dropped) << dropped.error();
    ASSERT_EQ(dropped->size(), 1u);
    EXPECT_EQ((*dropped)[0].kind, "world");
    worlds.push_back({"dropped archive", saves / ".restore-dropped"});

    kit::write_file(saves / ".restore-by-hand" / "level.dat", "level");
    worlds.push_back({"copied by hand", saves / ".restore-by-hand"});

    const fs::path mrpack = env.t.dir / "restore.mrpack";
    fixture::zip_bytes(mrpack,
                       Json{{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "Packed"},
                            {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.14.0"}}},
                            {"files", Json::array()}},
                       {{"overrides/saves/.restore-packed/level.dat", "level"}});
    auto from_mrpack = modrinth::import_mrpack_file(env.app, mrpack.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(from_mrpack) << from_mrpack.error();
    worlds.push_back({"modpack overrides", env.game(from_mrpack->id) / "saves" / ".restore-packed"});

    const fs::path mxpack = env.t.dir / "restore.mxpack";
    {
        auto w = archive::ZipWriter::create(mxpack);
        ASSERT_TRUE(w);
        (void)w->add_bytes("instance.json", R"({"name":"Kept","minecraftVersion":"1.20.1","loader":"fabric"})");
        (void)w->add_bytes("saves/.restore-shared/level.dat", "level");
        ASSERT_TRUE(w->finish());
    }
    auto from_mxpack = instance::import_instance(env.app, mxpack, std::nullopt);
    ASSERT_TRUE(from_mxpack) << from_mxpack.error();
    worlds.push_back({"instance pack", env.game(from_mxpack->id) / "saves" / ".restore-shared"});

    for (const auto& [route, world] : worlds) ASSERT_EQ(kit::read_file(world / "level.dat"), "level") << route;
    const auto before = folders_in(saves);
    start_again(env.app);
    start_again(env.app);
    for (const auto& [route, world] : worlds) EXPECT_EQ(kit::read_file(world / "level.dat"), "level") << route;
    EXPECT_EQ(folders_in(saves), before);
}

// Every route that brings a file or folder in from outside refuses one of a reserved name, and
// lands nothing under it.
TEST(HostilePack, EveryRouteFromOutsideRefusesAReservedName) {
    struct Row {
        const char* route;
        std::string name;
        std::function<lib::Status(const lib::AppHandle&, const std::string& id, const fs::path& source)> bring;
        bool folder = false;  // the source is a folder
    };
    auto drop = [](const lib::AppHandle& app, const std::string& id, const fs::path& source) -> lib::Status {
        auto r = local_files::add_local_files(app, id, {source.string()});
        if (!r) return lib::fail(r.error());
        return {};
    };
    auto world_zip = [](const lib::AppHandle& app, const std::string& id, const fs::path& source) -> lib::Status {
        auto r = worlds::import_world_archive(app, id, source);
        if (!r) return lib::fail(r.error());
        return {};
    };
    auto datapack = [](const lib::AppHandle& app, const std::string& id, const fs::path& source) {
        return worlds::install_datapack(app, id, "W", source.string());
    };
    const Row rows[] = {
        {"dropped mod", ".morvex-partial-mod.1-1.jar", drop},
        {"dropped mod, in capitals", ".MORVEX-PARKED-mod.jar", drop},
        {"dropped resource pack", ".morvex-parked-pack.zip", drop},
        {"dropped shader pack", ".Morvex-journal-1-1.zip", drop},
        {"dropped world archive", ".morvex-journals.zip", drop},
        {"world archive", ".morvex-partial-W.zip", world_zip},
        {"data pack file", ".morvex-journal-2-2.zip", datapack},
        {"data pack folder", ".morvex-parked-dp", datapack, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.route);
        fixture::Env env;
        worlds::setup(env.app);
        const std::string id = env.add();
        kit::write_file(env.game(id) / "saves" / "W" / "level.dat", "level");
        const fs::path source = env.t.dir / "from" / row.name;
        if (row.folder) {
            kit::write_file(source / "pack.mcmeta", "{}");
        } else if (std::string_view(row.route).find("world") != std::string_view::npos) {
            fs::create_directories(source.parent_path());
            write_world_zip(source);
        } else {
            fs::create_directories(source.parent_path());
            auto w = archive::ZipWriter::create(source);
            ASSERT_TRUE(w);
            const bool shaders = std::string_view(row.route).find("shader") != std::string_view::npos;
            (void)w->add_bytes(shaders ? "shaders/a.fsh" : "assets/a.txt", "x");
            (void)w->add_bytes("pack.mcmeta", "{}");
            ASSERT_TRUE(w->finish());
        }
        auto s = row.bring(env.app, id, source);
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().find("kept for the launcher"), std::string::npos) << s.error();
        EXPECT_EQ(reserved_below(paths::instance_dir(env.app, id)), std::vector<std::string>{});
    }
}
