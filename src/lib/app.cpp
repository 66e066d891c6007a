/*
 * Finds the per-user folders from the environment and fills the Inner that all copies of a handle
 * share; a missing home folder or an unregistered managed object ends the process instead of
 * returning an error.
 */
#include "lib/app.hpp"

#include <cstdio>
#include <cstdlib>

namespace lib {

Roots platform_roots() {
    Roots r;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        // A fatal start-up error: its message, then exit code 101 (not an abort's core dump).
        std::fprintf(stderr, "no app data dir: HOME is not set\n");
        std::fflush(nullptr);
        std::_Exit(101);
    }
    r.home = home;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, since it would make the data folder depend on the
    // working directory.
    std::filesystem::path base = (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
                                     ? std::filesystem::path(xdg)
                                     : r.home / ".local" / "share";
    r.app_data = base / std::string(kIdentifier);
    return r;
}

AppHandle::AppHandle(Roots roots, std::shared_ptr<EventSink> sink) : inner_(std::make_shared<Inner>()) {
    inner_->roots = std::move(roots);
    inner_->sink = std::move(sink);
    inner_->runtime = std::make_shared<Runtime>();
}

Status AppHandle::emit(std::string_view event, const Json& payload) const {
    // Without a sink the event is dropped and reported as success.
    if (!inner_->sink) return {};
    return inner_->sink->emit(event, payload);
}

void AppHandle::missing_state(const char* type) {
    std::fprintf(stderr, "managed object not registered: %s\n", type);
    std::abort();
}

}  // namespace lib
