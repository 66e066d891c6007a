// The dependency scan of one content entry; the jar metadata itself is read by the instance area.
#include "deps/deps.hpp"

namespace deps {

std::optional<ScannedJar> scan_content_entry(const fs::path& mods_dir, records::ModLoader loader,
                                             const instance::ScannedContentFile& entry) {
    auto path = instance::resolve_content_file(mods_dir, entry.name);
    if (!path) return std::nullopt;
    return ScannedJar{entry.name, entry.enabled, scan_jar_dependencies(*path, loader)};
}

}  // namespace deps
