/*
 * Binds the names of the skin commands to the functions that do the work. A handler reads its
 * named arguments from the Call, stops at the first one that fails and answers with that error,
 * then passes the values on and encodes the result. Commands that use the network or a player's
 * own files are registered with async, those that work on skins.json with sync. The handlers keep
 * no state of their own.
 */
#include "lib/dispatch.hpp"
#include "skins/skins.hpp"

namespace skins {

using lib::Answer;
using lib::Call;
using lib::encode;

void register_commands(lib::Registry& reg) {
    reg.async("cmd_get_minecraft_profile", [](Call& c) -> Answer { return encode(get_minecraft_profile(c.app())); });
    reg.async("cmd_refresh_profile", [](Call& c) -> Answer { return encode(refresh_profile(c.app())); });
    reg.async("cmd_fetch_skin", [](Call& c) -> Answer {
        auto url = c.arg<std::string>("url");
        if (!url) return lib::fail(url.error());
        return encode(fetch_skin(c.app(), *url));
    });
    reg.async("cmd_read_skin_file", [](Call& c) -> Answer {
        auto path = c.arg<std::string>("path");
        if (!path) return lib::fail(path.error());
        return encode(read_skin_file(c.app(), *path));
    });
    reg.async("cmd_export_skin", [](Call& c) -> Answer {
        auto dest = c.arg<std::string>("destPath");
        if (!dest) return lib::fail(dest.error());
        auto data = c.arg<std::string>("skinDataB64");
        if (!data) return lib::fail(data.error());
        // Both values are strings, so a swapped order would still compile: the destination comes
        // first, then the Base64 data.
        return encode(export_skin(c.app(), *dest, *data));
    });
    reg.async("cmd_upload_skin", [](Call& c) -> Answer {
        auto slim = c.arg<bool>("slim");
        if (!slim) return lib::fail(slim.error());
        auto data = c.arg<std::string>("skinDataB64");
        if (!data) return lib::fail(data.error());
        return encode(upload_skin(c.app(), *slim, *data));
    });
    // capeId must be present even to hide the cape; an empty string is what asks for that.
    reg.async("cmd_set_active_cape", [](Call& c) -> Answer {
        auto cape = c.arg<std::string>("capeId");
        if (!cape) return lib::fail(cape.error());
        return encode(set_active_cape(c.app(), *cape));
    });

    // The list function returns a plain vector and has no failure to report, so its value is
    // written directly.
    reg.sync("cmd_list_saved_skins", [](Call& c) -> Answer { return lib::write(list_saved_skins(c.app())); });
    reg.sync("cmd_save_skin", [](Call& c) -> Answer {
        auto name = c.arg<std::string>("name");
        if (!name) return lib::fail(name.error());
        auto slim = c.arg<bool>("slim");
        if (!slim) return lib::fail(slim.error());
        auto data = c.arg<std::string>("skinDataB64");
        if (!data) return lib::fail(data.error());
        // opt lets the caller leave capeId out; the error test below still covers an argument that
        // could not be read.
        auto cape = c.opt<std::string>("capeId");
        if (!cape) return lib::fail(cape.error());
        return encode(save_skin(c.app(), *name, *slim, *data, *cape));
    });
    reg.sync("cmd_update_saved_skin", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("id");
        if (!id) return lib::fail(id.error());
        auto name = c.arg<std::string>("name");
        if (!name) return lib::fail(name.error());
        auto slim = c.arg<bool>("slim");
        if (!slim) return lib::fail(slim.error());
        auto data = c.arg<std::string>("skinDataB64");
        if (!data) return lib::fail(data.error());
        auto cape = c.opt<std::string>("capeId");
        if (!cape) return lib::fail(cape.error());
        // The stored record is overwritten field by field, so a call without capeId clears the
        // cape saved earlier.
        return encode(update_saved_skin(c.app(), *id, *name, *slim, *data, *cape));
    });
    reg.sync("cmd_delete_saved_skin", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("id");
        if (!id) return lib::fail(id.error());
        return encode(delete_saved_skin(c.app(), *id));
    });
}

// This area has no start-up work.
void setup(const lib::AppHandle&) {}

}  // namespace skins
