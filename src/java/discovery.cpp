/*
 * Finds Java installations by running each candidate with "-version" and reading the version it
 * prints. A search takes the managed runtimes first, then JAVA_HOME, PATH and the system roots,
 * drops binaries that resolve to the same file, and recommends one from the combined list. Picking
 * a Java for a given major tries the managed runtime's path first and falls back to that same
 * search. Probe results can be remembered for the whole process, each tied to a stamp of the file,
 * so that an unchanged binary is not run again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "java/java.hpp"
#include "java/process.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "paths/durable.hpp"
#include "paths/paths.hpp"

namespace java {

namespace {

// stat follows links, so a link whose target is gone counts as not there.
bool metadata_readable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string utf8_lossy(std::string_view in) { return lib::lossy_utf8(in); }

// Unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> read_u32(std::string_view s) {
    // from_chars takes no plus sign itself, so it is removed here; a lone "+" then fails as empty.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Rejects trailing text, so "17-ea" gives nothing, and values that do not fit: 4294967296 is
    // out of range.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The result serves as the key for telling two paths to one binary apart; a path that cannot be
// resolved stands for itself.
fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

}  // namespace

fs::path runtimes_dir(const lib::AppHandle& app) { return paths::data_dir(app) / "runtimes"; }

// Only checks that <runtimes>/jdk-<major>/bin/java exists; nothing is run, so a returned path may
// still fail to start.
std::optional<fs::path> managed_java_path(std::uint32_t major, const fs::path& runtimes) {
    fs::path dir = runtimes / ("jdk-" + std::to_string(major));
    if (!metadata_readable(dir)) return std::nullopt;
    fs::path exe = dir / "bin" / "java";
    if (!metadata_readable(exe)) return std::nullopt;
    return exe;
}

// Old versions put the major second: "1.8.0_392" gives 8, while "17.0.9" gives 17. A piece that is
// not a plain number, as in "17-ea", gives 0.
std::uint32_t major_from_version(std::string_view version) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        auto dot = version.find('.', start);
        pieces.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // pieces holds at least one entry even for an empty version, since the loop adds one before it
    // can end.
    std::string_view piece = (pieces[0] == "1" && pieces.size() > 1) ? pieces[1] : pieces[0];
    return read_u32(piece).value_or(0);
}

namespace {

// answered without found means the program ran but printed no quoted version. That can be
// remembered, whereas a timeout or a failed start says nothing lasting about the file.
struct Probe {
    bool answered = false;  // ran to its end within the limit
    std::optional<JavaInstallation> found;
};

Probe probe(const fs::path& path, std::chrono::milliseconds limit) {
    auto o = proc::run(path, {"-version"}, limit);
    if (!o || o->timed_out) return {};
    Probe p{true, std::nullopt};
    // Java prints its version on the error stream; some wrappers use the output stream.
    std::string text = utf8_lossy(o->err) + utf8_lossy(o->out);
    // The version is the first text in double quotes: openjdk version "17.0.9" gives 17.0.9. The
    // error stream comes first in the text, so its quotes win.
    auto q1 = text.find('"');
    if (q1 == std::string::npos) return p;
    auto q2 = text.find('"', q1 + 1);
    if (q2 == std::string::npos) return p;
    JavaInstallation j;
    j.path = utf8_lossy(path.string());
    j.version = text.substr(q1 + 1, q2 - q1 - 1);
    j.major = major_from_version(j.version);
    // A version that could not be read has major 0 and is still returned, just not as valid.
    j.valid = j.major >= 8;
    j.managed = false;
    p.found = std::move(j);
    return p;
}

}  // namespace

std::optional<JavaInstallation> probe_java_binary(const fs::path& path, std::chrono::milliseconds limit) {
    return probe(path, limit).found;
}

// Returns the kept answer while the file's stamp is the same, including the answer that it is no
// Java. The mutex is not held during the probe, so a slow binary does not hold up other lookups;
// two threads may then probe the same file at once, and the later result replaces the earlier one.
std::optional<JavaInstallation> probe_java_remembered(const fs::path& path, std::chrono::milliseconds limit) {
    struct Seen {
        paths::FileStamp stamp;
        std::optional<JavaInstallation> found;
    };
    static std::mutex m;
    static lib::Lasting<std::map<fs::path, Seen>> kept;
    auto& seen = *kept;
    auto stamp = paths::file_stamp(path);
    if (!stamp.exists) return std::nullopt;
    {
        std::lock_guard l(m);
        if (auto it = seen.find(path); it != seen.end() && it->second.stamp == stamp) return it->second.found;
    }
    auto p = probe(path, limit);
    // The file as probed: one changed meanwhile is probed again next time.
    if (p.answered && paths::file_stamp(path) == stamp) {
        std::lock_guard l(m);
        seen[path] = Seen{stamp, p.found};
    }
    return p.found;
}

SearchPlaces SearchPlaces::defaults(std::optional<fs::path> runtimes) {
    SearchPlaces p;
    p.runtimes = std::move(runtimes);
    // An empty JAVA_HOME counts as unset, as it would otherwise lead to /bin/java.
    if (const char* h = std::getenv("JAVA_HOME"); h && *h) p.java_home = h;
    if (const char* path = std::getenv("PATH")) p.path_env = path;
    p.roots = {"/usr/lib/jvm"};
    return p;
}

// Returns the first match only, as a shell would: ":/usr/bin" tries ./java and then /usr/bin/java.
std::optional<fs::path> search_path(std::string_view name, std::string_view path_env) {
    std::size_t start = 0;
    for (;;) {
        auto colon = path_env.find(':', start);
        std::string_view dir = path_env.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // An empty entry means the current folder, as the shell reads PATH.
        fs::path cand = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        struct stat st {};
        // The regular file test is needed because access also grants X_OK on folders that can be
        // entered.
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

// Takes the first valid entry of at least 17, then of at least 11, then any valid one. Order
// decides within a step, not the highest number: 8, 17, 21 gives 17, and 11 is chosen from 8, 11.
std::optional<std::string> recommend(const std::vector<JavaInstallation>& ordered) {
    for (std::uint32_t floor : {17u, 11u, 0u})
        for (const auto& j : ordered)
            if (j.valid && j.major >= floor) return j.path;
    return std::nullopt;
}

namespace {

std::optional<JavaInstallation> probe_with(const SearchPlaces& places, const fs::path& exe) {
    if (places.remember_probes) return probe_java_remembered(exe, places.probe_limit);
    return probe_java_binary(exe, places.probe_limit);
}

}  // namespace

JavaDetection find_java_installations(const SearchPlaces& places) {
    JavaDetection d;
    std::set<fs::path> managed_set;
    if (places.runtimes) {
        for (auto major : kManagedMajors) {
            auto exe = managed_java_path(major, *places.runtimes);
            if (!exe) continue;
            if (auto j = probe_with(places, *exe)) {
                j->managed = true;
                d.installations.push_back(std::move(*j));
            }
        }
        // Also covers managed binaries whose probe failed, so that they do not come back below as
        // system installations.
        for (auto major : kManagedMajors)
            if (auto exe = managed_java_path(major, *places.runtimes)) managed_set.insert(canonical_or_self(*exe));
    }

    std::vector<fs::path> candidates;
    if (places.java_home) candidates.push_back(fs::path(*places.java_home) / "bin" / "java");
    if (places.path_env)
        if (auto hit = search_path("java", *places.path_env)) candidates.push_back(*hit);
    for (const auto& root : places.roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            candidates.push_back(it->path() / "bin" / "java");
        }
    }

    // Filled before the probe, so a binary reached by several paths is run once, under the first
    // path found. If /usr/bin/java leads into /usr/lib/jvm, the entry shows the PATH spelling.
    std::set<fs::path> seen;
    std::vector<JavaInstallation> system;
    for (const auto& c : candidates) {
        if (!metadata_readable(c)) continue;
        fs::path canon = canonical_or_self(c);
        if (managed_set.contains(canon)) continue;
        if (!seen.insert(canon).second) continue;
        if (auto j = probe_with(places, c)) system.push_back(std::move(*j));
    }
    // Highest major first, with ties in search order. Only the system entries are sorted; the
    // managed ones stay ahead of them.
    std::stable_sort(system.begin(), system.end(),
                     [](const JavaInstallation& a, const JavaInstallation& b) { return a.major > b.major; });
    for (auto& j : system) d.installations.push_back(std::move(j));
    d.recommended = recommend(d.installations);
    return d;
}

JavaDetection find_java_installations(std::optional<fs::path> runtimes) {
    return find_java_installations(SearchPlaces::defaults(std::move(runtimes)));
}

// A managed runtime is returned without being run. Otherwise an exact major wins, and from 17 up
// any newer one will do, the first in the list and not the nearest: for 17 with system versions 25
// and 21 the answer is 25. For 8 with only 17 installed there is no answer.
std::optional<std::string> pick_java_for_major(std::uint32_t major, const SearchPlaces& places) {
    if (places.runtimes)
        if (auto exe = managed_java_path(major, *places.runtimes)) return utf8_lossy(exe->string());
    auto d = find_java_installations(places);
    for (const auto& j : d.installations)
        if (j.major == major) return j.path;
    if (major >= 17)
        for (const auto& j : d.installations)
            if (j.major >= major) return j.path;
    return std::nullopt;
}

std::optional<std::string> pick_java_for_major(std::uint32_t major, const fs::path& runtimes) {
    auto places = SearchPlaces::defaults(runtimes);
    // Repeated picks then reuse the kept probe results instead of starting each Java again.
    places.remember_probes = true;
    return pick_java_for_major(major, places);
}

// Runs the binary afresh and ignores remembered results. A Java older than 8 is still returned,
// with valid set to false.
lib::Result<JavaInstallation> verify_java_path(const std::string& path) {
    if (!metadata_readable(path)) return lib::fail("File does not exist");
    auto j = probe_java_binary(path);
    if (!j) return lib::fail("Not a valid Java binary");
    return *j;
}

lib::Status delete_managed_java(const lib::AppHandle& app, std::uint32_t major) {
    fs::path dir = runtimes_dir(app) / ("jdk-" + std::to_string(major));
    struct stat st {};
    // A runtime that is not there counts as deleted. lstat sees a link itself, even a dangling
    // one, and remove_all then removes the link and not what it leads to.
    if (::lstat(dir.c_str(), &st) != 0) return {};
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    return {};
}

}  // namespace java

