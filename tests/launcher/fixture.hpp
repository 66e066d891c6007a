#pragma once
// A fake game-file service on 127.0.0.1 (manifest, version files, client jars, libraries, asset
// objects) with a modern and a legacy fixture version, and helpers to build small jars.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit.hpp"
#include "lib/json.hpp"

namespace fx {

using lib::Json;

// A ZIP archive's bytes from (name, content) pairs.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries);

// The fake game, loader and installer classes (tests/fixtures/launcher), compiled with javac once
// per test run: class file name -> bytes.
const std::map<std::string, std::string>& fake_classes();
// A client jar holding the fake game.
const std::string& fake_game_jar();

class Mojang {
public:
    Mojang();
    ~Mojang();
    // Serves `body` at `path` (the path part of a public address).
    void put(const std::string& path, std::string body);
    // A version: its JSON under a content-addressed path, listed in the manifest.
    void add_version(const Json& version);
    // Changes one byte of a served file, so only its digest shows it.
    void corrupt(const std::string& path);
    // Requests per path, the manifest excluded.
    int downloads() const;
    int hits(const std::string& path) const;
    void reset_hits();
    void stop();
    // Every answer waits this long first (a slow network while a launch is stopped).
    std::atomic<int> delay_ms{0};

private:
    void publish_manifest();
    mutable std::mutex m_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> hits_;
    Json manifest_ = Json{{"latest", Json::object()}, {"versions", Json::array()}};
    std::vector<std::unique_ptr<kit::ScopedEnv>> env_;

public:
    // Last, so it goes first: its workers finish the requests in flight before the files and
    // counters they read go away.
    kit::FakeServer srv;
};

// "mod-1": arguments lists, a natives-classifier library, an osx-only library, a log config,
// java 17, quick play. Main class FakeGame. Returns the version JSON.
Json add_modern(Mojang& m, const std::string& client_jar);
// "leg-1": minecraftArguments, a natives map with classifiers, a virtual asset index, java 8.
Json add_legacy(Mojang& m, const std::string& client_jar);

// The live processes whose working folder is `dir` (a game and whatever started it there).
std::vector<int> processes_in(const std::filesystem::path& dir);

// Library paths of the fixtures (below libraries/).
inline constexpr const char* kModernLib = "org/example/core/1.0/core-1.0.jar";
inline constexpr const char* kModernNatives = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar";
inline constexpr const char* kOsxLib = "org/example/mac/1.0/mac-1.0.jar";
inline constexpr const char* kLegacyLib = "net/example/old/2.0/old-2.0.jar";
inline constexpr const char* kLegacyNatives = "org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar";

}  // namespace fx
