// The page bridge: calls from the app's own top-level page only, answered once each.
#include <chrono>
#include <condition_variable>

#include "lib/command_queue.hpp"
#include "lib/diag.hpp"
#include "lib/lasting.hpp"
#include "shell/config.hpp"

#include "shell/gtk_shell.hpp"

namespace shell::gtk {

namespace {

// Test seam, only with the probe on: while held, each queued synchronous command waits before it runs.
// A hold ends by itself after 10 s, so a test of a window that froze fails instead of hanging.
struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool on = false;
};

Hold& hold() {
    static lib::Lasting<Hold> h;
    return *h;
}

void wait_while_held(const std::string& cmd) {
    auto& h = hold();
    std::unique_lock lock(h.m);
    if (!h.on) return;
    probe().line("held", lib::Json{{"cmd", cmd}});
    if (!h.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !h.on; })) h.on = false;
}

bool hold_service(const std::string& cmd, const lib::Json& args, const Reply& reply) {
    if (!probe().on() || cmd != "plugin:probe|hold") return false;
    {
        std::lock_guard lock(hold().m);
        hold().on = args.value("on", false);
    }
    hold().cv.notify_all();
    reply(true, "null");
    return true;
}

// Made on the main thread at the first command and never freed: its thread may still be running a
// command when the loop ends.
lib::CommandQueue* g_commands = nullptr;

lib::CommandQueue& commands() {
    if (!g_commands) {
        std::function<void(const std::string&)> seam;
        if (probe().on()) seam = wait_while_held;
        g_commands = new lib::CommandQueue(g_shell->reg, std::move(seam));
    }
    return *g_commands;
}

}  // namespace

void finish_commands(std::chrono::milliseconds limit) {
    if (g_commands && !g_commands->wait_idle(limit)) lib::diag("[shell]", "ending with a command still running");
}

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
        // Synchronous commands queue on a thread of their own: the window never waits for one.
        if (!commands().invoke(*g_shell->app, cmd, std::move(args), reply))
            reply(false, json_string(lib::not_found_text(cmd)));
        return;
    }
    if (hold_service(cmd, args, reply) || probe_service(cmd, args, reply)) return;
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

void install_bridge(WebKitUserContentManager* ucm) {
    g_signal_connect(ucm, "script-message-received::morvex", G_CALLBACK(on_bridge_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "morvex", kBridgeWorld);
    webkit_user_content_manager_add_script(
        ucm, webkit_user_script_new(kPageShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(
        ucm, webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr,
                                              nullptr));
}

}  // namespace shell::gtk
