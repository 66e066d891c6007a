/*
 * Registers the commands that let the front end identify content files, link them to catalogue
 * projects and unlink them. Each handler reads its arguments in order and answers with the first
 * error, so the identify functions run only with a complete set. Identification and linking, which
 * send catalogue requests, are registered as async, while unlinking, which only rewrites a
 * sidecar, is sync.
 */
#include "identify/identify.hpp"
#include "lib/dispatch.hpp"

namespace identify {

void register_commands(lib::Registry& reg) {
    reg.async("cmd_identify_content", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        // opt has two layers: the outer result fails on a bad argument, and the inner optional is
        // empty when none was given. The inner one is passed on as it is, so absence reaches
        // identify_instance_content.
        auto folder = c.opt<std::string>("folder");
        if (!folder) return lib::fail(folder.error());
        auto filename = c.opt<std::string>("filename");
        if (!filename) return lib::fail(filename.error());
        auto quick = c.opt<bool>("quick");
        if (!quick) return lib::fail(quick.error());
        auto r = identify_instance_content(c.app(), *id, *folder, *filename, quick->value_or(false));
        if (!r) return lib::fail(r.error());
        lib::Json out = lib::Json::array();
        for (const auto& x : *r) out.push_back(to_json(x));
        return out;
    }, lib::Changes::folder());
    reg.async("cmd_link_content", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto links = c.arg<std::vector<records::LinkRequest>>("links");
        if (!links) return lib::fail(links.error());
        return lib::encode(link_content(c.app(), *id, *links));
    }, lib::Changes::folder());
    reg.sync("cmd_unlink_content", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto folder = c.arg<std::string>("folder");
        if (!folder) return lib::fail(folder.error());
        auto filename = c.arg<std::string>("filename");
        if (!filename) return lib::fail(filename.error());
        return lib::encode(unlink_content(c.app(), *id, *folder, *filename));
    }, lib::Changes::folder());
}

// This area has no start-up work.
void setup(const lib::AppHandle&) {}

}  // namespace identify
