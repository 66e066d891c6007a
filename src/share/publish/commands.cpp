/*
 * Registers the publishing commands. Each lambda reads its arguments by name, returns the error of
 * the first one that is unusable, calls one function of the publishing code and turns its result
 * into JSON or an error. The lambdas capture nothing and take the app, where they need it, from
 * the call, so no state passes between commands. Key export is registered with sync, the others
 * with async.
 */
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "share/publish/publish.hpp"

namespace share::publish {

void register_commands(lib::Registry& reg) {
    reg.sync("cmd_share_export_key", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        auto dest = c.arg<std::string>("destPath");
        if (!id) return lib::fail(id.error());
        if (!dest) return lib::fail(dest.error());
        return lib::encode(export_share_key(c.app(), *id, *dest));
    });
    reg.async("cmd_share_draft", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        // With nullopt for the choices, the draft is built from the saved ones.
        auto d = build_share_draft(c.app(), *id, std::nullopt);
        if (!d) return lib::fail(d.error());
        return share_draft_json(*d);
    });
    // Publishing and stopping are the two commands registered with lib::Changes::folder(); a new
    // command that goes the same way needs it too.
    reg.async("cmd_share_publish", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        auto request = c.arg<PublishRequest>("request");
        if (!id) return lib::fail(id.error());
        if (!request) return lib::fail(request.error());
        auto status = publish_share(c.app(), *id, *request);
        if (!status) return lib::fail(status.error());
        return publish_status_json(*status);
    }, lib::Changes::folder());
    reg.async("cmd_share_import_key", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        auto src = c.arg<std::string>("srcPath");
        if (!id) return lib::fail(id.error());
        if (!src) return lib::fail(src.error());
        auto status = import_share_key(c.app(), *id, *src);
        if (!status) return lib::fail(status.error());
        return publish_status_json(*status);
    });
    reg.async("cmd_share_report", [](lib::Call& c) -> lib::Answer {
        auto code = c.arg<std::string>("code");
        auto reason = c.arg<std::string>("reason");
        if (!code) return lib::fail(code.error());
        if (!reason) return lib::fail(reason.error());
        return lib::encode(report_share_code(*code, *reason));
    });
    reg.async("cmd_share_stop", [](lib::Call& c) -> lib::Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::encode(stop_instance_share(c.app(), *id));
    }, lib::Changes::folder());
}

// Nothing to prepare: the commands take what they need from each call.
void setup(const lib::AppHandle&) {}

}  // namespace share::publish
