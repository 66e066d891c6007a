#include "deps/deps.hpp"
#include "lib/dispatch.hpp"

namespace deps {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_mod_dependencies", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto r = mod_dependencies(c.app(), *id);
        if (!r) return lib::fail(r.error());
        lib::Json out = lib::Json::array();
        for (const auto& e : *r) out.push_back(serialize_mod_dependency_entry(e));
        return out;
    });
}

void setup(const lib::AppHandle&) {}

}  // namespace deps
