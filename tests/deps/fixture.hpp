#pragma once
// An application with one instance, a fake catalogue on 127.0.0.1 that logs what it was asked,
// and jars built on the spot.
#include <map>
#include <mutex>

#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace depsfix {

namespace fs = std::filesystem;

struct Env {
    kit::TestApp t;
    // Refers into t, so it is valid just as long as this Env. Tests that derive from Env use it as
    // their app.
    const lib::AppHandle& app = t.app;
    Env() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        app.manage(std::make_shared<activity::ProcessRegistry>());
    }
    std::string add(records::ModLoader loader, std::string version = "1.20.1") {
        records::CreateInstanceRequest req;
        req.name = "Test";
        req.minecraftVersion = std::move(version);
        req.loader = loader;
        auto r = instance::create_instance(app, req);
        // Setup failures throw, so a test stops with the real error text and does not go on with
        // an empty id.
        if (!r) throw std::runtime_error(r.error());
        return r->id;
    }
    fs::path game(const std::string& id) const { return paths::instance_game_dir(app, id); }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// The writer works on a path, so the archive takes a detour through a temporary file that is gone
// after the return. finish() has to succeed before the bytes are read back. The result can itself
// be an entry's content, which is how nested jars are made.
inline std::string zip_bytes(const Entries& entries) {
    kit::TempDir d;
    auto p = d / "x.zip";
    auto w = archive::ZipWriter::create(p);
    if (!w) throw std::runtime_error(w.error());
    for (const auto& [n, b] : entries)
        if (auto s = w->add_bytes(n, b); !s) throw std::runtime_error(s.error());
    if (auto s = w->finish(); !s) throw std::runtime_error(s.error());
    return kit::read_file(p);
}

inline fs::path write_jar(const fs::path& p, const Entries& entries) {
    fs::create_directories(p.parent_path());
    kit::write_file(p, zip_bytes(entries));
    return p;
}

struct Seen {
    std::string path;
    std::map<std::string, std::string> params;
    std::string body;
};

// Answers by "METHOD /path"; unknown routes get 404.
class Catalogue {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    Catalogue() {
        auto h = [this](const httplib::Request& req, httplib::Response& res) {
            // The handler is copied out under the lock and called after its release. A handler may
            // therefore call on, seen or count on this object without deadlocking on m_.
            Handler fn;
            // A POST refused here returns before the record is made, so neither seen nor count
            // includes it.
            if (kit::refuse_post_without_json_type(req, res)) return;
            {
                std::lock_guard g(m_);
                Seen s{req.path, {}, req.body};
                // params is a plain map, so a parameter sent twice keeps its last value.
                for (const auto& [k, v] : req.params) s.params[k] = v;
                seen_.push_back(std::move(s));
                auto it = routes_.find(req.method + " " + req.path);
                if (it != routes_.end()) fn = it->second;
            }
            // The request was recorded above even when no route matches, so count() also covers
            // requests answered with 404.
            if (!fn) {
                res.status = 404;
                res.set_content(R"({"error":"not_found"})", "application/json");
                return;
            }
            fn(req, res);
        };
        srv.server.Get(".*", h);
        srv.server.Post(".*", h);
        srv.start();
        env = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_API_URL", srv.url());
    }
    void on(const std::string& method_path, Handler h) {
        std::lock_guard g(m_);
        // Registering the same method and path again replaces the earlier answer.
        routes_[method_path] = std::move(h);
    }
    void json(const std::string& method_path, lib::Json body, int status = 200) {
        // The body is turned into text once, at registration, and the handler keeps its own copy,
        // so the caller's Json need not live on.
        on(method_path, [body = lib::compact(body), status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
    std::vector<Seen> seen(const std::string& path) const {
        std::lock_guard g(m_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.path == path) out.push_back(s);
        return out;
    }
    std::size_t count() const {
        std::lock_guard g(m_);
        return seen_.size();
    }
    kit::FakeServer srv;

private:
    mutable std::mutex m_;
    std::map<std::string, Handler> routes_;
    std::vector<Seen> seen_;
    // Held by pointer because the server's address is taken after srv.start(), in the constructor
    // body.
    std::unique_ptr<kit::ScopedEnv> env;
};

}  // namespace depsfix
