#pragma once
// The launch pipeline: resolving a game version, installing its files, building the command line,
// starting the game and supervising it until it ends.
//
// Steps of a launch, in order: resolve_version -> install_game_files -> choose_java ->
// build_command -> start_game -> watch_game_process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "activity/activity.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace launcher {

namespace fs = std::filesystem;
using lib::Json;
using lib::Result;
using lib::Status;

// ---- Names that end up in paths ----------------------------------------------------------------

// A "/"-separated relative path without empty, "." or ".." parts, backslashes, NUL or a leading "/".
bool is_safe_relative(std::string_view path);

// group:artifact:version[:classifier][@ext] -> "g/r/o/u/p/artifact/version/artifact-version[-classifier].ext".
// Fails with "Invalid library name: {}" when a part is unsafe.
Result<std::string> maven_path(std::string_view name);

// "group:artifact[:classifier]" of a library name, the key libraries are de-duplicated by.
std::string library_key(std::string_view name);

// ---- Rules ------------------------------------------------------------------------------------

struct RuleEnv {
    std::string os_name = "linux";
    std::string os_arch;     // "x86_64", "x86", "arm64", ...
    std::string os_version;  // kernel release
    std::map<std::string, bool, std::less<>> features;
    static RuleEnv current();
};

// No rules: allowed. Otherwise disallowed until a matching rule says otherwise; the last matching
// rule wins.
bool rules_allow(const Json& rules, const RuleEnv& env);

// ---- Version JSON -------------------------------------------------------------------------------

// A child version over its parent: child id/mainClass/type win, libraries child first with the
// parent's entries of the same key dropped, arguments concatenated parent then child, a child
// minecraftArguments replaces, the rest inherited.
Json merge_version_json(const Json& parent, const Json& child);

// Addresses from version files may name the public hosts; they are mapped onto the endpoint table
// (so an override reaches every file of that host) and must then be HTTPS or a configured base.
// "Refusing download address: {}".
Result<std::string> checked_download_url(std::string_view url);

// A cancellation probe for long steps; true means stop.
using CancelCheck = std::function<bool()>;

struct ResolvedVersion {
    std::string id;            // the version launched (outermost)
    std::string game_version;  // the vanilla version at the root of the chain
    Json json;                 // merged
    std::string unrefreshed;   // the installed game version read without asking the manifest
};

// The whole content of a file; none when it cannot be read.
std::optional<std::string> read_whole(const fs::path& p);

// Fetches (or reads from the data folder) the version JSON and every version it inherits from,
// verified against the manifest, and merges them. Offline, stored files are used. With `top`, that
// document is the outermost version (a loader profile kept outside versions/). A version of
// versions/ that inherits the game and names no "jar" gets its own id as "jar".
Result<ResolvedVersion> resolve_version(const lib::AppHandle& app, const std::string& version_id,
                                        const CancelCheck& cancelled = {}, const Json* top = nullptr);

// Asks the manifest in the background whether the stored file of an installed game version was
// republished; if so its install record goes, and the next launch fetches and checks it again.
// A launch asks once its game has started, so nothing goes on the network before that.
void refresh_in_background(const lib::AppHandle& app, const std::string& id);

// When the version's game jar is named after the version itself (see resolve_version), puts the
// game version's jar there: a hard link, a copy where links fail. The install then checks it.
Status link_client_jar(const lib::AppHandle& app, const ResolvedVersion& v);

// Puts `from` at `to` through a partial name of its own, so a file there is only ever replaced by a
// complete one; one of the same size is left as it is. With `link` a hard link where the file
// system allows one, else (and without `link`) a copy.
Status place_file(const fs::path& from, const fs::path& to, bool link);

// Where a resolved version's files are.
struct GameFiles {
    fs::path data_dir;
    fs::path client_jar;
    std::vector<fs::path> class_path;  // libraries in merged order, client jar last
    fs::path natives_dir;
    fs::path libraries_dir;
    fs::path assets_root;
    std::string assets_index_name;
    fs::path game_assets;              // virtual folder, resources folder or assets root
    std::optional<fs::path> log_config;
    std::optional<std::string> log_argument;
};

// Counts what an install did (tests look at it).
struct InstallStats {
    std::uint32_t downloaded = 0;
    std::uint32_t reused = 0;
};

// The client jar, libraries, natives and log configuration of a resolved version.
Result<GameFiles> install_client_and_libraries(const lib::AppHandle& app, const ResolvedVersion& v,
                                               const fs::path& game_dir, const CancelCheck& cancelled = {},
                                               InstallStats* stats = nullptr);
// What an asset index lists (install.cpp).
struct AssetObjects;
// The objects of one asset index, all found present with their digests.
struct CheckedAssets {
    fs::path index;
    std::shared_ptr<const AssetObjects> listed;
};

// The asset index and its objects alone, where missing: the first part of install_assets, which
// a launch runs beside its other steps.
Result<CheckedAssets> fetch_assets(const lib::AppHandle& app, const ResolvedVersion& v, const CancelCheck& cancelled = {});
// The asset index and its objects, and the virtual or resources copies; the objects of `checked`
// (from fetch_assets in the same launch) are not looked at again. Answers what it checked.
Result<CheckedAssets> place_assets(const lib::AppHandle& app, const ResolvedVersion& v, const fs::path& game_dir,
                                   GameFiles& files, const CancelCheck& cancelled = {}, InstallStats* stats = nullptr,
                                   const CheckedAssets* checked = nullptr);
// Every file of a version that the record of verified files may know: client jar, libraries,
// natives jars, log configuration, asset index and the objects it lists. No network.
std::vector<fs::path> version_files(const lib::AppHandle& app, const ResolvedVersion& v);
// The game version counts as installed from now on if everything it needs is there with its digest
// (the completion record is written last, after one sync); the objects of `checked` are taken as
// checked. Also saves the record of verified files. A launch does this once its game runs.
// `jar`: the id the launched version keeps the game jar under, when not the game version's own
// (a child launched with the game jar under its own name); it stands for the game's jar.
void record_install(const lib::AppHandle& app, const std::string& game_version, const CheckedAssets* checked = nullptr,
                    const std::string& jar = {});
// place_assets, then record_install.
Status install_assets(const lib::AppHandle& app, const ResolvedVersion& v, const fs::path& game_dir,
                      GameFiles& files, const CancelCheck& cancelled = {}, InstallStats* stats = nullptr);

// ---- Loaders --------------------------------------------------------------------------------------

struct LoaderInstall {
    std::string id;              // the version to launch (the game version itself for vanilla)
    std::optional<Json> profile; // a Fabric or Quilt profile, kept in loader-profiles/
    bool unrefreshed = false;    // a kept profile taken without asking the service (see below)
    // A profile fetched now, kept in loader-profiles/ only by keep_loader_profile once its
    // libraries are in place: a kept profile is taken whole by every instance without a loader
    // version.
    std::optional<fs::path> keep_at;
};

// Keeps the profile a launch fetched (see LoaderInstall::keep_at); call it once the libraries of
// the merged version are installed.
Status keep_loader_profile(const LoaderInstall& install);

// Makes the loader's version available. Without a loader version Fabric and Quilt take the newest
// stable profile (by version order) kept in loader-profiles/ for the game version, without waiting on the network (the
// launch then calls refresh_loader_in_background), else the newest stable one of the service.
// Forge and NeoForge installers run with `java` in a staging folder below temp/, never in the data
// folder; their output goes to `log`.
Result<LoaderInstall> install_loader(const lib::AppHandle& app, const records::Instance& inst, const std::string& java,
                                     const std::function<void(const std::string&)>& log,
                                     const CancelCheck& cancelled = {});

// Asks the Fabric or Quilt service on a thread of its own for the newest stable loader of the game
// version; one not kept yet is fetched with its libraries, its profile last, so the next launch
// without a loader version takes it. A launch asks once its game has started.
void refresh_loader_in_background(const lib::AppHandle& app, records::ModLoader loader, const std::string& game);

// What the instance's loader fields alone refuse (a Forge or NeoForge without a version, an unsafe
// loader version), before any file is read.
std::optional<std::string> loader_request_refusal(const records::Instance& inst);

// Forge and NeoForge (in loaders_forge.cpp).
Result<LoaderInstall> install_forge_like(const lib::AppHandle& app, const records::Instance& inst,
                                         const std::string& java, const std::function<void(const std::string&)>& log,
                                         const CancelCheck& cancelled);

// The first `versionInfo.libraries` entry of an older Forge installer profile whose `name` starts
// with "net.minecraftforge:forge:" or "net.minecraftforge:minecraftforge:".
std::optional<Json> find_forge_library(const Json& install_profile);

// A Maven file's published SHA-1 (the ".sha1" beside it), waiting at most `limit` when given.
Result<std::string> maven_sha1(const std::string& file_url, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Asks in the background for the digests of the libraries an installer left without an address
// whose lookup failed at their install (no network, a stalled host): they were taken as they are.
// A launch asks once its game has started, so nothing goes on the network before that.
void confirm_libraries_in_background(const lib::AppHandle& app);

// ---- Command line -------------------------------------------------------------------------------

// `${name}` placeholders replaced once from `values`; unknown ones stay as written.
std::string substitute(std::string_view text, const std::map<std::string, std::string, std::less<>>& values);

// True when the version's game arguments know "--quickPlaySingleplayer".
bool supports_quick_play(const Json& version);

// What a quick-play request adds to a launch: rule features, placeholder values and, on a version
// without quick play, the older "--server host --port port". Fails with the refusal texts, all of
// which but "needs Minecraft 1.20" are known from the request alone.
struct QuickPlayArgs {
    std::map<std::string, bool, std::less<>> features;
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> legacy_tail;
};
Result<QuickPlayArgs> quick_play_args(const std::optional<records::QuickPlay>& quick_play, bool supported);

struct CommandInputs {
    std::string java;
    records::JavaSettings java_settings;
    records::AuthResult auth;
    std::optional<records::GameWindow> window;
    std::optional<records::QuickPlay> quick_play;
    fs::path game_dir;
};

// The whole argv, java first. Fails only on quick-play input.
Result<std::vector<std::string>> build_command(const ResolvedVersion& v, const GameFiles& files,
                                               const CommandInputs& in, const RuleEnv& env = RuleEnv::current());

// The command line as text with the access token (and its "token:" session form) masked.
std::string masked_command_text(const std::vector<std::string>& argv, std::string_view token);

// Hides the token in a line of output; tokens too short to be secret are left alone.
std::string mask_token(std::string line, std::string_view token);

// ---- Java choice ----------------------------------------------------------------------------------

// The Java major a version needs (javaVersion.majorVersion, else 8).
std::uint32_t required_java_major(const Json& version);

// True when a runtime of `have` can run a game that needs `need`.
bool java_fits(std::uint32_t have, std::uint32_t need);

// The configured path when it can be probed (with a "[Morvex] ⚠ Java {n} detected" line when it
// does not fit), else the automatic choice, else a download. Console lines go to `log`.
Result<std::string> choose_java(const lib::AppHandle& app, const records::JavaSettings& settings,
                                std::uint32_t major, const std::function<void(const std::string&)>& log);

// ---- Console output -------------------------------------------------------------------------------

// Turns the game's output into console lines: log4j XML events become
// "[HH:MM:SS] [thread/LEVEL]: message" (local time), with further message and throwable lines
// after it; anything else passes through as lines. Chunks may split anywhere.
class ConsoleParser {
public:
    std::vector<std::string> feed(std::string_view chunk);
    std::vector<std::string> finish();

private:
    void drain(std::vector<std::string>& out, bool at_end);
    std::string buf_;
    bool after_event_ = false;  // the line break that ends an event may come with the next read
};

// ---- Supervision ----------------------------------------------------------------------------------

// Work done after a clean session; the snapshot area installs it. Without it nothing is recorded.
struct SessionHooks {
    std::function<Status(const lib::AppHandle&, const std::string& instance_id)> save_last_good_snapshot;
};

// Launch-wide state: the sessions being watched.
struct Session;
class Supervisor {
public:
    std::chrono::seconds last_good_min{60};
    std::chrono::milliseconds crash_poll{500};
    std::mutex m;
    std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;
};
Supervisor& supervisor(const lib::AppHandle& app);

// The marker of a running game: running/<id>.pid in the application-data folder. A process that
// stops a game it did not launch leaves running/<id>.stop beside it first, naming the same game, so
// the launching process tells a stop rather than a crash.
fs::path marker_path(const lib::AppHandle& app, std::string_view instance_id);

// cmd_launch_instance.
Status launch_instance(const lib::AppHandle& app, const records::LaunchOptions& opts);
// cmd_stop_instance. Our own game is killed with its process group and "launch:stopped" comes once
// the group is empty (waited for up to 5 s; past that the instance runs until its watcher sees the
// end). A game of another launcher process is killed through its marker. Fails only when the
// system refuses the signal, with its reason.
Status stop_instance(const lib::AppHandle& app, const std::string& instance_id);
// cmd_get_running_instances.
std::vector<std::string> get_running_instances(const lib::AppHandle& app);
// cmd_restore_running_state.
void restore_running_state(const lib::AppHandle& app);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace launcher
