// The desktop program on GTK 3 + WebKitGTK 4.1: start-up, the window "main" with the page served
// from the embedded table, the page bridge, window control, dialogs, clipboard, the tray icon and
// the single-instance hand-over.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/registry.hpp"
#include "lib/app.hpp"
#include "lib/diag.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "paths/paths.hpp"
#include "platform/platform.hpp"
#include "platform/updater.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "tools/core.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

// ---- the application context ------------------------------------------------------------------

struct AppContext {
    const AssetTable* assets = nullptr;
    std::string identifier;
    GdkPixbuf* icon = nullptr;  // the default window icon
};

// Draws the default window icon: the product's mark on its background colour.
GdkPixbuf* make_icon() {
    constexpr int size = 64;
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surf);
    cairo_set_source_rgb(cr, 8 / 255.0, 6 / 255.0, 8 / 255.0);
    cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0 - 1, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.66, 0.33, 0.97);
    cairo_set_line_width(cr, 7);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 16, 46);
    cairo_line_to(cr, 16, 18);
    cairo_line_to(cr, 32, 36);
    cairo_line_to(cr, 48, 18);
    cairo_line_to(cr, 48, 46);
    cairo_stroke(cr);
    cairo_destroy(cr);
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(surf, 0, 0, size, size);
    cairo_surface_destroy(surf);
    return pb;
}

struct ContextJob {
    const AssetTable* assets;
    AppContext result;
    bool failed = false;
};

void* build_app_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->result.assets = job->assets;
        job->result.identifier = std::string(lib::kIdentifier);
        job->result.icon = make_icon();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread 'build-app-context' panicked: %s\n", e.what());
        job->failed = true;
    } catch (...) {
        std::fprintf(stderr, "thread 'build-app-context' panicked\n");
        job->failed = true;
    }
    return nullptr;
}

// The context is built on its own thread with an 8 MiB stack and handed back through the join.
AppContext make_context(const AssetTable& assets) {
    ContextJob job{&assets, {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t t;
    int rc = pthread_create(&t, &attr, build_app_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
        std::exit(101);
    }
    pthread_setname_np(t, "build-app-context");
    pthread_join(t, nullptr);
    if (job.failed) {
        std::fprintf(stderr, "the generated application context failed fatally during its creation\n");
        std::exit(101);
    }
    return job.result;
}

// ---- test probe ---------------------------------------------------------------------------------

// With MORVEX_SHELL_PROBE set, the shell appends one JSON line per notable step to that file, and
// the page may add its own reports; the shell's tests and benchmarks read it.
class Probe {
public:
    Probe() {
        if (const char* p = std::getenv("MORVEX_SHELL_PROBE"); p && *p) path_ = p;
    }
    bool on() const { return !path_.empty(); }
    void line(std::string_view what, lib::Json data = nullptr) {
        if (!on()) return;
        lib::Json j = lib::Json::object();
        j["probe"] = std::string(what);
        j["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
        if (!data.is_null()) j["data"] = std::move(data);
        std::lock_guard lock(m_);
        std::ofstream out(path_, std::ios::app);
        out << lib::compact(j) << "\n";
    }

private:
    std::string path_;
    std::mutex m_;
};

Probe& probe() {
    static Probe p;
    return p;
}

// ---- the shell's state ---------------------------------------------------------------------------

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

Shell* g_shell = nullptr;

void run_js_on_main(std::string js, std::uint64_t generation) {
    struct Job {
        std::string js;
        std::uint64_t generation;
        bool any_generation;
    };
    auto* job = new Job{std::move(js), generation, generation == 0};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* j = static_cast<Job*>(p);
            if (g_shell && g_shell->view && (j->any_generation || j->generation == g_shell->generation.load()))
                webkit_web_view_evaluate_javascript(g_shell->view, j->js.c_str(), gssize(j->js.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Job*>(p); });
}

lib::Status PageSink::emit(std::string_view event, const lib::Json& payload) {
    (void)shell_;
    // An event sent before the page listens is lost, as on any other page.
    std::string js = "window.__morvexEmit&&window.__morvexEmit(" + lib::compact(lib::Json(std::string(event))) + "," +
                     lib::compact(payload) + ")";
    if (probe().on()) probe().line("event", lib::Json{{"event", std::string(event)}, {"payload", payload}});
    run_js_on_main(std::move(js), 0);
    return {};
}

void reply_to_page(std::uint64_t generation, long long id, bool ok, const std::string& json_text) {
    if (probe().on()) {
        auto v = lib::parse_text(json_text);
        probe().line("reply", lib::Json{{"id", id}, {"ok", ok}, {"value", v ? *v : lib::Json(json_text)}});
    }
    run_js_on_main(fmt::format("window.__morvexReply&&window.__morvexReply({},{},{})", id, ok ? "true" : "false",
                               json_text),
                   generation);
}

// ---- window ------------------------------------------------------------------------------------

void show_main() {
    if (!g_shell || !g_shell->window) return;
    // Shown and focused; a minimised window is not restored.
    gtk_widget_show(g_shell->window);
    gtk_window_present(GTK_WINDOW(g_shell->window));
    probe().line("window-shown");
}

void quit_app(int code) {
    if (!g_shell) std::_Exit(code);
    g_shell->exit_code = code;
    gtk_main_quit();
}

gboolean on_delete_event(GtkWidget* w, GdkEvent*, gpointer) {
    if (g_shell->close_guard) {
        probe().line("close-refused");
        return TRUE;
    }
    if (launcher::is_any_game_active(*g_shell->app)) {
        gtk_widget_hide(w);
        probe().line("window-hidden");
        return TRUE;
    }
    probe().line("window-closed");
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
    g_shell->window = nullptr;
    g_shell->view = nullptr;
    quit_app(0);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer) {
    g_shell->sink->emit("window:focus", lib::Json(bool(ev->in)));
    return FALSE;
}

// Undecorated windows get no resize border from the window manager: presses near an edge start a
// resize, and the pointer shows which edge.
constexpr int kEdge = 6;

std::optional<GdkWindowEdge> edge_at(GtkWidget* w, double x, double y) {
    if (gtk_window_is_maximized(GTK_WINDOW(g_shell->window))) return std::nullopt;
    int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
    bool l = x < kEdge, r = x >= width - kEdge, t = y < kEdge, b = y >= height - kEdge;
    if (t && l) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (t && r) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (b && l) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (b && r) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (t) return GDK_WINDOW_EDGE_NORTH;
    if (b) return GDK_WINDOW_EDGE_SOUTH;
    if (l) return GDK_WINDOW_EDGE_WEST;
    if (r) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

gboolean on_button_press(GtkWidget* w, GdkEventButton* ev, gpointer) {
    if (ev->type != GDK_BUTTON_PRESS) return FALSE;
    g_shell->press_button = int(ev->button);
    g_shell->press_x_root = ev->x_root;
    g_shell->press_y_root = ev->y_root;
    g_shell->press_time = ev->time;
    if (ev->button == 1)
        if (auto edge = edge_at(w, ev->x, ev->y)) {
            gtk_window_begin_resize_drag(GTK_WINDOW(g_shell->window), *edge, int(ev->button), int(ev->x_root),
                                         int(ev->y_root), ev->time);
            return TRUE;
        }
    return FALSE;
}

gboolean on_motion(GtkWidget* w, GdkEventMotion* ev, gpointer) {
    static const char* names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                  "e-resize",  "sw-resize", "s-resize", "se-resize"};
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw) return FALSE;
    auto edge = edge_at(w, ev->x, ev->y);
    static int shown = -1;
    int want = edge ? int(*edge) : -1;
    if (want != shown) {
        shown = want;
        // Only while over an edge do we own the pointer's shape; elsewhere the page sets it.
        if (edge) {
            GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), names[int(*edge)]);
            gdk_window_set_cursor(gw, c);
            if (c) g_object_unref(c);
        }
    }
    return edge ? TRUE : FALSE;
}

// ---- drag and drop of files ----------------------------------------------------------------------

lib::Json position_json(int x, int y) {
    double zoom = g_shell->view ? webkit_web_view_get_zoom_level(g_shell->view) : 1.0;
    if (zoom <= 0) zoom = 1.0;
    return lib::Json{{"x", x / zoom}, {"y", y / zoom}};
}

bool has_uri_list(GdkDragContext* ctx) {
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
        bool is = name && std::strcmp(name, "text/uri-list") == 0;
        g_free(name);
        if (is) return true;
    }
    return false;
}

int drag_x = 0, drag_y = 0;

gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
    if (!has_uri_list(ctx)) return FALSE;
    g_signal_stop_emission_by_name(w, "drag-motion");
    if (g_shell->drag_leave_source) {
        g_source_remove(g_shell->drag_leave_source);
        g_shell->drag_leave_source = 0;
    }
    drag_x = x;
    drag_y = y;
    if (!g_shell->drag_have_data) {
        g_shell->drag_have_data = true;
        gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
        g_shell->sink->emit("window:drag-drop", lib::Json{{"type", "over"}, {"position", position_json(x, y)}});
    }
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
    if (!has_uri_list(ctx)) return FALSE;
    g_signal_stop_emission_by_name(w, "drag-drop");
    if (g_shell->drag_leave_source) {
        g_source_remove(g_shell->drag_leave_source);
        g_shell->drag_leave_source = 0;
    }
    drag_x = x;
    drag_y = y;
    g_shell->drag_dropping = true;
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer) {
    if (!has_uri_list(ctx)) return;
    // Handled here: the web view never navigates to a dropped file.
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u)
            if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(p);
                g_free(p);
            }
        g_strfreev(uris);
    }
    if (g_shell->drag_dropping) {
        g_shell->sink->emit("window:drag-drop",
                            lib::Json{{"type", "drop"}, {"paths", paths}, {"position", position_json(drag_x, drag_y)}});
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        g_shell->drag_dropping = false;
        g_shell->drag_have_data = false;
    } else {
        g_shell->drag_paths = paths;
        g_shell->sink->emit("window:drag-drop",
                            lib::Json{{"type", "enter"}, {"paths", paths}, {"position", position_json(drag_x, drag_y)}});
    }
}

void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer) {
    if (!has_uri_list(ctx)) return;
    g_signal_stop_emission_by_name(w, "drag-leave");
    // GTK sends a leave right before a drop; only a leave with no drop after it counts.
    if (g_shell->drag_leave_source) g_source_remove(g_shell->drag_leave_source);
    g_shell->drag_leave_source = g_timeout_add(
        50,
        [](gpointer) -> gboolean {
            g_shell->drag_leave_source = 0;
            if (!g_shell->drag_dropping) {
                g_shell->drag_have_data = false;
                g_shell->sink->emit("window:drag-drop", lib::Json{{"type", "leave"}});
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// ---- serving the page and local files -------------------------------------------------------------

void finish_with_bytes(WebKitURISchemeRequest* req, std::string bytes, std::string_view type,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    auto* holder = new std::string(std::move(bytes));
    GBytes* gb = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(gb)));
    webkit_uri_scheme_response_set_content_type(resp, std::string(type).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace what set_content_type said, so the type goes in here too.
    soup_message_headers_append(h, "Content-Type", std::string(type).c_str());
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(gb);
}

void fail_request(WebKitURISchemeRequest* req, const std::string& text) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text.c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
}

void on_page_request(WebKitURISchemeRequest* req, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!is_app_uri(uri)) {
        fail_request(req, "not found");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
    auto decoded = percent_decode(path);
    const EmbeddedAsset* asset = resolve_asset(*g_shell->ctx.assets, decoded ? *decoded : std::string());
    if (!asset) {
        fail_request(req, "not found");
        return;
    }
    auto body = decompress(*asset);
    if (!body) {
        fail_request(req, body.error());
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    auto type = content_type(asset->key);
    if (type == "text/html") headers.emplace_back("Content-Security-Policy", content_security_policy(asset->script_hashes));
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    finish_with_bytes(req, std::move(*body), type, headers);
}

// asset://localhost/<percent-encoded absolute path>: files below the allowed roots only, judged after
// resolving links so that a link inside the instances folder cannot reach out of it.
void on_asset_request(WebKitURISchemeRequest* req, gpointer) {
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    std::string prefix = std::string(kAssetOrigin) + "/";
    std::string raw = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string();
    if (auto q = raw.find_first_of("?#"); q != std::string::npos) raw.resize(q);
    auto decoded = percent_decode(raw);
    std::string shown = decoded ? *decoded : raw;
    auto refuse = [&] { fail_request(req, "asset protocol not configured to allow the path: " + shown); };
    if (!decoded || decoded->empty() || (*decoded)[0] != '/') return refuse();
    std::error_code ec;
    fs::path real = fs::canonical(*decoded, ec);
    if (ec || !fs::is_regular_file(real, ec)) return refuse();
    bool allowed = false;
    if (auto* scope = g_shell->app->try_state<paths::AssetScope>())
        for (const auto& root : scope->roots()) {
            fs::path r = fs::weakly_canonical(root, ec);
            if (ec) continue;
            auto rel = real.lexically_relative(r);
            if (!rel.empty() && *rel.begin() != "..") {
                allowed = true;
                break;
            }
        }
    if (!allowed) return refuse();
    GFile* file = g_file_new_for_path(real.c_str());
    GError* err = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &err);
    g_object_unref(file);
    if (!in) {
        fail_request(req, err ? err->message : "cannot read");
        if (err) g_error_free(err);
        return;
    }
    auto size = fs::file_size(real, ec);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), ec ? -1 : gint64(size));
    webkit_uri_scheme_response_set_content_type(resp, std::string(content_type(real.string())).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", std::string(content_type(real.string())).c_str());
    soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
}

// ---- navigation ------------------------------------------------------------------------------------

bool is_subframe_source(std::string_view uri) {
    return uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("https://www.youtube.com/embed/") ||
           uri.starts_with("https://www.youtube-nocookie.com/embed/");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || is_subframe_source(uri)))
        return FALSE;
    // Another origin never loads in the window; web and mail links go to the default handler.
    webkit_policy_decision_ignore(decision);
    bool opened = false;
    if (platform::is_openable_url(uri)) opened = bool(platform::open_url(uri));
    probe().line("navigation-refused", lib::Json{{"uri", uri}, {"opened", opened}});
    return TRUE;
}

// ---- page lifecycle ----------------------------------------------------------------------------------

void emit_first_start_handovers() {
    // The hand-over waits 600 ms after the page has loaded (not after start-up), so a slow first
    // load does not lose it.
    auto pack = platform::find_pack_argument(g_shell->args);
    auto code = platform::share_code_from_args(g_shell->args);
    if (pack)
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 600,
            [](gpointer p) -> gboolean {
                auto* s = static_cast<std::string*>(p);
                (void)g_shell->app->emit("open-mxpack", *s);
                return G_SOURCE_REMOVE;
            },
            new std::string(*pack), [](gpointer p) { delete static_cast<std::string*>(p); });
    if (code)
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 600,
            [](gpointer p) -> gboolean {
                auto* s = static_cast<std::string*>(p);
                (void)g_shell->app->emit("open-share", *s);
                return G_SOURCE_REMOVE;
            },
            new std::string(*code), [](gpointer p) { delete static_cast<std::string*>(p); });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
    if (ev == WEBKIT_LOAD_COMMITTED) {
        ++g_shell->generation;
        return;
    }
    if (ev != WEBKIT_LOAD_FINISHED) return;
    probe().line("page-loaded", lib::Json(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : ""));
    if (probe().on()) {
        // One frame later the page is on screen.
        webkit_web_view_evaluate_javascript(
            view, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", -1, nullptr,
            nullptr, nullptr,
            [](GObject* o, GAsyncResult* r, gpointer) {
                if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, nullptr))
                    g_object_unref(v);
                probe().line("first-paint");
            },
            nullptr);
    }
    if (!g_shell->page_loaded_once) {
        g_shell->page_loaded_once = true;
        emit_first_start_handovers();
    }
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    lib::diag("[shell]", "the web process ended; reloading the page");
    webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
    return TRUE;
}

// ---- shell services --------------------------------------------------------------------------------

using Reply = std::function<void(bool ok, std::string json_text)>;

std::string json_string(std::string_view s) { return lib::compact(lib::Json(std::string(s))); }

void add_filters(GtkFileChooser* chooser, const lib::Json& options) {
    auto f = options.find("filters");
    if (f == options.end() || !f->is_array()) return;
    for (const auto& filter : *f) {
        if (!filter.is_object()) continue;
        GtkFileFilter* ff = gtk_file_filter_new();
        if (auto n = filter.find("name"); n != filter.end() && n->is_string())
            gtk_file_filter_set_name(ff, n->get<std::string>().c_str());
        if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
            for (const auto& ext : *e)
                if (ext.is_string()) {
                    std::string pat = "*." + ext.get<std::string>();
                    gtk_file_filter_add_pattern(ff, pat.c_str());
                    // GTK's patterns are case-sensitive; accept the upper-case spelling too.
                    std::string up = pat;
                    for (auto& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
                    if (up != pat) gtk_file_filter_add_pattern(ff, up.c_str());
                }
        gtk_file_chooser_add_filter(chooser, ff);
    }
}

void file_dialog(bool save, const lib::Json& args, Reply reply) {
    lib::Json options = args.contains("options") && args["options"].is_object() ? args["options"] : lib::Json::object();
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>()
                                                                                   : std::string();
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                            GTK_WINDOW(g_shell->window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, !save && multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto d = options.find("defaultPath"); d != options.end() && d->is_string()) {
        fs::path p = d->get<std::string>();
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            else if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    }
    add_filters(chooser, options);
    struct Ctx {
        Reply reply;
        bool list;
    };
    auto* ctx = new Ctx{std::move(reply), !save && multiple};
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                         auto* c = static_cast<Ctx*>(p);
                         lib::Json out = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             std::vector<std::string> picked;
                             for (GSList* l = files; l; l = l->next) {
                                 picked.emplace_back(static_cast<char*>(l->data));
                                 g_free(l->data);
                             }
                             g_slist_free(files);
                             if (c->list) out = picked;
                             else if (!picked.empty()) out = picked.front();
                         }
                         c->reply(true, lib::compact(out));
                         delete c;
                         g_object_unref(d);
                     }),
                     ctx);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

lib::Json update_json(int rid, const platform::UpdateInfo& u) {
    lib::Json j = lib::Json::object();
    j["rid"] = rid;
    j["currentVersion"] = u.current_version;
    j["version"] = u.version;
    j["date"] = u.date ? lib::Json(*u.date) : lib::Json(nullptr);
    j["body"] = u.body ? lib::Json(*u.body) : lib::Json(nullptr);
    return j;
}

void restart_program() {
    // The lock and the socket are close-on-exec, so the new program becomes the first instance.
    std::vector<char*> argv;
    for (auto& a : g_shell->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    lib::diag("[shell]", "restart failed: {}", std::strerror(errno));
}

void shell_service(const std::string& cmd, const lib::Json& args, Reply reply) {
    auto ok_null = [&] { reply(true, "null"); };
    GtkWindow* win = g_shell->window ? GTK_WINDOW(g_shell->window) : nullptr;
    if (cmd == "plugin:window|minimize") {
        if (win) gtk_window_iconify(win);
        return ok_null();
    }
    if (cmd == "plugin:window|toggle_maximize") {
        if (win) {
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
            else gtk_window_maximize(win);
        }
        return ok_null();
    }
    if (cmd == "plugin:window|close") {
        ok_null();
        if (win) gtk_window_close(win);
        return;
    }
    if (cmd == "plugin:window|hide") {
        if (g_shell->window) gtk_widget_hide(g_shell->window);
        probe().line("window-hidden");
        return ok_null();
    }
    if (cmd == "plugin:window|show") {
        if (g_shell->window) gtk_widget_show(g_shell->window);
        probe().line("window-shown");
        return ok_null();
    }
    if (cmd == "plugin:window|start_dragging") {
        if (win && g_shell->press_button)
            gtk_window_begin_move_drag(win, g_shell->press_button, int(g_shell->press_x_root),
                                       int(g_shell->press_y_root), g_shell->press_time);
        return ok_null();
    }
    if (cmd == "plugin:window|set_close_guard") {
        g_shell->close_guard = args.value("on", false);
        return ok_null();
    }
    if (cmd == "plugin:dialog|open") return file_dialog(false, args, std::move(reply));
    if (cmd == "plugin:dialog|save") return file_dialog(true, args, std::move(reply));
    if (cmd == "plugin:clipboard|read_text") {
        auto* r = new Reply(std::move(reply));
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer p) {
                auto* rr = static_cast<Reply*>(p);
                (*rr)(true, json_string(text ? text : ""));
                delete rr;
            },
            r);
        return;
    }
    if (cmd == "plugin:clipboard|write_text") {
        if (!args.contains("text") || !args["text"].is_string())
            return reply(false, json_string("invalid args `text` for command `write_text`"));
        std::string text = args["text"].get<std::string>();
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(cb, text.c_str(), gint(text.size()));
        gtk_clipboard_store(cb);
        return ok_null();
    }
    if (cmd == "plugin:opener|open_url") {
        if (!args.contains("url") || !args["url"].is_string())
            return reply(false, json_string("invalid args `url` for command `open_url`"));
        auto st = platform::open_url(args["url"].get<std::string>());
        if (!st) return reply(false, json_string(st.error()));
        return ok_null();
    }
    if (cmd == "plugin:process|restart") {
        ok_null();
        g_idle_add(
            [](gpointer) -> gboolean {
                restart_program();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        return;
    }
    if (cmd == "plugin:updater|check") {
        g_shell->app->runtime().spawn([reply = std::move(reply)] {
            auto r = platform::check_for_update(platform::default_updater_config(), lib::kVersion);
            if (!r) return reply(false, json_string(r.error()));
            if (!*r) return reply(true, "null");
            std::lock_guard lock(g_shell->updates_m);
            int rid = g_shell->next_rid++;
            g_shell->updates[rid] = **r;
            reply(true, lib::compact(update_json(rid, **r)));
        });
        return;
    }
    if (cmd == "plugin:updater|download_and_install") {
        int rid = args.contains("rid") && args["rid"].is_number_integer() ? args["rid"].get<int>() : -1;
        std::optional<platform::UpdateInfo> info;
        {
            std::lock_guard lock(g_shell->updates_m);
            if (auto it = g_shell->updates.find(rid); it != g_shell->updates.end()) info = it->second;
        }
        if (!info) return reply(false, json_string("no such update; check for updates first"));
        g_shell->app->runtime().spawn([reply = std::move(reply), info = std::move(*info)] {
            auto sink = g_shell->sink;
            platform::DownloadProgress progress;
            progress.started = [sink](std::optional<std::uint64_t> len) {
                sink->emit("updater:download",
                           lib::Json{{"event", "Started"},
                                     {"data", {{"contentLength", len ? lib::Json(*len) : lib::Json(nullptr)}}}});
            };
            progress.chunk = [sink](std::uint64_t n) {
                sink->emit("updater:download", lib::Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            };
            progress.finished = [sink] { sink->emit("updater:download", lib::Json{{"event", "Finished"}}); };
            auto st = platform::download_and_install(platform::default_updater_config(), info, progress);
            if (!st) return reply(false, json_string(st.error()));
            reply(true, "null");
        });
        return;
    }
    reply(false, json_string(access_error(Access::NotFound, cmd)));
}

// Test seams, present only with MORVEX_SHELL_PROBE set.
bool probe_service(const std::string& cmd, const lib::Json& args, const Reply& reply) {
    if (!probe().on() || !cmd.starts_with("plugin:probe|")) return false;
    if (cmd == "plugin:probe|report") {
        probe().line("report", args.contains("data") ? args["data"] : lib::Json(nullptr));
        reply(true, "null");
        return true;
    }
    if (cmd == "plugin:probe|fake_game") {
        // Registers or removes a running game, as the launch does.
        auto& reg = g_shell->app->state<launcher::ProcessRegistry>();
        std::string id = args.value("instanceId", std::string("fake"));
        if (args.value("running", true)) reg.set_running(id, std::uint32_t(::getpid()));
        else reg.remove_running(id);
        reply(true, "null");
        return true;
    }
    if (cmd == "plugin:probe|paths") {
        auto base = g_shell->app->app_data_dir();
        lib::Json j = lib::Json::object();
        j["inside"] = (base / "instances" / "probe" / "inside.txt").string();
        j["link"] = (base / "instances" / "probe" / "link.txt").string();
        j["outside"] = (base / "outside.txt").string();
        reply(true, lib::compact(j));
        return true;
    }
    if (cmd == "plugin:probe|tray") {
        reply(true, "null");
        std::string item = args.value("item", std::string());
        if (item == "quit") quit_app(0);
        else if (item == "show") show_main();
        return true;
    }
    return false;
}

// ---- the bridge ---------------------------------------------------------------------------------------

void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    const char* page = g_shell->view ? webkit_web_view_get_uri(g_shell->view) : nullptr;
    // Only the app's own page is answered; the handler lives in a script world that exists in the
    // top frame only, so frames never reach it.
    if (!page || !is_app_uri(page)) {
        probe().line("bridge-refused", lib::Json{{"reason", "origin"}, {"uri", page ? page : ""}});
        return;
    }
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    gchar* text = jsc_value_to_string(v);
    auto msg = lib::parse_text(text ? text : "");
    g_free(text);
    if (!msg || !msg->is_object() || msg->value("kind", std::string()) != "invoke") return;
    auto idv = msg->find("id");
    auto cmdv = msg->find("cmd");
    if (idv == msg->end() || !idv->is_number_integer() || cmdv == msg->end() || !cmdv->is_string()) return;
    long long id = idv->get<long long>();
    std::string cmd = cmdv->get<std::string>();
    lib::Json args = msg->contains("args") && !(*msg)["args"].is_null() ? (*msg)["args"] : lib::Json::object();
    std::uint64_t generation = g_shell->generation.load();
    probe().line("invoke", lib::Json{{"id", id}, {"cmd", cmd}});

    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [generation, id, answered](bool ok, std::string json_text) {
        if (answered->exchange(true)) return;
        reply_to_page(generation, id, ok, json_text);
    };
    if (cmd.starts_with("cmd_")) {
        if (!args.is_object()) return reply(false, json_string(fmt::format("invalid args for command {}", cmd)));
        if (!g_shell->reg.invoke(*g_shell->app, cmd, std::move(args), reply))
            reply(false, json_string(lib::not_found_text(cmd)));
        return;
    }
    if (probe_service(cmd, args, reply)) return;
    auto access = shell_command_access(cmd);
    if (access != Access::Allowed) return reply(false, json_string(access_error(access, cmd)));
    shell_service(cmd, args, std::move(reply));
}

// Page world, top frame: the message handler the page calls. It hands the text to the bridge world
// through a DOM event (strings cross script worlds).
constexpr const char* kPageShim = R"JS((function () {
  if (window.top !== window) return;
  var send = function (m) {
    window.dispatchEvent(new CustomEvent("__morvex_bridge__", { detail: String(m) }));
  };
  var handler = Object.freeze({ postMessage: send });
  var ns = Object.freeze({ messageHandlers: Object.freeze({ morvex: handler }) });
  try { Object.defineProperty(window, "webkit", { value: ns, configurable: false, writable: false }); } catch (e) {}
})();)JS";

constexpr const char* kBridgeWorld = "morvex-bridge";
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.top !== window) return;
  window.addEventListener("__morvex_bridge__", function (e) {
    if (typeof e.detail === "string") window.webkit.messageHandlers.morvex.postMessage(e.detail);
  });
})();)JS";

// ---- tray ------------------------------------------------------------------------------------------------

void build_tray() {
    if (!g_shell->ctx.icon) return;  // no default window icon: no tray icon
    auto dir = platform::instance_dir();
    std::string icon_dir = dir ? dir->string() : g_get_tmp_dir();
    std::string icon_path = icon_dir + "/morvex-tray.png";
    gdk_pixbuf_save(g_shell->ctx.icon, icon_path.c_str(), "png", nullptr, nullptr);

    GtkWidget* menu = gtk_menu_new();
    // A StatusNotifier icon has no left click, so the menu's first item brings the window back.
    GtkWidget* show = gtk_menu_item_new_with_label("Show Morvex");
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit Morvex");
    g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { show_main(); }), nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { quit_app(0); }), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);

    g_shell->tray = app_indicator_new_with_path(g_shell->ctx.identifier.c_str(), "morvex-tray",
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    app_indicator_set_title(g_shell->tray, std::string(kTrayTooltip).c_str());
    app_indicator_set_menu(g_shell->tray, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(g_shell->tray, show);
    app_indicator_set_status(g_shell->tray, APP_INDICATOR_STATUS_ACTIVE);
}

// ---- window creation ------------------------------------------------------------------------------------

void create_window() {
    WebKitWebContext* wctx = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(wctx, std::string(kPageScheme).c_str(), on_page_request, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(wctx, std::string(kAssetScheme).c_str(), on_asset_request, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(wctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAssetScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAssetScheme).c_str());

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::morvex", G_CALLBACK(on_bridge_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "morvex", kBridgeWorld);
    webkit_user_content_manager_add_script(
        ucm, webkit_user_script_new(kPageShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(
        ucm, webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr,
                                              nullptr));

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm,
                                              nullptr));
    g_shell->view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* st = webkit_web_view_get_settings(g_shell->view);
    webkit_settings_set_enable_javascript(st, TRUE);
    webkit_settings_set_enable_developer_extras(st, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(st, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(st, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(st, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(st, FALSE);
    if (probe().on()) webkit_settings_set_enable_write_console_messages_to_stdout(st, TRUE);

    GdkRGBA bg;
    gdk_rgba_parse(&bg, std::string(kBackground).c_str());
    webkit_web_view_set_background_color(g_shell->view, &bg);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_shell->window = win;
    gtk_widget_set_name(win, "main");
    gtk_window_set_title(GTK_WINDOW(win), std::string(kWindowTitle).c_str());
    gtk_window_set_role(GTK_WINDOW(win), "main");
    gtk_window_set_default_size(GTK_WINDOW(win), kWidth, kHeight);
    GdkGeometry geo{};
    geo.min_width = kMinWidth;
    geo.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
    if (g_shell->ctx.icon) gtk_window_set_default_icon(g_shell->ctx.icon);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string css_text = fmt::format("window {{ background-color: {}; }}", kBackground);
    gtk_css_provider_load_from_data(css, css_text.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(win), view);

    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

fs::path program_path(const platform::Args& args) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe;
    return args.empty() ? fs::path("morvex") : fs::absolute(args[0], ec);
}

}  // namespace

int run(int argc, char** argv, const AssetTable& assets) {
    // 1. The application context, on its own thread.
    AppContext ctx = make_context(assets);

    platform::Args args(argv, argv + argc);
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();

    auto* shell = new Shell();  // lives until the process ends
    g_shell = shell;
    shell->ctx = ctx;
    shell->args = args;

    // 2. Single instance: a second start hands its arguments over and ends here, before any
    // window, folder or tray icon exists.
    auto dir = platform::instance_dir();
    if (!dir) {
        std::fprintf(stderr, "error while running Morvex: %s\n", dir.error().c_str());
        return 101;
    }
    auto outcome = platform::acquire_single_instance(*dir, platform::prepare_forward(args, cwd),
                                                     [](platform::ForwardedStart st) {
                                                         auto* s = new platform::ForwardedStart(std::move(st));
                                                         g_idle_add_full(
                                                             G_PRIORITY_DEFAULT,
                                                             [](gpointer p) -> gboolean {
                                                                 auto* fwd = static_cast<platform::ForwardedStart*>(p);
                                                                 if (g_shell->app)
                                                                     platform::handle_second_instance(
                                                                         *g_shell->app, fwd->args, show_main);
                                                                 return G_SOURCE_REMOVE;
                                                             },
                                                             s, [](gpointer p) {
                                                                 delete static_cast<platform::ForwardedStart*>(p);
                                                             });
                                                     });
    if (!outcome) {
        std::fprintf(stderr, "error while running Morvex: %s\n", outcome.error().c_str());
        return 101;
    }
    if (outcome->forwarded) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    shell->instance_server = std::move(outcome->server);

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running Morvex: cannot open the display\n");
        return 101;
    }

    // 3. The back end: commands, the event channel to the page and the managed objects.
    shell->sink = std::make_shared<PageSink>(shell);
    shell->app = std::make_unique<lib::AppHandle>(lib::platform_roots(), shell->sink);
    core::register_all(shell->reg);

    // 4. The window, then the setup hook, then the tray icon; the page loads once all is in place.
    create_window();
    core::setup(*shell->app);
    build_tray();
    if (auto st = platform::register_desktop_integration(program_path(args)); !st)
        lib::diag("[shell]", "desktop registration failed: {}", st.error());

    webkit_web_view_load_uri(shell->view, std::string(kStartUrl).c_str());
    gtk_widget_show_all(shell->window);
    probe().line("started", lib::Json{{"pid", ::getpid()}});
    gtk_main();
    probe().line("exit", lib::Json(shell->exit_code));
    std::fflush(nullptr);
    // Background threads are neither joined nor told to stop.
    std::_Exit(shell->exit_code);
}

}  // namespace shell
