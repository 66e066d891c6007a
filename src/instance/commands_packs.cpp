// Commands of instance packs, the modpack export and duplication.
#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "lib/dispatch.hpp"

namespace instance {

using lib::Answer;
using lib::Call;

namespace {

// Decodes the arguments in order into the fields; the first bad one is the answer.
struct Args {
    // Held by reference, so an Args must stay inside the handler that received the call.
    Call& c;
    // Once set, later text and flag calls return at once, so the first failure is kept and the
    // remaining fields hold their defaults. The caller has to test it after the last decode and
    // before using the request.
    std::optional<std::string> error;
    void text(std::string_view key, std::string& out) {
        if (error) return;
        auto v = c.arg<std::string>(key);
        if (!v) error = v.error();
        else out = std::move(*v);
    }
    void flag(std::string_view key, bool& out) {
        if (error) return;
        auto v = c.arg<bool>(key);
        if (!v) error = v.error();
        else out = *v;
    }
};

}  // namespace

// Each handler decodes its arguments, answers with the decode error if one is bad, and otherwise
// hands over to one function that does the work and encodes its result.
void register_pack_commands(lib::Registry& reg) {
    reg.async("cmd_duplicate_instance", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("id");
        if (!id) return lib::fail(id.error());
        // Two layers here: a failed result means the argument could not be decoded, while an empty
        // optional inside a good result means no name was given. In that case duplicate_instance
        // uses the source name, so "Sky" becomes "Sky (copy)".
        auto name = c.opt<std::string>("name");
        if (!name) return lib::fail(name.error());
        return lib::encode(duplicate_instance(c.app(), *id, *name));
    }, lib::Changes::instance("id"));
    reg.async("cmd_export_instance", [](Call& c) -> Answer {
        ExportRequest r;
        Args a{c, {}};
        a.text("instanceId", r.instanceId);
        a.text("destPath", r.destPath);
        a.flag("lightweight", r.lightweight);
        a.flag("includeMods", r.includeMods);
        a.flag("includeShaders", r.includeShaders);
        a.flag("includeResourcePacks", r.includeResourcePacks);
        a.flag("includeLoaderVersion", r.includeLoaderVersion);
        a.flag("includeIcon", r.includeIcon);
        a.flag("includeNotes", r.includeNotes);
        a.flag("includeJavaSettings", r.includeJavaSettings);
        a.flag("includePlayTime", r.includePlayTime);
        a.flag("includeConfig", r.includeConfig);
        a.flag("includeOptions", r.includeOptions);
        a.flag("includeSaves", r.includeSaves);
        a.flag("includeServers", r.includeServers);
        // One test covers the whole run of decodes above. Nothing is exported from a half-filled
        // request.
        if (a.error) return lib::fail(*a.error);
        return lib::encode(export_instance(c.app(), r));
    }, lib::Changes::reads_instance("instanceId"));
    reg.async("cmd_estimate_export_size", [](Call& c) -> Answer {
        // Takes no destination, because an estimate writes no pack, and fewer include flags than
        // the export has.
        EstimateRequest r;
        Args a{c, {}};
        a.text("instanceId", r.instanceId);
        a.flag("lightweight", r.lightweight);
        a.flag("includeMods", r.includeMods);
        a.flag("includeShaders", r.includeShaders);
        a.flag("includeResourcePacks", r.includeResourcePacks);
        a.flag("includeConfig", r.includeConfig);
        a.flag("includeOptions", r.includeOptions);
        a.flag("includeSaves", r.includeSaves);
        a.flag("includeServers", r.includeServers);
        if (a.error) return lib::fail(*a.error);
        // The estimate is turned straight into JSON, unlike the export's answer, which goes
        // through encode.
        return lib::Json(estimate_export_size(c.app(), r));
    });
    reg.async("cmd_import_instance", [](Call& c) -> Answer {
        auto src = c.arg<std::string>("srcPath");
        if (!src) return lib::fail(src.error());
        auto task = c.opt<std::string>("taskId");
        if (!task) return lib::fail(task.error());
        // The task id is passed on as an optional, so an import without one is still accepted.
        return lib::encode(import_instance(c.app(), fs::path(*src), *task));
    }, lib::Changes::folder());
    reg.async("cmd_download_import", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::encode(download_import(c.app(), *id));
    }, lib::Changes::folder());
    reg.async("cmd_missing_import_files", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        auto l = import_leftovers(c.app(), *id);
        // The three lists stay apart because a retry treats them differently: failed and missing
        // files are fetched again, refused ones never are.
        return lib::Json{{"failed", l.failed}, {"missing", l.missing}, {"refused", l.refused}};
    });
    reg.async("cmd_export_mrpack", [](Call& c) -> Answer {
        // Has neither the lightweight flag nor the launcher-specific ones, such as notes, icon and
        // play time, that cmd_export_instance decodes.
        MrpackExportRequest r;
        Args a{c, {}};
        a.text("instanceId", r.instanceId);
        a.text("destPath", r.destPath);
        a.flag("includeMods", r.includeMods);
        a.flag("includeShaders", r.includeShaders);
        a.flag("includeResourcePacks", r.includeResourcePacks);
        a.flag("includeConfig", r.includeConfig);
        a.flag("includeOptions", r.includeOptions);
        a.flag("includeSaves", r.includeSaves);
        a.flag("includeServers", r.includeServers);
        if (a.error) return lib::fail(*a.error);
        return lib::encode(export_mrpack(c.app(), r));
    }, lib::Changes::reads_instance("instanceId"));
}

}  // namespace instance
