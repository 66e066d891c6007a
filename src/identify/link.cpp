// Recording a confirmed match in a content file's sidecar, and undoing it.
#include <map>

#include "identify/identify.hpp"

namespace identify {

namespace {

// Bounds the id list of one query string: 250 links make three requests of 100, 100 and 50 ids.
constexpr std::size_t kLinkBatch = 100;

// A member of the wrong type counts as missing, so a JSON null for "icon_url" gives nullopt and
// not an error.
std::optional<std::string> string_member(const lib::Json& v, std::string_view key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Looks for the file name recorded inside the sidecars, not for a sidecar's own name, and reads
// the folder's records anew on each call. No matching record means not locked.
bool existing_locked(const fs::path& folder, const std::string& filename) {
    for (const auto& m : instance::read_content_meta_dir(folder))
        if (m.filename == filename) return m.locked;
    return false;
}

// Separate from existing_locked, whose false does not tell an unlocked sidecar from an absent one.
bool existing_sidecar(const fs::path& folder, const std::string& filename) {
    for (const auto& m : instance::read_content_meta_dir(folder))
        if (m.filename == filename) return true;
    return false;
}

// Both parts are later joined into a path under the instance, so callers run this before building
// that path.
lib::Status check_request(std::string_view folder, std::string_view filename) {
    if (auto s = instance::check_content_folder(folder); !s) return s;
    return records::validate_file_name(filename);
}

}  // namespace

// Writes the sidecar as well as filling it in. The record is built from scratch: of the previous
// sidecar only the lock survives, and the ignored mark that unlink_content sets is cleared.
lib::Status build_link_meta(const fs::path& folder, const std::string& filename, const lib::Json& project,
                            const std::string& version_id) {
    records::InstalledMod m;
    m.projectId = string_member(project, "id").value_or("");
    m.versionId = version_id;
    m.name = string_member(project, "title").value_or(filename);
    m.filename = filename;
    m.modrinth = true;
    m.iconUrl = string_member(project, "icon_url");
    m.description = string_member(project, "description");
    m.ignored = false;
    m.clientSide = string_member(project, "client_side");
    m.serverSide = string_member(project, "server_side");
    m.enabled = true;
    // An import once named a disabled file's sidecar after the disabled name; left beside this
    // one, the file would be listed and counted twice.
    const std::string stale = filename + ".disabled";
    // Must be read before the write below replaces the record. A lock held under either name is
    // kept.
    m.locked = existing_locked(folder, filename) || existing_locked(folder, stale);
    // Returning here leaves the stale sidecar in place, so a failed write does not cost the file
    // its old record.
    if (auto s = records::write_content_meta(folder, m); !s) return s;
    if (existing_sidecar(folder, stale)) instance::delete_content_meta(folder, stale);
    return {};
}

// All requests are checked before anything is fetched or written, so one bad folder or file name
// rejects the whole call with no sidecar changed. After that the work is best effort, and the
// answer counts the sidecars written, which may be fewer than the links.
lib::Result<std::uint64_t> link_content(const lib::AppHandle& app, const std::string& instance_id,
                                        const std::vector<records::LinkRequest>& links) {
    for (const auto& l : links)
        if (auto s = check_request(l.folder, l.filename); !s) return lib::fail(s.error());
    auto dir = instance::existing_instance_dir(app, instance_id);
    if (!dir) return lib::fail(dir.error());
    auto game = *dir / "minecraft";

    // Filled from all batches and keyed by the id in the catalogue's answer, so a link has to
    // carry the project's id; its slug would not be found here.
    std::map<std::string, lib::Json> projects;
    for (std::size_t i = 0; i < links.size(); i += kLinkBatch) {
        lib::Json ids = lib::Json::array();
        for (std::size_t k = i; k < links.size() && k < i + kLinkBatch; ++k) ids.push_back(links[k].projectId);
        std::pair<std::string, std::string> q[] = {{"ids", lib::compact(ids)}};
        auto resp = send_with_rate_limit_wait({"GET", net::with_query(api_url("/projects"), q), std::nullopt});
        // A failed batch does not stop the others; its links find no project below and are
        // skipped.
        if (!resp) continue;
        auto body = net::json_body(*resp);
        if (!body || !body->is_array()) continue;
        for (auto& p : *body)
            if (auto id = string_member(p, "id")) projects[*id] = p;
    }

    std::uint64_t written = 0;
    for (const auto& l : links) {
        auto it = projects.find(l.projectId);
        if (it == projects.end()) continue;
        // A sidecar that could not be written is left out of the count, and the loop goes on.
        if (build_link_meta(game / l.folder, l.filename, it->second, l.versionId)) ++written;
    }
    return written;
}

// The sidecar is not deleted but replaced by a default record marked ignored, which drops the
// project link and keeps the file's lock.
lib::Status unlink_content(const lib::AppHandle& app, const std::string& instance_id, const std::string& folder,
                           const std::string& filename) {
    if (auto s = check_request(folder, filename); !s) return s;
    auto instance_dir = instance::existing_instance_dir(app, instance_id);
    if (!instance_dir) return lib::fail(instance_dir.error());
    auto dir = *instance_dir / "minecraft" / folder;
    auto m = records::default_content_meta(filename);
    m.ignored = true;
    // Has to come before the write, which replaces the record this reads.
    m.locked = existing_locked(dir, filename);
    return records::write_content_meta(dir, m);
}

}  // namespace identify
