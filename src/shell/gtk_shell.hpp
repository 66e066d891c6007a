#pragma once
// The desktop program's own parts, shared by its files: the running shell's state, the test
// probe, and the handlers each file provides to the window.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "platform/platform.hpp"
#include "platform/updater.hpp"
#include "shell/assets.hpp"

namespace shell::gtk {

namespace fs = std::filesystem;

struct AppContext {
    const AssetTable* assets = nullptr;
    std::string identifier;
    GdkPixbuf* icon = nullptr;  // the default window icon
};

// With MORVEX_SHELL_PROBE set, the shell appends one JSON line per notable step to that file, and
// the page may add its own reports; the shell's tests and benchmarks read it.
class Probe {
public:
    Probe() {
        if (const char* p = std::getenv("MORVEX_SHELL_PROBE"); p && *p) path_ = p;
    }
    bool on() const { return !path_.empty(); }
    void line(std::string_view what, lib::Json data = nullptr);

private:
    std::string path_;
    std::mutex m_;
};

Probe& probe();

struct Shell;

// Delivers events to the page on the GTK main thread, whatever thread emits them.
class PageSink : public lib::EventSink {
public:
    explicit PageSink(Shell* s) : shell_(s) {}
    lib::Status emit(std::string_view event, const lib::Json& payload) override;

private:
    Shell* shell_;
};

struct Shell {
    AppContext ctx;
    std::shared_ptr<PageSink> sink;
    std::unique_ptr<lib::AppHandle> app;
    lib::Registry reg;
    platform::Args args;
    fs::path exe;  // the program file, as it was named at start
    std::unique_ptr<platform::InstanceServer> instance_server;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    AppIndicator* tray = nullptr;

    std::atomic<std::uint64_t> generation{0};  // page loads; a reply never reaches a later page
    bool page_loaded_once = false;
    bool close_guard = false;
    int exit_code = 0;

    // The last button press on the page, for start_dragging.
    int press_button = 0;
    double press_x_root = 0, press_y_root = 0;
    guint32 press_time = 0;

    std::mutex updates_m;
    std::map<int, platform::UpdateInfo> updates;
    int next_rid = 1;

    // Drag and drop of files.
    std::vector<std::string> drag_paths;
    bool drag_have_data = false;
    bool drag_dropping = false;
    guint drag_leave_source = 0;
};

extern Shell* g_shell;

// Answers of the bridge: ok with the JSON text of the value, or not ok with the error as a JSON string.
using Reply = std::function<void(bool ok, std::string json_text)>;
std::string json_string(std::string_view s);

// Runs script in the page on the main thread; generation 0 reaches whatever page is loaded, any
// other only the page load it names.
void run_js_on_main(std::string js, std::uint64_t generation);
void reply_to_page(std::uint64_t generation, long long id, bool ok, const std::string& json_text);

void show_main();
void quit_app(int code);

// window.cpp
void create_window();
// serve.cpp
void on_page_request(WebKitURISchemeRequest* req, gpointer);
void on_asset_request(WebKitURISchemeRequest* req, gpointer);
// The real file behind an absolute path when it lies below the page's local-file roots (after
// resolving links), as the asset scheme judges it.
std::optional<fs::path> asset_file(const std::string& path);
// navigation.cpp
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer);
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
// services.cpp
void shell_service(const std::string& cmd, const lib::Json& args, Reply reply);
bool probe_service(const std::string& cmd, const lib::Json& args, const Reply& reply);
// bridge.cpp
void install_bridge(WebKitUserContentManager* ucm);
// Waits, at most `limit`, until the commands the page called have answered.
void finish_commands(std::chrono::milliseconds limit);
// tray.cpp
GdkPixbuf* make_icon();
void build_tray();

}  // namespace shell::gtk
