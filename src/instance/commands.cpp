/*
 * Connects command names to the functions of the instance namespace. Each handler takes what it
 * needs from the Call, answers with the error of the first argument that cannot be read, and
 * otherwise passes the values on and turns the outcome into an Answer. Handlers capture nothing
 * and share no state, so the app handle and the arguments are their only input. Commands that
 * alter instances or their files are registered with a lib::Changes value, while those that list,
 * read, open or cancel have none. A separate start-up function begins the clean-up of deleted
 * instances.
 */
#include <array>

#include "cancel/cancel.hpp"
#include "instance/instance.hpp"
#include "instance/packs.hpp"
#include "lib/dispatch.hpp"

namespace instance {

using lib::Answer;
using lib::Call;

namespace {

// Reads the named string arguments in order; the first bad one is the answer.
template <std::size_t N>
lib::Result<std::array<std::string, N>> strings(Call& c, const std::array<std::string_view, N>& keys) {
    // N has to be written out at the call, as in strings<2>, because it cannot be deduced from a
    // braced list. It must equal the number of keys: a larger N would leave empty keys at the end,
    // and each of them would be looked up too.
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto v = c.arg<std::string>(keys[i]);
        if (!v) return lib::fail(v.error());
        out[i] = std::move(*v);
    }
    return out;
}

}  // namespace

// The command names and argument keys are the contract with the callers, so renaming one means
// changing both sides. Every argument must be tested before it is dereferenced, as the handlers
// below do.
void register_commands(lib::Registry& reg) {
    // ---- Catalogue and removal
    reg.async("cmd_list_instances", [](Call& c) -> Answer { return lib::write(list_instances(c.app())); });
    reg.async("cmd_get_instance", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("id");
        if (!id) return lib::fail(id.error());
        // get_instance can fail and returns a Result, which encode turns into either the value or
        // the error. list_instances returns a plain vector and goes through write instead.
        return lib::encode(get_instance(c.app(), *id));
    });
    reg.async("cmd_create_instance", [](Call& c) -> Answer {
        auto req = c.arg<CreateInstanceRequest>("req");
        if (!req) return lib::fail(req.error());
        return lib::encode(create_instance(c.app(), *req));
    }, lib::Changes::folder());
    reg.async("cmd_update_instance", [](Call& c) -> Answer {
        // The caller sends a whole Instance, but update_instance takes only its editable fields,
        // so the answer can differ from what was sent. Callers should go on with the returned
        // instance.
        auto inst = c.arg<Instance>("instance");
        if (!inst) return lib::fail(inst.error());
        return lib::encode(update_instance(c.app(), *inst));
    }, lib::Changes::folder());
    reg.async("cmd_delete_instance", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("id");
        if (!id) return lib::fail(id.error());
        // The string given to Changes::instance below is the key this handler reads its id from:
        // "id" here, "instanceId" in cmd_remove_content_file. The two must be renamed together.
        return lib::encode(delete_instance(c.app(), *id));
    }, lib::Changes::instance("id"));
    reg.sync("cmd_cancel_duplicate", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("id");
        if (!id) return lib::fail(id.error());
        // Cancels by name: for id abc the name is "duplicate:abc", which has to match the one the
        // duplicating task is tracked under. The handler only places the request and answers null;
        // it does not wait for the task to stop.
        cancel::request_cancel("duplicate:" + *id);
        return lib::Json(nullptr);
    });

    // ---- Content files
    reg.sync("cmd_list_content", [](Call& c) -> Answer {
        // The values come back in the order of the keys, so index 0 is the instance id and index 1
        // the folder. Reordering the keys would silently swap them, as both are strings.
        auto a = strings<2>(c, {"instanceId", "folder"});
        if (!a) return lib::fail(a.error());
        return lib::encode(list_content(c.app(), (*a)[0], (*a)[1]));
    });
    reg.sync("cmd_set_content_enabled", [](Call& c) -> Answer {
        auto a = strings<3>(c, {"instanceId", "folder", "filename"});
        if (!a) return lib::fail(a.error());
        // The flag is not a string, so it is read apart from the others. A bad value returns here,
        // before anything on disk is touched.
        auto enabled = c.arg<bool>("enabled");
        if (!enabled) return lib::fail(enabled.error());
        return lib::encode(set_content_enabled(c.app(), (*a)[0], (*a)[1], (*a)[2], *enabled));
    }, lib::Changes::folder());
    reg.sync("cmd_set_content_locked", [](Call& c) -> Answer {
        auto a = strings<3>(c, {"instanceId", "folder", "filename"});
        if (!a) return lib::fail(a.error());
        auto locked = c.arg<bool>("locked");
        if (!locked) return lib::fail(locked.error());
        return lib::encode(set_content_locked(c.app(), (*a)[0], (*a)[1], (*a)[2], *locked));
    }, lib::Changes::folder());
    reg.sync("cmd_ignore_content_file", [](Call& c) -> Answer {
        auto a = strings<3>(c, {"instanceId", "folder", "filename"});
        if (!a) return lib::fail(a.error());
        return lib::encode(ignore_content_file(c.app(), (*a)[0], (*a)[1], (*a)[2]));
    }, lib::Changes::folder());
    reg.sync("cmd_remove_content_file", [](Call& c) -> Answer {
        auto a = strings<3>(c, {"instanceId", "folder", "filename"});
        if (!a) return lib::fail(a.error());
        return lib::encode(remove_content_file(c.app(), (*a)[0], (*a)[1], (*a)[2]));
    }, lib::Changes::instance("instanceId"));

    // ---- Mod presets
    reg.sync("cmd_list_mod_presets", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::write(list_mod_presets(c.app(), *id));
    });
    reg.sync("cmd_save_mod_preset", [](Call& c) -> Answer {
        auto a = strings<2>(c, {"instanceId", "name"});
        if (!a) return lib::fail(a.error());
        return lib::encode(save_mod_preset(c.app(), (*a)[0], (*a)[1]));
    }, lib::Changes::folder());
    reg.sync("cmd_apply_mod_preset", [](Call& c) -> Answer {
        auto a = strings<2>(c, {"instanceId", "name"});
        if (!a) return lib::fail(a.error());
        return lib::encode(apply_mod_preset(c.app(), (*a)[0], (*a)[1]));
    }, lib::Changes::folder());
    reg.sync("cmd_delete_mod_preset", [](Call& c) -> Answer {
        auto a = strings<2>(c, {"instanceId", "name"});
        if (!a) return lib::fail(a.error());
        return lib::encode(delete_mod_preset(c.app(), (*a)[0], (*a)[1]));
    }, lib::Changes::folder());

    // ---- Screenshots, images, folders
    reg.sync("cmd_list_screenshots", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::write(list_screenshots(c.app(), *id));
    });
    reg.sync("cmd_delete_screenshot", [](Call& c) -> Answer {
        auto a = strings<2>(c, {"instanceId", "name"});
        if (!a) return lib::fail(a.error());
        return lib::encode(delete_screenshot(c.app(), (*a)[0], (*a)[1]));
    }, lib::Changes::folder());
    reg.sync("cmd_reveal_screenshot", [](Call& c) -> Answer {
        auto a = strings<2>(c, {"instanceId", "name"});
        if (!a) return lib::fail(a.error());
        // Showing a file changes nothing in the instance, so this command has no Changes value,
        // unlike the deletion above it.
        return lib::encode(reveal_screenshot(c.app(), (*a)[0], (*a)[1]));
    });
    reg.sync("cmd_open_screenshots_folder", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::encode(open_screenshots_folder(c.app(), *id));
    });
    reg.sync("cmd_open_instance_folder", [](Call& c) -> Answer {
        auto id = c.arg<std::string>("instanceId");
        if (!id) return lib::fail(id.error());
        return lib::encode(open_instance_folder(c.app(), *id));
    });
    reg.sync("cmd_read_image_b64", [](Call& c) -> Answer {
        auto path = c.arg<std::string>("path");
        if (!path) return lib::fail(path.error());
        return lib::encode(read_image_b64(c.app(), fs::path(*path)));
    });
    // The pack commands go into the same registry, so one call to register_commands covers them as
    // well.
    register_pack_commands(reg);
}

// Start-up: clear the holding area of deleted instances and leftover partial folders.
void setup(const lib::AppHandle& app) { spawn_deleted_instances_cleanup(app); }

}  // namespace instance
