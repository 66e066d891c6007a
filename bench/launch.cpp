// The launch benchmark's parts (bench/launch.sh runs them):
//   bench_launch generate DIR          a local mirror: manifest, one modern version, 60 libraries,
//                                      4,000 assets (~170 MB), a Fabric and a Quilt loader (metadata,
//                                      profile, 8 libraries each), and DIR/curl.cfg naming every file of the game
//                                      version for the curl reference (output under $OUT)
//   bench_launch serve DIR DELAY_MS    a static server on 127.0.0.1 (port printed on stdout), one
//                                      thread per keep-alive connection, DELAY_MS before each answer
//   bench_launch parallel              the number of transfers our downloads keep in flight
//   bench_launch run PORT HOME MODE    in-process, on the data folder under HOME, through the
//                                      dispatcher as the window calls it (its holds and locks
//                                      included): command to "launch:started". MODE "path" (a Java
//                                      path set), "auto" (the automatic choice), "loader" (Fabric
//                                      without a loader version, Java path set), "cold" (the first
//                                      launch alone), and with the warm launches' hosts all stalled:
//                                      "quilt" (Quilt without a loader version), "forge" (a Forge
//                                      version as its installer leaves it), "optifine" (an OptiFine
//                                      version as its installer leaves it, whose libraries no host
//                                      publishes) and "optifine-offline" (the same, first launched
//                                      with every host refusing). Prints the first
//                                      launch, the median of the next five warm launches, for
//                                      "path" the medians of launches each after a refused one and
//                                      of the launches just before those, and the median of a stat
//                                      walk of the installed tree plus the spawn of the Java, each
//                                      taken right after one of the warm launches
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "records/records.hpp"
#include "launcher/launcher.hpp"
#include "lib/dispatch.hpp"
#include "activity/activity.hpp"
#include "lib/app.hpp"
#include "lib/background.hpp"
#include "lib/datetime.hpp"
#include "lib/digest.hpp"
#include "lib/json.hpp"
#include "net/files.hpp"
#include "paths/maintenance.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lib::Json;
using Clock = std::chrono::steady_clock;

double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- generate -----------------------------------------------------------------------------------

int generate(const fs::path& dir) {
    std::mt19937_64 rng(42);
    auto bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; i += 8) {
            std::uint64_t v = rng();
            std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
        }
        return s;
    };
    std::vector<std::string> paths;  // url paths of every file a launch fetches
    std::uint64_t total = 0;
    auto put = [&](const std::string& path, const std::string& body) {
        write_file(dir / path.substr(1), body);
        paths.push_back(path);
        total += body.size();
        return Json{{"sha1", lib::sha1_hex(body)}, {"size", body.size()}};
    };

    // Asset sizes as in a real index: mostly short sounds and textures, a few long pieces.
    std::lognormal_distribution<double> small(9.6, 0.9);
    Json objects = Json::object();
    for (int i = 0; i < 4000; ++i) {
        std::size_t n = i % 100 == 0 ? 700'000 + rng() % 900'000 : std::min<std::size_t>(400'000, 200 + small(rng));
        std::string body = bytes(n);
        std::string h = lib::sha1_hex(body);
        put("/" + h.substr(0, 2) + "/" + h, body);
        objects[fmt::format("minecraft/sounds/bench/{}.ogg", i)] = Json{{"hash", h}, {"size", n}};
    }
    Json index{{"objects", objects}};
    Json ai = put("/v1/packages/idx/bench-idx.json", index.dump());
    ai["id"] = "bench-idx";
    ai["url"] = "https://piston-meta.mojang.com/v1/packages/idx/bench-idx.json";

    Json v = Json::parse(R"({"id": "bench-1", "type": "release", "mainClass": "BenchGame", "assets": "bench-idx",
      "javaVersion": {"majorVersion": 17},
      "arguments": {"game": ["--version", "${version_name}", "--gameDir", "${game_directory}",
                             "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}",
                             "--accessToken", "${auth_access_token}"],
                    "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"]}})");
    v["assetIndex"] = ai;
    Json client = put("/v1/objects/bench/client.jar", bytes(22'000'000));
    client["url"] = "https://piston-data.mojang.com/v1/objects/bench/client.jar";
    v["downloads"]["client"] = client;
    v["libraries"] = Json::array();
    std::lognormal_distribution<double> lib_size(11.5, 1.2);
    for (int i = 0; i < 60; ++i) {
        std::string rel = fmt::format("org/bench/lib{0}/1.0/lib{0}-1.0.jar", i);
        Json a = put("/" + rel, bytes(std::min<std::size_t>(3'000'000, 2'000 + lib_size(rng))));
        a["path"] = rel;
        a["url"] = "https://libraries.minecraft.net/" + rel;
        v["libraries"].push_back(Json{{"name", fmt::format("org.bench:lib{}:1.0", i)}, {"downloads", {{"artifact", a}}}});
    }
    std::string vbody = v.dump(2);
    std::string vsha = lib::sha1_hex(vbody);
    put("/v1/packages/" + vsha + "/bench-1.json", vbody);
    Json manifest{{"latest", Json::object()},
                  {"versions", Json::array({Json{{"id", "bench-1"},
                                                 {"type", "release"},
                                                 {"url", "https://piston-meta.mojang.com/v1/packages/" + vsha + "/bench-1.json"},
                                                 {"time", "2024-01-01T00:00:00+00:00"},
                                                 {"releaseTime", "2024-01-01T00:00:00+00:00"},
                                                 {"sha1", vsha}}})}};
    put("/mc/game/version_manifest_v2.json", manifest.dump());
    const std::size_t game_files = paths.size();

    // A Fabric loader for the game version, as its metadata service and Maven repository publish it.
    const std::string loader = "0.16.9";
    Json profile{{"id", "fabric-loader-" + loader + "-bench-1"},
                 {"inheritsFrom", "bench-1"},
                 {"type", "release"},
                 {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                 {"arguments", {{"game", Json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
                 {"libraries", Json::array()}};
    for (int i = 0; i < 8; ++i) {
        std::string name = fmt::format("net.fabricmc.bench:part{}:{}", i, loader);
        std::string rel = fmt::format("net/fabricmc/bench/part{0}/{1}/part{0}-{1}.jar", i, loader);
        Json l = put("/" + rel, bytes(std::min<std::size_t>(1'500'000, 5'000 + lib_size(rng))));
        l["name"] = name;
        l["url"] = "https://maven.fabricmc.net/";
        profile["libraries"].push_back(l);
    }
    put("/v2/versions/loader/bench-1/" + loader + "/profile/json", profile.dump());
    // "_self": the answer for the folder's own address (the list sits above the profiles).
    put("/v2/versions/loader/bench-1/_self",
        Json::array({Json{{"loader", {{"version", loader}, {"stable", true}}}},
                     Json{{"loader", {{"version", "0.16.8"}, {"stable", true}}}}})
            .dump());
    // A Quilt loader beside it: its own metadata service, libraries on the Fabric Maven as the
    // published Quilt profiles name many of theirs.
    const std::string quilt = "0.27.1";
    Json qprofile{{"id", "quilt-loader-" + quilt + "-bench-1"},
                  {"inheritsFrom", "bench-1"},
                  {"type", "release"},
                  {"mainClass", "org.quiltmc.loader.impl.launch.knot.KnotClient"},
                  {"arguments", {{"game", Json::array()}}},
                  {"libraries", Json::array()}};
    for (int i = 0; i < 8; ++i) {
        std::string rel = fmt::format("org/quiltmc/bench/part{0}/{1}/part{0}-{1}.jar", i, quilt);
        Json l = put("/" + rel, bytes(std::min<std::size_t>(1'500'000, 5'000 + lib_size(rng))));
        l["name"] = fmt::format("org.quiltmc.bench:part{}:{}", i, quilt);
        l["url"] = "https://maven.fabricmc.net/";
        qprofile["libraries"].push_back(l);
    }
    put("/v3/versions/loader/bench-1/" + quilt + "/profile/json", qprofile.dump());
    put("/v3/versions/loader/bench-1/_self",
        Json::array({Json{{"loader", {{"version", quilt}}}}, Json{{"loader", {{"version", "0.27.0"}}}}}).dump());
    paths.resize(game_files);

    std::ofstream cfg(dir / "curl.cfg");
    for (const auto& p : paths) cfg << "url = \"http://127.0.0.1:PORT" << p << "\"\noutput = \"OUT" << p << "\"\n";
    std::printf("%zu files, %.1f MB\n", paths.size(), total / 1e6);
    return 0;
}

// ---- serve ----------------------------------------------------------------------------------------

int serve(const fs::path& dir, int delay_ms) {
    auto files = std::make_shared<std::map<std::string, std::string>>();
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string path = "/" + fs::relative(e.path(), dir).string();
        if (e.path().filename() == "_self") path = path.substr(0, path.size() - 6);
        (*files)[path] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 4096) != 0) return 1;
    socklen_t len = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    for (;;) {
        int c = ::accept(ls, nullptr, nullptr);
        if (c < 0) continue;
        // Without it a small body sent after its head waits for the client's delayed ACK (Nagle):
        // 40 ms per file, which made the server, not the link, the limit.
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([c, files, delay_ms] {
            std::string buf;
            char tmp[65536];
            for (;;) {
                std::size_t end;
                while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                    ssize_t n = ::read(c, tmp, sizeof tmp);
                    if (n <= 0) {
                        ::close(c);
                        return;
                    }
                    buf.append(tmp, static_cast<std::size_t>(n));
                }
                std::string head = buf.substr(0, end);
                buf.erase(0, end + 4);
                auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
                std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
                if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                auto it = files->find(path);
                std::string out = it == files->end()
                                      ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                      : fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", it->second.size());
                auto send_all = [&](const char* p, std::size_t n) {
                    while (n) {
                        ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
                        if (w <= 0) return false;
                        p += w;
                        n -= static_cast<std::size_t>(w);
                    }
                    return true;
                };
                if (!send_all(out.data(), out.size()) ||
                    (it != files->end() && !send_all(it->second.data(), it->second.size()))) {
                    ::close(c);
                    return;
                }
            }
        }).detach();
    }
}

// ---- run -----------------------------------------------------------------------------------------

// Notes when "launch:started" arrives, the moment the game process runs. With BENCH_TRACE set
// every event goes to stderr with the time since start, to see where a launch spends its time.
struct NullSink : lib::EventSink {
    Clock::time_point t0 = Clock::now();
    std::atomic<Clock::rep> started{0};
    bool trace = std::getenv("BENCH_TRACE") != nullptr;
    lib::Status emit(std::string_view name, const Json& payload) override {
        if (name == "launch:started") started = Clock::now().time_since_epoch().count();
        if (trace) std::fprintf(stderr, "%8.4f %.*s %s\n", secs_since(t0), static_cast<int>(name.size()), name.data(),
                                lib::compact(payload).substr(0, 120).c_str());
        return {};
    }
};

// The OptiFine version of "optifine" runs: as its installer writes it into the data folder.
const std::string kOptiFine = "bench-1-OptiFine_HD_U_I5";

void install_optifine(const fs::path& data) {
    Json v{{"id", kOptiFine},
           {"inheritsFrom", "bench-1"},
           {"type", "release"},
           {"libraries", Json::array({Json{{"name", "optifine:OptiFine:bench-1_HD_U_I5"}},
                                      Json{{"name", "optifine:launchwrapper-of:2.3"}}})},
           {"mainClass", "net.minecraft.launchwrapper.Launch"},
           {"arguments", {{"game", Json::array({"--tweakClass", "optifine.OptiFineTweaker"})}}}};
    write_file(data / "versions" / kOptiFine / (kOptiFine + ".json"), v.dump(2));
    write_file(data / "libraries/optifine/OptiFine/bench-1_HD_U_I5/OptiFine-bench-1_HD_U_I5.jar", std::string(6'000'000, 'o'));
    write_file(data / "libraries/optifine/launchwrapper-of/2.3/launchwrapper-of-2.3.jar", std::string(40'000, 'w'));
}

// A Forge version as its installer leaves it: the version file, the libraries it made (their
// digests in the file, no address) and one from the Forge Maven.
const std::string kForgeVersion = "47.3.0";
const std::string kForge = "bench-1-forge-" + kForgeVersion;

void install_forge(const fs::path& data) {
    Json v{{"id", kForge},
           {"inheritsFrom", "bench-1"},
           {"type", "release"},
           {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
           {"arguments", {{"game", Json::array({"--launchTarget", "forgeclient"})}}},
           {"libraries", Json::array()}};
    for (int i = 0; i < 3; ++i) {
        std::string rel = fmt::format("net/minecraftforge/bench/made{0}/{1}/made{0}-{1}.jar", i, kForgeVersion);
        std::string body(1'000'000 + 200'000 * i, static_cast<char>('f' + i));
        write_file(data / "libraries" / rel, body);
        v["libraries"].push_back(Json{{"name", fmt::format("net.minecraftforge.bench:made{}:{}", i, kForgeVersion)},
                                      {"downloads", {{"artifact", {{"path", rel}, {"url", ""}, {"sha1", lib::sha1_hex(body)},
                                                                   {"size", body.size()}}}}}});
    }
    write_file(data / "versions" / kForge / (kForge + ".json"), v.dump(2));
}

// A host that takes connections and never answers.
int stalled_host() {
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 256) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread([ls] {
        std::vector<int> held;
        for (;;)
            if (int c = ::accept(ls, nullptr, nullptr); c >= 0) held.push_back(c);
    }).detach();
    return ntohs(a.sin_port);
}

const char* const kHosts[] = {"VERSION_MANIFEST", "GAME_DOWNLOADS", "LIBRARIES",   "RESOURCES",  "FABRIC_META",
                              "FABRIC_MAVEN",     "QUILT_META",     "QUILT_MAVEN", "FORGE_MAVEN"};

// A port on 127.0.0.1 that refuses connections: bound once, then closed.
int refusing_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

void point_hosts_at(int port) {
    std::string base = fmt::format("http://127.0.0.1:{}", port);
    for (const char* name : kHosts) ::setenv(fmt::format("MORVEX_{}_URL", name).c_str(), base.c_str(), 1);
}

struct Bench {
    fs::path home;
    std::shared_ptr<NullSink> sink = std::make_shared<NullSink>();
    lib::AppHandle app;
    lib::Registry reg;
    records::LaunchOptions opts;

    Bench(const fs::path& h, const std::string& mode) : home(h), app(roots(h), sink) {
        app.manage(std::make_shared<activity::ProcessRegistry>());
        launcher::register_commands(reg);
        records::Instance inst;
        const bool optifine = mode == "optifine" || mode == "optifine-offline";
        inst.id = mode == "loader" ? "bench-fabric" : optifine ? "bench-optifine" : mode == "path" || mode == "auto" || mode == "cold" || mode == "setsid" || mode == "cpu" ? "bench" : "bench-" + mode;
        inst.name = "Bench";
        inst.minecraftVersion = optifine ? kOptiFine : "bench-1";
        if (mode == "loader") inst.loader = records::ModLoader::Fabric;  // no loader version
        if (mode == "quilt") inst.loader = records::ModLoader::Quilt;    // no loader version
        if (mode == "forge") {
            inst.loader = records::ModLoader::Forge;
            inst.loaderVersion = kForgeVersion;
        }
        inst.createdAt = lib::DateTime::now();
        auto doc = profiles::default_launcher_profiles();
        doc.profiles[inst.id] = profiles::profile_from_instance(inst);
        app.manage(std::make_shared<profiles::ProfilesState>(doc));
        opts.instance = inst;
        opts.auth = {"Bench", "8667ba71-b85a-4004-af54-457a9734eed7", "tok-0123456789abcdef", ""};
        records::JavaSettings java;
        if (mode != "auto") java.javaPath = "/usr/bin/java";
        opts.javaOverride = java;
    }
    static lib::Roots roots(const fs::path& h) {
        lib::Roots r{h / ".local/share/bench", h};
        fs::create_directories(r.app_data);
        return r;
    }
    // A command through the dispatcher, waited for: whether it answered success, and its text.
    std::pair<bool, std::string> call(const std::string& name, const Json& args) {
        std::promise<std::pair<bool, std::string>> answer;
        auto got = answer.get_future();
        if (!reg.invoke(app, name, args, [&](bool ok, std::string text) { answer.set_value({ok, std::move(text)}); })) {
            std::fprintf(stderr, "no command %s\n", name.c_str());
            std::exit(1);
        }
        return got.get();
    }
    // Command to game process started ("launch:started"); the game itself is ended at once.
    double launch() { return launch(opts); }
    double launch(const records::LaunchOptions& o) {
        sink->started = 0;
        auto t = Clock::now();
        auto [ok, text] = call("cmd_launch_instance", Json{{"opts", lib::write(o)}});
        if (!ok) {
            std::fprintf(stderr, "launch failed: %s\n", text.c_str());
            std::exit(1);
        }
        double took = std::chrono::duration<double>(Clock::time_point(Clock::duration(sink->started.load())) - t).count();
        call("cmd_stop_instance", Json{{"instanceId", o.instance.id}});
        return took;
    }
    // A launch refused before it reads a file (an unknown quick-play kind).
    void refused() {
        auto o = opts;
        o.quickPlay = records::QuickPlay{"bench", "x"};
        if (call("cmd_launch_instance", Json{{"opts", lib::write(o)}}).first) {
            std::fprintf(stderr, "the refused launch started\n");
            std::exit(1);
        }
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double stat_walk_and_spawn(const fs::path& data, const std::vector<std::string>& argv) {
    auto t = Clock::now();
    std::size_t n = 0;
    struct stat st {};
    for (const auto& e : fs::recursive_directory_iterator(data))
        if (::stat(e.path().c_str(), &st) == 0) ++n;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    double took = secs_since(t);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return took;
}

int run(int port, const fs::path& home, const std::string& mode) {
    static const std::set<std::string> modes{"path", "auto", "loader", "quilt", "forge", "cold", "optifine", "optifine-offline",
                                             "setsid", "cpu"};
    if (!modes.contains(mode)) return 2;
    point_hosts_at(port);
    Bench b(home, mode);
    if (mode == "setsid" || mode == "cpu") {
        // A Java path that moves the game to a session of its own, and one that forks the game and
        // ends (the game then lives 12 s at least, whatever the bench game does).
        fs::path wrapper = home / ("java-" + mode + ".sh");
        std::ofstream(wrapper) << (mode == "setsid" ? "#!/bin/sh\nexec setsid /usr/bin/java \"$@\"\n"
                                                    : "#!/bin/sh\n( /usr/bin/java \"$@\"; sleep 12 ) &\nexit 0\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        b.opts.javaOverride->javaPath = wrapper.string();
    }
    if (mode == "cpu") {
        // The CPU time this process spends while such a game runs 10 s, as a share of one core.
        auto [ok, text] = b.call("cmd_launch_instance", Json{{"opts", lib::write(b.opts)}});
        if (!ok) {
            std::fprintf(stderr, "launch failed: %s\n", text.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start's own work
        auto cpu = [] {
            rusage u{};
            ::getrusage(RUSAGE_SELF, &u);
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        const double c0 = cpu();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::printf("cpu %.5f\n", (cpu() - c0) / secs_since(t0));
        b.call("cmd_stop_instance", Json{{"instanceId", b.opts.instance.id}});
        return 0;
    }
    if (mode == "optifine") install_optifine(paths::data_dir(b.app));
    if (mode == "forge") install_forge(paths::data_dir(b.app));
    if (mode == "optifine-offline") {
        // The game version installed online, then OptiFine installed and first launched with every
        // host refusing.
        auto game = b.opts;
        game.instance.id = "bench";
        game.instance.minecraftVersion = "bench-1";
        b.launch(game);
        const fs::path data = paths::data_dir(b.app);
        install_optifine(data);
        // Its installer copies the game's jar beside it.
        fs::copy_file(data / "versions/bench-1/bench-1.jar", data / "versions" / kOptiFine / (kOptiFine + ".jar"));
        int refused = refusing_port();
        if (refused < 0) return 1;
        point_hosts_at(refused);
    }
    double first = b.launch();
    std::printf("first %.4f\n", first);
    if (mode == "cold") return 0;
    if (mode != "path" && mode != "auto" && mode != "loader") {
        // The stalled rows: every host from now on takes the connection and never answers.
        int stalled = stalled_host();
        if (stalled < 0) return 1;
        point_hosts_at(stalled);
    }
    // Each warm launch beside a stat walk of the installed tree plus the spawn of the same Java,
    // taken right after it, under the same conditions.
    std::vector<double> warm, reference;
    const std::vector<std::string> argv{"/usr/bin/java", "-version"};
    for (int i = 0; i < 5; ++i) {
        warm.push_back(b.launch());
        reference.push_back(stat_walk_and_spawn(paths::data_dir(b.app), argv));
    }
    std::printf("warm %.4f\nstatwalk+spawn %.4f\n", median(warm), median(reference));
    if (mode == "path") {
        // Each launch after a refused one beside the launch just before it.
        std::vector<double> before, after;
        for (int i = 0; i < 11; ++i) {
            before.push_back(b.launch());
            b.refused();
            after.push_back(b.launch());
        }
        std::printf("beforerefused %.4f\nrefused %.4f\n", median(before), median(after));
    }
    // The install is recorded (and the launches' hold on the data folder ends) before the process goes.
    for (int i = 0; i < 500 && !paths::begin_maintenance(b.app, paths::Maintenance::exclusive); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 3) return generate(argv[2]);
    if (mode == "serve" && argc == 4) return serve(argv[2], std::atoi(argv[3]));
    if (mode == "parallel" && argc == 2) return std::printf("%zu\n", net::kParallelTransfers) < 0;
    // The launcher's own end: the games' watchers are left running, not torn down under them.
    if (mode == "run" && argc == 5) lib::end_process(run(std::atoi(argv[2]), argv[3], argv[4]));
    std::fprintf(stderr,
                 "usage: %s generate DIR | serve DIR DELAY_MS | parallel | run PORT HOME path|auto|loader|quilt|forge|cold|optifine|optifine-offline\n",
                 argv[0]);
    return 2;
}
