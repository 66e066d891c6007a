/*
 * Tries up to three sources of Java in turn and returns at the first path found, so only a failed
 * download makes the choice fail.
 */
#include <fmt/format.h>

#include "java/java.hpp"
#include "launcher/launcher.hpp"

namespace launcher {

Result<std::string> choose_java(const lib::AppHandle& app, const records::JavaSettings& settings,
                                std::uint32_t major, const std::function<void(const std::string&)>& log) {
    // An unset path and an empty one both go straight to the automatic choice, with no console
    // line.
    if (settings.javaPath && !settings.javaPath->empty()) {
        const std::string& path = *settings.javaPath;
        if (auto probe = java::probe_java_remembered(path)) {
            // The user's choice stands; the line lets the crash diagnosis point at it.
            if (!java_fits(probe->major, major))
                log(fmt::format("[Morvex] ⚠ Java {} detected, but this Minecraft version needs Java {}.", probe->major,
                                major));
            return path;
        }
        log(fmt::format("[Morvex] The configured Java {} could not be used; choosing one automatically.", path));
    }
    // Finding nothing here is no error; it leads to the download for the same major.
    if (auto picked = java::pick_java_for_major(major, java::runtimes_dir(app))) return *picked;
    log(fmt::format("[Morvex] Downloading Java {}...", major));
    auto dl = java::download_java_runtime(app, major);
    // No source is left to try, so the download's error goes to the caller unchanged.
    if (!dl) return lib::fail(dl.error());
    return *dl;
}

}  // namespace launcher
