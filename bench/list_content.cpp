// Times cmd_list_content through the dispatcher on an instance with 300 mods (each with a
// sidecar) and 100 resource packs.
//   bench_list_content make DIR      builds the fixture under DIR
//   bench_list_content run DIR N     one cold call per folder, then N warm calls; prints ms
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "instance/instance.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "tools/core.hpp"

namespace fs = std::filesystem;

namespace {

// make uses this id as the instance's directory name and call_ms sends it as instanceId, so both
// modes have to share the one value.
constexpr const char* kId = "0b6a4f3e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

class NullSink : public lib::EventSink {
public:
    lib::Status emit(std::string_view, const lib::Json&) override { return {}; }
};

// app_data has to stay the same "appdata" directory that make fills, or run would look for the
// instance somewhere else.
lib::AppHandle make_app(const fs::path& dir) {
    lib::Roots r;
    r.home = dir;
    r.app_data = dir / "appdata";
    return lib::AppHandle(r, std::make_shared<NullSink>());
}

void write(const fs::path& p, const std::string& s) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next file is written.
    std::ofstream(p, std::ios::binary) << s;
}

int make(const fs::path& dir) {
    auto game = dir / "appdata" / "instances" / kId / "minecraft";
    fs::create_directories(game / "mods" / ".meta");
    fs::create_directories(game / "resourcepacks");
    std::string jar(64 * 1024, 'j');
    for (int i = 0; i < 300; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Mod-%03d-fabric-1.20.1.jar", i);
        // Multiples of 7, from 0 to 294, get the suffix, which makes 43 of the 300 jars disabled.
        // The sidecar below keeps the plain jar name either way.
        write(game / "mods" / (i % 7 == 0 ? std::string(name) + ".disabled" : std::string(name)), jar);
        records::InstalledMod m = records::default_content_meta(name);
        m.projectId = "P" + std::to_string(i);
        m.versionId = "V" + std::to_string(i);
        // Names count down while file names count up, with alternating case: file 000 is "Mod 299"
        // and file 001 is "mod 298". Directory order is therefore not name order.
        m.name = (i % 2 ? "mod " : "Mod ") + std::to_string(299 - i);
        m.modrinth = true;
        m.iconUrl = "https://cdn.example/icon/" + std::to_string(i) + ".png";
        m.description = std::string(200, 'd');
        m.clientSide = "required";
        m.serverSide = "optional";
        write(game / "mods" / ".meta" / (std::string(name) + ".json"), records::content_meta_file_text(m));
    }
    for (int i = 0; i < 100; ++i) write(game / "resourcepacks" / ("Pack " + std::to_string(i) + ".zip"), jar);
    return 0;
}

// Only the invoke is timed. The reply is moved into out by the callback, which must have run by
// the time invoke returns, because out is read straight after.
double call_ms(const lib::Registry& reg, const lib::AppHandle& app, const char* folder, std::size_t* rows) {
    lib::Json args = {{"instanceId", kId}, {"folder", folder}};
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    reg.invoke(app, "cmd_list_content", args, [&](bool ok, std::string text) {
        if (!ok) std::fprintf(stderr, "error: %s\n", text.c_str());
        out = std::move(text);
    });
    auto t1 = std::chrono::steady_clock::now();
    // Parsing comes after the second clock reading, so counting rows adds nothing to the result.
    if (rows) *rows = lib::parse_text(out).value().size();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

int run(const fs::path& dir, int n) {
    auto app = make_app(dir);
    lib::Registry reg;
    core::register_all(reg);
    // Both folders go through one app and registry, so "cold" means the first call for that folder
    // in this process; nothing here empties the system's file cache.
    for (const char* folder : {"mods", "resourcepacks"}) {
        std::size_t rows = 0;
        double cold = call_ms(reg, app, folder, &rows);
        std::vector<double> warm;
        for (int i = 0; i < n; ++i) warm.push_back(call_ms(reg, app, folder, nullptr));
        // Sorting turns the percentiles into plain indexes: with 50 calls the median is entry 25,
        // p90 is entry 45 and the last entry is the maximum.
        std::sort(warm.begin(), warm.end());
        std::printf("%-14s rows=%zu cold=%.2f ms warm median=%.2f ms p90=%.2f ms max=%.2f ms\n", folder, rows, cold,
                    warm[warm.size() / 2], warm[warm.size() * 9 / 10], warm.back());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "make") return make(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "run") return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 50);
    std::fprintf(stderr, "usage: bench_list_content make DIR | run DIR [N]\n");
    return 2;
}
