// Mod presets: named sets of switched-off mods, kept in <instance dir>/mod-presets.json.
#include <fmt/format.h>

#include <cerrno>
#include <set>

#include "instance/instance.hpp"
#include "activity/activity.hpp"
#include "lib/text.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"

namespace instance {

// An id that fails the check and a file that cannot be read both give an empty list, so callers
// cannot tell either from an instance without presets.
std::vector<ModPreset> list_mod_presets(const lib::AppHandle& app, std::string_view id) {
    auto dir = checked_instance_dir(app, id);
    if (!dir) return {};
    auto text = paths::read_file(*dir / "mod-presets.json", paths::FileKind::document);
    if (!text) return {};
    return read_presets_text(*text);
}

// Takes no lock itself: save_mod_preset and delete_mod_preset hold the DocumentLock from their
// read of the list until this write is done.
lib::Status write_mod_presets(const lib::AppHandle& app, std::string_view id, const std::vector<ModPreset>& presets) {
    auto dir = checked_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    // Replaced whole: a torn file would read as no presets at all.
    return paths::write_atomic(*dir / "mod-presets.json", presets_file_text(presets));
}

lib::Result<std::vector<ModPreset>> save_mod_preset(const lib::AppHandle& app, std::string_view id,
                                                    std::string_view name) {
    std::string trimmed(lib::trim_white(name));
    if (trimmed.empty()) return lib::fail("Preset name cannot be empty");
    auto dir = existing_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    // Read-change-write as one step, also against other processes on the same folder.
    paths::DocumentLock lock(*dir / "mod-presets.json");
    ModPreset preset{trimmed, {}};
    // Only the switched-off mods are recorded, so a preset saved while every mod is on has an
    // empty list and still counts as a preset.
    for (const auto& f : scan_content_folder(*dir / "minecraft" / "mods"))
        if (!f.enabled) preset.disabled.push_back(f.name);
    auto list = list_mod_presets(app, id);
    // Saving "pvp" over "PvP" replaces it: the old entry goes, and the new one joins the end of
    // the list with the new spelling. Only ASCII letters match across case.
    std::erase_if(list, [&](const ModPreset& p) { return lib::ascii_iequal(p.name, trimmed); });
    list.push_back(std::move(preset));
    if (auto s = write_mod_presets(app, id, list); !s) return lib::fail(s.error());
    return list;
}

lib::Status apply_mod_preset(const lib::AppHandle& app, std::string_view id, std::string_view name) {
    if (activity::is_instance_active(app, id)) return lib::fail("Stop the instance before switching mod presets.");
    auto dir = existing_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    auto list = list_mod_presets(app, id);
    // Points into list, which must stay alive and unchanged while preset is in use.
    const ModPreset* preset = nullptr;
    for (const auto& p : list)
        if (p.name == name) {
            preset = &p;
            break;
        }
    if (!preset) return lib::fail(fmt::format("Preset '{}' not found", name));
    std::set<std::string, std::less<>> off(preset->disabled.begin(), preset->disabled.end());
    fs::path mods = *dir / "minecraft" / "mods";
    // Every switch under one journal: a failure or a kill leaves the old set, never a mix.
    paths::JournalPlan plan;
    plan.roots.push_back(*dir);
    for (const auto& f : scan_content_folder(mods)) {
        // A mod the preset does not name is switched on, including one added since it was saved.
        // With a.jar in the preset, a.jar becomes a.jar.disabled and b.jar.disabled becomes b.jar.
        // A preset name with no file in the folder has no effect.
        bool want_enabled = !off.contains(f.name);
        if (want_enabled == f.enabled) continue;
        fs::path plain = mods / f.name, disabled = mods / (f.name + ".disabled");
        const fs::path& from = want_enabled ? disabled : plain;
        const fs::path& to = want_enabled ? plain : disabled;
        std::error_code ec;
        // Looks at the entry itself, so even a dangling link counts as taken. Returning here
        // leaves every file as it was, since the moves are only planned so far.
        if (fs::symlink_status(to, ec).type() != fs::file_type::not_found)
            return lib::fail(fmt::format("Both enabled and disabled copies of {} exist", f.name));
        plan.moves.push_back({from, to});
    }
    if (plan.moves.empty()) return {};
    auto journal = paths::Journal::begin(paths::instance_journal_dir(app, id), std::move(plan));
    if (!journal) return lib::fail(journal.error());
    // The cause is recognised by comparing error texts, so this works only while run() passes the
    // system's text on unaltered.
    if (auto s = journal->run(); !s) {
        if (s.error() == paths::os_error_text(EBUSY) || s.error() == paths::os_error_text(ETXTBSY))
            return lib::fail("The file is in use. Stop the game before changing mods.");
        return s;
    }
    return journal->commit();
}

lib::Result<std::vector<ModPreset>> delete_mod_preset(const lib::AppHandle& app, std::string_view id,
                                                      std::string_view name) {
    auto dir = existing_instance_dir(app, id);
    if (!dir) return lib::fail(dir.error());
    paths::DocumentLock lock(*dir / "mod-presets.json");
    auto list = list_mod_presets(app, id);
    // The match is exact, unlike in save_mod_preset: "pvp" does not delete "PvP". An unknown name
    // is no error; the list is written back and returned as it was.
    std::erase_if(list, [&](const ModPreset& p) { return p.name == name; });
    if (auto s = write_mod_presets(app, id, list); !s) return lib::fail(s.error());
    return list;
}

}  // namespace instance
