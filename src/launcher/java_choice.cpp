#include <sys/stat.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "java/java.hpp"
#include "launcher/launcher.hpp"

namespace launcher {

namespace {

// A runtime answers the same as long as its file is the same: probes are kept by path, size and
// modification time (of the file a link leads to), so a warm launch starts no probe process.
std::optional<java::JavaInstallation> probe_cached(const std::string& path) {
    struct Seen {
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        java::JavaInstallation probe;
    };
    static std::mutex m;
    static std::map<std::string, Seen> seen;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard l(m);
        if (auto it = seen.find(path); it != seen.end() && it->second.size == size && it->second.mtime_ns == mtime)
            return it->second.probe;
    }
    auto probe = java::probe_java_binary(path);
    if (probe) {
        std::lock_guard l(m);
        seen[path] = Seen{size, mtime, *probe};
    }
    return probe;
}

}  // namespace

Result<std::string> choose_java(const lib::AppHandle& app, const records::JavaSettings& settings,
                                std::uint32_t major, const std::function<void(const std::string&)>& log) {
    if (settings.javaPath && !settings.javaPath->empty()) {
        const std::string& path = *settings.javaPath;
        if (auto probe = probe_cached(path)) {
            // The user's choice stands; the line lets the crash diagnosis point at it.
            if (!java_fits(probe->major, major))
                log(fmt::format("[Morvex] ⚠ Java {} detected, but this Minecraft version needs Java {}.", probe->major,
                                major));
            return path;
        }
        log(fmt::format("[Morvex] The configured Java {} could not be used; choosing one automatically.", path));
    }
    if (auto picked = java::pick_java_for_major(major, java::runtimes_dir(app))) return *picked;
    log(fmt::format("[Morvex] Downloading Java {}...", major));
    auto dl = java::download_java_runtime(app, major);
    if (!dl) return lib::fail(dl.error());
    return *dl;
}

}  // namespace launcher
