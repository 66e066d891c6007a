// mods.toml / neoforge.mods.toml and the jar manifest, as the dependency scan and identification
// read them.
#include "deps/deps.hpp"
#include "fuzz/fuzz.hpp"
#include "identify/identify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);
    deps::JarDependencies out;
    deps::parse_forge_mods_toml(in, out);
    for (auto key : {"modId", "displayName", "version", "displayURL", "issueTrackerURL"})
        (void)identify::mods_toml_value(in, key);
    (void)identify::find_implementation_version(in);
    return 0;
}
