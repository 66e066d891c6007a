// The cost of the guards the dispatcher takes around commands that change the data folder or an
// instance: the same calls through two registries in one process (as the window makes them), one
// taking the guards and one without them, in alternating rounds. Then marking a working setup of
// 20 mods while another process writes 1.5 GB (MORVEX_BENCH_WRITER_MB) to the same file system,
// against the same marking on a quiet disk, and the same for a folder data pack replaced by one of
// its name; a 300 MB data pack added over one of its name, against cp and sync of the same file;
// and a restore of a setup of 30,000 config files against mv and sync of the same folders.
//   bench_changes DIR [CALLS]   prints the median time per call of each and what its guard adds
//                               (with minus without); with MORVEX_GUARD_BEFORE="<folder>,<instance>"
//                               (an earlier build's figures, us) exits 1 when a guard costs more
//                               than 5 % over its figure; exits 1 when the marking beside the
//                               writer (or the folder pack beside it) takes more than twice as
//                               long as on a quiet disk, and
//                               when the data pack takes more than 1.1 x cp and sync
//
// Both guard cases are commands that refuse their argument themselves (a screenshot, a world that
// is not there), so the guard is nearly all they cost and the disk does not drown it: one takes the
// data-folder hold, the other the instance lock too.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "profiles/profiles.hpp"
#include "tools/core.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "0b6a4f3e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

class NullSink : public lib::EventSink {
public:
    lib::Status emit(std::string_view, const lib::Json&) override { return {}; }
};

bool call(const lib::Registry& reg, const lib::AppHandle& app, const std::string& name, const lib::Json& args) {
    std::promise<bool> p;
    auto f = p.get_future();
    reg.invoke(app, name, args, [&p](bool ok, std::string) { p.set_value(ok); });
    return f.get();
}

double micros_of(const lib::Registry& reg, const lib::AppHandle& app, const std::string& name, const lib::Json& args,
                 bool answers_ok = true) {
    auto t0 = std::chrono::steady_clock::now();
    if (call(reg, app, name, args) != answers_ok) {
        std::fprintf(stderr, "%s failed\n", name.c_str());
        std::exit(2);
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A process writing `mb` MiB to `file` in 1 MiB pieces, as a game saving its world or a download
// would, without syncing: the system writes them out after it ends.
pid_t start_writer(const fs::path& file, long mb) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string piece(1 << 20, 'w');
    for (long i = 0; fd >= 0 && i < mb; ++i)
        if (::write(fd, piece.data(), piece.size()) < 0) break;
    ::_exit(0);
}

bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Bytes waiting to be written out to disk, system-wide (Dirty and Writeback of /proc/meminfo).
std::uint64_t unwritten_bytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0, total = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "Dirty:" || key == "Writeback:") total += kb << 10;
    return total;
}

// A setup of 30,000 config files (MORVEX_BENCH_SETUP_FILES) marked, one file changed, then
// restored, then undone. A restore leaves last-good as it is, so it copies it once: it is held to
// the same by hand (cp -a of the snapshot's config, mv of the game's aside, mv of the copy into its
// place, sync). The undo copies nothing: it is held to mv of a copy made beforehand and sync.
int setup_restore(const lib::Registry& reg, const lib::AppHandle& app, const fs::path& dir) {
    const int files = std::getenv("MORVEX_BENCH_SETUP_FILES") ? std::atoi(std::getenv("MORVEX_BENCH_SETUP_FILES")) : 30000;
    const std::string id = "1c7e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        records::Instance inst;
        inst.id = id;
        inst.name = "Setup";
        inst.minecraftVersion = "1.20.1";
        doc->profiles[id] = profiles::profile_from_instance(inst);
    }
    const fs::path inst = dir / "appdata" / "instances" / id, game = inst / "minecraft", config = game / "config";
    for (int i = 0; i < files; ++i) {
        const fs::path f = config / ("mod" + std::to_string(i % 300)) / ("settings-" + std::to_string(i) + ".json5");
        if (i < 300) fs::create_directories(f.parent_path());
        std::ofstream(f) << "{ value: " << i << " }\n";
    }
    fs::create_directories(game / "mods");
    std::ofstream(game / "mods" / "a.jar", std::ios::binary) << std::string(4096, 'j');
    const lib::Json args = {{"instanceId", id}};
    if (!call(reg, app, "cmd_mark_working", args)) {
        std::fprintf(stderr, "cmd_mark_working failed\n");
        return 1;
    }
    auto timed = [](const std::function<bool()>& f) {
        ::sync();
        auto t0 = std::chrono::steady_clock::now();
        if (!f()) {
            std::fprintf(stderr, "setup restore bench: a step failed\n");
            std::exit(2);
        }
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
    auto sh = [](const std::string& c) { return std::system(c.c_str()) == 0; };
    const std::string q = "'", cfg = q + config.string() + q, snap = q + (inst / "last-good" / "config").string() + q;
    const std::string aside = q + (dir / "config-aside").string() + q, copy = q + (dir / "config-copy").string() + q;
    std::vector<double> ours, undo, mv, by_hand;
    for (int i = 0; i < 3; ++i) {
        std::ofstream(config / "mod0" / "settings-0.json5") << "{ value: -1 }\n";
        ours.push_back(timed([&] { return call(reg, app, "cmd_restore_last_good", args); }));
        undo.push_back(timed([&] { return call(reg, app, "cmd_undo_restore", args); }));
        sh("rm -rf " + aside + " " + copy + " && cp -a " + snap + " " + copy);
        mv.push_back(timed([&] { return sh("mv " + cfg + " " + aside + " && mv " + copy + " " + cfg + " && sync"); }));
        sh("mv " + cfg + " " + copy + " && mv " + aside + " " + cfg + " && rm -rf " + copy);
        by_hand.push_back(timed([&] {
            return sh("cp -a " + snap + " " + copy + " && mv " + cfg + " " + aside + " && mv " + copy + " " + cfg + " && sync");
        }));
        sh("rm -rf " + cfg + " && mv " + aside + " " + cfg);
    }
    const double a = median(ours), u = median(undo), b = median(mv), c = median(by_hand);
    const bool ok = a / c <= 2.0 && u / b <= 2.0;
    std::printf("cmd_restore_last_good    %d config files %10.0f us   cp + mv + sync %10.0f us   ratio %.2f  %s   (mv + sync %10.0f us, ratio %.2f)\n",
                files, a, c, a / c, a / c <= 2.0 ? "ok" : "MISSED (target <= 2)", b, a / b);
    std::printf("cmd_undo_restore         %d config files %10.0f us   mv + sync      %10.0f us   ratio %.2f  %s\n", files, u, b,
                u / b, u / b <= 2.0 ? "ok" : "MISSED (target <= 2)");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_changes DIR [CALLS]\n");
        return 2;
    }
    fs::path dir = argv[1];
    int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    lib::Roots roots;
    roots.home = dir;
    roots.app_data = dir / "appdata";
    lib::AppHandle app(roots, std::make_shared<NullSink>());
    lib::Registry guarded, bare;
    core::register_all(guarded);
    core::register_all(bare);
    bare.guard_changes(nullptr);
    core::setup(app);
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        records::Instance inst;
        inst.id = kId;
        inst.name = "Bench";
        inst.minecraftVersion = "1.20.1";
        doc->profiles[kId] = profiles::profile_from_instance(inst);
    }
    fs::path mods = dir / "appdata" / "instances" / kId / "minecraft" / "mods";
    fs::create_directories(mods);
    std::ofstream(mods / "a.jar", std::ios::binary) << std::string(4096, 'j');

    struct Case {
        const char* guard;
        const char* name;
        lib::Json args;
        bool answers_ok;
    } cases[] = {
        {"data folder", "cmd_delete_screenshot", {{"instanceId", kId}, {"name", "missing.png"}}, false},
        {"instance", "cmd_delete_world", {{"instanceId", kId}, {"worldName", "missing"}}, false},
    };
    // MORVEX_BENCH_ONLY=setup: the setup restore alone.
    if (const char* only = std::getenv("MORVEX_BENCH_ONLY"); only && std::string_view(only) == "setup")
        return setup_restore(guarded, app, dir) ? 1 : 0;
    double before[2] = {0, 0};
    const char* given = std::getenv("MORVEX_GUARD_BEFORE");
    bool compare = given && std::sscanf(given, "%lf,%lf", &before[0], &before[1]) == 2;
    int missed = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        // One call of each in turn, so that a slow moment of the disk falls on both alike.
        std::vector<double> with, without;
        for (int i = 0; i < n / 10; ++i) micros_of(guarded, app, c.name, c.args, c.answers_ok);  // warm
        for (int i = 0; i < n; ++i) {
            if (i % 2) {
                without.push_back(micros_of(bare, app, c.name, c.args, c.answers_ok));
                with.push_back(micros_of(guarded, app, c.name, c.args, c.answers_ok));
            } else {
                with.push_back(micros_of(guarded, app, c.name, c.args, c.answers_ok));
                without.push_back(micros_of(bare, app, c.name, c.args, c.answers_ok));
            }
        }
        double a = median(without), b = median(with), cost = b - a;
        bool ok = !compare || cost <= before[k] * 1.05;
        if (!ok) ++missed;
        std::printf("%-12s guard %-24s without %8.1f us/call   with %8.1f us/call   guard %+7.1f us/call", c.guard,
                    c.name, a, b, cost);
        if (compare) std::printf("   before %+7.1f  %s", before[k], ok ? "ok" : "MISSED (target <= 1.05 x before)");
        std::printf("\n");
    }

    // A data pack of 300 MB (MORVEX_BENCH_PACK_MB) added under a name the world already has: a
    // copy under a partial name, synced, renamed over the old pack; against cp over an old copy
    // and sync, of the same file, in turn.
    {
        const long pack_mb = std::getenv("MORVEX_BENCH_PACK_MB") ? std::atol(std::getenv("MORVEX_BENCH_PACK_MB")) : 300;
        const fs::path pack = dir / "pack.zip";
        {
            std::ofstream out(pack, std::ios::binary);
            std::string piece(1 << 20, 'p');
            for (long i = 0; i < pack_mb; ++i) {
                piece[0] = static_cast<char>(i);
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            }
        }
        fs::create_directories(mods.parent_path() / "saves" / "W");
        std::ofstream(mods.parent_path() / "saves" / "W" / "level.dat", std::ios::binary) << "level";
        const lib::Json install = {{"instanceId", kId}, {"worldName", "W"}, {"filePath", pack.string()}};
        const std::string cp = "cp '" + pack.string() + "' '" + (dir / "cp-copy.zip").string() + "' && sync";
        auto cp_micros = [&] {
            auto t0 = std::chrono::steady_clock::now();
            if (std::system(cp.c_str()) != 0) {
                std::fprintf(stderr, "cp failed\n");
                std::exit(2);
            }
            return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        };
        micros_of(guarded, app, "cmd_install_datapack", install);  // the name the world then has
        cp_micros();
        std::vector<double> ours, theirs;
        for (int i = 0; i < 5; ++i) {
            ::sync();
            if (i % 2) {
                theirs.push_back(cp_micros());
                ours.push_back(micros_of(guarded, app, "cmd_install_datapack", install));
            } else {
                ours.push_back(micros_of(guarded, app, "cmd_install_datapack", install));
                theirs.push_back(cp_micros());
            }
        }
        fs::remove(pack);
        fs::remove(dir / "cp-copy.zip");
        double a = median(ours), b = median(theirs), ratio = a / b;
        bool ok = ratio <= 1.1;
        if (!ok) ++missed;
        std::printf("cmd_install_datapack     %ld MB pack over one of its name %10.0f us   cp + sync %10.0f us   ratio %.2f  %s\n",
                    pack_mb, a, b, ratio, ok ? "ok" : "MISSED (target <= 1.1)");
    }

    // Marking: 20 mods and a few config files, quiet, then beside the writer.
    for (int i = 0; i < 20; ++i) std::ofstream(mods / ("m" + std::to_string(i) + ".jar"), std::ios::binary) << std::string(256 << 10, 'm');
    fs::path config = mods.parent_path() / "config";
    fs::create_directories(config);
    for (int i = 0; i < 5; ++i) std::ofstream(config / ("c" + std::to_string(i) + ".toml")) << "k = " << i << "\n";
    const lib::Json mark = {{"instanceId", kId}};
    const long writer_mb = std::getenv("MORVEX_BENCH_WRITER_MB") ? std::atol(std::getenv("MORVEX_BENCH_WRITER_MB")) : 1536;
    // One command, quiet, then beside the writer: ratio <= 2.
    auto beside_writer = [&](const char* label, const char* name, const lib::Json& args) {
        ::sync();
        std::vector<double> quiet, loaded;
        for (int i = 0; i < 3; ++i) micros_of(guarded, app, name, args);  // warm
        for (int i = 0; i < 15; ++i) quiet.push_back(micros_of(guarded, app, name, args));
        const fs::path big = dir / "writer.bin";
        pid_t writer = start_writer(big, writer_mb);
        // Let the writer fill the page cache and the disk's queue first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Beside the writer: while it writes, then while the disk is still busy with what it wrote.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool alive = true;
        while (loaded.size() < 40 && std::chrono::steady_clock::now() < until) {
            if (alive && !running(writer)) alive = false;
            if (!alive && unwritten_bytes() < (64u << 20)) break;
            loaded.push_back(micros_of(guarded, app, name, args));
        }
        ::waitpid(writer, nullptr, 0);
        fs::remove(big);
        if (loaded.empty()) {
            std::printf("%-24s the writer ended before a call ran; raise MORVEX_BENCH_WRITER_MB\n", label);
            ++missed;
            return;
        }
        double q = median(quiet), l = median(loaded), ratio = l / q;
        bool ok = ratio <= 2.0;
        if (!ok) ++missed;
        std::printf("%-24s quiet disk %10.1f us/call   beside a %ld MiB writer %10.1f us/call (%zu calls)   ratio %.2f  %s\n",
                    label, q, writer_mb, l, loaded.size(), ratio, ok ? "ok" : "MISSED (target <= 2)");
    };
    beside_writer("cmd_mark_working", "cmd_mark_working", mark);

    // A folder data pack of 40 files replaced by one of its name (merged into it).
    {
        const fs::path world = mods.parent_path() / "saves" / "W";
        const fs::path src = dir / "folder-pack" / "fp";
        for (int i = 0; i < 40; ++i) {
            fs::create_directories(src / "data" / ("d" + std::to_string(i % 4)));
            std::ofstream(src / "data" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".json")) << std::string(2048, 'p');
        }
        std::ofstream(src / "pack.mcmeta") << R"({"pack":{"pack_format":15,"description":"bench"}})";
        fs::create_directories(world / "datapacks");
        std::ofstream(world / "level.dat") << "level";
        const lib::Json install = {{"instanceId", kId}, {"worldName", "W"}, {"filePath", src.string()}};
        beside_writer("folder data pack", "cmd_install_datapack", install);
    }
    missed += setup_restore(guarded, app, dir);
    return missed ? 1 : 0;
}
