// The world list: every world folder of the instances' saves folders with the facts of its
// level.dat, its icon and its data packs. Read fresh on every call.
#include <openssl/evp.h>

#include <algorithm>

#include "archive/archive.hpp"
#include "lib/text.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "profiles/profiles.hpp"
#include "worlds/worlds.hpp"

namespace worlds {

namespace {

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string game_mode_text(std::optional<std::int32_t> t) {
    switch (t.value_or(-1)) {
        case 0: return "Survival";
        case 1: return "Creative";
        case 2: return "Adventure";
        case 3: return "Spectator";
        default: return "Unknown";
    }
}

std::string difficulty_text(std::optional<std::uint8_t> d) {
    if (!d) return "Normal";
    switch (*d) {
        case 0: return "Peaceful";
        case 1: return "Easy";
        case 3: return "Hard";
        default: return "Normal";
    }
}

// The text of a file when it is valid UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& p) {
    auto r = paths::read_file(p, paths::FileKind::document);
    if (!r || !lib::is_valid_utf8(*r)) return std::nullopt;
    return std::move(*r);
}

// pack.mcmeta files are tiny; this bounds what a crafted archive can make us inflate.
constexpr std::uint64_t kMaxMcmetaBytes = 4u << 20;

}  // namespace

std::optional<std::pair<std::string, std::uint32_t>> parse_pack_mcmeta(std::string_view text) {
    // The JSON reader would skip a byte order mark; the format does not allow one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    lib::Json v;
    try {
        // Strict: only white space around one value; a byte order mark is not skipped.
        v = lib::Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!v.is_object()) return std::nullopt;
    auto pack = v.find("pack");
    if (pack == v.end() || !pack->is_object()) return std::nullopt;
    auto fmt = pack->find("pack_format");
    if (fmt == pack->end() || !fmt->is_number_unsigned()) return std::nullopt;
    auto format = static_cast<std::uint32_t>(fmt->get<std::uint64_t>() & 0xFFFFFFFFu);
    std::string desc;
    auto d = pack->find("description");
    if (d != pack->end() && d->is_string()) desc = d->get<std::string>();
    return std::make_pair(std::move(desc), format);
}

std::vector<WorldDatapack> list_datapacks(const fs::path& world_folder) {
    std::vector<WorldDatapack> packs;
    std::error_code ec;
    for (fs::directory_iterator it(world_folder / "datapacks", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = paths::path_text(it->path().filename());
        if (name == "vanilla") continue;
        // A pack being replaced or removed, under the launcher's own name meanwhile.
        if (paths::has_reserved_name(name)) continue;
        std::error_code e2;
        std::optional<std::pair<std::string, std::uint32_t>> facts;
        WorldDatapack row;
        if (fs::is_directory(it->path(), e2)) {
            row.filename = row.name = name;
            row.isFolder = true;
            if (auto text = read_utf8_file(it->path() / "pack.mcmeta")) facts = parse_pack_mcmeta(*text);
        } else {
            auto dot = name.rfind('.');
            if (dot == std::string::npos || name.substr(dot + 1) != "zip") continue;
            row.filename = name;
            row.name = name.substr(0, dot);
            if (auto zip = archive::ZipReader::open(it->path())) {
                if (const auto* e = zip->find("pack.mcmeta")) {
                    auto text = zip->read(*e, kMaxMcmetaBytes);
                    if (text && lib::is_valid_utf8(*text)) facts = parse_pack_mcmeta(*text);
                }
            }
        }
        if (facts) {
            row.description = facts->first;
            row.packFormat = facts->second;
        }
        packs.push_back(std::move(row));
    }
    std::stable_sort(packs.begin(), packs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return packs;
}

WorldInfo world_info(const fs::path& world_folder, std::string instance_id, std::string instance_name,
                     std::string folder_name) {
    auto level = read_level_dat(world_folder / "level.dat").value_or(LevelSummary{});
    WorldInfo w;
    w.instanceId = std::move(instance_id);
    w.instanceName = std::move(instance_name);
    w.levelName = level.level_name.value_or(folder_name);
    w.folderName = std::move(folder_name);
    w.gameMode = game_mode_text(level.game_type);
    w.difficulty = difficulty_text(level.difficulty);
    w.lastPlayed = level.last_played;
    w.versionName = level.version_name;
    if (auto icon = paths::read_file(world_folder / "icon.png", paths::FileKind::image))
        w.iconB64 = "data:image/png;base64," + base64(*icon);
    w.datapacks = list_datapacks(world_folder);
    w.hardcore = level.hardcore.value_or(false);
    if (level.seed) w.seed = std::to_string(*level.seed);
    if (level.time) w.gameDays = *level.time / 24000;  // truncates toward zero
    w.spawnX = level.spawn_x;
    w.spawnY = level.spawn_y;
    w.spawnZ = level.spawn_z;
    return w;
}

std::vector<WorldInfo> list_worlds(const lib::AppHandle& app, const std::optional<std::string>& instance_id) {
    fs::path root = instances_root(app);
    std::vector<WorldInfo> rows;
    // The ids and names are taken under the document's lock; the world files are read after it is
    // released, so a slow or hostile level.dat holds up nobody else.
    std::vector<std::pair<std::string, std::string>> instances;
    {
        auto doc = app.state<profiles::ProfilesState>().lock();
        for (const auto& [id, profile] : doc->profiles) {
            if (instance_id && id != *instance_id) continue;
            if (!paths::is_safe_instance_id(id)) continue;
            instances.emplace_back(id, profile.name);
        }
    }
    for (const auto& [id, instance_name] : instances) {
        std::error_code ec;
        for (fs::directory_iterator it(root / id / "minecraft" / "saves", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code e2;
            if (!fs::is_directory(it->path(), e2)) continue;
            std::string name = paths::path_text(it->path().filename());
            // The launcher's own (a staging copy, a parked original) are not worlds.
            if (paths::has_reserved_name(name)) continue;
            rows.push_back(world_info(it->path(), id, instance_name, std::move(name)));
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const WorldInfo& a, const WorldInfo& b) {
        if (!a.lastPlayed || !b.lastPlayed) return a.lastPlayed.has_value() && !b.lastPlayed.has_value();
        return *a.lastPlayed > *b.lastPlayed;
    });
    return rows;
}

}  // namespace worlds
