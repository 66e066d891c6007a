// The scan of a whole mod jar: loader metadata, jars nested under META-INF/jars/ and
// META-INF/jarjar/, and identification's metadata reader.
#include <chrono>

#include "deps/deps.hpp"
#include "fuzz/fuzz.hpp"
#include "identify/identify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::int64_t stamp = 0;
    // The readers only read the jar, so one file is overwritten for every input.
    static const auto jar = fuzz::scratch() / "mod.jar";
    fuzz::write_file(jar, fuzz::view(data, size));
    // The scan caches by path, size and time; every input gets its own time.
    std::error_code ec;
    std::filesystem::last_write_time(jar, std::filesystem::file_time_type(std::chrono::seconds(1'000'000'000 + ++stamp)), ec);
    for (auto loader : {records::ModLoader::Fabric, records::ModLoader::Quilt, records::ModLoader::Forge,
                        records::ModLoader::Neoforge})
        (void)deps::scan_jar_dependencies(jar, loader);
    (void)identify::read_jar_mod_metadata(jar);
    return 0;
}
