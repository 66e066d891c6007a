#pragma once
// Adding local files to an instance: mods, resource and shader packs are copied into their
// content folders, worlds go to the world import.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"

namespace local_files {

namespace fs = std::filesystem;

// The world import of the worlds area (import a world ZIP into the instance's saves; the text is
// the new world folder). The worlds area manages one at start-up; until then world archives are
// refused with kNoWorldImport.
struct WorldImporter {
    std::function<lib::Result<std::string>(const lib::AppHandle& app, const std::string& instance_id,
                                           const fs::path& zip)>
        import;
};

inline constexpr std::string_view kNoWorldImport = "World import is not available.";

// One result per path, in order; the first failure ends the whole call.
lib::Result<std::vector<archive::DetectedContent>> add_local_files(const lib::AppHandle& app,
                                                                   std::string_view instance_id,
                                                                   const std::vector<std::string>& files);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace local_files
