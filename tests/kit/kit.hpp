#pragma once
// Shared fixtures for every suite: a temporary home with the launcher's folders, an event
// recorder, a fake HTTP server on 127.0.0.1, and a way to run morvex-invoke.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"

namespace kit {

namespace fs = std::filesystem;

// A time bound in a test only tells a hang from slowness: every one is at least kHang (three
// times that in the sanitizer build), so a loaded machine never fails a sound change. A test
// that must see a wait cut short makes the wait it cuts far longer than its bound.
inline constexpr std::chrono::milliseconds kHang{10000};
#ifdef MORVEX_SANITIZED
inline constexpr int kSlowBuild = 3;
#else
inline constexpr int kSlowBuild = 1;
#endif
constexpr std::chrono::milliseconds hang_bound(std::chrono::milliseconds at_least = kHang) {
    return (at_least > kHang ? at_least : kHang) * kSlowBuild;
}

// A fresh folder under the system temp folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return path_ / p; }

private:
    fs::path path_;
};

// Records every emitted event; thread-safe.
class EventRecorder : public lib::EventSink {
public:
    struct Event {
        std::string name;
        lib::Json payload;
    };
    lib::Status emit(std::string_view event, const lib::Json& payload) override;
    std::vector<Event> events() const;
    std::vector<Event> named(std::string_view name) const;
    // Waits until an event of that name has arrived (true) or the time is up (false).
    bool wait_for(std::string_view name, std::chrono::milliseconds timeout = hang_bound()) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

// An application handle over a temporary home: app data under <tmp>/home/.local/share/<id>.
struct TestApp {
    TempDir dir;
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
    lib::AppHandle app;
    TestApp();
    fs::path home() const { return dir.path() / "home"; }
};

// A fake HTTP server on 127.0.0.1 with an ephemeral port, started by the constructor and stopped
// by the destructor. Register handlers on `server` before calling `start()`.
class FakeServer {
public:
    FakeServer() = default;
    ~FakeServer();
    httplib::Server server;
    void start();
    int port() const { return port_; }
    std::string url(std::string_view path = "") const;

private:
    int port_ = 0;
    std::thread thread_;
};

// The catalogue answers 400 to a POST whose body is not declared as JSON. Fakes of the catalogue
// call this first, so that a request which loses the header fails its test: true when it refused.
bool refuse_post_without_json_type(const httplib::Request& req, httplib::Response& res);

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A 1 MB tmpfs mounted on `at` for the life of the object (tests run as root); `mounted()` is
// false where mounting is not allowed, and the test should skip.
class SmallDisk {
public:
    explicit SmallDisk(fs::path at);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Runs morvex-invoke with HOME (and XDG_DATA_HOME unset) pointing at `home`, plus extra environment.
struct InvokeResult {
    int exit_code = -1;
    std::string out;  // stdout without the final line break
    std::string err;  // stderr
    std::chrono::milliseconds elapsed{0};  // from start to exit
    long max_rss_kb = 0;                   // the child's peak resident memory
    std::vector<lib::Json> events() const;  // the event lines of stderr
};
// `kill_after`: the child is killed (exit code 128 + 9) when it runs longer.
InvokeResult invoke(const fs::path& home, const std::string& cmd, const std::string& json_args = "{}",
                    const std::vector<std::string>& extra_args = {},
                    const std::vector<std::pair<std::string, std::string>>& env = {},
                    std::optional<std::chrono::milliseconds> kill_after = std::nullopt);

// Where a process killed by a kill point fell: the line the seam or the preloaded library wrote
// before the kill ("killed before change #12: rename <path> (last step: after park)").
std::string kill_point(const InvokeResult& r);
// The files and folders below `root`, one relative path a line (folders end in "/"), at most
// `limit` lines: what a failing sweep row found.
std::string listing(const fs::path& root, std::size_t limit = 200);

// The named steps (MORVEX_FAULT_KILL_AT) of a journaled change that its own record commits, in
// order, and whether a kill there leaves the change made once the next start has recovered it.
struct KillStep {
    const char* step;
    bool changed;
};
inline constexpr KillStep kRecordCommittedSteps[] = {{"before swap", false},  {"after park", false},
                                                     {"during commit", false}, {"before commit", true},
                                                     {"after commit", true}};

// Reads and writes whole files.
std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view bytes);

}  // namespace kit
