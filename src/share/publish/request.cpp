/*
 * Builds the parts around a publish: the archive of chosen files, a comparable form of a manifest,
 * and the status shown afterwards. The archive is written to a scratch file beside the game
 * folder, read back into memory, and the scratch file is removed when the function returns. The
 * comparable form sorts its lists and drops fields such as the sequence, so that equal content
 * gives equal JSON.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "archive/archive.hpp"
#include "instance/instance.hpp"
#include "lib/digest.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "share/publish/publish.hpp"

namespace share::publish {

lib::Json publish_status_json(const PublishStatus& s) {
    lib::Json o = lib::Json::object();
    o["code"] = s.code;
    o["displayCode"] = s.displayCode;
    o["link"] = s.link;
    o["sequence"] = s.sequence;
    o["hasKey"] = s.hasKey;
    return o;
}

PublishStatus share_status(const lib::AppHandle& app, const std::string& code, std::uint64_t sequence) {
    // The key is loaded on each call, so hasKey means that the stored file decodes to a usable
    // key, not merely that it exists.
    return {code, share::mod::display_share_code(code), share::mod::share_link(code), sequence,
            load_share_key(app, code).has_value()};
}

namespace {

lib::Result<std::string> read_whole(const fs::path& p) { return paths::read_file(p, paths::FileKind::content); }

// The ZIP writer works on files: build next to the game folder (the same owner and permissions
// as the files it packs, not a shared temp folder) and take its bytes. Its name carries this
// process, so the start-up sweep removes it after a crash and never while it is written.
lib::Result<fs::path> scratch_zip_path(const fs::path& game_dir) {
    // This creates the file and also returns an open descriptor. The descriptor is closed at once
    // because the ZIP writer is given a path.
    auto made = paths::make_partial_file(paths::partial_path(game_dir.parent_path() / "share-files.zip"));
    if (!made) return lib::fail(made.error());
    ::close(made->fd);
    return made->path;
}

}  // namespace

// The first file that cannot be read or added fails the whole archive. The list keeps the order of
// the input, one entry for each file in the ZIP.
lib::Result<FilesZip> build_share_files_zip(const fs::path& game_dir, const std::vector<ChosenFile>& files) {
    auto scratch = scratch_zip_path(game_dir);
    if (!scratch) return lib::fail(scratch.error());
    const fs::path path = *scratch;
    // Declared before the writer, so it is destroyed after it and the file is removed once the
    // writer is gone. The error code keeps a failed removal from throwing out of the destructor.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } cleanup{path};
    auto w = archive::ZipWriter::create(path);
    if (!w) return lib::fail(w.error());
    auto now = archive::utc_entry_time(std::time(nullptr));
    FilesZip out;
    for (const auto& f : files) {
        auto bytes = read_whole(game_dir / f.path);
        if (!bytes) return lib::fail(bytes.error());
        // Hashes the uncompressed contents, and must come before the bytes are moved into the
        // writer.
        auto hash = lib::sha512_hex(*bytes);
        if (auto s = w->add_bytes(f.path, std::move(*bytes), archive::Compression::Deflate, now); !s) return lib::fail(s.error());
        out.list.push_back({f.path, hash, f.enforced});
    }
    // A ZIP ends with its central directory, so the file is read back just after finishing has
    // succeeded.
    if (auto s = w->finish(); !s) return lib::fail(s.error());
    auto bytes = read_whole(path);
    if (!bytes) return lib::fail(bytes.error());
    out.bytes = std::move(*bytes);
    return out;
}

// A mod counts by folder, filename, hash and optional flag, so a new display name or project alone
// is no change. Sequence, publish time and changelog are left out because they belong to one
// version, not to its content.
lib::Json comparable_manifest(const share::mod::Manifest& m) {
    // An absent value becomes null and so differs from an empty string.
    auto text_or_null = [](const std::optional<std::string>& s) { return s ? lib::Json(*s) : lib::Json(nullptr); };
    // The pointers refer into m.mods and are valid while m is.
    std::vector<std::pair<std::string, const share::mod::ManifestMod*>> mods;
    for (const auto& x : m.mods) mods.push_back({x.folder + "/" + x.filename, &x});
    // Sorting makes row order irrelevant: b.jar, a.jar and a.jar, b.jar compare equal. Rows with
    // the same path keep their manifest order.
    std::stable_sort(mods.begin(), mods.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    lib::Json mj = lib::Json::array();
    for (const auto& [k, x] : mods) mj.push_back(lib::Json::array({k, x->sha512, x->optional}));
    std::vector<std::string> missing;
    for (const auto& x : m.missing) missing.push_back(x.filename);
    std::sort(missing.begin(), missing.end());
    std::vector<std::tuple<std::string, std::string, bool>> files;
    // A manifest without a files part yields an empty array, the same as one with an empty list.
    if (m.files)
        for (const auto& f : m.files->list) files.emplace_back(f.path, f.sha512, f.enforced);
    std::sort(files.begin(), files.end());
    lib::Json fj = lib::Json::array();
    for (const auto& [p, h, e] : files) fj.push_back(lib::Json::array({p, h, e}));
    lib::Json o = lib::Json::object();
    o["name"] = m.name;
    o["icon"] = text_or_null(m.icon);
    o["description"] = text_or_null(m.description);
    o["java"] = m.java ? share::mod::shared_java_json(*m.java) : lib::Json(nullptr);
    o["minecraft"] = m.minecraft;
    o["loader"] = instance::mod_loader_name(m.loader);
    o["loaderVersion"] = text_or_null(m.loaderVersion);
    o["server"] = text_or_null(m.server);
    o["mods"] = std::move(mj);
    o["missing"] = lib::Json(missing);
    o["files"] = std::move(fj);
    return o;
}

}  // namespace share::publish
