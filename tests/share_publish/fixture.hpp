/*
 * Sets up launcher state holding instance "i" and creates its empty game folder, which tests then
 * fill through put.
 */
#pragma once
// A launcher with one stored instance "i" and its game folder.
#include "instance/instance.hpp"
#include "kit/kit.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"

struct PublishFixture {
    kit::TestApp t;
    std::filesystem::path game;
    explicit PublishFixture(std::function<void(records::Instance&)> edit = {}) {
        t.app.manage(std::make_shared<profiles::ProfilesState>(profiles::default_launcher_profiles()));
        records::Instance inst;
        inst.id = "i";
        inst.name = "My Pack";
        inst.minecraftVersion = "1.20.1";
        // Runs before the instance is turned into a profile, so whatever a test changes here, such
        // as published, is what gets stored.
        if (edit) edit(inst);
        {
            // The inner block ends the lock before instance_game_dir is handed the app.
            auto doc = t.app.state<profiles::ProfilesState>().lock();
            doc->profiles["i"] = profiles::profile_from_instance(inst);
        }
        game = paths::instance_game_dir(t.app, "i");
        std::filesystem::create_directories(game);
    }
    void put(const std::string& rel, std::string_view bytes) {
        std::filesystem::create_directories((game / rel).parent_path());
        kit::write_file(game / rel, bytes);
    }
};
