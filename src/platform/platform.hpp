#pragma once
// Linux services without a window: command-line hand-overs, the pending launch, the single-instance
// socket, desktop registration, opening links and files with the desktop's handlers, and the updater.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"

namespace platform {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// ---- command line -------------------------------------------------------------------------

// The element after the first "--launch" (program path included in the walk); none when that
// element is missing, empty or begins with "-". Later "--launch" elements are never looked at.
std::optional<std::string> find_launch_argument(const Args& args);

// The first element after the program path whose last 7 characters are exactly ".mxpack".
std::optional<std::string> find_pack_argument(const Args& args);

// A share code as the user wrote it -> the canonical 10-symbol code, or none.
std::optional<std::string> normalize_share_code(std::string_view text);

// The normalised code of the first element after the program path that begins with
// "morvex://join/"; later elements are not looked at, even when that code is invalid.
std::optional<std::string> share_code_from_args(const Args& args);

// This process's own command line, program path first.
Args process_arguments();

// ---- pending launch -------------------------------------------------------------------------

// The instance id this start was given with --launch, taken once by the front end.
class PendingLaunch {
public:
    explicit PendingLaunch(std::optional<std::string> id) : id_(std::move(id)) {}
    std::optional<std::string> take() {
        std::lock_guard lock(m_);
        auto v = std::move(id_);
        id_.reset();
        return v;
    }

private:
    std::mutex m_;
    std::optional<std::string> id_;
};

std::optional<std::string> cmd_take_pending_launch(const lib::AppHandle& app);

// ---- second start ---------------------------------------------------------------------------

struct ForwardedStart {
    Args args;        // program path first
    std::string cwd;  // the second start's working folder
};

// What the second start sends: a relative .mxpack path is made absolute against the second
// start's working folder, since the running process has another one.
ForwardedStart prepare_forward(Args args, const std::string& cwd);

// In the running process: turns a second start's arguments into `cli-launch`, `open-share` and
// `open-mxpack` (in that order, at most one each), then calls `show_main`.
void handle_second_instance(const lib::AppHandle& app, const Args& args, const std::function<void()>& show_main);

// The folder of the single-instance socket: $XDG_RUNTIME_DIR/<identifier>, or a 0700 folder
// under /tmp named after the user when the runtime folder is unset. Created 0700 and checked to
// be a real folder owned by this user with no access for others.
lib::Result<fs::path> instance_dir();

// The first process holds this for its whole life: the lock that makes it the first, and the
// listening socket whose thread hands every accepted second start of the same user to `on_start`.
class InstanceServer {
public:
    using OnStart = std::function<void(ForwardedStart)>;
    struct Impl;
    explicit InstanceServer(std::unique_ptr<Impl> impl);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    const fs::path& socket_path() const;

private:
    std::unique_ptr<Impl> impl_;
};

// Either this process becomes the first (`server` set) or its start was handed to the running one
// (`forwarded`). A failure means neither could be done.
struct SingleInstanceOutcome {
    std::unique_ptr<InstanceServer> server;
    bool forwarded = false;
};
lib::Result<SingleInstanceOutcome> acquire_single_instance(const fs::path& dir, const ForwardedStart& start,
                                                           InstanceServer::OnStart on_start);

// ---- desktop integration --------------------------------------------------------------------

inline constexpr std::string_view kPackMimeType = "application/x-morvex-pack";

// Writes the .desktop entry (x-scheme-handler/morvex and the pack MIME type) and the MIME package
// for *.mxpack into the user's data folders, when their content changed, and asks the desktop
// databases to refresh (best effort). `exe` is the program to start.
lib::Status register_desktop_integration(const fs::path& exe);

// The desktop entry text for `exe` (exposed for tests).
std::string desktop_entry_text(const fs::path& exe);

// Opens an address in the default handler; only http, https and mailto addresses are opened.
lib::Status open_url(std::string_view url);
// Opens a local file or folder with the default handler.
lib::Status open_path(const fs::path& path);
// The program started for opening (tests point it at a recorder), default "xdg-open".
void set_opener_for_tests(std::string program);

// True for addresses open_url accepts.
bool is_openable_url(std::string_view url);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace platform
