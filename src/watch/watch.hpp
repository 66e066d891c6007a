#pragma once
// File watchers: a debounced change watcher over inotify, and the two watchers that tell the front
// end about changes it did not make itself (`content:changed`; `locale:changed`, `locale:scan`).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"

namespace watch {

namespace fs = std::filesystem;

// One delivery of the change watcher: the paths that became due together (each once), or an error.
struct Batch {
    std::vector<fs::path> paths;
    std::optional<std::string> error;
};

// Unbounded, in order; the receiver blocks until a batch arrives or the channel is closed.
class BatchChannel {
public:
    void send(Batch b);
    // None once the channel is closed and drained.
    std::optional<Batch> receive();
    // Test helper: waits at most `timeout`; none on timeout or close.
    std::optional<Batch> receive_for(std::chrono::milliseconds timeout);
    void close();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Batch> q_;
    bool closed_ = false;
};

// Coalesces changes per path: a path is delivered once it has been quiet for `quiet`, or about
// once per `quiet` while it keeps changing. Its thread ends (and the channel closes) when the
// watcher is destroyed.
class Debouncer {
public:
    // Error: the system error text.
    static lib::Result<std::unique_ptr<Debouncer>> create(std::chrono::milliseconds quiet,
                                                          std::shared_ptr<BatchChannel> out);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Starts watching `folder` (and, when recursive, every folder below it, also ones made later).
    // Error: the system error text.
    lib::Status watch(const fs::path& folder, bool recursive);

    struct Impl;

private:
    explicit Debouncer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// True for well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);
// `s` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// ---- content watcher --------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kContentQuiet{600};
inline constexpr std::chrono::milliseconds kLocaleQuiet{400};

// `mods`, `resourcepacks`, `shaderpacks`, `saves`, `screenshots`, compared exactly.
bool is_content_folder(std::string_view name);

struct ContentChange {
    std::string instanceId;
    std::string folder;
    auto operator<=>(const ContentChange&) const = default;
};

// <watched>/<instance id>/minecraft/<content folder>/<entry> -> (instance id, content folder).
std::optional<ContentChange> classify_content_change(const fs::path& changed, const fs::path& watched);

// The distinct changes of one batch, ordered by instance id, then folder (byte order).
std::vector<ContentChange> content_changes(const std::vector<fs::path>& paths, const fs::path& watched);

// Sends one `content:changed` per change of the batch; error batches are dropped.
void emit_content_batch(const lib::AppHandle& app, const Batch& batch, const fs::path& watched);

// Creates the data folder's `instances` (ignoring failure) and starts watch_content_folders on the
// blocking pool. Returns at once.
void start_content_watcher(const lib::AppHandle& app);

// The content watcher's body; runs until its channel closes or the watch cannot be set up.
void watch_content_folders(const lib::AppHandle& app, const fs::path& instances);

// ---- locale watcher ---------------------------------------------------------------------------

// The code of a language file name: the name without a lower-case `json` extension, when the name
// has one (a name whose only dot leads has none) and is valid Unicode.
std::optional<std::string> json_name_stem(const fs::path& name);

// `locale:changed` for each language file of the batch (in order), then one `locale:scan`; an
// error batch writes "[locale watcher] {}".
void emit_locale_batch(const lib::AppHandle& app, const Batch& batch);

// The locale watcher's body; runs like watch_content_folders.
void watch_locale_folder(const lib::AppHandle& app, const fs::path& locales);

// Starts watch_locale_folder for `locales` on the blocking pool. Returns at once.
void spawn_locale_watcher(const lib::AppHandle& app, const fs::path& locales);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace watch
