// The running shell's state: the probe, delivering events and answers to the page, showing and
// quitting.
#include <chrono>

#include "shell/gtk_shell.hpp"
#include "lib/lasting.hpp"

namespace shell::gtk {

void Probe::line(std::string_view what, lib::Json data) {
    if (!on()) return;
    lib::Json j = lib::Json::object();
    j["probe"] = std::string(what);
    j["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    if (!data.is_null()) j["data"] = std::move(data);
    std::lock_guard lock(m_);
    std::ofstream out(path_, std::ios::app);
    out << lib::compact(j) << "\n";
}

Probe& probe() {
    static lib::Lasting<Probe> p;
    return *p;
}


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

std::string json_string(std::string_view s) { return lib::compact(lib::Json(std::string(s))); }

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

}  // namespace shell::gtk
