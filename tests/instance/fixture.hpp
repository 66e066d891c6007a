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

// True while an export of `id` has its scratch pack file in the data folder.
inline bool export_scratch_exists(const lib::AppHandle& app, const std::string& id) {
    std::error_code ec;
    for (fs::directory_iterator it(paths::data_dir(app), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().native().find(id + ".morvex-tmp") != std::string::npos) return true;
    return false;
}

}  // namespace fixture
