/*
 * Checks that exporting an instance packs the chosen files in a set order, and that a refused,
 * cancelled or failed export does not disturb what stood at the destination. A typical test builds
 * a fresh environment, lays files in an instance's game folder, sets include flags on a request
 * and runs the export. It then judges the result from outside, by the archive's entry list, the
 * recorded events, the scratch file and the error text. Size estimates and the choice between
 * stored and compressed entries are tested without an export.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "archive/archive.hpp"
#include "cancel/cancel.hpp"
#include "fixture.hpp"
#include "instance/packs.hpp"
#include "lib/fsfault.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {

// The ids are derived from the file name, so "a.jar" gives "p-a.jar" and "v-a.jar". The modrinth
// flag is what the lightweight tests turn on: true marks a file that such a pack may leave out.
std::string sidecar(const std::string& filename, bool modrinth) {
    lib::Json o = lib::Json::object();
    o["projectId"] = "p-" + filename;
    o["versionId"] = "v-" + filename;
    o["name"] = filename;
    o["filename"] = filename;
    o["modrinth"] = modrinth;
    return lib::pretty(o);
}

// Leaves the include flags at their defaults, which are off: an export with this request alone
// holds just instance.json. A test therefore sets only the flags it is about.
instance::ExportRequest request(const std::string& id, const fs::path& dest) {
    instance::ExportRequest r;
    r.instanceId = id;
    r.destPath = dest.string();
    return r;
}

// One archive entry reduced to what the tests compare. The defaulted equality lets whole lists be
// compared, so a wrong order fails as surely as a wrong name.
struct Entry {
    std::string name;
    bool stored;
    bool operator==(const Entry&) const = default;
};
// Keeps the order in which the reader lists the entries. A pack that does not open records a test
// failure and gives an empty list; an ASSERT cannot be used here because it needs a function
// returning void.
std::vector<Entry> entries(const fs::path& pack) {
    auto zip = archive::ZipReader::open(pack);
    EXPECT_TRUE(zip.has_value()) << (zip ? "" : zip.error());
    std::vector<Entry> out;
    // Method 0 is the ZIP format's code for data stored without compression.
    if (zip)
        for (const auto& e : zip->entries()) out.push_back({e.name, e.method == 0});
    return out;
}

// Gives (current, total) pairs in the order they were recorded, so front() is the first report and
// back() the last.
std::vector<std::pair<std::uint64_t, std::uint64_t>> progress(const kit::EventRecorder& ev) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& e : ev.named("export:progress"))
        out.emplace_back(e.payload["current"].get<std::uint64_t>(), e.payload["total"].get<std::uint64_t>());
    return out;
}

}  // namespace

// The last extension decides, whatever its letter case, but a trailing ".disabled" is looked
// through: "x.jar.disabled" counts as a jar, while "a.disabled" has no extension left under it and
// is compressed. "mods/.disabled.jar" simply ends in ".jar".
TEST(ZipOptionsForFile, StoresOnlyCompressedFormats) {
    struct Case {
        const char* name;
        bool stored;
    } cases[] = {
        {"mods/x.jar.disabled", true}, {"shaderpacks/SHADER.ZIP", true}, {"config/mod.cfg", false},
        {"saves/w/region/r.0.0.mca", true}, {"saves/w/level.dat", false}, {"a.disabled", false},
        {".disabled", false},          {"file.", false},                  {"x.MxPack", true},
        {"mods/.disabled.jar", true},  {"noext", false},
    };
    // The time stamp is set to a recognisable value to show that choosing the store flag carries
    // the caller's other options through.
    instance::ZipEntryOptions base;
    base.mtime = 1700000000;
    for (const auto& c : cases) {
        auto o = instance::zip_options_for_file(c.name, base);
        EXPECT_EQ(o.store, c.stored) << c.name;
        EXPECT_EQ(o.mtime, base.mtime);
    }
}

// The order is instance.json, the mods, their .meta files, config, options, saves and servers.
// Names within a folder sort by byte value, so "A.jar" and "B.jar" come before "a.jar".
TEST(ExportInstance, WritesTheSelectedFilesInPackOrder) {
    fixture::Env env;
    auto id = env.add("Pack Me");
    auto g = env.game(id);
    // 3000 equal bytes would compress very well, so finding these entries stored shows that the
    // name decided it and not the content.
    for (auto n : {"B.jar", "a.jar", "A.jar", "x.jar.disabled"}) touch(g / "mods" / n, std::string(3000, 'm'));
    // Only files directly in mods are packed, so this jar in a subfolder must be missing from the
    // list below. Config and saves are walked to their full depth.
    touch(g / "mods/sub/inner.jar");
    fs::create_symlink(g / "mods/a.jar", g / "mods/link.jar");
    touch(g / "mods/.meta/a.jar.json", sidecar("a.jar", false));
    // This sidecar has no jar beside it and is left out. The next two files are not sidecars of a
    // named file, and both are kept.
    touch(g / "mods/.meta/gone.jar.json", sidecar("gone.jar", true));
    touch(g / "mods/.meta/readme.txt");
    touch(g / "mods/.meta/.json");
    touch(g / "config/mod.cfg");
    touch(g / "config/sub/deep.cfg");
    touch(g / "saves/w/level.dat");
    touch(g / "saves/w/region/r.0.0.mca");
    touch(g / "saves/w/bad..name");
    touch(g / "options.txt", "fov:1");
    touch(g / "servers.dat");
    // Its include flag stays off below, so the file must not show up in the pack.
    touch(g / "resourcepacks/left-out.zip");
    // A world folder on another disk: an export leaves links out, and says so in the log.
    kit::TempDir disk;
    touch(disk / "DIM1/region/r.0.0.mca");
    fs::create_directory_symlink(disk / "DIM1", g / "saves/w/DIM1");

    auto dest = env.t.dir / "out.mxpack";
    auto r = request(id, dest);
    r.includeMods = r.includeConfig = r.includeOptions = r.includeSaves = r.includeServers = true;
    // The capture has to start before the export, since the skipped links are reported on stderr
    // while it runs.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(instance::export_instance(env.app, r).has_value());
    const std::string log = testing::internal::GetCapturedStderr();
    for (const fs::path& link : {g / "mods/link.jar", g / "saves/w/DIM1"})
        EXPECT_NE(log.find("left out the link " + link.string() + "\n"), std::string::npos) << log;

    std::vector<Entry> want = {
        {"instance.json", false},      {"mods/A.jar", true},           {"mods/B.jar", true},
        {"mods/a.jar", true},          {"mods/x.jar.disabled", true},  {"mods/.meta/.json", false},
        {"mods/.meta/a.jar.json", false}, {"mods/.meta/readme.txt", false}, {"config/mod.cfg", false},
        {"config/sub/deep.cfg", false}, {"options.txt", false},        {"saves/w/level.dat", false},
        {"saves/w/region/r.0.0.mca", true}, {"servers.dat", false},
    };
    // Comparing the full list also proves the absences: the nested jar, the orphan sidecar, both
    // links, the name with ".." and the resource pack.
    EXPECT_EQ(entries(dest), want);
    EXPECT_FALSE(fixture::export_scratch_exists(env.app, id));

    auto zip = archive::ZipReader::open(dest);
    EXPECT_EQ(*zip->read("mods/A.jar"), std::string(3000, 'm'));
    // The exact text pins the sorted keys and the two-space indent. There is no loaderVersion key
    // because the request did not ask for it.
    EXPECT_EQ(*zip->read("instance.json"),
              "{\n  \"lightweight\": false,\n  \"loader\": \"vanilla\",\n  \"minecraftVersion\": \"1.20.1\",\n"
              "  \"name\": \"Pack Me\"\n}");

    // Counted: instance.json, 4 plain files in mods, the one live sidecar, 2+0 config, options,
    // 3 files in saves (".." counted, not written), servers.
    auto p = progress(*env.t.events);
    ASSERT_FALSE(p.empty());
    // This comes to 13 while the archive has 14 entries. The files .meta/.json and
    // .meta/readme.txt are written but not counted, and "bad..name" is counted but not written.
    // The last report must still reach the total.
    std::uint64_t total = 1 + 4 + 1 + 2 + 1 + 3 + 1;
    EXPECT_EQ(p.front(), std::make_pair(std::uint64_t{0}, total));
    EXPECT_EQ(p.back(), std::make_pair(total, total));
    auto done = env.t.events->named("export:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload, lib::Json(id));
}

// The flag for the loader version changes the content of instance.json and adds no entry, so the
// pack still holds one file.
TEST(ExportInstance, EveryFlagOffGivesInstanceJsonAlone) {
    fixture::Env env;
    auto id = env.add();
    touch(env.game(id) / "mods/a.jar");
    auto dest = env.t.dir / "only.mxpack";
    touch(dest, "old content");  // replaced
    auto r = request(id, dest);
    r.includeLoaderVersion = true;
    ASSERT_TRUE(instance::export_instance(env.app, r).has_value());
    EXPECT_EQ(entries(dest), (std::vector<Entry>{{"instance.json", false}}));
    auto meta = lib::parse_text(*archive::ZipReader::open(dest)->read("instance.json"));
    ASSERT_TRUE(meta.has_value());
    EXPECT_TRUE(meta->contains("loaderVersion"));
    // When the version is asked for but the instance has none, the key is present with null.
    // Without the flag the key is missing altogether.
    EXPECT_TRUE((*meta)["loaderVersion"].is_null());
    using P = std::pair<std::uint64_t, std::uint64_t>;
    // Even a single-file export reports three times: 0 of 1, then 1 of 1 twice.
    EXPECT_EQ(progress(*env.t.events), (std::vector<P>{{0, 1}, {1, 1}, {1, 1}}));
}

// A jar is dropped only when a readable sidecar marks it as a catalogue file. With no sidecar, a
// false flag or broken JSON the jar is packed, as nothing says where else to get it.
TEST(ExportInstance, LightweightLeavesOutCatalogueFilesButKeepsTheirSidecars) {
    fixture::Env env;
    auto id = env.add();
    auto mods = env.game(id) / "mods";
    touch(mods / "cat.jar");
    touch(mods / ".meta/cat.jar.json", sidecar("cat.jar", true));
    touch(mods / "own.jar");
    touch(mods / ".meta/own.jar.json", sidecar("own.jar", false));
    touch(mods / "bare.jar");
    touch(mods / "broken.jar");
    touch(mods / ".meta/broken.jar.json", "{not json");
    auto dest = env.t.dir / "light.mxpack";
    auto r = request(id, dest);
    r.lightweight = r.includeMods = true;
    ASSERT_TRUE(instance::export_instance(env.app, r).has_value());
    std::vector<std::string> names;
    for (auto& e : entries(dest)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"instance.json", "mods/bare.jar", "mods/broken.jar", "mods/own.jar",
                                               "mods/.meta/broken.jar.json", "mods/.meta/cat.jar.json",
                                               "mods/.meta/own.jar.json"}));
}

// The instance is looked up before anything is announced or written, so a listener sees no events
// at all for an unknown id.
TEST(ExportInstance, UnknownInstanceFailsWithoutEventsOrFiles) {
    fixture::Env env;
    auto dest = env.t.dir / "none.mxpack";
    auto s = instance::export_instance(env.app, request("nope", dest));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "Instance nope not found");
    EXPECT_TRUE(env.t.events->events().empty());
    EXPECT_FALSE(fs::exists(dest));
}

TEST(ExportInstance, CancelMidFileRemovesTheTemporaryPackAndLeavesDestAlone) {
    fixture::Env env;
    auto id = env.add();
    auto g = env.game(id);
    fs::create_directories(g / "saves/w");
    // A large sparse world file keeps the export inside one file while the cancel comes in.
    auto big = g / "saves/w/region.mca";
    {
        std::ofstream w(big, std::ios::binary);
        // One byte written at offset 1 GiB makes a file of 1,073,741,825 bytes. The gap before it
        // reads as zeros and takes almost no disk space where sparse files are supported.
        w.seekp(std::streamoff(1) << 30);
        w.put('z');
    }
    auto dest = env.t.dir / "cancel.mxpack";
    touch(dest, "keep");
    auto r = request(id, dest);
    r.includeSaves = true;
    // Written by the export thread and read only after join(), so it needs no lock.
    lib::Status result;
    std::thread t([&] { result = instance::export_instance(env.app, r); });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The scratch file is the sign that the export is under way, so the cancel meets a running
    // task. The ten-second limit keeps a failed start from hanging the test.
    while (!fixture::export_scratch_exists(env.app, id) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel::request_cancel(instance::export_task_key(id));
    t.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_EQ(kit::read_file(dest), "keep");
    EXPECT_FALSE(fixture::export_scratch_exists(env.app, id));
    // A cancelled export also sends the done event, once, so a listener is not left waiting.
    EXPECT_EQ(env.t.events->named("export:done").size(), 1u);
    // The mark went with the export: the next one runs.
    fs::remove(big);
    EXPECT_TRUE(instance::export_instance(env.app, r).has_value());
}

// A file the format cannot hold is refused from its size, before any of it is read.
TEST(ExportInstance, AFileOverFourGibibytesIsRefusedAtOnce) {
    fixture::Env env;
    auto id = env.add();
    auto g = env.game(id);
    fs::create_directories(g / "saves/w");
    {
        std::ofstream w(g / "saves/w/region.mca", std::ios::binary);
        // The size becomes 5,368,709,121 bytes, above the 4,294,967,295 that a 32-bit ZIP size
        // field can hold.
        w.seekp(std::streamoff(5) << 30);
        w.put('z');
    }
    auto dest = env.t.dir / "big.mxpack";
    auto r = request(id, dest);
    r.includeSaves = true;
    auto start = std::chrono::steady_clock::now();
    auto result = instance::export_instance(env.app, r);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), instance::kZipTooLarge);
    // Reading the first 4 GiB takes many seconds.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(dest));
}

TEST(ExportInstance, ASecondExportOfTheSameInstanceIsRefusedWhileOneRuns) {
    fixture::Env env;
    auto id = env.add();
    // Holding the claim here stands in for a running export, so the refusal is tested without a
    // second thread or any timing. The claim goes by instance id.
    auto claim = instance::ExportClaim::take(id);
    ASSERT_TRUE(claim.has_value());
    auto s = instance::export_instance(env.app, request(id, env.t.dir / "x.mxpack"));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), instance::kExportBusy);
}

// The estimate is a fixed 512 bytes plus the sizes of the chosen files. It follows the export in
// skipping links and subfolders of mods.
TEST(EstimateExportSize, MeasuresTheChosenData) {
    fixture::Env env;
    auto id = env.add();
    auto g = env.game(id);
    touch(g / "options.txt", std::string(1000, 'o'));
    touch(g / "mods/cat.jar", std::string(100, 'c'));
    auto side = sidecar("cat.jar", true);
    touch(g / "mods/.meta/cat.jar.json", side);
    touch(g / "mods/own.jar", std::string(10, 'w'));
    touch(g / "mods/sub/x.jar", std::string(7777, 'x'));
    // Files below .meta are counted at any depth, so these 5 bytes are part of both sums for mods.
    touch(g / "mods/.meta/deeper/y.json", std::string(5, 'y'));
    touch(g / "saves/w/level.dat", std::string(20, 'l'));
    fs::create_symlink(g / "options.txt", g / "saves/w/link");

    // Each call fills a fresh request, so flags set for one estimate do not leak into the next.
    auto est = [&](auto set) {
        instance::EstimateRequest r;
        r.instanceId = id;
        set(r);
        return instance::estimate_export_size(env.app, r);
    };
    EXPECT_EQ(est([](auto&) {}), 512u);
    EXPECT_EQ(est([](auto& r) { r.includeOptions = true; }), 1512u);
    EXPECT_EQ(est([](auto& r) { r.includeSaves = true; }), 532u);
    EXPECT_EQ(est([](auto& r) { r.includeMods = true; }), 512u + 100 + 10 + side.size() + 5);
    // Lightweight takes away the 100 bytes of cat.jar but keeps the size of its sidecar.
    EXPECT_EQ(est([](auto& r) { r.includeMods = r.lightweight = true; }), 512u + 10 + side.size() + 5);

    // An unknown instance is not an error here: it has nothing to measure, so the base of 512 is
    // returned.
    instance::EstimateRequest missing;
    missing.instanceId = "no-such-instance";
    missing.includeOptions = missing.includeMods = true;
    EXPECT_EQ(instance::estimate_export_size(env.app, missing), 512u);
}

TEST(ExportInstance, ADestinationOnAnotherVolumeIsReachedByCopy) {
    fixture::Env env;
    fs::path other = "/dev/shm";
    struct stat a {}, b {};
    // Equal device numbers mean one file system, where a rename would work and the copy would go
    // untested.
    if (stat(other.c_str(), &b) != 0 || stat(env.data().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second volume";
    auto id = env.add();
    kit::TempDir keep;  // unique name under /dev/shm
    auto dest = other / ("morvex-test-" + keep.path().filename().string() + ".mxpack");
    auto s = instance::export_instance(env.app, request(id, dest));
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(entries(dest).size(), 1u);
    EXPECT_FALSE(fixture::export_scratch_exists(env.app, id));
    // The pack lies directly in /dev/shm, outside the temporary folders, so it has to be removed
    // by hand.
    fs::remove(dest);
}

TEST(ExportInstance, AFullDiskOnTheOtherVolumeLeavesTheOldFileAlone) {
    fixture::Env env;
    auto id = env.add();
    kit::TempDir outside;
    auto dest = outside / "out.mxpack";
    kit::write_file(dest, "the pack exported last week");
    {
        // The destination is on another volume, which is full.
        lib::fsfault::Scoped cross(lib::fsfault::Op::rename, "out.mxpack", EXDEV);
        // The failed rename pushes the export on to copying, and the copy's writes then fail with
        // ENOSPC, which is error 28 on Linux.
        lib::fsfault::arm(lib::fsfault::Op::write, "out.mxpack", ENOSPC, -1);
        auto s = instance::export_instance(env.app, request(id, dest));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "No space left on device (os error 28)");
    }
    EXPECT_EQ(kit::read_file(dest), "the pack exported last week");
    // One entry in the folder means that no half-written copy was left beside the old pack.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fixture::export_scratch_exists(env.app, id));
}

// Two exports of one instance in two processes at once (the first held halfway until the second
// has answered): each writes a scratch file of its own and answers a whole archive of its kind.
TEST(ExportInstance, TwoProcessesExportingOneInstanceEachAnswerTheirOwnArchive) {
    fixture::Env env;
    auto id = env.add("Both");
    auto g = env.game(id);
    touch(g / "options.txt", "fov:1");
    // Config is included in the first export only, so that export is the one that has to open this
    // file.
    touch(g / "config/held.cfg", "first");
    auto mx = env.t.dir / "one.mxpack";
    auto r = request(id, mx);
    r.includeConfig = r.includeOptions = true;

    // Must be in place before the export starts, or the file could be opened before there is
    // anything to hold it.
    lib::fsfault::Hold hold(lib::fsfault::Op::open, "held.cfg");
    auto first = std::async(std::launch::async, [&] { return instance::export_instance(env.app, r); });
    ASSERT_TRUE(hold.reached(std::chrono::seconds(10)));
    auto mr = env.t.dir / "two.mrpack";
    lib::Json args = {{"instanceId", id}, {"destPath", mr.string()}, {"includeMods", false},
                      {"includeShaders", false}, {"includeResourcePacks", false}, {"includeConfig", false},
                      {"includeOptions", true}, {"includeSaves", false}, {"includeServers", false}};
    // Runs in a process of its own on the same home folder. It must succeed while the first export
    // is still held, so the claim that refuses a second export inside one process does not reach
    // across processes.
    auto other = kit::invoke(env.t.home(), "cmd_export_mrpack", lib::compact(args));
    // The release has to come before get(), which would otherwise wait for an export that cannot
    // go on.
    hold.release();
    auto got = first.get();
    ASSERT_EQ(other.exit_code, 0) << other.out << other.err;
    ASSERT_TRUE(got) << got.error();

    std::vector<std::string> names;
    for (const auto& e : entries(mx)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"instance.json", "config/held.cfg", "options.txt"}));
    auto zip = archive::ZipReader::open(mr);
    ASSERT_TRUE(zip.has_value()) << zip.error();
    // An mrpack keeps its index in modrinth.index.json and plain files under overrides/. An
    // instance.json in it would mean that the two exports had mixed their scratch files.
    EXPECT_NE(zip->find("modrinth.index.json"), nullptr);
    EXPECT_NE(zip->find("overrides/options.txt"), nullptr);
    EXPECT_EQ(zip->find("instance.json"), nullptr);
    EXPECT_FALSE(fixture::export_scratch_exists(env.app, id));
}
