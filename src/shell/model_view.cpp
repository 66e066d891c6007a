// The skin model's own web view, laid over the page where the skin screen shows its model. It has
// a web context of its own, so its page runs in a process that ends when the screen is left: in the
// page's process the model's WebGL context (with the software renderer's state on machines without
// a GPU driver) and its 3D library stayed until a collection the page cannot ask for.
#include <algorithm>
#include <cmath>

#include "shell/config.hpp"

#include "shell/gtk_shell.hpp"

namespace shell::gtk {

namespace {

struct Model {
    GtkWidget* frame = nullptr;  // the part of the model's box in sight; clips the view
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    bool ready = false;
    lib::Json state;  // what the model shows, as the page last sent it
    GdkRectangle box{}, clip{};
    bool visible = false;
};

Model* g_model = nullptr;

constexpr std::string_view kModelPath = "/model.html";

bool is_model_uri(std::string_view uri) {
    if (!is_app_uri(uri)) return false;
    auto rest = uri.substr(kPageOrigin.size());
    return rest == kModelPath || rest.starts_with(std::string(kModelPath) + "?") || rest.starts_with(std::string(kModelPath) + "#");
}

double page_zoom() {
    double z = g_shell->view ? webkit_web_view_get_zoom_level(g_shell->view) : 1.0;
    return z > 0 ? z : 1.0;
}

void send_state() {
    if (!g_model || !g_model->ready || !g_model->state.is_object()) return;
    lib::Json s = g_model->state;
    // the page's ratio counts its own pixels; the model's view counts the window's
    if (auto r = s.find("ratio"); r != s.end() && r->is_number()) *r = r->get<double>() / page_zoom();
    std::string js = "window.morvexModel&&window.morvexModel(" + lib::compact(s) + ")";
    webkit_web_view_evaluate_javascript(g_model->view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void on_model_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    if (!g_model) return;
    const char* uri = webkit_web_view_get_uri(g_model->view);
    if (!uri || !is_model_uri(uri)) return;
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    gchar* text = jsc_value_to_string(v);
    auto msg = lib::parse_text(text ? text : "");
    g_free(text);
    if (!msg || !msg->is_object()) return;
    if (msg->value("ready", false)) {
        probe().line("skin-model-ready");
        g_model->ready = true;
        send_state();
    }
    if (msg->value("drawn", false)) {
        probe().line("skin-model-drawn", *msg);
        g_shell->sink->emit("skin-model:drawn", nullptr);
    }
}

gboolean on_model_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nd));
    const char* uri = webkit_uri_request_get_uri(request);
    // the model's page and nothing else: no links, no dropped files, no frames
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_model_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The wheel over the model scrolls the page, as it did over the page's own drawing of it.
gboolean on_model_scroll(GtkWidget* w, GdkEventScroll* ev, gpointer) {
    if (!g_shell->view) return FALSE;
    GtkWidget* page = GTK_WIDGET(g_shell->view);
    GdkWindow* target = gtk_widget_get_window(page);
    int x = 0, y = 0;
    if (!target || !gtk_widget_translate_coordinates(w, page, int(ev->x), int(ev->y), &x, &y)) return FALSE;
    GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
    g_object_unref(copy->scroll.window);
    copy->scroll.window = GDK_WINDOW(g_object_ref(target));
    copy->scroll.x = x + (ev->x - std::floor(ev->x));
    copy->scroll.y = y + (ev->y - std::floor(ev->y));
    gtk_widget_event(page, copy);
    gdk_event_free(copy);
    return TRUE;
}

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* alloc, gpointer) {
    if (!g_model || child != g_model->frame) return FALSE;
    *alloc = g_model->clip;
    return TRUE;
}

void place() {
    Model& m = *g_model;
    gtk_widget_set_size_request(m.frame, m.clip.width, m.clip.height);
    gtk_widget_set_size_request(GTK_WIDGET(m.view), m.box.width, m.box.height);
    gtk_layout_move(GTK_LAYOUT(m.frame), GTK_WIDGET(m.view), m.box.x - m.clip.x, m.box.y - m.clip.y);
    gtk_widget_set_visible(m.frame, m.visible && m.clip.width > 0 && m.clip.height > 0);
    gtk_widget_queue_resize(m.frame);
}

void open_model() {
    auto* m = new Model;
    g_model = m;
    m->context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(m->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(m->context, std::string(kPageScheme).c_str(), on_page_request, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(m->context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kPageScheme).c_str());
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::model", G_CALLBACK(on_model_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "model");
    m->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m->context, "user-content-manager", ucm,
                                           nullptr));
    g_object_unref(ucm);
    WebKitSettings* st = webkit_web_view_get_settings(m->view);
    webkit_settings_set_enable_developer_extras(st, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(st, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(st, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(st, FALSE);
    webkit_settings_set_hardware_acceleration_policy(st, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (probe().on()) webkit_settings_set_enable_write_console_messages_to_stdout(st, TRUE);
    // Drawn on the page's colour behind the model, which the model's page is given: the window
    // does not blend a web view with what lies under it.
    GdkRGBA bg;
    gdk_rgba_parse(&bg, std::string(kBackground).c_str());
    webkit_web_view_set_background_color(m->view, &bg);
    // Keys stay with the page (Escape resets the edit); files dropped here go to the page below.
    gtk_widget_set_can_focus(GTK_WIDGET(m->view), FALSE);
    gtk_drag_dest_unset(GTK_WIDGET(m->view));
    g_signal_connect(m->view, "decide-policy", G_CALLBACK(on_model_policy), nullptr);
    g_signal_connect(m->view, "scroll-event", G_CALLBACK(on_model_scroll), nullptr);
    // a context menu would offer reload and inspect
    g_signal_connect(m->view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                              WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    m->frame = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_app_paintable(m->frame, TRUE);
    gtk_layout_put(GTK_LAYOUT(m->frame), GTK_WIDGET(m->view), 0, 0);
    gtk_widget_show(GTK_WIDGET(m->view));
    gtk_widget_set_no_show_all(m->frame, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(g_shell->overlay), m->frame);
    webkit_web_view_load_uri(m->view, (std::string(kPageOrigin) + std::string(kModelPath)).c_str());
    probe().line("skin-model-opened");
}

GdkRectangle rect_of(const lib::Json& j, double zoom) {
    auto n = [&](const char* k) { return j.contains(k) && j[k].is_number() ? int(std::lround(j[k].get<double>() * zoom)) : 0; };
    // no bigger than a window can be: each pixel is the model process's memory
    constexpr int kMax = 8192;
    return GdkRectangle{std::clamp(n("x"), -kMax, kMax), std::clamp(n("y"), -kMax, kMax), std::clamp(n("width"), 0, kMax),
                        std::clamp(n("height"), 0, kMax)};
}

}  // namespace

void close_skin_model() {
    if (!g_model) return;
    gtk_widget_destroy(g_model->frame);
    g_object_unref(g_model->context);
    delete g_model;
    g_model = nullptr;
    probe().line("skin-model-closed");
}

void skin_model_service(const std::string& cmd, const lib::Json& args, const Reply& reply) {
    if (cmd == "plugin:skin-model|close") {
        close_skin_model();
        return reply(true, "null");
    }
    if (!g_shell->overlay) return reply(false, json_string("no window"));
    if (!g_model) open_model();
    if (auto p = args.find("place"); p != args.end() && p->is_object()) {
        double z = page_zoom();
        g_model->box = rect_of(*p, z);
        g_model->clip = p->contains("clip") && (*p)["clip"].is_object() ? rect_of((*p)["clip"], z) : g_model->box;
        g_model->visible = p->value("visible", true);
        place();
    }
    if (auto s = args.find("model"); s != args.end() && s->is_object()) {
        g_model->state = *s;
        send_state();
    }
    reply(true, "null");
}

void snapshot_skin_model(cairo_surface_t* page, std::function<void(cairo_surface_t*)> done) {
    GdkWindow* win = g_shell->window ? gtk_widget_get_window(g_shell->window) : nullptr;
    if (!g_model || !gtk_widget_get_visible(g_model->frame) || !win) return done(page);
    // The model's part as the window shows it (read back from the display), over the engine's
    // picture of the page, which is its shared memory and read-only here: both go on a copy.
    const GdkRectangle& c = g_model->clip;
    int ox = 0, oy = 0;
    if (g_shell->view) gtk_widget_translate_coordinates(GTK_WIDGET(g_shell->view), g_shell->window, 0, 0, &ox, &oy);
    GdkPixbuf* shown = gdk_pixbuf_get_from_window(win, c.x + ox, c.y + oy, c.width, c.height);
    if (!shown) return done(page);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(page),
                                                      cairo_image_surface_get_height(page));
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, page, 0, 0);
    cairo_paint(cr);
    gdk_cairo_set_source_pixbuf(cr, shown, c.x, c.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    g_object_unref(shown);
    cairo_surface_destroy(page);
    done(out);
}

void install_model_overlay(GtkWidget* overlay) {
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
}

}  // namespace shell::gtk
