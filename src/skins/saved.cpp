// The skins the launcher keeps: skins.json in the application-data folder.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "skins/skins.hpp"

namespace skins {

namespace {
// Read-change-write of the list is one step.
std::mutex g_saved_m;

std::vector<SavedSkin> read_list(const lib::AppHandle& app) {
    std::ifstream in(saved_skins_path(app), std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = lib::read_text<std::vector<SavedSkin>>(text);
    return r ? *r : std::vector<SavedSkin>{};
}

Status write_list(const lib::AppHandle& app, const std::vector<SavedSkin>& list) {
    auto target = saved_skins_path(app);
    auto tmp = target;
    tmp.replace_extension("json.tmp");
    std::string text = lib::pretty(lib::write(list));
    {
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) return lib::fail(paths::os_error_text(errno));
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        int err = errno;
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            std::remove(tmp.c_str());
            return lib::fail(paths::os_error_text(err));
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return lib::fail(paths::os_error_text(ec.value()));
    }
    return {};
}
}  // namespace

std::filesystem::path saved_skins_path(const lib::AppHandle& app) { return app.app_data_dir() / "skins.json"; }

std::vector<SavedSkin> list_saved_skins(const lib::AppHandle& app) {
    std::lock_guard lock(g_saved_m);
    return read_list(app);
}

Status write_saved_skins(const lib::AppHandle& app, const std::vector<SavedSkin>& list) {
    std::lock_guard lock(g_saved_m);
    return write_list(app, list);
}

Result<SavedSkin> save_skin(const lib::AppHandle& app, const std::string& name, bool slim, const std::string& data,
                            const std::optional<std::string>& cape_id) {
    std::lock_guard lock(g_saved_m);
    auto list = read_list(app);
    SavedSkin s{profiles::new_uuid_v4(), name, slim, data, cape_id};
    list.push_back(s);
    if (auto w = write_list(app, list); !w) return lib::fail(w.error());
    return s;
}

Result<SavedSkin> update_saved_skin(const lib::AppHandle& app, const std::string& id, const std::string& name, bool slim,
                                    const std::string& data, const std::optional<std::string>& cape_id) {
    std::lock_guard lock(g_saved_m);
    auto list = read_list(app);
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
    std::lock_guard lock(g_saved_m);
    auto list = read_list(app);
    std::erase_if(list, [&](const SavedSkin& s) { return s.id == id; });
    return write_list(app, list);
}

}  // namespace skins
