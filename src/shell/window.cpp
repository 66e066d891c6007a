// The window "main": close behaviour, resizing from the edges of an undecorated window, files
// dropped on it, and its creation with the web view.
#include <libsoup/soup.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "activity/activity.hpp"
#include "lib/app.hpp"
#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "paths/files.hpp"
#include "shell/config.hpp"
#include "shell/extension_dir.hpp"

#include "shell/gtk_shell.hpp"

namespace shell::gtk {

gboolean on_delete_event(GtkWidget* w, GdkEvent*, gpointer) {
    if (g_shell->close_guard) {
        probe().line("close-refused");
        return TRUE;
    }
    if (activity::is_any_game_marked(*g_shell->app)) {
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


// ---- window creation ------------------------------------------------------------------------------------

namespace {

// The folder of the page process's extension, written out from the program: one folder per build
// of it, the others' removed. None when it cannot be written or is not the program's alone; the
// page then runs without it.
std::optional<std::string> page_extension_dir() {
    const EmbeddedAsset* e = page_extension_assets().find("/morvex-page-memory.so");
    if (!e) return std::nullopt;
    auto bytes = decompress(*e);
    if (!bytes) return std::nullopt;
    const std::string build = lib::sha256_hex(*bytes).substr(0, 16);
    auto dir = prepare_extension_dir(fs::path(g_get_user_cache_dir()) / std::string(lib::kIdentifier),
                                     {"page-extension", build}, fs::path(std::string(e->key)).filename().string(), *bytes);
    if (!dir) {
        lib::diag("[shell]", "page extension not loaded: {}", dir.error());
        return std::nullopt;
    }
    // What a start killed midway left: another build's folder half removed, a partial copy.
    const fs::path root = dir->parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != build) fs::remove_all(it->path(), ec);
    paths::clear_stale_partials_below(*dir);
    return dir->string();
}

}  // namespace

void create_window() {
    // The web view's own storage (the page's local storage survives restarts) sits in a folder of
    // its own, apart from the launcher's files.
    std::string data_dir = (g_shell->app->app_data_dir() / "webview").string();
    std::string cache_dir = (fs::path(g_get_user_cache_dir()) / std::string(lib::kIdentifier) / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    // The engine's own memory limit is the machine's, so the page's process kept whatever it had
    // freed while the launcher stayed open. What keeps the page low now is its process's extension
    // (page/memory.cpp); the engine's checks stay as a backstop, and for a build of the engine where
    // the extension cannot: past 200 MB it drops its caches, past 300 MB it also throws away the
    // compiled script. Not lower: a 500-instance list in use holds 150-250 MB, and with the levels
    // at 100/150 MB the check once a minute threw the code away under the user's hands (the next
    // change took 400 ms instead of 60). The page's private memory is ~28 MB idle and 75-115 MB
    // once every screen was shown. Never killed: the page holds the user's unsaved state.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.4);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.6);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    // A check parses the process's whole memory map on the page's thread. The engine's allocator
    // splits its regions as it returns pages, so a busy 500-instance list has up to 4,500 mappings
    // and a check then holds a frame back by 100-200 ms. Once a minute, not every 10 s, so that
    // such a frame is rare: the memory is no lower with checks every 10 s (a page kept busy for
    // minutes grew to ~200 MB with either). What keeps a busy page low is its process's extension
    // (page/memory.cpp), which releases as the page grows and when it settles; these checks stay
    // for a build of the engine where the extension cannot.
    webkit_memory_pressure_settings_set_poll_interval(pressure, 60);
    WebKitWebContext* wctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                             "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // Set before the page's process starts, which loads it.
    if (auto dir = page_extension_dir()) webkit_web_context_set_web_extensions_directory(wctx, dir->c_str());
    // One page that lives as long as the window and never navigates: no pages kept for going back,
    // and a small cache of decoded resources. Not the document viewer's model, which also drops the
    // disk cache: catalogue icons and galleries would then come from the network on every visit.
    webkit_web_context_set_cache_model(wctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(wctx, std::string(kPageScheme).c_str(), on_page_request, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(wctx, std::string(kAssetScheme).c_str(), on_asset_request, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(wctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAssetScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAssetScheme).c_str());

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    install_bridge(ucm);
    // Test seam: a script that drives the page (the screen tour), only with the probe on.
    if (const char* driver = std::getenv("MORVEX_SHELL_DRIVER"); probe().on() && driver && *driver) {
        std::ifstream in(driver, std::ios::binary);
        std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!code.empty())
            webkit_user_content_manager_add_script(
                ucm, webkit_user_script_new(code.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
    }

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
    // The page is flat and paints fast on the processor. Composited layers kept a GL buffer each (on
    // systems without a GPU driver, in the web process's own memory): the web process doubled
    // after one tour of the screens and grew with every round. WebGL (the skin viewer) still works.
    webkit_settings_set_hardware_acceleration_policy(st, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The page's 2D canvases are thumbnails of a few dozen pixels. With a GL surface each, the web
    // process grew 20-30 MB with every tour of the screens while it was past its memory limit; on
    // the processor it stayed level.
    webkit_settings_set_enable_2d_canvas_acceleration(st, FALSE);

    GdkRGBA bg;
    gdk_rgba_parse(&bg, std::string(kBackground).c_str());
    webkit_web_view_set_background_color(g_shell->view, &bg);

    // The page is dark; so are the pop-ups the toolkit draws for it (choice lists, menus).
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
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

}  // namespace shell::gtk
