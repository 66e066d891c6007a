#pragma once
// An application over a temporary home with a launcher document and an empty registry of games,
// plus small helpers for building data folders.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kit/kit.hpp"
#include "activity/activity.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "storage/storage.hpp"

// Readable failure messages for the result records.
namespace storage {
inline void PrintTo(const CleanupResult& r, std::ostream* os) { *os << "{bytes " << r.bytes << ", files " << r.files << "}"; }
inline void PrintTo(const InstanceStorage& r, std::ostream* os) {
    *os << "{" << r.id << ", " << r.name << ", bytes " << r.bytes << ", backupBytes " << r.backupBytes << "}";
}
}  // namespace storage

namespace fixture {

namespace fs = std::filesystem;

struct Env {
    kit::TestApp t;
    std::shared_ptr<activity::ProcessRegistry> games = std::make_shared<activity::ProcessRegistry>();
    const lib::AppHandle& app = t.app;

    Env() {
        app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        app.manage(games);
    }

    fs::path app_data() const { return app.app_data_dir(); }
    fs::path data() const { return paths::data_dir(app); }
    fs::path root() const { return t.dir.path(); }

    // A stored profile with the given game version and loader.
    void add_profile(const std::string& id, const std::string& name, const std::string& game = "1.20.1",
                     records::ModLoader loader = records::ModLoader::Vanilla,
                     std::optional<std::string> loader_version = std::nullopt) {
        auto doc = app.state<profiles::ProfilesState>().lock();
        profiles::Profile p;
        p.name = name;
        p.created = "2024-01-01T00:00:00+00:00";
        p.lastVersionId = game;
        p.morvex.loader = loader;
        p.morvex.loaderVersion = std::move(loader_version);
        doc->profiles[id] = std::move(p);
    }
};

inline void file(const fs::path& p, std::size_t size = 1, char fill = 'x') {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::string bytes(size, fill);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void text(const fs::path& p, std::string_view s) {
    fs::create_directories(p.parent_path());
    kit::write_file(p, s);
}

}  // namespace fixture
