// Benchmark baseline: a bare WebKitGTK window showing the same embedded page, served the same way
// (custom scheme, Brotli table), without the bridge, the back end or the tray. Writes the moment of
// its first paint to $MORVEX_SHELL_PROBE.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace {

void probe(const char* what) {
    const char* path = std::getenv("MORVEX_SHELL_PROBE");
    if (!path) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    std::ofstream(path, std::ios::app) << "{\"probe\":\"" << what << "\",\"ms\":" << ms << "}\n";
}

void on_request(WebKitURISchemeRequest* req, gpointer) {
    auto* asset = shell::resolve_asset(shell::app_assets(), webkit_uri_scheme_request_get_path(req));
    auto body = asset ? shell::decompress(*asset) : lib::Result<std::string>(lib::fail("not found"));
    if (!body) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(req, e);
        g_error_free(e);
        return;
    }
    auto* s = new std::string(std::move(*body));
    GBytes* b = g_bytes_new_with_free_func(s->data(), s->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, s);
    GInputStream* in = g_memory_input_stream_new_from_bytes(b);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, gint64(g_bytes_get_size(b)));
    std::string type(shell::content_type(asset->key));
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", type.c_str());
    if (type == "text/html")
        soup_message_headers_append(h, "Content-Security-Policy",
                                    shell::content_security_policy(asset->script_hashes).c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
    g_bytes_unref(b);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(ctx, "morvex-app", on_request, nullptr, nullptr);
    auto* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "morvex-app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "morvex-app");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    GdkRGBA bg;
    gdk_rgba_parse(&bg, "#080608");
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), shell::kWidth, shell::kHeight);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                         if (ev != WEBKIT_LOAD_FINISHED) return;
                         webkit_web_view_evaluate_javascript(
                             v, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", -1,
                             nullptr, nullptr, nullptr,
                             [](GObject* o, GAsyncResult* r, gpointer) {
                                 if (JSCValue* j = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, nullptr))
                                     g_object_unref(j);
                                 probe("first-paint");
                             },
                             nullptr);
                     }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "morvex-app://localhost/index.html");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
