#include <unistd.h>

#include <chrono>

#include "archive/archive.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "share/server_pack/server_pack.hpp"

namespace share::server_pack {

std::vector<std::string> server_pack_mod_entries(const std::vector<PackRow>& mods, const std::vector<PackRow>& missing) {
    std::vector<std::string> out;
    for (const auto& m : mods) {
        if (m.folder != "mods") continue;
        if (m.who == "players") continue;
        if (m.who == "optional" && m.serverSide && *m.serverSide == "unsupported") continue;
        out.push_back(m.path);
    }
    for (const auto& m : missing) {
        if (m.path.size() <= 4 || !m.path.starts_with("mods/")) continue;
        if (m.who == "players") continue;
        out.push_back(m.path);
    }
    return out;
}

namespace {

lib::Status write_pack(const fs::path& game_dir, const std::vector<std::string>& mods,
                       const std::vector<std::string>& files, const fs::path& part) {
    auto w = archive::ZipWriter::create(part);
    if (!w) return lib::fail(w.error());
    // One time for every entry: when the writer started.
    auto now = archive::utc_entry_time(std::time(nullptr));
    auto add = [&](const std::string& rel, archive::Compression c) -> lib::Status {
        auto src = game_dir / rel;
        std::error_code ec;
        if (!fs::is_regular_file(src, ec)) {
            return lib::fail(ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
        }
        return w->add_file(rel, src, c, now);
    };
    for (const auto& m : mods)
        if (auto s = add(m, archive::Compression::Store); !s) return s;
    for (const auto& f : files)
        if (auto s = add(f, archive::Compression::Deflate); !s) return s;
    return w->finish();
}

}  // namespace

lib::Status write_server_pack_zip(const fs::path& game_dir, const std::vector<std::string>& mods,
                                  const std::vector<std::string>& files, const fs::path& dest) {
    // Named for this process and call, so two exports to one place never write one file; what an
    // export killed part way left there goes once its owner has ended.
    (void)paths::clear_stale_partials_below(dest.parent_path(), false);
    auto made = paths::make_partial_file(paths::partial_path(dest));
    if (!made) return lib::fail(made.error());
    ::close(made->fd);
    const fs::path part = made->path;
    auto st = write_pack(game_dir, mods, files, part);
    if (!st) {
        std::error_code ec;
        fs::remove(part, ec);
        return st;
    }
    // Synced and given its mode before the rename makes it the destination.
    return paths::deliver_move(part, dest, paths::kSharedFileMode);
}

lib::Json server_pack_result_json(const ServerPackResult& r) {
    lib::Json o = lib::Json::object();
    o["mods"] = r.mods;
    o["files"] = r.files;
    return o;
}

}  // namespace share::server_pack
