// What the web view may load, and what happens when the page has loaded.
#include "lib/diag.hpp"
#include "shell/config.hpp"

#include "shell/gtk_shell.hpp"

namespace shell::gtk {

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
    if (ev == WEBKIT_LOAD_STARTED || ev == WEBKIT_LOAD_REDIRECTED || ev == WEBKIT_LOAD_COMMITTED) {
        // The policy lets frame-only sources (about:srcdoc, video embeds) through, as it cannot tell
        // frames apart; the main frame itself only ever shows the app's page.
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || !is_app_uri(uri)) {
            probe().line("navigation-refused", lib::Json{{"uri", uri ? uri : ""}, {"opened", false}});
            webkit_web_view_stop_loading(view);
            g_idle_add(
                [](gpointer) -> gboolean {
                    if (g_shell->view) webkit_web_view_load_uri(g_shell->view, std::string(kStartUrl).c_str());
                    return G_SOURCE_REMOVE;
                },
                nullptr);
            return;
        }
    }
    if (ev == WEBKIT_LOAD_COMMITTED) {
        ++g_shell->generation;
        return;
    }
    if (ev != WEBKIT_LOAD_FINISHED) return;
    // A foreign document may finish before the stop above takes; it is being replaced.
    if (const char* uri = webkit_web_view_get_uri(view); !uri || !is_app_uri(uri)) return;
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

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                           : "ended";
    lib::diag("[shell]", "the web process {}; reloading the page", why);
    probe().line("web-process-terminated", lib::Json(why));
    webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
    return TRUE;
}

}  // namespace shell::gtk
