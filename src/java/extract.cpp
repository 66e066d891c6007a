#include <fmt/format.h>

#include "archive/archive.hpp"
#include "java/java.hpp"

namespace java {

namespace {

// The package's top-level folder: the first name with a "/" after its first character, up to and
// including that "/".
std::optional<std::string> top_folder_of(std::string_view name) {
    auto slash = name.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    return std::string(name.substr(0, slash + 1));
}

}  // namespace

lib::Status extract_java_zip(const fs::path& zip, const fs::path& target) {
    auto reader = archive::ZipReader::open(zip);
    if (!reader) return lib::fail(reader.error());
    std::optional<std::string> top;
    for (const auto& e : reader->entries())
        if ((top = top_folder_of(e.name))) break;
    if (!top) return lib::fail("Cannot find top-level directory in zip");
    archive::ExtractOptions opts;
    opts.strip_prefix = *top;
    return archive::extract_zip(zip, target, opts);
}

lib::Status extract_java_tar_gz(const fs::path& tgz, const fs::path& target) {
    // A first pass only reads the names (and refuses unsafe ones) to find the top folder.
    std::optional<std::string> top;
    archive::ExtractOptions list;
    list.filter = [&](std::string_view name) {
        if (!top) top = top_folder_of(name);
        return false;
    };
    if (auto s = archive::extract_tar_gz(tgz, target, list); !s) return s;
    if (!top) return lib::fail("Cannot find top-level directory in tar.gz");
    archive::ExtractOptions opts;
    opts.strip_prefix = *top;
    return archive::extract_tar_gz(tgz, target, opts);
}

}  // namespace java
