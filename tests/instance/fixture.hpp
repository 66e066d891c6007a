#pragma once
// An application over a temporary home with an empty launcher document and an empty registry of
// running games, for the instance suites.
#include <memory>
#include <string>

#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

namespace fixture {

namespace fs = std::filesystem;

struct Env {
    kit::TestApp t;
    std::shared_ptr<activity::ProcessRegistry> running = std::make_shared<activity::ProcessRegistry>();
    const lib::AppHandle& app = t.app;

    Env() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        app.manage(running);
    }

    // Creates a stored instance through the real routine and returns its id.
    std::string add(const std::string& name = "Test") {
        records::CreateInstanceRequest req;
        req.name = name;
        req.minecraftVersion = "1.20.1";
        auto r = instance::create_instance(app, req);
        if (!r) throw std::runtime_error(r.error());
        return r->id;
    }
    fs::path data() const { return paths::data_dir(app); }
    fs::path game(const std::string& id) const { return paths::instance_game_dir(app, id); }
};

inline void touch(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    kit::write_file(p, bytes);
}

}  // namespace fixture
