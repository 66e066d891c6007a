// A pack import or update killed while its files are still unsynced, then a fresh start of the
// launcher: what the start shows must be whole, never an instance with files missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fixture.hpp"

using lib::Json;
namespace fs = std::filesystem;

namespace {

// The morvex-invoke this process started (there is one at a time), killed outright.
bool kill_child_invoke() {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        auto open = line.find('(');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (line.substr(open + 1, close - open - 1) == "morvex-invoke" && ppid == ::getpid())
            return ::kill(std::stoi(line.substr(0, open)), SIGKILL) == 0;
    }
    return false;
}

struct Home {
    kit::TempDir dir;
    fixture::Catalogue cat;
    std::atomic<bool> reached{false}, release{false};

    ~Home() { release = true; }

    kit::InvokeResult run(const std::string& cmd, const Json& args) {
        return kit::invoke(dir.path(), cmd, lib::compact(args), {},
                           {{"MORVEX_MODRINTH_API_URL", cat.url()}, {"MORVEX_MODRINTH_CDN_URL", cat.url()}});
    }
    fs::path instances() const { return dir / ".local" / "share" / "dev.morvex.launcher" / "instances"; }

    Json entry(const std::string& name, const std::string& bytes) {
        std::string path = "/data/P" + name + "/versions/V" + name + "/" + name;
        return {{"path", "mods/" + name}, {"downloads", {cat.file(path, bytes)}}, {"fileSize", bytes.size()},
                {"hashes", {{"sha512", lib::sha512_hex(bytes)}}}};
    }
    // A file whose server holds its answer until the test ends, noting that it was asked for.
    Json held_entry(const std::string& name) {
        std::string path = "/data/P" + name + "/versions/V" + name + "/" + name;
        cat.custom("GET " + path, [this](const httplib::Request&, httplib::Response& res) {
            reached = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("late", "application/octet-stream");
        });
        return {{"path", "mods/" + name}, {"downloads", {cat.url(path)}}, {"fileSize", 4},
                {"hashes", {{"sha512", lib::sha512_hex("late")}}}};
    }
    // Version `id` of project PACK, its pack holding `files`.
    void pack_version(const std::string& id, const Json& files) {
        Json index{{"formatVersion", 1}, {"game", "minecraft"}, {"name", "Pack"}, {"versionId", id},
                   {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}}, {"files", files}};
        std::string bytes = fixture::zip_bytes(dir / (id + ".mrpack"), index, {{"overrides/config/o.txt", "o"}});
        cat.json("/v2/version/" + id, fixture::version_json(id, "PACK", {{id + ".mrpack", cat.file("/packs/" + id, bytes), bytes}}));
    }

    // Runs the command, killing it once the held file was asked for; the events it sent.
    std::vector<Json> killed_during(const std::string& cmd, const Json& args) {
        kit::InvokeResult r;
        std::thread t([&] { r = run(cmd, args); });
        for (int i = 0; i < 1000 && !reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The small files ahead of the held one are written by now, none of them synced.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(reached.load());
        EXPECT_TRUE(kill_child_invoke());
        t.join();
        EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.out << r.err;
        return r.events();
    }
};

}  // namespace

TEST(UnfinishedPackWork, KilledImportOrUpdateIsUndoneAtTheNextStart) {
    struct Case {
        const char* name;
        bool update;  // else an import as a new instance
    };
    for (const Case c : {Case{"import", false}, Case{"update", true}}) {
        SCOPED_TRACE(c.name);
        Home h;
        h.cat.json("/v2/project/PACK", Json{{"title", "Pack"}, {"project_type", "modpack"}});
        h.pack_version("V1", Json::array({h.entry("a.jar", std::string(30'000, 'a'))}));
        h.pack_version("V2", Json::array({h.entry("c.jar", std::string(30'000, 'c')), h.held_entry("held.jar"),
                                          h.entry("d.jar", std::string(30'000, 'd'))}));
        std::string id;
        if (c.update) {
            auto installed = h.run("cmd_install_modpack", {{"projectId", "PACK"}, {"versionId", "V1"}});
            ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
            id = (*lib::parse_text(installed.out))["id"];
            h.killed_during("cmd_update_modpack", {{"instanceId", id}, {"versionId", "V2"}});
            ASSERT_TRUE(fs::is_directory(h.instances() / id / "update-staging"));
        } else {
            for (const auto& e : h.killed_during("cmd_install_modpack", {{"projectId", "PACK"}, {"versionId", "V2"}}))
                if (e["event"] == "import:started") id = e["payload"]["instanceId"];
            ASSERT_FALSE(id.empty());
            ASSERT_TRUE(fs::is_directory(h.instances() / id / "minecraft" / "mods"));
        }

        // The next start: the interrupted import is gone as a failed one would be; the updated
        // instance is as it was before the update, without the update's leftovers.
        auto listed = h.run("cmd_list_instances", Json::object());
        ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
        auto list = *lib::parse_text(listed.out);
        if (c.update) {
            ASSERT_EQ(list.size(), 1u) << listed.out;
            EXPECT_EQ(list[0]["id"], id);
            std::vector<std::string> mods;
            for (const auto& m : list[0]["mods"]) mods.push_back(m["filename"]);
            EXPECT_EQ(mods, std::vector<std::string>{"a.jar"});
            EXPECT_EQ(kit::read_file(h.instances() / id / "minecraft" / "mods" / "a.jar"), std::string(30'000, 'a'));
            EXPECT_FALSE(fs::exists(h.instances() / id / "update-staging"));
        } else {
            EXPECT_EQ(list, Json::array()) << listed.out;
            EXPECT_FALSE(fs::exists(h.instances() / id));
        }
        h.release = true;
    }
}

// A start while another process is still importing (a second window) leaves that import alone.
TEST(UnfinishedPackWork, StartDuringALiveImportKeepsIt) {
    Home h;
    h.cat.json("/v2/project/PACK", Json{{"title", "Pack"}, {"project_type", "modpack"}});
    h.pack_version("V2", Json::array({h.entry("c.jar", std::string(30'000, 'c')), h.held_entry("held.jar")}));
    kit::InvokeResult import;
    std::thread t([&] { import = h.run("cmd_install_modpack", {{"projectId", "PACK"}, {"versionId", "V2"}}); });
    for (int i = 0; i < 1000 && !h.reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto listed = h.run("cmd_list_instances", Json::object());
    h.release = true;
    t.join();
    ASSERT_EQ(import.exit_code, 0) << import.out << import.err;
    auto inst = *lib::parse_text(import.out);
    EXPECT_EQ(lib::parse_text(listed.out)->size(), 1u) << listed.out;
    std::vector<std::string> mods;
    for (const auto& m : inst["mods"]) mods.push_back(m["filename"]);
    std::sort(mods.begin(), mods.end());
    EXPECT_EQ(mods, (std::vector<std::string>{"c.jar", "held.jar"}));
    EXPECT_FALSE(fs::exists(h.instances() / std::string(inst["id"]) / ".import-unfinished"));
}
