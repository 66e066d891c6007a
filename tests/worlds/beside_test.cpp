// Long world operations with a second process started beside them: its start-up clean-up leaves
// their staging and reservations alone, and each finishes whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>

#include "instance/packs.hpp"
#include "lib/digest.hpp"
#include "lib/fsfault.hpp"
#include "paths/files.hpp"
#include "world_kit.hpp"

namespace fs = std::filesystem;
using wk::Nbt;

namespace {

constexpr int kRegionFiles = 30;
// The operation is held at this file, halfway through.
constexpr const char* kHeldAt = "r.15.mca";

std::vector<std::string> world_files() {
    std::vector<std::string> out = {"level.dat"};
    for (int i = 0; i < kRegionFiles; ++i) out.push_back("region/r." + std::to_string(i) + ".mca");
    std::sort(out.begin(), out.end());
    return out;
}

void make_world(const fs::path& w) {
    wk::write_level_dat(w, wk::level_doc(Nbt().string_("LevelName", "W").b));
    for (int i = 0; i < kRegionFiles; ++i) wk::touch(w / "region" / ("r." + std::to_string(i) + ".mca"), "terrain");
}

// What another process's start does to the data folder: the clean-up of leftovers and the sweep
// of partial writes, in a process of its own.
void start_another_process(const lib::AppHandle& app) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fs::path data = paths::data_dir(app);
        instance::clean_partial_leftovers(data / "temp" / "deleted-instances", data / "instances");
        instance::sweep_stale_partials(data);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs `op` on another thread, held at kHeldAt; starts another process meanwhile; then lets the
// operation go on and returns what it answered.
template <class Op>
auto beside_another_start(const lib::AppHandle& app, lib::fsfault::Op held_op, Op op) {
    lib::fsfault::Hold hold(held_op, kHeldAt);
    auto running = std::async(std::launch::async, op);
    EXPECT_TRUE(hold.reached(std::chrono::seconds(10)));
    start_another_process(app);
    hold.release();
    return running.get();
}

// An instance with world W, a backup of it, and a copy of that backup dropped in as an archive.
struct WorldWithBackup {
    wk::Env env;
    fs::path saves;
    worlds::WorldBackup backup;
    fs::path archive;
    WorldWithBackup() {
        env.add("i", "I");
        saves = env.saves("i");
        make_world(saves / "W");
        auto made = worlds::backup_world(env.app, "i", "W");
        if (!made) throw std::runtime_error(made.error());
        backup = *made;
        archive = paths::data_dir(env.app) / "Dropped.zip";
        fs::copy_file(worlds::world_backups_dir(env.app, "i", "W") / backup.name, archive);
    }
};

template <class T>
lib::Status status_of(const lib::Result<T>& r) {
    if (!r) return lib::fail(r.error());
    return {};
}

}  // namespace

TEST(BesideAnotherStart, RestoreImportAndCopyFinishWhole) {
    WorldWithBackup f;
    auto& env = f.env;
    const fs::path& saves = f.saves;
    const auto& backup = f.backup;
    const fs::path& archive = f.archive;
    fs::remove_all(saves / "W" / "region");

    auto restored = beside_another_start(env.app, lib::fsfault::Op::open,
                                         [&] { return worlds::restore_world_backup(env.app, "i", "W", backup.name); });
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(wk::tree(saves / "W"), world_files());

    auto imported = beside_another_start(env.app, lib::fsfault::Op::open,
                                         [&] { return worlds::import_world_archive(env.app, "i", archive); });
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(wk::tree(saves / *imported), world_files());

    auto copied = beside_another_start(env.app, lib::fsfault::Op::open,
                                       [&] { return worlds::duplicate_world(env.app, "i", "W"); });
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(wk::tree(saves / *copied), world_files());

    // Nothing but the three worlds is left in the saves folder.
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(saves)) listed.push_back(e.path().filename());
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> want = {"W", *imported, *copied};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
}

// Two processes' backups of one world in one second: the first one's reservation outlives the
// second one's start, so each gets a name and a file of its own.
TEST(BesideAnotherStart, TwoProcessesBackupsKeepTwoFiles) {
    wk::Env env;
    env.add("i", "I");
    make_world(env.saves("i") / "W");
    const fs::path dir = worlds::world_backups_dir(env.app, "i", "W");
    lib::fsfault::Hold hold(lib::fsfault::Op::open, kHeldAt);
    auto first = std::async(std::launch::async, [&] { return worlds::backup_world(env.app, "i", "W"); });
    ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
    std::vector<fs::path> reserved;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") reserved.push_back(e.path());
    ASSERT_EQ(reserved.size(), 1u);

    auto other = kit::invoke(env.t.home(), "cmd_backup_world", R"({"instanceId":"i","worldName":"W"})");
    ASSERT_EQ(other.exit_code, 0) << other.out << other.err;
    EXPECT_TRUE(fs::exists(reserved[0])) << "the other process's start removed a live reservation";
    hold.release();
    auto mine = first.get();
    ASSERT_TRUE(mine) << mine.error();

    auto theirs = lib::parse_text(other.out);
    ASSERT_TRUE(theirs && theirs->is_object()) << other.out;
    std::string their_name = (*theirs)["name"];
    EXPECT_NE(mine->name, their_name);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    std::vector<std::string> want = {mine->name, their_name};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want);
    for (const auto& name : want) {
        std::vector<std::string> entries = wk::zip_names(dir / name);
        EXPECT_EQ(entries.size(), world_files().size()) << name;
    }
}

// A staging folder removed while its operation works (by a process that does not look at owners)
// fails the operation; it never answers success with what was written after the removal.
TEST(BesideAnotherStart, AnOperationWhoseStagingVanishedFails) {
    WorldWithBackup f;
    auto& env = f.env;
    const fs::path& saves = f.saves;
    const auto& backup = f.backup;
    const fs::path& archive = f.archive;
    auto remove_staging = [](const fs::path& dir) {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().native().starts_with(paths::kPartialPrefix)) fs::remove_all(e.path());
    };
    struct Case {
        const char* name;
        fs::path staged_in;
        std::function<lib::Status()> run;
    } cases[] = {
        {"restore", saves, [&] { return worlds::restore_world_backup(env.app, "i", "W", backup.name); }},
        {"import", saves, [&] { return status_of(worlds::import_world_archive(env.app, "i", archive)); }},
        {"copy", saves, [&] { return status_of(worlds::duplicate_world(env.app, "i", "W")); }},
        {"duplicate", paths::data_dir(env.app) / "instances",
         [&] { return status_of(instance::duplicate_instance(env.app, "i", std::nullopt)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib::fsfault::Hold hold(lib::fsfault::Op::open, kHeldAt);
        auto running = std::async(std::launch::async, c.run);
        ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
        remove_staging(c.staged_in);
        hold.release();
        auto answered = running.get();
        EXPECT_FALSE(answered) << "answered success without its staging";
        EXPECT_EQ(wk::tree(saves / "W"), world_files());
        std::vector<std::string> listed;
        for (const auto& e : fs::directory_iterator(saves)) listed.push_back(e.path().filename());
        EXPECT_EQ(listed, std::vector<std::string>{"W"});
    }
}

// Every change that replaces or removes a world's files, from a second process while a backup of
// that world is held halfway through its archive: refused with the one text, the world untouched,
// and the backup holds that world alone.
TEST(BesideABackup, EveryChangeOfTheWorldFromAnotherProcessIsRefused) {
    struct Row {
        const char* command;
        std::function<lib::Json(const std::string& backup, const fs::path& src)> args;
    };
    const Row rows[] = {
        {"cmd_restore_world_backup",
         [](const std::string& b, const fs::path&) { return lib::Json{{"instanceId", "i"}, {"worldName", "W"}, {"backupName", b}}; }},
        {"cmd_delete_world", [](const std::string&, const fs::path&) { return lib::Json{{"instanceId", "i"}, {"worldName", "W"}}; }},
        {"cmd_delete_instance", [](const std::string&, const fs::path&) { return lib::Json{{"id", "i"}}; }},
        {"cmd_install_datapack",
         [](const std::string&, const fs::path& src) {
             return lib::Json{{"instanceId", "i"}, {"worldName", "W"}, {"filePath", (src / "p.zip").string()}};
         }},
        {"cmd_install_datapack",
         [](const std::string&, const fs::path& src) {
             return lib::Json{{"instanceId", "i"}, {"worldName", "W"}, {"filePath", (src / "dp").string()}};
         }},
        {"cmd_remove_datapack",
         [](const std::string&, const fs::path&) { return lib::Json{{"instanceId", "i"}, {"worldName", "W"}, {"filename", "dp"}}; }},
        {"cmd_install_datapack_from_modrinth",
         [](const std::string&, const fs::path&) { return lib::Json{{"instanceId", "i"}, {"worldName", "W"}, {"versionId", "V"}}; }},
    };
    // The catalogue's side of its row: a version with one data pack file.
    const std::string pack = "catalogue pack";
    kit::FakeServer catalogue;
    catalogue.server.Get("/v2/version/V", [&](const httplib::Request&, httplib::Response& res) {
        lib::Json files = lib::Json::array();
        files.push_back({{"url", catalogue.url("/data/p/versions/V/cat.zip")}, {"filename", "cat.zip"}, {"primary", true},
                         {"hashes", {{"sha1", lib::sha1_hex(pack)}}}});
        res.set_content(lib::compact(lib::Json{{"id", "V"}, {"project_id", "p"}, {"files", files}}), "application/json");
    });
    catalogue.server.Get("/data/p/versions/V/cat.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(pack, "application/zip");
    });
    catalogue.start();
    const std::vector<std::pair<std::string, std::string>> env = {{"MORVEX_MODRINTH_API_URL", catalogue.url()},
                                                                   {"MORVEX_MODRINTH_CDN_URL", catalogue.url()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        WorldWithBackup w;
        ASSERT_TRUE(w.env.app.state<profiles::ProfilesState>().lock().save(w.env.app));
        wk::touch(w.saves / "W" / "datapacks" / "dp" / "pack.mcmeta", "{}");
        kit::TempDir src;
        wk::touch(src / "p.zip", "pack");
        wk::touch(src / "dp" / "pack.mcmeta", "new");
        std::vector<std::string> world = world_files();
        world.push_back("datapacks/dp/pack.mcmeta");
        std::sort(world.begin(), world.end());
        ASSERT_EQ(wk::tree(w.saves / "W"), world);

        std::optional<lib::fsfault::Hold> hold;
        hold.emplace(lib::fsfault::Op::open, kHeldAt);
        auto backup = std::async(std::launch::async, [&] { return worlds::backup_world(w.env.app, "i", "W"); });
        ASSERT_TRUE(hold->reached(std::chrono::seconds(10)));
        auto other = kit::invoke(w.env.t.home(), row.command, lib::compact(row.args(w.backup.name, src.path())), {}, env);
        EXPECT_EQ(other.exit_code, 1) << other.out << other.err;
        EXPECT_EQ(other.out, "A backup of this world is running.");
        hold->release();
        auto made = backup.get();
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(wk::tree(w.saves / "W"), world);
        std::vector<std::string> archived;
        for (const auto& n : wk::zip_names(worlds::world_backups_dir(w.env.app, "i", "W") / made->name))
            archived.push_back(n.substr(std::string("W/").size()));
        std::sort(archived.begin(), archived.end());
        EXPECT_EQ(archived, world);
    }
}

// The other way: a backup asked for in a second process while this one restores the world waits
// for the restore, and then holds the restored world alone.
TEST(BesideABackup, ABackupFromAnotherProcessWaitsForARestore) {
    WorldWithBackup w;
    ASSERT_TRUE(w.env.app.state<profiles::ProfilesState>().lock().save(w.env.app));
    // The world as it is now has one region file more than its backup.
    wk::touch(w.saves / "W" / "region" / "r.99.mca", "since");
    std::optional<lib::fsfault::Hold> hold;
    hold.emplace(lib::fsfault::Op::rename, "W");
    auto restored = std::async(std::launch::async, [&] { return worlds::restore_world_backup(w.env.app, "i", "W", w.backup.name); });
    ASSERT_TRUE(hold->reached(std::chrono::seconds(10)));
    auto other = std::async(std::launch::async, [&] {
        return kit::invoke(w.env.t.home(), "cmd_backup_world", R"({"instanceId":"i","worldName":"W"})");
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << "the backup did not wait";
    hold->release();
    ASSERT_TRUE(restored.get());
    auto answered = other.get();
    ASSERT_EQ(answered.exit_code, 0) << answered.out << answered.err;
    auto theirs = lib::parse_text(answered.out);
    ASSERT_TRUE(theirs && theirs->is_object()) << answered.out;
    std::vector<std::string> archived;
    for (const auto& n : wk::zip_names(worlds::world_backups_dir(w.env.app, "i", "W") / std::string((*theirs)["name"])))
        archived.push_back(n.substr(std::string("W/").size()));
    std::sort(archived.begin(), archived.end());
    EXPECT_EQ(archived, world_files());
}
