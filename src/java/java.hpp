#pragma once
// Java runtimes: finding and probing the ones on the machine, choosing one for a launch, and
// downloading and unpacking the launcher's own ("managed") runtimes into <data dir>/runtimes.
//
// A managed runtime lives in runtimes/jdk-<major> and is used through its bin/java.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace java {

namespace fs = std::filesystem;

// The majors that discovery lists as managed runtimes, in this order.
inline constexpr std::uint32_t kManagedMajors[] = {8, 17, 21, 25};

// How long one probe may run before the candidate is killed and counts as not answering.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{10'000};

// One runtime that answered the probe. JSON keys in this order: path, version, major, valid,
// managed.
struct JavaInstallation {
    std::string path;     // the executable as probed (not resolved)
    std::string version;  // the quoted version text it printed
    std::uint32_t major = 0;
    bool valid = false;   // major >= 8
    bool managed = false;
};

// installations (managed first, then system runtimes by major, highest first), recommended path.
struct JavaDetection {
    std::vector<JavaInstallation> installations;
    std::optional<std::string> recommended;
};

// <data dir>/runtimes. Creates nothing.
fs::path runtimes_dir(const lib::AppHandle& app);

// runtimes/jdk-<major>/bin/java when the folder and the executable are there.
std::optional<fs::path> managed_java_path(std::uint32_t major, const fs::path& runtimes);

// The major read from a Java version text ("1.8.0_381" -> 8, "17.0.9" -> 17, "22-ea" -> 0).
std::uint32_t major_from_version(std::string_view version);

// Runs `path -version` (both streams read, stdin closed, at most `limit`) and reads the quoted
// version. Nothing when it cannot start, prints no quoted version, or does not end in time.
std::optional<JavaInstallation> probe_java_binary(const fs::path& path,
                                                  std::chrono::milliseconds limit = kProbeTimeLimit);

// probe_java_binary, remembered for the life of the process while the file (the one a link leads
// to) keeps its size, modification and change times and inode; a changed or replaced runtime is
// probed again. An answer without a version is remembered too, a probe that could not start or ran
// out of time is not. Nothing is stored on disk.
std::optional<JavaInstallation> probe_java_remembered(const fs::path& path,
                                                      std::chrono::milliseconds limit = kProbeTimeLimit);

// Where discovery looks. `defaults` reads JAVA_HOME and PATH and uses /usr/lib/jvm.
struct SearchPlaces {
    std::optional<fs::path> runtimes;         // managed runtimes; none skips the managed steps
    std::optional<std::string> java_home;     // JAVA_HOME
    std::optional<std::string> path_env;      // PATH
    std::vector<fs::path> roots;              // each entry's bin/java is a candidate
    std::chrono::milliseconds probe_limit = kProbeTimeLimit;
    bool remember_probes = false;             // probe_java_remembered instead (a launch's choice)
    static SearchPlaces defaults(std::optional<fs::path> runtimes);
};

// The first existing executable file named `name` along a PATH-style list.
std::optional<fs::path> search_path(std::string_view name, std::string_view path_env);

// Managed runtimes, then every distinct system candidate, probed one after another. Never fails.
JavaDetection find_java_installations(const SearchPlaces& places);
JavaDetection find_java_installations(std::optional<fs::path> runtimes);

// The proposal among ordered installations: first valid with major >= 17, else >= 11, else any
// valid one.
std::optional<std::string> recommend(const std::vector<JavaInstallation>& ordered);

// The executable for a game that needs `major`: the managed jdk-<major> without probing, else the
// first discovered runtime of exactly that major, else (for 17 and up) the first of a higher one.
// The launch's choice (by the runtimes folder) remembers its probes, so a warm launch runs none.
std::optional<std::string> pick_java_for_major(std::uint32_t major, const fs::path& runtimes);
std::optional<std::string> pick_java_for_major(std::uint32_t major, const SearchPlaces& places);

// A path the user typed: "File does not exist", "Not a valid Java binary".
lib::Result<JavaInstallation> verify_java_path(const std::string& path);

// Removes runtimes/jdk-<major>; a missing folder is no error.
lib::Status delete_managed_java(const lib::AppHandle& app, std::uint32_t major);

// Payload of "java:download:progress"; keys major, downloaded, total, label.
struct JavaDownloadProgress {
    std::uint32_t major = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::string label;
};

// Fetches the newest JDK of `major` for this machine from the Java runtime service, checks it and
// installs it as runtimes/jdk-<major>; returns the path of its bin/java. Emits
// "java:download:progress". A failure leaves an earlier runtime of that major as it was. Two calls
// for the same major at once share one download.
lib::Result<std::string> download_java_runtime(const lib::AppHandle& app, std::uint32_t major);
// Start-up: a swap cut short is finished or undone, then what installs of any major left (an
// unpack killed part way) goes once its owner has ended; nothing while a swap's journal is held
// or was refused.
void clear_ended_java_installs(const fs::path& runtimes);

// The service's name for this machine's processor ("x64", "aarch64", ...).
std::string runtime_architecture();

// Unpacks the content of a ZIP's top-level folder into `target` ("Cannot find top-level directory
// in zip" when there is none). Unsafe entry names refuse the archive.
lib::Status extract_java_zip(const fs::path& zip, const fs::path& target);

// The same for a .tar.gz package.
lib::Status extract_java_tar_gz(const fs::path& tgz, const fs::path& target);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace java

namespace lib {
template <>
struct Codec<java::JavaInstallation> : RecordCodec<Codec<java::JavaInstallation>, java::JavaInstallation> {
    using V = java::JavaInstallation;
    static constexpr std::string_view name = "JavaInstallation";
    static constexpr auto fields =
        std::make_tuple(required("path", &V::path), required("version", &V::version), required("major", &V::major),
                        required("valid", &V::valid), required("managed", &V::managed));
};
template <>
struct Codec<java::JavaDetection> : RecordCodec<Codec<java::JavaDetection>, java::JavaDetection> {
    using V = java::JavaDetection;
    static constexpr std::string_view name = "JavaDetection";
    static constexpr auto fields =
        std::make_tuple(required("installations", &V::installations), optional("recommended", &V::recommended));
};
template <>
struct Codec<java::JavaDownloadProgress> : RecordCodec<Codec<java::JavaDownloadProgress>, java::JavaDownloadProgress> {
    using V = java::JavaDownloadProgress;
    static constexpr std::string_view name = "JavaDownloadProgress";
    static constexpr auto fields = std::make_tuple(required("major", &V::major), required("downloaded", &V::downloaded),
                                                   required("total", &V::total), required("label", &V::label));
};
}  // namespace lib
