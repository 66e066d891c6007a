// Loaded by the web engine into the page's process: gives back the memory a busy page freed.
//
// A page that keeps changing (screens, dialogs, lists drawn and dropped) frees its elements in
// collections, but the engine keeps the freed pages, and the code it compiled for every screen,
// until its own memory check finds the process past a level, and even then often keeps most of
// them while the page stays busy: the page's process grew from ~30 MB to 150-280 MB over a long
// session. So, checked every few seconds from the resident size the kernel keeps (free to read,
// unlike the engine's check, which reads the whole memory map):
// - once the size has moved and the page has had a quiet second (no input, no change to its
//   elements), the engine's own full release: collection, compiled code, styles, caches and the
//   allocators' free pages, 25-70 ms. The next change then rebuilds the styles of every element
//   and compiles its code again, ~0.025 ms an element: a few ms for a screen of a few hundred,
//   but 400-570 ms for a 500-instance list (13,000 elements). So a page that has had kLargePage
//   elements or more in the last kLargeKeptMs, while the window is in front, gets a collection
//   and both allocators' free pages only (the engine's lighter release would also drop the text
//   and layout caches the next change uses), and the full release once the window is hidden or
//   behind another, where nobody waits for the next change. The size counts over minutes, not at
//   the check: a quiet moment on a small screen (Settings) opened from the large list would
//   otherwise cost the list's rebuild on the way back;
// - a list that mounts only the lines in view (the instance list) says on its element how many
//   elements it holds back (`data-unmounted-elements`), and is large with them: its next change
//   runs over all its lines. Its few mounted elements make its styles cheap to keep, but a
//   collection drops the compiled code not run in the last seconds, which alone made the next
//   change take 1.6x as long: such a page in front gets the allocators' free pages only, and a
//   collection once it has grown by kRiseMb;
// - while it grows by kRiseMb and the page stays busy, a collection and a trim of the allocator's
//   free pages only, 5-40 ms.
// An idle page is left alone.
//
// The releases are entries of the engine that its headers do not declare, looked up by name: a
// build without them leaves this extension doing nothing, and the engine's own checks still run.
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr long kRiseMb = 24;
constexpr long kStillMb = 2;  // less than this from one check to the next holds still
constexpr unsigned kCheckSeconds = 3;
constexpr double kQuietMs = 1000;
constexpr int kLargePage = 2000;  // elements
constexpr double kLargeKeptMs = 5 * 60 * 1000;

// In a world of its own, so the page's script neither sees nor replaces it: when the page last had
// input or a change to its elements.
constexpr const char* kQuietWatch = R"js(
(() => {
  let last = performance.now();
  const mark = () => { last = performance.now(); };
  for (const type of ["pointerdown", "pointermove", "keydown", "wheel", "input", "scroll"])
    addEventListener(type, mark, { capture: true, passive: true });
  new MutationObserver(mark).observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  globalThis.quietFor = () => performance.now() - last;
  let largeAt = -Infinity, heldAt = -Infinity;
  // 0: small, or the window away; 1: large in its elements; 2: large with what a list that mounts
  // only what is in view says it holds back (whichever was seen last)
  globalThis.largeInFront = (large, keptMs) => {
    const now = performance.now();
    let held = 0;
    for (const el of document.querySelectorAll("[data-unmounted-elements]")) held += Number(el.dataset.unmountedElements) || 0;
    const mounted = document.getElementsByTagName("*").length;
    if (mounted >= large) largeAt = now;
    else if (mounted + held >= large) heldAt = now;
    if (document.hidden || !document.hasFocus() || now - Math.max(largeAt, heldAt) >= keptMs) return 0;
    return heldAt > largeAt ? 2 : 1;
  };
})();
)js";

using Singleton = void* (*)();
using Release = void (*)(void* handler, bool critical, bool synchronous);
using Collect = void (*)(JSContextRef);
using Trim = void (*)();

Singleton g_singleton = nullptr;
Release g_release = nullptr;
Collect g_collect = nullptr;
Trim g_trim = nullptr;
WebKitScriptWorld* g_world = nullptr;
WebKitWebPage* g_page = nullptr;

long g_floor_mb = -1;  // the lowest size since the last release
long g_last_mb = -1;   // the size at the last check
bool g_moved = false;  // moved from one check to the next since the last release
bool g_owed = false;   // released but for its styles and compiled code since the last full release

long resident_mb() {
    FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return -1;
    long size = 0, resident = -1;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(f);
    if (resident < 0) return -1;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

WebKitFrame* main_frame() {
    if (!g_page) return nullptr;
    // Deprecated for pages whose frames live in several processes; this one's are all here.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return webkit_web_page_get_main_frame(g_page);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// How long the page has been quiet, in ms. The watch goes into each new document at its first
// check, which therefore counts as not quiet.
double quiet_ms() {
    WebKitFrame* frame = main_frame();
    if (!frame) return 0;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, g_world);
    JSCValue* v = jsc_context_evaluate(js, "typeof quietFor === 'function' ? quietFor() : -1", -1);
    double ms = jsc_value_is_number(v) ? jsc_value_to_double(v) : 0;
    g_object_unref(v);
    if (ms < 0) {
        g_object_unref(jsc_context_evaluate(js, kQuietWatch, -1));
        ms = 0;
    }
    g_object_unref(js);
    return ms;
}

// Whether the page has had `kLargePage` elements or more in the last `kLargeKeptMs` (1, or 2 when
// counting what a list holds back) and its window
// is shown and has the focus. Asked at every check, so that each check notes the page's size.
int large_in_front() {
    WebKitFrame* frame = main_frame();
    if (!frame) return 0;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, g_world);
    std::string call = "typeof largeInFront === 'function' && largeInFront(" + std::to_string(kLargePage) + ", " +
                       std::to_string(static_cast<long>(kLargeKeptMs)) + ")";
    JSCValue* v = jsc_context_evaluate(js, call.c_str(), -1);
    int large = jsc_value_is_number(v) ? jsc_value_to_int32(v) : 0;
    g_object_unref(v);
    g_object_unref(js);
    return large;
}

bool collect_and_trim() {
    WebKitFrame* frame = main_frame();
    if (!frame) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!context) return false;
    g_collect(context);
    g_trim();
    return true;
}

// On the page's own thread, between its tasks: none of the page's script is running.
gboolean check(gpointer) {
    long now = resident_mb();
    if (now < 0) return G_SOURCE_CONTINUE;
    if (g_floor_mb < 0) {
        g_floor_mb = g_last_mb = now;
        return G_SOURCE_CONTINUE;
    }
    bool still = now - g_last_mb < kStillMb && g_last_mb - now < kStillMb;
    g_moved = g_moved || !still;
    g_floor_mb = std::min(g_floor_mb, now);
    g_last_mb = now;
    bool quiet = quiet_ms() >= kQuietMs && (g_moved || g_owed);
    int large = large_in_front();
    if (quiet && large == 0) {
        g_release(g_singleton(), true, true);
        g_moved = g_owed = false;
    } else if (quiet && g_moved && large == 1) {
        if (!collect_and_trim()) return G_SOURCE_CONTINUE;
        ::malloc_trim(0);
        g_moved = false;
        g_owed = true;
    } else if (now - g_floor_mb >= kRiseMb) {
        if (!collect_and_trim()) return G_SOURCE_CONTINUE;
        if (quiet) ::malloc_trim(0);
    } else if (quiet && g_moved) {
        // the allocators' free pages only: a collection would throw away the compiled code the
        // next change runs; the floor stays where the last collection left it
        g_trim();
        ::malloc_trim(0);
        g_moved = false;
        g_owed = true;
        g_last_mb = resident_mb();
        return G_SOURCE_CONTINUE;
    } else {
        return G_SOURCE_CONTINUE;
    }
    g_floor_mb = g_last_mb = resident_mb();
    return G_SOURCE_CONTINUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    // One page lives as long as the window.
    if (g_page) return;
    g_page = page;
    g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&g_page));
}

template <typename F>
F entry(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    // WTF::MemoryPressureHandler::singleton() and its releaseMemory(Critical, Synchronous);
    // JSSynchronousGarbageCollectForDebugging(JSContextRef); WTF::releaseFastMallocFreeMemory().
    g_singleton = entry<Singleton>("_ZN3WTF21MemoryPressureHandler9singletonEv");
    g_release = entry<Release>("_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE");
    g_collect = entry<Collect>("JSSynchronousGarbageCollectForDebugging");
    g_trim = entry<Trim>("_ZN3WTF27releaseFastMallocFreeMemoryEv");
    if (!g_singleton || !g_release || !g_collect || !g_trim) return;
    g_world = webkit_script_world_new();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    // Below the engine's own work: a check never holds up a task that is ready to run.
    g_timeout_add_seconds_full(G_PRIORITY_LOW, kCheckSeconds, check, nullptr, nullptr);
}
