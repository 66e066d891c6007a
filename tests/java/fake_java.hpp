#pragma once
// Fake `java` executables for the java suites: small shell scripts that answer `-version` the way
// a runtime of a chosen version would (or misbehave on purpose).
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kit/kit.hpp"

namespace fakejava {

namespace fs = std::filesystem;

inline void write_exec(const fs::path& p, const std::string& script) {
    fs::create_directories(p.parent_path());
    kit::write_file(p, script);
    ::chmod(p.c_str(), 0755);
}

// A runtime that prints `openjdk version "<version>"` on the error stream, like a real one.
inline fs::path runtime(const fs::path& home, const std::string& version) {
    fs::path exe = home / "bin" / "java";
    write_exec(exe, fmt::format("#!/bin/sh\necho 'openjdk version \"{}\" 2024-01-16' >&2\necho 'OpenJDK Runtime' >&2\n",
                                version));
    return exe;
}

// The machine's real java, found along PATH.
inline std::optional<fs::path> real_java() {
    for (const char* p : {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "/usr/lib/jvm/java-17-openjdk-arm64/bin/java",
                          "/usr/bin/java"}) {
        std::error_code ec;
        if (fs::exists(p, ec)) return fs::path(p);
    }
    return std::nullopt;
}

}  // namespace fakejava
