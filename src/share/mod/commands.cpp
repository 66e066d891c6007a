/*
 * Connects the share commands' names to the functions that do the work. Each handler reads its one
 * text argument, answers with that argument's error if it cannot be read, and otherwise turns the
 * function's result into an answer. Lookup and check take client options and are registered async;
 * leave and optional take none and are registered sync.
 */
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "share/mod/mod.hpp"

namespace share::mod {

namespace {
// The error is passed on unchanged, and to_json is called only on success, so a converter never
// has to deal with a missing value.
template <class T, class F>
lib::Answer encode_with(const lib::Result<T>& r, F to_json) {
    if (!r) return lib::fail(r.error());
    return to_json(*r);
}
}  // namespace

void register_commands(lib::Registry& reg) {
    reg.async("cmd_share_lookup", [](lib::Call& c) -> lib::Answer {
        auto code = c.arg<std::string>("code");
        if (!code) return lib::fail(code.error());
        return encode_with(share_lookup(ClientOptions{}, *code), share_preview_json);
    });
    reg.async("cmd_share_check", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return encode_with(share_check(c.app(), ClientOptions{}, *id), share_check_result_json);
    });
    reg.sync("cmd_share_leave", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::encode(share_leave(c.app(), *id));
    }, lib::Changes::instance("instanceId"));
    reg.sync("cmd_share_optional", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return encode_with(share_optional(c.app(), *id), [](const std::vector<UpdateMod>& rows) {
            lib::Json out = lib::Json::array();
            for (const auto& r : rows) out.push_back(update_mod_json(r));
            return out;
        });
    }, lib::Changes::folder());
}

void setup(const lib::AppHandle&) {}

}  // namespace share::mod
