/*
 * Decides for each path, by extension and for ZIP files by content, whether it is copied into a
 * folder of the instance's game directory, handed to the world import or just reported with its
 * kind. The checks on the instance come before the first file is touched. A failure returns at
 * once and undoes nothing: files copied earlier in the call stay, and a repeated call reports them
 * as "exists".
 */
#include "local_files/local_files.hpp"

#include <fmt/format.h>

#include "instance/instance.hpp"
#include "activity/activity.hpp"
#include "lib/sort.hpp"
#include "lib/text.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"

namespace local_files {

namespace {

// Starts as unknown for each file; a kind with an empty folder is reported without the copy step.
struct Target {
    std::string folder;  // empty: nothing to copy
    std::string kind;
};

}  // namespace

lib::Result<std::vector<archive::DetectedContent>> add_local_files(const lib::AppHandle& app,
                                                                   std::string_view instance_id,
                                                                   const std::vector<std::string>& files) {
    if (activity::is_instance_active(app, instance_id)) return lib::fail("Stop the instance before adding files to it.");
    auto dir = instance::existing_instance_dir(app, instance_id);
    if (!dir) return lib::fail(dir.error());
    fs::path game = *dir / "minecraft";
    std::vector<archive::DetectedContent> out;
    out.reserve(files.size());
    for (const auto& file : files) {
        fs::path src(file);
        // A path that ends in a separator has no file name, so its whole text is reported instead.
        std::string name = src.has_filename() ? paths::path_text(src.filename()) : lib::lossy_utf8_by_sequence(file);
        // The dot is dropped and case ignored, so "Pack.ZIP" gives "zip".
        std::string ext = src.has_extension() ? lib::lowercase_full(lib::lossy_utf8_by_sequence(src.extension().native().substr(1))) : "";
        Target t{"", "unknown"};
        if (ext == "jar") {
            t = {"mods", "mod"};
        } else if (ext == "zip") {
            auto kind = archive::detect_content_kind(src);
            if (!kind) return lib::fail(kind.error());
            // Unrecognised content is not a failure; the archive is listed as unknown and the loop
            // goes on.
            if (!*kind) {
                t = {"", "unknown"};
            } else {
                switch (**kind) {
                    case archive::ContentKind::World: {
                        auto* importer = app.try_state<WorldImporter>();
                        if (!importer || !importer->import) return lib::fail(std::string(kNoWorldImport));
                        auto r = importer->import(app, std::string(instance_id), src);
                        if (!r) return lib::fail(r.error());
                        // The import has already done the work, so the folder stays empty to skip
                        // the copy below.
                        t = {"", "world"};
                        break;
                    }
                    case archive::ContentKind::ShaderPack: t = {"shaderpacks", "shaderpack"}; break;
                    case archive::ContentKind::ResourcePack: t = {"resourcepacks", "resourcepack"}; break;
                    case archive::ContentKind::DataPack: t = {"", "datapack"}; break;
                }
            }
        }
        if (!t.folder.empty()) {
            if (paths::has_reserved_name(name))
                return lib::fail(fmt::format("The name {} is kept for the launcher's own files.", name));
            fs::path folder = game / t.folder;
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) return lib::fail(paths::os_error_text(ec));
            fs::path dest = folder / name;
            // symlink_status does not follow links, so a link to a missing file also counts as
            // taken and is left as it is.
            auto st = fs::symlink_status(dest, ec);
            if (!ec && st.type() != fs::file_type::not_found) {
                t.kind = "exists";
            } else {
                // Streamed: packs of several gigabytes are copied without being held.
                if (auto w = paths::deliver_copy(src, dest, paths::kSharedFileMode); !w)
                    return lib::fail(fmt::format("Could not copy {}: {}", name, w.error()));
            }
        }
        out.push_back({name, t.kind});
    }
    return out;
}

}  // namespace local_files
