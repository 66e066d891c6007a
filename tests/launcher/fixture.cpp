/*
 * Runs a local web server with made-up game versions, so that installs and launches can be tested
 * against known files. The constructor starts it and points the launcher's service addresses at
 * it; `put` fills a map from path to body that the request handler reads. `add_modern` and
 * `add_legacy` publish a version's files, write their digests and sizes into the version JSON and
 * pass that to `add_version`, which lists it in the manifest. Test and server threads share files
 * and hit counts under one mutex. A path must be published before it is asked for, or the answer
 * is 404.
 */
#include "fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <thread>

#include "archive/archive.hpp"
#include "lib/digest.hpp"

namespace fx {

// One javac run compiles all three sources on first use; the result stays for the whole process,
// so further tests pay nothing. Throws if javac fails.
const std::map<std::string, std::string>& fake_classes() {
    static std::map<std::string, std::string> classes = [] {
        namespace fs = std::filesystem;
        static kit::TempDir dir;
        fs::path src = fs::path(__FILE__).parent_path().parent_path() / "fixtures/launcher";
        std::string cmd = "javac -d '" + dir.path().string() + "' '" + (src / "FakeGame.java").string() + "' '" +
                          (src / "FakeLoader.java").string() + "' '" + (src / "FakeInstaller.java").string() + "' 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("javac failed");
        std::map<std::string, std::string> out;
        for (const char* c : {"FakeGame.class", "FakeLoader.class", "FakeInstaller.class"}) out[c] = kit::read_file(dir / c);
        return out;
    }();
    return classes;
}

const std::string& fake_game_jar() {
    static std::string jar = zip_bytes({{"FakeGame.class", fake_classes().at("FakeGame.class")}});
    return jar;
}

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    kit::TempDir d;
    auto p = d / "x.zip";
    auto w = archive::ZipWriter::create(p);
    if (!w) throw std::runtime_error(w.error());
    for (const auto& [n, data] : entries)
        if (auto s = w->add_bytes(n, data); !s) throw std::runtime_error(s.error());
    // Must come before the read: a zip's directory is written at its end, and without it the
    // entries cannot be found.
    if (auto s = w->finish(); !s) throw std::runtime_error(s.error());
    return kit::read_file(p);
}

Mojang::Mojang() {
    srv.server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        // Slept before the lock is taken, so slow transfers overlap; under the lock they would run
        // one after another.
        if (int d = delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
        std::lock_guard l(m_);
        // The manifest is left out of the counts, so they tell of files alone. Unknown paths are
        // counted too, since this comes before the lookup.
        if (req.path != "/mc/game/version_manifest_v2.json") ++hits_[req.path];
        auto it = files_.find(req.path);
        if (it == files_.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "application/octet-stream");
    });
    srv.start();
    for (const char* name : {"VERSION_MANIFEST", "GAME_DOWNLOADS", "LIBRARIES", "RESOURCES"})
        env_.push_back(std::make_unique<kit::ScopedEnv>(std::string("MORVEX_") + name + "_URL", srv.url()));
    publish_manifest();
}

// Stops answering before the files and counters the handler reads go away.
Mojang::~Mojang() { srv.server.stop(); }

void Mojang::put(const std::string& path, std::string body) {
    std::lock_guard l(m_);
    files_[path] = std::move(body);
}

void Mojang::publish_manifest() { put("/mc/game/version_manifest_v2.json", manifest_.dump()); }

// The digest in the path and in the manifest entry is that of the exact text served. Entries are
// appended: publishing changed JSON under the same id would leave both in the list, so it needs a
// new id first. `manifest_` is changed without the lock, so versions are to be added from one
// thread.
void Mojang::add_version(const Json& version) {
    std::string body = version.dump(2);
    std::string sha = lib::sha1_hex(body);
    std::string id = version["id"];
    std::string path = "/v1/packages/" + sha + "/" + id + ".json";
    put(path, body);
    manifest_["versions"].push_back(Json{{"id", id},
                                         {"type", version.value("type", "release")},
                                         {"url", "https://piston-meta.mojang.com" + path},
                                         {"time", "2023-06-12T13:25:51+00:00"},
                                         {"releaseTime", "2023-06-12T13:25:51+00:00"},
                                         {"sha1", sha},
                                         {"complianceLevel", 1}});
    publish_manifest();
}

// Digests already published stay as they were, so the body no longer fits them. The path must hold
// a body that is not empty. Flipping one bit turns a last "a" (0x61) into "A" (0x41), and a second
// call turns it back.
void Mojang::corrupt(const std::string& path) {
    std::lock_guard l(m_);
    auto& body = files_[path];
    body.back() = static_cast<char>(body.back() ^ 0x20);  // same size, other content
}

int Mojang::downloads() const {
    std::lock_guard l(m_);
    int n = 0;
    for (const auto& [p, c] : hits_) n += c;
    return n;
}

int Mojang::hits(const std::string& path) const {
    std::lock_guard l(m_);
    auto it = hits_.find(path);
    // A path never asked for gives 0, and so does the manifest, which is not counted.
    return it == hits_.end() ? 0 : it->second;
}

void Mojang::reset_hits() {
    std::lock_guard l(m_);
    hits_.clear();
}

// Bodies and service addresses stay, so later requests go to a server that no longer answers, as
// when offline.
void Mojang::stop() { srv.server.stop(); }

namespace {

Json artifact(Mojang& m, const std::string& host, const std::string& rel, const std::string& body) {
    m.put("/" + rel, body);
    return Json{{"path", rel}, {"sha1", lib::sha1_hex(body)}, {"size", body.size()}, {"url", host + "/" + rel}};
}

Json object_download(Mojang& m, const std::string& host, const std::string& path, const std::string& body) {
    m.put(path, body);
    return Json{{"sha1", lib::sha1_hex(body)}, {"size", body.size()}, {"url", host + path}};
}

Json asset_index(Mojang& m, const std::vector<std::pair<std::string, std::string>>& objects, bool is_virtual) {
    Json idx{{"objects", Json::object()}};
    // Set for the legacy version, whose assets are also expected as copies under their real names.
    if (is_virtual) idx["virtual"] = true;
    for (const auto& [name, body] : objects) {
        std::string h = lib::sha1_hex(body);
        // Objects are addressed by content: a digest that begins "ab" is served at "/ab/ab...".
        // Two names with equal bodies share one path.
        m.put("/" + h.substr(0, 2) + "/" + h, body);
        idx["objects"][name] = Json{{"hash", h}, {"size", body.size()}};
    }
    return idx;
}

}  // namespace

Json add_modern(Mojang& m, const std::string& client_jar) {
    const std::string libs = "https://libraries.minecraft.net";
    Json idx = asset_index(m, {{"minecraft/lang/en_us.json", "{\"a\":\"b\"}"}, {"icons/icon_16x16.png", "PNG16"}}, false);
    std::string idx_body = idx.dump();
    // The `${...}` names are left for the launcher to fill in. Arguments with rules count only
    // when their feature or system matches, so the one for osx has no place in a launch on Linux.
    Json v = Json::parse(R"({
      "id": "mod-1", "type": "release", "mainClass": "FakeGame",
      "assets": "mod-idx", "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17},
      "arguments": {
        "game": ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
                 "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
                 "--accessToken", "${auth_access_token}", "--userType", "${user_type}", "--versionType", "${version_type}",
                 {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
                 {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
                  "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
                 {"rules": [{"action": "allow", "features": {"is_quick_play_singleplayer": true}}],
                  "value": ["--quickPlaySingleplayer", "${quickPlaySingleplayer}"]},
                 {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}],
                  "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]}],
        "jvm": [{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
                "-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
                "-cp", "${classpath}"]
      }
    })");
    v["assetIndex"] = object_download(m, "https://piston-meta.mojang.com", "/v1/packages/idx/mod-idx.json", idx_body);
    v["assetIndex"]["id"] = "mod-idx";
    v["downloads"]["client"] = object_download(m, "https://piston-data.mojang.com", "/v1/objects/mod/client.jar", client_jar);
    Json logfile = object_download(m, "https://piston-data.mojang.com", "/v1/objects/log/client-1.12.xml", "<Configuration/>");
    logfile["id"] = "client-1.12.xml";
    v["logging"]["client"] = Json{{"argument", "-Dlog4j.configurationFile=${path}"}, {"file", logfile}, {"type", "log4j2-xml"}};
    std::string core = zip_bytes({{"org/example/Core.txt", "core"}});
    std::string natives = zip_bytes({{"liblwjgl.so", "ELF"}});
    std::string mac = zip_bytes({{"mac.txt", "mac"}});
    v["libraries"] = Json::array();
    v["libraries"].push_back(Json{{"name", "org.example:core:1.0"}, {"downloads", {{"artifact", artifact(m, libs, kModernLib, core)}}}});
    // The newer form of natives: a library of its own, with the system in its name and an ordinary
    // artifact, chosen by its rule.
    v["libraries"].push_back(Json{{"name", "org.lwjgl:lwjgl:3.3.1:natives-linux"},
                                  {"downloads", {{"artifact", artifact(m, libs, kModernNatives, natives)}}},
                                  {"rules", Json::parse(R"([{"action":"allow","os":{"name":"linux"}}])")}});
    // Its rule admits osx alone, so an install on Linux has no reason to ask for this path.
    v["libraries"].push_back(Json{{"name", "org.example:mac:1.0"},
                                  {"downloads", {{"artifact", artifact(m, libs, kOsxLib, mac)}}},
                                  {"rules", Json::parse(R"([{"action":"allow","os":{"name":"osx"}}])")}});
    m.add_version(v);
    return v;
}

Json add_legacy(Mojang& m, const std::string& client_jar) {
    const std::string libs = "https://libraries.minecraft.net";
    Json idx = asset_index(m, {{"sounds/step/grass1.ogg", "OGG1"}, {"lang/en_US.lang", "k=v"}}, true);
    std::string idx_body = idx.dump();
    // The older format keeps the game arguments in one string and has neither JVM arguments nor
    // rules.
    Json v{{"id", "leg-1"},
           {"type", "release"},
           {"mainClass", "FakeGame"},
           {"assets", "legacy"},
           {"minecraftArguments",
            "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir "
            "${game_assets} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} "
            "--userProperties ${user_properties} --userType ${user_type}"}};
    v["assetIndex"] = object_download(m, "https://launchermeta.mojang.com", "/v1/packages/idx/legacy.json", idx_body);
    v["assetIndex"]["url"] = "https://piston-meta.mojang.com/v1/packages/idx/legacy.json";
    v["assetIndex"]["id"] = "legacy";
    v["downloads"]["client"] = object_download(m, "https://piston-data.mojang.com", "/v1/objects/leg/client.jar", client_jar);
    std::string old = zip_bytes({{"net/example/Old.txt", "old"}});
    std::string natives = zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0"}, {"liblwjgl64.so", "ELF64"}});
    v["libraries"] = Json::array();
    v["libraries"].push_back(Json{{"name", "net.example:old:2.0"}, {"downloads", {{"artifact", artifact(m, libs, kLegacyLib, old)}}}});
    // The older form of natives: "natives" maps the system to a key under "classifiers", so linux
    // leads to "natives-linux". Only that archive is published.
    v["libraries"].push_back(Json{
        {"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.4"},
        {"natives", {{"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows-${arch}"}}},
        {"extract", {{"exclude", {"META-INF/"}}}},
        {"downloads", {{"classifiers", {{"natives-linux", artifact(m, libs, kLegacyNatives, natives)}}}}}});
    m.add_version(v);
    return v;
}

// Compares paths as text, while the system reports the resolved folder, so `dir` must be absolute
// and free of symbolic links. An error in walking /proc ends the search with what was found so
// far.
std::vector<int> processes_in(const std::filesystem::path& dir) {
    std::vector<int> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Process folders have names of digits; others are passed over, such as "self", which
        // would lead to the calling process a second time.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Its own error code, so a process that has ended meanwhile or belongs to another user is
        // skipped without ending the loop.
        std::error_code e;
        auto cwd = std::filesystem::read_symlink(it->path() / "cwd", e);
        // A zombie has no working folder any more: only live ones count.
        if (!e && cwd == dir) out.push_back(std::stoi(name));
    }
    return out;
}

}  // namespace fx
