/*
 * Checks what happens when a user's files are added to an instance: each path is classified, then
 * copied to the matching game folder, handed to the world importer, or only reported. Each test
 * builds an environment with a test app, a fresh instance and a separate source folder, calls the
 * function under test, and inspects both the returned rows and the disk. The importer is
 * registered by the tests that need one, which leaves its absence testable. The last test runs the
 * copy in a child process with limited memory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "local_files/local_files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace fs = std::filesystem;

namespace {

// Entries all hold the same bytes, so the archives in these tests differ only by entry names. The
// function returns void because the fatal ASSERT macros require it, and such a failure leaves this
// helper but not the calling test.
void zip(const fs::path& p, const std::vector<std::string>& entries) {
    auto w = archive::ZipWriter::create(p);
    ASSERT_TRUE(w) << w.error();
    for (const auto& e : entries) ASSERT_TRUE(w->add_bytes(e, "data"));
    ASSERT_TRUE(w->finish());
}

struct Env {
    kit::TestApp t;
    kit::TempDir src;
    // Shared with the app, so a test can mark the instance as busy through this pointer and the
    // code under test sees it.
    std::shared_ptr<activity::ProcessRegistry> running = std::make_shared<activity::ProcessRegistry>();
    std::vector<std::pair<std::string, fs::path>> imported;  // worlds handed to the importer
    std::string id;
    fs::path game;
    Env() {
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        t.app.manage(running);
        records::CreateInstanceRequest req;
        req.name = "L";
        req.minecraftVersion = "1.20.1";
        id = instance::create_instance(t.app, req).value().id;
        game = paths::instance_game_dir(t.app, id);
    }
    // Registers an importer that does no import: it notes its arguments and gives the fixed
    // answer. The lambda keeps a pointer to this Env, which must therefore stay in place while the
    // app can call it.
    void with_world_import(lib::Result<std::string> answer) {
        t.app.manage(std::make_shared<local_files::WorldImporter>(local_files::WorldImporter{
            [this, answer](const lib::AppHandle&, const std::string& inst, const fs::path& z) {
                // Recorded before answering, so a call shows up here even when the answer is a
                // failure.
                imported.emplace_back(inst, z);
                return answer;
            }}));
    }
};

// Joins name and kind, as in "b.zip:resourcepack", so a whole result can be compared in order with
// one list.
std::vector<std::string> kinds(const std::vector<archive::DetectedContent>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name + ":" + r.kind);
    return out;
}

}  // namespace

TEST(AddLocalFiles, SortsEachPathByKind) {
    Env env;
    env.with_world_import(std::string("World"));
    // The upper-case extension must still count as a mod, and the copy keeps its name unchanged.
    kit::write_file(env.src / "a.JAR", "jar");
    zip(env.src / "b.zip", {"pack.mcmeta", "assets/x.png"});
    zip(env.src / "c.zip", {"World/level.dat", "World/region/r.mca"});
    kit::write_file(env.src / "d.txt", "t");
    kit::write_file(env.src / "e", "e");
    // pack.mcmeta alone doesn't decide the kind: with entries under data/ the archive is a
    // datapack, while with assets/ or nothing else it is a resource pack.
    zip(env.src / "f.zip", {"pack.mcmeta", "data/x/functions/f.mcfunction"});
    zip(env.src / "g.zip", {"shaders/final.fsh"});
    zip(env.src / "h.zip", {"pack.mcmeta"});
    zip(env.src / "i.zip", {"readme.txt"});
    std::vector<std::string> files;
    for (auto n : {"a.JAR", "b.zip", "c.zip", "d.txt", "e", "f.zip", "g.zip", "h.zip", "i.zip"})
        files.push_back((env.src / n).string());
    auto r = local_files::add_local_files(env.t.app, env.id, files);
    ASSERT_TRUE(r) << r.error();
    // One row per path, in the order given. Unrecognised files get a row marked unknown and don't
    // fail the call.
    EXPECT_EQ(kinds(*r), (std::vector<std::string>{"a.JAR:mod", "b.zip:resourcepack", "c.zip:world", "d.txt:unknown",
                                                   "e:unknown", "f.zip:datapack", "g.zip:shaderpack",
                                                   "h.zip:resourcepack", "i.zip:unknown"}));
    EXPECT_EQ(kit::read_file(env.game / "mods" / "a.JAR"), "jar");
    EXPECT_TRUE(fs::exists(env.game / "resourcepacks" / "b.zip"));
    EXPECT_TRUE(fs::exists(env.game / "resourcepacks" / "h.zip"));
    EXPECT_TRUE(fs::exists(env.game / "shaderpacks" / "g.zip"));
    // The datapack is recognised but must not land among the resource packs it resembles.
    EXPECT_FALSE(fs::exists(env.game / "resourcepacks" / "f.zip"));
    ASSERT_EQ(env.imported.size(), 1u);
    EXPECT_EQ(env.imported[0].first, env.id);
    // The importer gets the path of the original archive, not of a copy in the game folder.
    EXPECT_EQ(env.imported[0].second, env.src / "c.zip");
    EXPECT_EQ(lib::compact(lib::write((*r)[0])), R"({"name":"a.JAR","kind":"mod"})");
}

TEST(AddLocalFiles, ExistingFilesAreNeverOverwritten) {
    Env env;
    kit::write_file(env.src / "m.jar", "new");
    std::vector<std::string> one{(env.src / "m.jar").string()};
    ASSERT_EQ(kinds(local_files::add_local_files(env.t.app, env.id, one).value()),
              std::vector<std::string>{"m.jar:mod"});
    // The source changes between the calls, so the content read below tells a skipped copy from a
    // repeated one.
    kit::write_file(env.src / "m.jar", "newer");
    // A taken name is reported as a row of kind "exists" and the call still succeeds.
    ASSERT_EQ(kinds(local_files::add_local_files(env.t.app, env.id, one).value()),
              std::vector<std::string>{"m.jar:exists"});
    EXPECT_EQ(kit::read_file(env.game / "mods" / "m.jar"), "new");
    // Only the exact name counts: a disabled copy does not.
    kit::write_file(env.src / "n.jar", "n");
    kit::write_file(env.game / "mods" / "n.jar.disabled", "old");
    ASSERT_EQ(kinds(local_files::add_local_files(env.t.app, env.id, {(env.src / "n.jar").string()}).value()),
              std::vector<std::string>{"n.jar:mod"});
}

TEST(AddLocalFiles, FailuresEndTheCall) {
    Env env;
    kit::write_file(env.src / "a.jar", "a");
    kit::write_file(env.src / "bad.zip", "not a zip at all");
    kit::write_file(env.src / "z.jar", "z");
    // Paths are handled in order and the first failure stops the call without undoing earlier
    // work: a.jar stays in mods, z.jar is never reached, and the caller gets an error instead of
    // rows.
    auto r = local_files::add_local_files(env.t.app, env.id,
                                          {(env.src / "a.jar").string(), (env.src / "bad.zip").string(),
                                           (env.src / "z.jar").string()});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Not a valid zip file: ")) << r.error();
    EXPECT_TRUE(fs::exists(env.game / "mods" / "a.jar"));
    EXPECT_FALSE(fs::exists(env.game / "mods" / "z.jar"));

    auto missing = local_files::add_local_files(env.t.app, env.id, {(env.src / "gone.jar").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not copy gone.jar: No such file or directory (os error 2)");

    // A level.dat at the top of the archive also makes it a world, as one inside a folder does. No
    // importer is registered yet, which is why this comes before with_world_import.
    zip(env.src / "w.zip", {"level.dat"});
    auto no_import = local_files::add_local_files(env.t.app, env.id, {(env.src / "w.zip").string()});
    ASSERT_FALSE(no_import);
    EXPECT_EQ(no_import.error(), local_files::kNoWorldImport);
    // The same archive now reaches the importer, whose message must come back unaltered.
    env.with_world_import(lib::fail("World import failed"));
    EXPECT_EQ(local_files::add_local_files(env.t.app, env.id, {(env.src / "w.zip").string()}).error(),
              "World import failed");
}

TEST(AddLocalFiles, RefusesRunningAndUnknownInstances) {
    Env env;
    kit::write_file(env.src / "a.jar", "a");
    // An instance that is still preparing to launch is refused just like a running one.
    env.running->add_preparing(env.id, std::make_shared<activity::LaunchHandle>());
    // Even an empty list is refused, so the state of the instance is checked regardless of whether
    // there is anything to add.
    EXPECT_EQ(local_files::add_local_files(env.t.app, env.id, {}).error(), "Stop the instance before adding files to it.");
    EXPECT_EQ(local_files::add_local_files(env.t.app, env.id, {(env.src / "a.jar").string()}).error(),
              "Stop the instance before adding files to it.");
    // The refusal must come before any folder is created.
    EXPECT_FALSE(fs::exists(env.game / "mods"));
    env.running->remove_preparing(env.id);
    EXPECT_TRUE(local_files::add_local_files(env.t.app, env.id, {}).value().empty());
    EXPECT_EQ(local_files::add_local_files(env.t.app, "nope", {}).error(), "Instance nope not found");
    // A failed lookup must not leave a folder behind for the unknown id.
    EXPECT_FALSE(fs::exists(paths::data_dir(env.t.app) / "instances" / "nope"));
}

// A 1.5 GB pack (sparse: a head, a tail and a hole between) is added by a child process held to
// 256 MB more address space than it started with: the copy streams instead of holding the file.
TEST(AddLocalFiles, LargeFilesAreStreamedWithoutACap) {
    Env env;
    // 1536 shifted by 20 bits is 1,610,612,736 bytes, six times the extra memory the child is
    // allowed.
    const off_t size = 1536ll << 20;
    fs::path big = env.src / "shaders-8k.jar";
    {
        int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        // Writing the last four bytes sets the file's length; the range between head and tail is
        // never written and can stay a hole on disk.
        ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
    }
    // The limit is set in a child because it applies to a whole process and would otherwise
    // constrain the tests that follow.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::uint64_t vm_kb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) vm_kb = std::stoull(line.substr(7));
        rlimit lim{};
        // VmSize is in kB, hence the 1024. The limit builds on what the process already uses,
        // since a fixed figure could be exceeded from the start. Reading or mapping the whole file
        // would need more than the 256 MB left.
        lim.rlim_cur = lim.rlim_max = vm_kb * 1024 + (256ull << 20);
        ::setrlimit(RLIMIT_AS, &lim);
        // The exit status carries the outcome to the parent: 0 for the expected row, 1 for an
        // error or another result, 2 for an exception such as a failed allocation. Leaving through
        // _exit skips the destructors of the child's copy of Env.
        try {
            auto r = local_files::add_local_files(env.t.app, env.id, {big.string()});
            ::_exit(r && kinds(*r) == std::vector<std::string>{"shaders-8k.jar:mod"} ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this is checked before reading one.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fs::path copy = env.game / "mods" / "shaders-8k.jar";
    // The size together with the bytes at both ends shows that the copy is neither cut short nor
    // shifted, without reading 1.5 GB back.
    ASSERT_EQ(fs::file_size(copy), static_cast<std::uintmax_t>(size));
    std::ifstream in(copy, std::ios::binary);
    char b[4];
    in.read(b, 4);
    EXPECT_EQ(std::string(b, 4), "head");
    in.seekg(size - 4);
    in.read(b, 4);
    EXPECT_EQ(std::string(b, 4), "tail");
}
