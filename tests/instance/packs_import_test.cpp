/*
 * Checks that importing a pack builds a new instance from the entries it accepts, and that a
 * refused, failed or cancelled import leaves neither a profile nor a folder behind. Packs are
 * mostly written by hand, so that they can hold names and metadata an export would not produce;
 * one test feeds a real export back in. The import reads instance.json first, checks it and the
 * declared sizes, then creates the instance and unpacks into it. Tests tell a clean refusal from a
 * leftover by counting profiles and folders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "archive/archive.hpp"
#include "cancel/cancel.hpp"
#include "fixture.hpp"
#include "instance/packs.hpp"
#include "lib/digest.hpp"
#include "pack_rules/pack_rules.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {

// Writes a pack with the entries given, names taken as they are.
void write_pack(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
    // A failed ASSERT in this helper ends only the helper. The calling test runs on and then fails
    // on the incomplete pack.
    auto w = instance::PackZipWriter::create(p);
    ASSERT_TRUE(w.has_value());
    for (const auto& [n, d] : entries) ASSERT_TRUE(w->add_bytes(n, d, {}).has_value()) << n;
    ASSERT_TRUE(w->finish().has_value());
}

// The extra text is put in as raw JSON just before the closing brace, so it has to begin with a
// comma, as in ,"loaderVersion":"0.15".
std::string meta(const std::string& extra = "") {
    return R"({"name":"Imported","minecraftVersion":"1.20.1","loader":"fabric")" + extra + "}";
}

// Takes the profiles lock for the length of this one expression, which lets a test poll the count
// while another thread is importing.
std::size_t instance_count(fixture::Env& env) {
    return env.app.state<profiles::ProfilesState>().lock()->profiles.size();
}

// A folder that does not exist counts as 0, because the error code ends the loop before its first
// step. Names that start with a dot are not counted.
std::size_t folder_count(const fs::path& p) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        if (!it->path().filename().native().starts_with(".")) ++n;
    return n;
}

}  // namespace

TEST(ImportInstance, RoundTripsAnExportedPack) {
    fixture::Env env;
    auto id = env.add("Source");
    auto g = env.game(id);
    touch(g / "mods/a.jar", "jar-bytes");
    touch(g / "mods/.meta/a.jar.json", R"({"projectId":"p","versionId":"v","name":"A","filename":"a.jar","modrinth":false})");
    touch(g / "config/sub/x.cfg", "cfg");
    touch(g / "saves/w/level.dat", "level");
    touch(g / "options.txt", "fov:1");
    auto pack = env.t.dir / "rt.mxpack";
    instance::ExportRequest r;
    r.instanceId = id;
    r.destPath = pack.string();
    r.includeMods = r.includeConfig = r.includeSaves = r.includeOptions = r.includeNotes = true;
    ASSERT_TRUE(instance::export_instance(env.app, r).has_value());

    // The last argument is the task id by which an import can be cancelled. With nullopt no id is
    // given.
    auto inst = instance::import_instance(env.app, pack, std::nullopt);
    ASSERT_TRUE(inst.has_value()) << inst.error();
    // The import makes a second instance under the same name, so the id is what tells the two
    // apart.
    EXPECT_NE(inst->id, id);
    EXPECT_EQ(inst->name, "Source");
    auto ng = env.game(inst->id);
    EXPECT_EQ(kit::read_file(ng / "mods/a.jar"), "jar-bytes");
    EXPECT_TRUE(fs::exists(ng / "mods/.meta/a.jar.json"));
    EXPECT_EQ(kit::read_file(ng / "config/sub/x.cfg"), "cfg");
    EXPECT_EQ(kit::read_file(ng / "saves/w/level.dat"), "level");
    EXPECT_EQ(kit::read_file(ng / "options.txt"), "fov:1");
    EXPECT_TRUE(instance::instance_exists(env.app, inst->id));
}

// A bad name costs only its own entry and the import still succeeds.
TEST(ImportInstance, SkipsEntriesOutsideTheAllowedPlaces) {
    fixture::Env env;
    auto pack = env.t.dir / "odd.mxpack";
    // The names cover climbing out with "..", a drive letter, a backslash, an absolute path, a
    // folder that packs may not fill, a wrong letter case, a bare folder entry and a loose
    // top-level file. Only mods/ok.jar and servers.dat are expected to arrive.
    write_pack(pack, {{"instance.json", meta()},
                      {"../evil.txt", "x"},
                      {"mods/../../evil2.txt", "x"},
                      {"C:/evil3.txt", "x"},
                      {"mods\\evil4.jar", "x"},
                      {"logs/latest.log", "x"},
                      {"Mods/a.jar", "x"},
                      {"/abs.txt", "x"},
                      {"mods/", ""},
                      {"mods/ok.jar", "ok"},
                      {"servers.dat", "srv"},
                      {"README.md", "x"}});
    auto inst = instance::import_instance(env.app, pack, std::nullopt);
    ASSERT_TRUE(inst.has_value()) << inst.error();
    auto ng = env.game(inst->id);
    EXPECT_EQ(kit::read_file(ng / "mods/ok.jar"), "ok");
    EXPECT_EQ(kit::read_file(ng / "servers.dat"), "srv");
    std::vector<std::string> found;
    // Searches the whole data folder and not just the new instance, because an entry such as
    // "../evil.txt" would land beside or above the instance's own files.
    for (auto& e : fs::recursive_directory_iterator(env.data()))
        if (e.is_regular_file()) found.push_back(e.path().filename().string());
    for (const auto& f : found) EXPECT_EQ(f.find("evil"), std::string::npos) << f;
    EXPECT_FALSE(fs::exists(ng / "logs"));
    EXPECT_FALSE(fs::exists(ng / "Mods"));
    EXPECT_FALSE(fs::exists(ng / "README.md"));
}

TEST(ImportInstance, RefusesBadPacksBeforeCreatingAnything) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        std::string error_prefix;
    };
    // In order: no instance.json, no name, an unknown loader, a game version with a path in it, a
    // loader version with a path in it, and a loader version that is wrong by length alone, being
    // 65 plain digits.
    std::vector<Case> cases = {
        {{{"mods/a.jar", "x"}}, "Invalid .mxpack: missing instance.json"},
        {{{"instance.json", R"({"minecraftVersion":"1.20.1","loader":"fabric"})"}}, "Invalid instance.json: "},
        {{{"instance.json", R"({"name":"n","minecraftVersion":"1.20.1","loader":"paper"})"}}, "Invalid instance.json: "},
        {{{"instance.json", R"({"name":"n","minecraftVersion":"../1.20","loader":"fabric"})"}},
         "Invalid .mxpack: bad game or loader version"},
        {{{"instance.json", meta(R"(,"loaderVersion":"0.15/../x")")}}, "Invalid .mxpack: bad game or loader version"},
        {{{"instance.json", meta(R"(,"loaderVersion":")" + std::string(65, '1') + "\"")}},
         "Invalid .mxpack: bad game or loader version"},
    };
    fixture::Env env;
    int i = 0;
    for (const auto& c : cases) {
        // The index is raised here, so the packs are named bad0 to bad5 while a failure message
        // below shows a number one higher.
        auto pack = env.t.dir / ("bad" + std::to_string(i++) + ".mxpack");
        write_pack(pack, c.entries);
        auto r = instance::import_instance(env.app, pack, std::nullopt);
        ASSERT_FALSE(r.has_value()) << i;
        // Only the start is compared, since the text after it depends on what was wrong with the
        // JSON.
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    }
    // bad1 is the pack from the second case, the one without a name. The error has to say which
    // field is missing.
    auto missing_name = instance::import_instance(env.app, env.t.dir / "bad1.mxpack", std::nullopt);
    EXPECT_NE(missing_name.error().find("name"), std::string::npos) << missing_name.error();
    EXPECT_FALSE(instance::import_instance(env.app, env.t.dir / "absent.mxpack", std::nullopt).has_value());
    touch(env.t.dir / "notzip.mxpack", "plain text");
    EXPECT_FALSE(instance::import_instance(env.app, env.t.dir / "notzip.mxpack", std::nullopt).has_value());
    // Checked once after all the refusals, so a leftover from any one of them would show up here.
    EXPECT_EQ(instance_count(env), 0u);
    EXPECT_EQ(folder_count(env.data() / "instances"), 0u);
}

TEST(ImportInstance, InstanceJsonLimitIsSixtyFourMebibytes) {
    fixture::Env env;
    std::string body = meta();
    // JSON allows white space after the closing brace, so padding with spaces reaches the limit
    // exactly and the text stays valid. One more space in the second pack must tip it over.
    std::string exact = body + std::string(pack_rules::kPackMetadataLimit - body.size(), ' ');
    auto ok = env.t.dir / "exact.mxpack";
    write_pack(ok, {{"instance.json", exact}});
    EXPECT_TRUE(instance::import_instance(env.app, ok, std::nullopt).has_value());
    auto big = env.t.dir / "big.mxpack";
    write_pack(big, {{"instance.json", exact + " "}});
    auto r = instance::import_instance(env.app, big, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), instance::kPackTooLarge);
    // The one instance is from the pack at the exact limit; the larger one added none.
    EXPECT_EQ(instance_count(env), 1u);
}

namespace {

// Sets the free space every import reads, for one test.
struct FreeSpace {
    explicit FreeSpace(std::uint64_t bytes) { pack_rules::set_free_space_for_tests(bytes); }
    // Runs on an early return from a failed ASSERT too, so the faked value cannot reach later
    // tests.
    ~FreeSpace() { pack_rules::set_free_space_for_tests(std::nullopt); }
};

// Gives repeatable bytes that hardly compress. Unsigned arithmetic wraps, so the overflow is well
// defined, and the shift skips the low bits, which repeat quickly in this kind of generator. Seed
// 1 becomes 1103527590, which shifted is 0x41C6, so the first byte is 0xC6.
std::string noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return s;
}

}  // namespace

// No fixed cap per entry: an entry is held to the disk's free space for the size it declares,
// with the entries before it. The disk is faked small, so entries of a few MiB stand for the
// gigabytes of a world's region files.
TEST(ImportInstance, EachEntryIsHeldToTheFreeSpaceByItsDeclaredSize) {
    constexpr std::uint64_t kMiB = 1 << 20;
    // With 3 MiB free, the first case needs little more than 2 MiB and fits. In the second, the
    // first region file leaves about 1 MiB, so the next one of 2 MiB is refused by name. The third
    // declares 4 MiB under logs, which is not unpacked and so does not count.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::size_t>> entries;
        std::string error;  // empty: imported, byte for byte
    } cases[] = {
        {"an entry of most of the free space", {{"saves/w/region/r.0.0.mca", 2 * kMiB + 5}, {"config/a.cfg", 10}}, ""},
        {"the entry that passes the free space is named, and the space left",
         {{"saves/w/region/r.0.0.mca", 2 * kMiB}, {"saves/w/region/r.1.0.mca", 2 * kMiB}},
         "The pack's file saves/w/region/r.1.0.mca (2.0 MiB) does not fit in the 1.0 MiB free on the disk."},
        {"entries that are not unpacked take no room", {{"logs/huge.log", 4 * kMiB}, {"config/a.cfg", 10}}, ""},
    };
    fixture::Env env;
    // Stays in force for the whole loop. An import does not use up the faked space, so every case
    // starts from 3 MiB.
    FreeSpace space(3 * kMiB);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> entries = {{"instance.json", meta()}};
        // The size also serves as the seed, so entries of different sizes hold different data and
        // a mix-up between them would be noticed.
        for (const auto& [name, size] : c.entries) entries.emplace_back(name, noise(size, static_cast<unsigned>(size)));
        auto pack = env.t.dir / ("room" + std::to_string(n++) + ".mxpack");
        write_pack(pack, entries);
        // Earlier cases may have left an instance, so the check is that the count has not changed,
        // not that it is 0.
        const auto before = instance_count(env);
        auto r = instance::import_instance(env.app, pack, std::nullopt);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            EXPECT_EQ(instance_count(env), before) << "refused from the declared sizes, before anything is made";
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        for (const auto& [name, bytes] : entries) {
            if (instance::is_pack_entry_allowed(name)) {
                // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of
                // binary data, as EXPECT_EQ would.
                EXPECT_TRUE(kit::read_file(env.game(r->id) / name) == bytes) << name;
            }
        }
    }
}

// A pack may suggest memory sizes and harmless tuning flags, but not which program runs. The Java
// path is dropped, and so are the options that load an agent or run a command on an error. The
// -Xmx option goes as well, while maxMemoryMb is kept. Of the eight words left after splitting,
// four remain.
TEST(ImportInstance, CleansTheJavaSettingsOfAPack) {
    fixture::Env env;
    auto pack = env.t.dir / "java.mxpack";
    write_pack(pack, {{"instance.json",
                       meta(R"(,"javaSettings":{"javaPath":"/tmp/evil/java","minMemoryMb":1024,"maxMemoryMb":4096,)"
                            R"("extraJvmArgs":["-XX:+UseG1GC","-javaagent:evil.jar","-XX:MaxGCPauseMillis=50","-Xss4m",)"
                            R"("-XX:OnOutOfMemoryError=rm","-Xmx8g","-XX:+Use G1"]})")}});
    auto inst = instance::import_instance(env.app, pack, std::nullopt);
    ASSERT_TRUE(inst.has_value()) << inst.error();
    ASSERT_TRUE(inst->javaSettings.has_value());
    EXPECT_FALSE(inst->javaSettings->javaPath.has_value());
    EXPECT_EQ(inst->javaSettings->minMemoryMb, 1024u);
    EXPECT_EQ(inst->javaSettings->maxMemoryMb, 4096u);
    // Each entry is split at white space first: "-XX:+Use G1" gives "-XX:+Use" (allowed) and "G1".
    EXPECT_EQ(inst->javaSettings->extraJvmArgs,
              (std::vector<std::string>{"-XX:+UseG1GC", "-XX:MaxGCPauseMillis=50", "-Xss4m", "-XX:+Use"}));
}

TEST(ImportInstance, AFailedUnpackRemovesTheNewInstance) {
    fixture::Env env;
    auto pack = env.t.dir / "clash.mxpack";
    // The second entry needs "mods/a" as a folder, but the first made it a file.
    write_pack(pack, {{"instance.json", meta()}, {"mods/a", "file"}, {"mods/a/b.jar", "x"}});
    // Both names are acceptable by themselves, so the clash comes up only while unpacking, when
    // the instance has already been made and must be taken back.
    auto r = instance::import_instance(env.app, pack, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(instance_count(env), 0u);
    EXPECT_EQ(folder_count(env.data() / "instances"), 0u);
}

TEST(ImportInstance, CancelDuringUnpackLeavesNoInstance) {
    fixture::Env env;
    auto pack = env.t.dir / "many.mxpack";
    std::vector<std::pair<std::string, std::string>> entries = {{"instance.json", meta()}};
    // Thousands of tiny files make the unpacking last long enough for the cancel to arrive before
    // it is done.
    for (int i = 0; i < 20000; ++i) entries.emplace_back("config/f" + std::to_string(i) + ".cfg", "c");
    write_pack(pack, entries);
    // Starts as a failure with a text of its own, so an import that never ran cannot pass for a
    // cancelled one. The thread writes it, and it is read only after join().
    lib::Result<records::Instance> r = lib::fail("not run");
    std::thread t([&] { r = instance::import_instance(env.app, pack, std::string("task-7")); });
    // Cancel once the instance exists, i.e. while it unpacks.
    for (int i = 0; i < 20000 && instance_count(env) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The same id was handed to the import above. If the import had ended before this call, the
    // check for "cancelled" would fail.
    cancel::request_cancel("task-7");
    t.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_EQ(instance_count(env), 0u);
    EXPECT_EQ(folder_count(env.data() / "instances"), 0u);
}

// An export walks regular files and folders only: a named pipe in the config folder is left out
// instead of blocking the export for ever.
TEST(PackFolderExport, LeavesPipesOut) {
    kit::TempDir d;
    touch(d / "config" / "a.toml", "a = 1");
    // Opening a pipe for reading waits until some process opens it for writing, and here none
    // does.
    ASSERT_EQ(::mkfifo((d / "config" / "pipe").c_str(), 0600), 0);
    auto w = instance::PackZipWriter::create(d / "out.zip");
    ASSERT_TRUE(w.has_value());
    cancel::TaskCancelGuard guard;
    auto n = instance::zip_add_dir_recursive(*w, d / "config", "config", {}, guard);
    ASSERT_TRUE(n.has_value()) << n.error();
    // The returned number is the count of files added, here a.toml alone.
    EXPECT_EQ(*n, 1u);
    ASSERT_TRUE(w->finish().has_value());
}

// A lightweight pack carries catalogue sidecars without their files: the import lists those, so
// Retry offers them as files still to fetch, and a file the pack did carry is not among them.
TEST(ImportInstance, ALightPackListsTheCatalogueFilesItLeftOut) {
    fixture::Env env;
    auto pack = env.t.dir / "light.mxpack";
    // The ids come from the display name and not from the file name. The list checked below holds
    // display names too, "Sodium" and not "sodium.jar".
    auto sidecar = [](const std::string& file, const std::string& name) {
        return R"({"projectId":"P-)" + name + R"(","versionId":"V-)" + name + R"(","name":")" + name + R"(","filename":")" + file +
               R"(","modrinth":true})";
    };
    // Three sidecars name catalogue files, but only here.jar is carried along, so two are left to
    // fetch. The shader pack shows that the list is not limited to mods.
    write_pack(pack, {{"instance.json", meta()},
                      {"mods/.meta/sodium.jar.json", sidecar("sodium.jar", "Sodium")},
                      {"mods/.meta/here.jar.json", sidecar("here.jar", "Here")},
                      {"mods/here.jar", "carried"},
                      {"shaderpacks/.meta/bsl.zip.json", sidecar("bsl.zip", "BSL")}});
    auto inst = instance::import_instance(env.app, pack, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    auto left = instance::import_leftovers(env.app, inst->id);
    // Sorted so that the test does not depend on the order in which the leftovers are listed.
    std::sort(left.failed.begin(), left.failed.end());
    EXPECT_EQ(left.failed, (std::vector<std::string>{"BSL", "Sodium"}));
    EXPECT_TRUE(left.missing.empty());
    // The user deleting the carried jar later does not make it a failed download.
    fs::remove(env.game(inst->id) / "mods/here.jar");
    // Still the same two: a sidecar without its file is not enough to be listed, because what
    // counts is what the pack lacked when it was imported.
    EXPECT_EQ(instance::import_leftovers(env.app, inst->id).failed.size(), 2u);
}
