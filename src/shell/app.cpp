// The desktop program on GTK 3 + WebKitGTK 4.1: start-up. The application context is built on its
// own thread, a second start hands over and ends, then the back end, the window, the setup hook
// and the tray come up and GTK's loop runs.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>

#include "cancel/cancel.hpp"
#include "lib/background.hpp"
#include "lib/child_env.hpp"
#include "lib/diag.hpp"
#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/shell.hpp"
#include "tools/core.hpp"

namespace shell {

namespace {
// How long a quit waits in all for what still runs.
constexpr std::chrono::seconds kQuitLimit{5};
}  // namespace

namespace gtk {
namespace {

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

fs::path program_path(const platform::Args& args) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe;
    return args.empty() ? fs::path("morvex") : fs::absolute(args[0], ec);
}


}  // namespace
}  // namespace gtk

int run(int argc, char** argv, const AssetTable& assets) {
    using namespace gtk;
    for (const auto& e : kPageEnvironment) lib::set_for_page(e.name, e.value);
    // 1. The application context, on its own thread.
    AppContext ctx = make_context(assets);

    platform::Args args(argv, argv + argc);
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();

    auto* shell = new Shell();  // lives until the process ends
    g_shell = shell;
    shell->ctx = ctx;
    shell->args = args;
    shell->exe = program_path(args);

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

    // The window's class is the application identifier, as named by the desktop entry.
    g_set_prgname(ctx.identifier.c_str());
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
    if (auto st = platform::register_desktop_integration(shell->exe); !st)
        lib::diag("[shell]", "desktop registration failed: {}", st.error());

    webkit_web_view_load_uri(shell->view, std::string(kStartUrl).c_str());
    gtk_widget_show_all(shell->window);
    probe().line("started", lib::Json{{"pid", ::getpid()}});
    gtk_main();
    // The window goes at once. What can be cancelled is; what runs (the page's commands, then the
    // records still being written behind them) gets five seconds in all. What a kill past that
    // leaves, the next start finishes or undoes through its journals.
    const auto until = std::chrono::steady_clock::now() + kQuitLimit;
    if (shell->window) gtk_widget_hide(shell->window);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    cancel::cancel_all_tasks();
    finish_commands(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    probe().line("exit", lib::Json(shell->exit_code));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    lib::end_process(shell->exit_code, false, std::max(left, std::chrono::milliseconds(0)));
}


}  // namespace shell
