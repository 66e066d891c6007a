/*
 * Answers HTTP requests from a table keyed by method and path, so that the installer under test
 * runs against canned replies. Building a Catalogue starts the server and then puts its address
 * into the environment variable for the API, so it has to exist before the code under test is
 * called. Tests change routes and read the request log while the server runs, and one mutex guards
 * both. Env supplies the application and its instances, and the free functions build the version
 * objects, sidecars and archives that tests feed in.
 */
#pragma once
// A fake catalogue on 127.0.0.1 (API and file host on one server) with routes that tests change
// freely, a log of the requests it saw, and an application with an empty launcher document.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "lib/digest.hpp"
#include "modrinth/modrinth.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace fixture {

namespace fs = std::filesystem;

struct Seen {
    std::string method;
    std::string path;
    std::string target;  // path with the raw query
    std::map<std::string, std::string> params;
    std::string body;
};

// When `custom` is set it writes the whole reply, and the other three fields are ignored.
struct Route {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::function<void(const httplib::Request&, httplib::Response&)> custom;
};

class Catalogue {
public:
    Catalogue() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Route r;
            // A request refused here returns before the log entry is made, so `seen()` does not
            // show it.
            if (kit::refuse_post_without_json_type(req, res)) return;
            {
                // The entry is logged before the lookup, so a request that ends in 404 is in the
                // log too.
                std::lock_guard g(m_);
                Seen s{req.method, req.path, req.target, {}, req.body};
                for (const auto& [k, v] : req.params) s.params[k] = v;
                seen_.push_back(std::move(s));
                // The key has no query in it: "GET /v2/projects" answers whatever `ids` were sent.
                auto it = routes_.find(req.method + " " + req.path);
                if (it == routes_.end()) {
                    res.status = 404;
                    res.set_content(R"({"error":"not_found"})", "application/json");
                    return;
                }
                // Copied so that the reply is made after the lock is released. A custom handler
                // may then stall, or call back into this class, without holding up other requests
                // or deadlocking.
                r = it->second;
            }
            if (r.custom) return r.custom(req, res);
            res.status = r.status;
            res.set_content(r.body, r.type);
        };
        srv.server.Get(".*", handle);
        srv.server.Post(".*", handle);
        srv.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_API_URL", srv.url());
    }

    // Replaces an earlier route for the path. The content type stays JSON whatever the body holds,
    // so a test can send text that does not parse.
    void get(const std::string& path, std::string body, int status = 200) {
        std::lock_guard g(m_);
        routes_["GET " + path] = Route{status, std::move(body)};
    }
    void json(const std::string& path, const lib::Json& body, int status = 200) { get(path, lib::compact(body), status); }
    void post(const std::string& path, const lib::Json& body) {
        std::lock_guard g(m_);
        routes_["POST " + path] = Route{200, lib::compact(body)};
    }
    // A downloadable file at `path`.
    std::string file(const std::string& path, std::string bytes) {
        std::lock_guard g(m_);
        routes_["GET " + path] = Route{200, std::move(bytes), "application/octet-stream"};
        // The address goes into a version object's `url`, which is how the installer comes to ask
        // for this path.
        return srv.url(path);
    }
    // A route with its own handler (streamed bodies, stalls).
    void custom(const std::string& method_path, std::function<void(const httplib::Request&, httplib::Response&)> h) {
        // `method_path` is the whole table key, such as "GET /v2/projects".
        std::lock_guard g(m_);
        routes_[method_path] = Route{200, "", "", std::move(h)};
    }
    std::vector<Seen> seen() const {
        std::lock_guard g(m_);
        return seen_;
    }
    // Takes no lock itself, because `seen()` does and one thread cannot lock a std::mutex twice.
    std::vector<Seen> seen(const std::string& path) const {
        std::vector<Seen> out;
        for (auto& s : seen())
            if (s.path == path) out.push_back(s);
        return out;
    }
    std::string url(const std::string& path = "") const { return srv.url(path); }

    kit::FakeServer srv;

private:
    mutable std::mutex m_;
    std::map<std::string, Route> routes_;
    std::vector<Seen> seen_;
    // Declared last, so it is destroyed before the server whose address it holds.
    std::unique_ptr<kit::ScopedEnv> env;
};

// `app` refers into `t`, so `t` has to be declared first.
struct Env {
    kit::TestApp t;
    std::shared_ptr<activity::ProcessRegistry> running = std::make_shared<activity::ProcessRegistry>();
    const lib::AppHandle& app = t.app;

    Env() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        app.manage(running);
    }
    // Throws instead of asserting, because gtest's fatal assertions only work in functions that
    // return void.
    std::string add(records::ModLoader loader = records::ModLoader::Fabric, std::string version = "1.20.1") {
        records::CreateInstanceRequest req;
        req.name = "Test";
        req.minecraftVersion = std::move(version);
        req.loader = loader;
        auto r = instance::create_instance(app, req);
        if (!r) throw std::runtime_error(r.error());
        return r->id;
    }
    fs::path game(const std::string& id) const { return paths::instance_game_dir(app, id); }
};

inline void touch(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

// A `.mrpack` with `index` and the `extra` entries, written at `path`; its bytes.
inline std::string zip_bytes(const fs::path& path, const lib::Json& index,
                             const std::vector<std::pair<std::string, std::string>>& extra) {
    auto w = archive::ZipWriter::create(path);
    if (!w) throw std::runtime_error(w.error());
    (void)w->add_bytes("modrinth.index.json", lib::compact(index));
    for (const auto& [n, b] : extra) (void)w->add_bytes(n, b);
    // A zip's directory is written last, so the archive has to be finished before its bytes are
    // read back.
    if (auto st = w->finish(); !st) throw std::runtime_error(st.error());
    return kit::read_file(path);
}

// A catalogue version object with one file per (name, url, bytes) entry; hashes from the bytes.
struct FileSpec {
    std::string filename;
    std::string url;
    std::string bytes;
    bool primary = true;
};
// Size and hashes describe `bytes`, not what `url` serves, so a test gets a damaged download by
// making the two differ. Id "v2" gives version number "v2-n".
inline lib::Json version_json(const std::string& id, const std::string& project, const std::vector<FileSpec>& files,
                              lib::Json deps = lib::Json::array()) {
    lib::Json fs_ = lib::Json::array();
    for (const auto& f : files)
        fs_.push_back({{"url", f.url},
                       {"filename", f.filename},
                       {"primary", f.primary},
                       {"size", f.bytes.size()},
                       {"hashes", {{"sha1", lib::sha1_hex(f.bytes)}, {"sha512", lib::sha512_hex(f.bytes)}}}});
    return {{"id", id}, {"project_id", project}, {"version_number", id + "-n"}, {"files", fs_}, {"dependencies", deps}};
}

// Only builds the record, with the project id as its name; the test adjusts fields such as
// `locked` and writes it to disk itself.
inline records::InstalledMod sidecar(const std::string& project, const std::string& version, const std::string& file) {
    records::InstalledMod m;
    m.projectId = project;
    m.versionId = version;
    m.name = project;
    m.filename = file;
    m.modrinth = true;
    return m;
}

}  // namespace fixture
