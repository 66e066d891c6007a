// The skins the launcher keeps: skins.json in the application-data folder.
#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "skins/skins.hpp"

namespace skins {

namespace {
// Read-change-write of the list is one step.
std::mutex g_saved_m;

// Takes no lock itself; the caller must hold a ListLock.
std::vector<SavedSkin> read_list(const lib::AppHandle& app) {
    auto text = paths::read_file(saved_skins_path(app), paths::FileKind::document);
    if (!text) return {};
    auto r = lib::read_text<std::vector<SavedSkin>>(*text);
    return r ? *r : std::vector<SavedSkin>{};
}

Status write_list(const lib::AppHandle& app, const std::vector<SavedSkin>& list) {
    return paths::write_atomic(saved_skins_path(app), lib::pretty(lib::write(list)));
}

// Read-change-write of the list is one step, also against other processes on the same folder.
struct ListLock {
    explicit ListLock(const lib::AppHandle& app) : in_process(g_saved_m), across(saved_skins_path(app)) {}
    std::lock_guard<std::mutex> in_process;
    paths::DocumentLock across;
};
}  // namespace

std::filesystem::path saved_skins_path(const lib::AppHandle& app) { return app.app_data_dir() / "skins.json"; }

std::vector<SavedSkin> list_saved_skins(const lib::AppHandle& app) {
    // Reading locks too, so it waits for a change in progress.
    ListLock lock(app);
    return read_list(app);
}

Status write_saved_skins(const lib::AppHandle& app, const std::vector<SavedSkin>& list) {
    ListLock lock(app);
    return write_list(app, list);
}

Result<SavedSkin> save_skin(const lib::AppHandle& app, const std::string& name, bool slim, const std::string& data,
                            const std::optional<std::string>& cape_id) {
    ListLock lock(app);
    auto list = read_list(app);
    // The id is new on each call, so saving the same name and image twice gives two entries.
    SavedSkin s{profiles::new_uuid_v4(), name, slim, data, cape_id};
    list.push_back(s);
    if (auto w = write_list(app, list); !w) return lib::fail(w.error());
    return s;
}

Result<SavedSkin> update_saved_skin(const lib::AppHandle& app, const std::string& id, const std::string& name, bool slim,
                                    const std::string& data, const std::optional<std::string>& cape_id) {
    ListLock lock(app);
    auto list = read_list(app);
    // Iterates by reference so that the edits land in the list being written. An unknown id leaves
    // the loop without writing the file.
    for (auto& s : list) {
        if (s.id != id) continue;
        s.name = name;
        s.slim = slim;
        s.skinDataB64 = data;
        s.capeId = cape_id;
        if (auto w = write_list(app, list); !w) return lib::fail(w.error());
        return s;
    }
    return lib::fail(fmt::format("Skin {} not found", id));
}

Status delete_saved_skin(const lib::AppHandle& app, const std::string& id) {
    ListLock lock(app);
    auto list = read_list(app);
    // An id that matches nothing is not an error: the unchanged list is written back and that
    // write decides the result.
    std::erase_if(list, [&](const SavedSkin& s) { return s.id == id; });
    return write_list(app, list);
}

}  // namespace skins
