// fabric.mod.json and quilt.mod.json as the dependency scan and identification read them.
#include "deps/deps.hpp"
#include "fuzz/fuzz.hpp"
#include "identify/identify.hpp"
#include "lib/json.hpp"

// The web link pass runs only when the lenient parser takes the text, while the two mod parsers
// get the raw bytes whatever they hold, each with its own result so neither sees the other's
// entries.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);
    deps::JarDependencies fabric, quilt;
    deps::parse_fabric_mod_json(in, fabric);
    deps::parse_quilt_mod_json(in, quilt);
    if (auto doc = lib::parse_lenient(in)) {
        std::vector<std::string> links;
        identify::collect_web_links(*doc, links);
        for (const auto& l : links) (void)identify::modrinth_slug_from_url(l);
    }
    return 0;
}
