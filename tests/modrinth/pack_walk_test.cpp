// What a pack installation shows of its walk over the index: the import events with their
// counts, the three result lists, the answer and the files left on disk. Each case's transcript
// was taken from the one-file-at-a-time walk and must not change when files are fetched ahead.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "modrinth/lookahead.hpp"

using lib::Json;
namespace fs = std::filesystem;

namespace {

using fixture::zip_bytes;

Json entry(const std::string& path, const std::string& url, const std::string& bytes, const std::string& hash_of = "") {
    const std::string& h = hash_of.empty() ? bytes : hash_of;
    return {{"path", path}, {"downloads", {url}}, {"fileSize", bytes.size()}, {"hashes", {{"sha512", lib::sha512_hex(h)}}}};
}

struct Walk {
    fixture::Env env;
    fixture::Catalogue cat;
    kit::ScopedEnv cdn_env{"MORVEX_MODRINTH_CDN_URL", cat.url()};
    kit::TempDir work;
    std::atomic<bool> release{false};

    ~Walk() { release = true; }

    std::string cdn(const std::string& project, const std::string& name, const std::string& bytes) {
        return cat.file("/data/" + project + "/versions/V" + project + "/" + name, bytes);
    }
    // A file whose server sends nothing until the test ends.
    std::string hanging(const std::string& project, const std::string& name) {
        std::string path = "/data/" + project + "/versions/V" + project + "/" + name;
        cat.custom("GET " + path, [this](const httplib::Request&, httplib::Response& res) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("late", "application/octet-stream");
        });
        return cat.url(path);
    }

    // The pack used by every case: successes, a wrong hash, an unsafe path, a missing file, a file
    // from a host that is not allowed, a skipped entry, a path listed twice and overrides.
    Json mixed_index(const std::string& slow_at = "") {
        Json files = Json::array();
        auto add = [&](const std::string& path, const std::string& project, const std::string& bytes) {
            std::string name = path.substr(path.rfind('/') + 1);
            files.push_back(entry(path, path == slow_at ? hanging(project, name) : cdn(project, name, bytes), bytes));
        };
        add("mods/a.jar", "PA", std::string(70'000, 'a'));
        files.push_back(entry("mods/wrong.jar", cdn("PW", "wrong.jar", "WWW"), "WWW", "other bytes"));
        add("resourcepacks/r.zip", "PR", "RRR");
        files.push_back(entry("../escape.jar", cdn("PE", "escape.jar", "E"), "E"));
        files.push_back(entry("mods/missing.jar", cat.url("/data/PM/versions/VPM/missing.jar"), "MMM"));
        add("config/c.toml", "PC", "k = 1");
        files.push_back(entry("mods/gh.jar", "https://github.com/x/gh.jar", "G"));
        files.push_back(Json{{"path", "mods/server.jar"}, {"env", {{"client", "unsupported"}}}});
        add("mods/b.jar", "PB", "BBB");
        add("shaderpacks/s.zip", "PS", "SSS");
        add("mods/b.jar", "PB2", "second");
        add("mods/d.jar", "PD", std::string(200'000, 'd'));
        return Json{{"name", "Walk"}, {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}}, {"files", files}};
    }
    std::vector<std::pair<std::string, std::string>> overrides() const {
        return {{"overrides/mods/z.jar", "Z"}, {"overrides/mods/a.jar", "OVER"}, {"client-overrides/config/c.toml", "k = 2"}};
    }

    // Import events in order, the instance id written as ID.
    std::string events(const std::string& id) const {
        std::string out;
        for (const auto& e : env.t.events->events()) {
            if (!e.name.starts_with("import:")) continue;
            std::string text = lib::compact(e.payload);
            for (auto at = text.find(id); !id.empty() && at != std::string::npos; at = text.find(id)) text.replace(at, id.size(), "ID");
            out += e.name + " " + text + "\n";
        }
        return out;
    }
};

std::string outcome_text(const lib::Result<modrinth::MrpackInstallOutcome>& r) {
    if (!r) return "error: " + r.error() + "\n";
    std::string out = "metas:";
    for (const auto& [folder, m] : r->metas)
        out += " " + folder + "/" + m.filename + "[" + m.projectId + "," + (m.modrinth ? "m" : "-") + (m.enabled ? "" : ",off") + "]";
    out += "\npaths:";
    for (const auto& p : r->installed_paths) out += " " + p;
    out += "\nfailed:";
    for (const auto& f : r->failed) out += " {" + f + "}";
    out += "\nrefused:";
    for (const auto& f : r->refused) out += " {" + f + "}";
    return out + "\n";
}

// Every file below `root` with its size, in path order; partial files would show up here too.
std::string disk(const fs::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            lines.push_back(it->path().lexically_relative(root).generic_string() + "=" + std::to_string(it->file_size()));
    std::sort(lines.begin(), lines.end());
    std::string out = "disk:";
    for (const auto& l : lines) out += " " + l;
    return out + "\n";
}

// `import:progress` with `current` 0 to n-1 of the 11 entries the mixed pack counts.
std::string progress_lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "import:progress {\"instanceId\":\"ID\",\"current\":" + std::to_string(i) + ",\"total\":11}\n";
    return out;
}

}  // namespace

TEST(PackWalk, TranscriptsOfTheWalk) {
    struct Case {
        const char* name;
        const char* slow_at;  // the entry during whose download the walk is cancelled
        int progress_events;  // 0 to n-1 of 11 counted: refused paths send none
        const char* rest;
    };
    const Case cases[] = {
        // The path listed twice with two different files is refused, both entries.
        {"whole pack", "", 8,
         "metas: mods/a.jar[PA,m] mods/wrong.jar[PW,m] resourcepacks/r.zip[PR,m] mods/missing.jar[PM,m] shaderpacks/s.zip[PS,m] mods/d.jar[PD,m] mods/z.jar[z.jar,-]\n"
         "paths: mods/a.jar mods/wrong.jar resourcepacks/r.zip mods/missing.jar mods/gh.jar shaderpacks/s.zip mods/d.jar "
         "mods/z.jar\n"
         "failed: {wrong.jar} {missing.jar} {gh.jar}\n"
         "refused: {../escape.jar (unsafe path)} {mods/b.jar (listed twice with different files)}\n"
         "disk: config/c.toml=5 mods/a.jar=4 mods/d.jar=200000 mods/z.jar=1 resourcepacks/r.zip=3 shaderpacks/s.zip=3\n"},
        {"cancelled at the sixth download", "shaderpacks/s.zip", 7,
         "error: cancelled\n"
         "disk: config/c.toml=5 mods/a.jar=70000 resourcepacks/r.zip=3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Walk w;
        auto index = w.mixed_index(c.slow_at);
        auto zip = archive::ZipReader::from_bytes(zip_bytes(w.work / "p.mrpack", index, w.overrides()));
        ASSERT_TRUE(zip);
        auto target = w.work / "game";
        cancel::TaskCancelGuard guard;
        cancel::track_cancellable_task(guard, std::string("walk-") + c.name);
        std::thread canceller;
        if (*c.slow_at)
            canceller = std::thread([&] {
                // Cancelled once the walk waits for the hanging file (its request reached the server
                // and the walk announced that entry), however far the downloads ahead have got.
                auto waiting = [&] {
                    for (const auto& e : w.env.t.events->named("import:progress"))
                        if (e.payload["current"] == c.progress_events - 1) return true;
                    return false;
                };
                for (int i = 0; i < 500 && (w.cat.seen(std::string("/data/PS/versions/VPS/s.zip")).empty() || !waiting()); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                cancel::request_cancel(std::string("walk-") + c.name);
            });
        auto r = modrinth::install_mrpack_files(w.env.app, {"W1", target, target, {}, false}, *zip, index, guard);
        if (canceller.joinable()) canceller.join();
        EXPECT_EQ(w.events("W1") + outcome_text(r) + disk(target), progress_lines(c.progress_events) + c.rest);
    }
}

// An import and a pack update seen from the front end: their events and answers.
TEST(PackWalk, ImportAndUpdateEvents) {
    Walk w;
    auto index = w.mixed_index();
    auto pack = zip_bytes(w.work / "p.mrpack", index, w.overrides());
    auto url = w.cat.file("/packs/p.mrpack", pack);
    w.cat.json("/v2/project/PACK", Json{{"title", "Pack"}, {"project_type", "modpack"}});
    w.cat.json("/v2/version/V1", Json{{"id", "V1"}, {"project_id", "PACK"}, {"version_number", "1.0"},
                                      {"files", Json::array({Json{{"filename", "p.mrpack"}, {"url", url},
                                                                  {"hashes", {{"sha1", lib::sha1_hex(pack)}}}}})}});
    auto inst = modrinth::install_modpack(w.env.app, "PACK", "V1", std::nullopt, std::nullopt);
    ASSERT_TRUE(inst) << inst.error();
    std::vector<std::string> mods;
    for (const auto& m : inst->mods) mods.push_back(m.filename + (m.enabled ? "" : " off"));
    std::sort(mods.begin(), mods.end());
    EXPECT_EQ(mods, (std::vector<std::string>{"a.jar", "d.jar", "z.jar"}));
    std::string progress = progress_lines(8);
    EXPECT_EQ(w.events(inst->id),
              "import:started {\"instanceId\":\"ID\",\"cancellable\":true}\n" + progress +
                  "import:done {\"instanceId\":\"ID\",\"failed\":[\"wrong.jar\",\"missing.jar\",\"gh.jar\"],"
                  "\"refused\":[\"../escape.jar (unsafe path)\",\"mods/b.jar (listed twice with different files)\"]}\n");

    // The same pack again as an update: the refused entries make it give up, naming them.
    auto before = w.events(inst->id);
    auto r = modrinth::update_modpack(w.env.app, inst->id, "V1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The update has files that were refused, so nothing was changed: ../escape.jar (unsafe path), mods/b.jar "
              "(listed twice with different files)");
    // Nothing changed, so the files the import could not fetch are still named: the page keeps Retry.
    EXPECT_EQ(w.events(inst->id).substr(before.size()),
              "import:started \"ID\"\n" + progress +
                  "import:done {\"instanceId\":\"ID\",\"failed\":[\"wrong.jar\",\"missing.jar\",\"gh.jar\"],\"refused\":[]}\n");
    EXPECT_FALSE(fs::exists(paths::instance_dir(w.env.app, inst->id) / "update-staging"));
}

// The files after the one being waited for are already downloading; a cancellation stops every one
// of them at once, and nothing of theirs is left behind.
TEST(PackWalk, CancelStopsEveryDownloadInFlight) {
    Walk w;
    std::atomic<int> active{0}, most{0};
    Json files = Json::array();
    const int in_flight = int(modrinth::kPackLookahead);
    for (int i = 0; i < 2 * in_flight + 4; ++i) {
        std::string path = "/data/P" + std::to_string(i) + "/versions/V/f" + std::to_string(i) + ".jar";
        w.cat.custom("GET " + path, [&](const httplib::Request&, httplib::Response& res) {
            int now = ++active;
            for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            // A body that keeps coming slowly, until the client goes away.
            res.set_chunked_content_provider(
                "application/octet-stream",
                [](std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return sink.write(std::string(1024, 'x').data(), 1024);
                },
                [&](bool) { --active; });
        });
        files.push_back(entry("mods/f" + std::to_string(i) + ".jar", w.cat.url(path), std::string(10'000'000, 'x')));
    }
    Json index{{"files", files}};
    auto zip = archive::ZipReader::from_bytes(zip_bytes(w.work / "p.mrpack", index, {{"overrides/o.txt", "o"}}));
    auto target = w.work / "game";
    cancel::TaskCancelGuard guard;
    cancel::track_cancellable_task(guard, "walk-in-flight");

    std::atomic<bool> returned{false};
    std::chrono::steady_clock::time_point returned_at;
    lib::Result<modrinth::MrpackInstallOutcome> r = lib::fail(std::string("not run"));
    std::thread walk([&] {
        r = modrinth::install_mrpack_files(w.env.app, {"inst", target, target, {}, false}, *zip, index, guard);
        returned_at = std::chrono::steady_clock::now();
        returned = true;
    });
    for (int i = 0; i < 500 && active < in_flight; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(active.load(), in_flight);
    EXPECT_EQ(most.load(), in_flight);
    EXPECT_FALSE(returned);

    auto cancelled_at = std::chrono::steady_clock::now();
    cancel::request_cancel("walk-in-flight");
    walk.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelled");
    // The bodies would take minutes; the bounds leave room for a loaded sanitizer build.
    EXPECT_LT(returned_at - cancelled_at, kit::hang_bound());
    for (int i = 0; i < 300 && active > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(active.load(), 0);
    EXPECT_EQ(w.cat.seen().size(), std::size_t(in_flight));  // no download started after the cancellation
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(disk(target), "disk:\n");
}

// The pack's byte count goes out at most ten times a second and always ends at the whole pack; the
// files come over a few kept-alive connections rather than one each.
TEST(PackWalk, PackProgressIsThrottledAndConnectionsReused) {
    Walk w;
    std::mutex m;
    std::set<int> ports;
    Json files = Json::array();
    std::uint64_t sum = 0;
    for (int i = 0; i < 40; ++i) {
        std::string bytes(50'000 + i * 1000, char('a' + i % 26));
        sum += bytes.size();
        std::string path = "/data/P" + std::to_string(i) + "/versions/V/f" + std::to_string(i) + ".jar";
        w.cat.custom("GET " + path, [&, bytes](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard l(m);
                ports.insert(req.remote_port);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(bytes, "application/octet-stream");
        });
        files.push_back(entry("mods/f" + std::to_string(i) + ".jar", w.cat.url(path), bytes));
    }
    Json index{{"files", files}};
    auto zip = archive::ZipReader::from_bytes(zip_bytes(w.work / "p.mrpack", index, {}));
    auto target = w.work / "game";
    cancel::TaskCancelGuard none;
    auto started = std::chrono::steady_clock::now();
    auto r = modrinth::install_mrpack_files(w.env.app, {"W", target, target, {}, false}, *zip, index, none);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->failed.empty());

    auto progress = w.env.t.events->named("download:progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), static_cast<std::size_t>(took * 10) + 2);
    EXPECT_EQ(progress.back().payload, (Json{{"downloaded", sum}, {"total", sum}}));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].payload["downloaded"].get<std::uint64_t>(), progress[i].payload["downloaded"].get<std::uint64_t>());
    // A worker may have to open a fresh connection when the server drops an idle one; reuse still
    // means far fewer connections than files.
    EXPECT_LE(ports.size(), 2 * modrinth::kPackLookahead);
}

// The file the walk waits for does not hold back the ones after it: they all arrive meanwhile.
TEST(PackWalk, SlowFileDoesNotHoldBackTheRest) {
    Walk w;
    Json files = Json::array();
    files.push_back(entry("mods/slow.jar", w.hanging("PS", "slow.jar"), "late"));
    for (int i = 0; i < 3 * int(modrinth::kPackLookahead); ++i) {
        std::string name = "f" + std::to_string(i) + ".jar";
        files.push_back(entry("mods/" + name, w.cdn("P" + std::to_string(i), name, name), name));
    }
    Json index{{"files", files}};
    auto zip = archive::ZipReader::from_bytes(zip_bytes(w.work / "p.mrpack", index, {}));
    auto target = w.work / "game";
    cancel::TaskCancelGuard none;
    lib::Result<modrinth::MrpackInstallOutcome> r = lib::fail(std::string("not run"));
    std::thread walk([&] { r = modrinth::install_mrpack_files(w.env.app, {"W", target, target, {}, false}, *zip, index, none); });
    for (int i = 0; i < 500 && w.cat.seen().size() < files.size(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(w.cat.seen().size(), files.size());
    w.release = true;
    walk.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->failed.empty());
    EXPECT_EQ(r->installed_paths.size(), files.size());
}

// A file that cannot be written fails the installation with the system's error: it is asked for
// from no server, and none of the pack's files is left in the folder.
TEST(PackWalk, UnwritableFileFailsTheInstallWithItsError) {
    Walk w;
    Json index{{"files", Json::array({entry("mods/x.jar", w.cdn("PX", "x.jar", "XXX"), "XXX"),
                                      entry("config/c.toml", w.cdn("PC", "c.toml", "k"), "k")})}};
    auto zip = archive::ZipReader::from_bytes(zip_bytes(w.work / "p.mrpack", index, {}));
    auto target = w.work / "game";
    kit::write_file(target / "mods", "a file where the folder should be");
    cancel::TaskCancelGuard none;
    auto r = modrinth::install_mrpack_files(w.env.app, {"W", target, target, {}, false}, *zip, index, none);
    EXPECT_EQ(outcome_text(r), "error: " + paths::os_error_text(ENOTDIR) + "\n");
    EXPECT_EQ(w.cat.seen("/data/PX/versions/VPX/x.jar").size(), 0u);
    EXPECT_EQ(disk(target), "disk: mods=33\n");
}
