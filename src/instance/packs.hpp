#pragma once
// Instance packs and copies: the `.mxpack` export and import, the export size estimate, the
// download of missing catalogue content, the `.mrpack` export and instance duplication.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel/cancel.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace instance {

// The instance area works on the shared records.
using namespace records;

namespace fs = std::filesystem;

// ---- Archive writing shared by both exports --------------------------------------------------

// Options of one archive entry.
struct ZipEntryOptions {
    bool store = false;       // false: deflate at the default level
    std::int64_t mtime = 0;   // seconds since the epoch, written as DOS date and time (UTC)
};

// A ZIP writer that streams each entry straight into the file, so that a large file is read
// piece by piece and a cancel can stop it mid-file. An archive past 4 GiB or 65,535 entries gets
// the ZIP64 records it needs (and only then); one entry stays below 4 GiB, a larger one fails.
class PackZipWriter {
public:
    static lib::Result<PackZipWriter> create(const fs::path& path);
    PackZipWriter(PackZipWriter&& o) noexcept;
    PackZipWriter& operator=(PackZipWriter&&) = delete;
    ~PackZipWriter();  // closes the file; an unfinished archive is left incomplete

    lib::Status start_entry(std::string_view name, const ZipEntryOptions& opts);
    lib::Status write(std::string_view data);
    lib::Status end_entry();
    lib::Status add_bytes(std::string_view name, std::string_view data, const ZipEntryOptions& opts);
    // Writes the central directory and closes the file.
    lib::Status finish();

private:
    struct Impl;
    explicit PackZipWriter(Impl* impl) : impl_(impl) {}
    Impl* impl_ = nullptr;
};

// The error text of a file too large for one entry.
inline constexpr const char* kZipTooLarge = "File too large for a ZIP archive without ZIP64";

// Store for formats that are compressed already (a trailing ".disabled" set aside), else `base`.
ZipEntryOptions zip_options_for_file(std::string_view entry_name, const ZipEntryOptions& base);
// Copies one file into a new entry in 1 MiB pieces; "cancelled" when the guard is marked.
lib::Status zip_add_file(PackZipWriter& w, const fs::path& src, std::string_view entry_name,
                         const ZipEntryOptions& base, const cancel::TaskCancelGuard& guard);
// Writes the file as one entry (options unchanged) when it is a regular file.
lib::Result<bool> zip_add_file_if_exists(PackZipWriter& w, const fs::path& src, std::string_view entry_name,
                                         const ZipEntryOptions& opts);
// Every file below `folder` as "<prefix>/<relative path>"; names with ".." and links are left
// out. Returns the number of entries written.
lib::Result<std::uint64_t> zip_add_dir_recursive(PackZipWriter& w, const fs::path& folder, std::string_view prefix,
                                                 const ZipEntryOptions& base, const cancel::TaskCancelGuard& guard);
// Regular files in the folder (and below, when recursive); links neither counted nor followed.
std::uint64_t walk_files(const fs::path& folder, bool recursive);
// The file's sidecar parses and has `modrinth` set.
bool is_modrinth_content(const fs::path& content_folder, std::string_view file_name);
// Regular files directly in a folder, sorted by name bytes; names that are not UTF-8 are kept
// (callers decide). Fails with the system error text when the folder cannot be listed.
lib::Result<std::vector<std::string>> sorted_regular_files(const fs::path& folder);

// A fresh temporary pack file for one export of `id` (made empty under a partial name of its own,
// beside "<id>.morvex-tmp" in the data folder), and the export's cancel key.
lib::Result<fs::path> export_temp_path(const lib::AppHandle& app, std::string_view id);
std::string export_task_key(std::string_view id);
// Moves the finished temporary file to `dest` (rename, else copy and delete).
lib::Status move_export_into_place(const fs::path& tmp, const fs::path& dest);

// Only one export (pack or modpack) of an instance may run at a time: both write the same
// temporary file. Holding the claim keeps others out.
class ExportClaim {
public:
    static std::optional<ExportClaim> take(std::string id);
    ExportClaim(ExportClaim&& o) noexcept : id_(std::move(o.id_)) { o.id_.clear(); }
    ExportClaim& operator=(ExportClaim&&) = delete;
    ~ExportClaim();

private:
    explicit ExportClaim(std::string id) : id_(std::move(id)) {}
    std::string id_;
};
inline constexpr const char* kExportBusy = "An export of this instance is already running.";

// ---- .mxpack export ----------------------------------------------------------------------------

struct ExportRequest {
    std::string instanceId;
    std::string destPath;
    bool lightweight = false;
    bool includeMods = false;
    bool includeShaders = false;
    bool includeResourcePacks = false;
    bool includeLoaderVersion = false;
    bool includeIcon = false;
    bool includeNotes = false;
    bool includeJavaSettings = false;
    bool includePlayTime = false;
    bool includeConfig = false;
    bool includeOptions = false;
    bool includeSaves = false;
    bool includeServers = false;
};

// The content folders an export visits, in order.
std::vector<std::string> export_content_folders(bool mods, bool shaders, bool resource_packs);
std::uint64_t count_export_entries(const fs::path& game_dir, bool lightweight, const std::vector<std::string>& folders,
                                   bool config, bool options, bool saves, bool servers);
// The `instance.json` text of a pack.
std::string export_meta_text(const Instance& inst, const ExportRequest& req);
lib::Status export_instance(const lib::AppHandle& app, const ExportRequest& req);

// ---- Export size estimate ----------------------------------------------------------------------

struct EstimateRequest {
    std::string instanceId;
    bool lightweight = false;
    bool includeMods = false;
    bool includeShaders = false;
    bool includeResourcePacks = false;
    bool includeConfig = false;
    bool includeOptions = false;
    bool includeSaves = false;
    bool includeServers = false;
};

std::uint64_t estimate_export_size(const lib::AppHandle& app, const EstimateRequest& req);

// ---- .mxpack import ----------------------------------------------------------------------------

inline constexpr std::uint64_t kPackBudget = 32ull << 30;
inline constexpr const char* kPackTooLarge = "The pack contains a file that is too large.";

// Whether a pack entry is unpacked into the game folder.
bool is_pack_entry_allowed(std::string_view name);
lib::Result<Instance> import_instance(const lib::AppHandle& app, const fs::path& src,
                                      const std::optional<std::string>& task_id);

// ---- Download import -----------------------------------------------------------------------

lib::Status download_import(const lib::AppHandle& app, std::string_view id);

// ---- .mrpack export ----------------------------------------------------------------------------

struct MrpackExportRequest {
    std::string instanceId;
    std::string destPath;
    bool includeMods = false;
    bool includeShaders = false;
    bool includeResourcePacks = false;
    bool includeConfig = false;
    bool includeOptions = false;
    bool includeSaves = false;
    bool includeServers = false;
};

struct MrpackFile {
    std::string url;
    std::string sha1;
    std::string sha512;
    std::optional<std::uint64_t> size;
};

std::optional<MrpackFile> mrpack_file_entry(const lib::Json& version, std::string_view local_name);
lib::Status export_mrpack(const lib::AppHandle& app, const MrpackExportRequest& req);

// ---- Duplication -------------------------------------------------------------------------------

lib::Result<Instance> duplicate_instance(const lib::AppHandle& app, std::string_view id,
                                         const std::optional<std::string>& name);

// ---- Commands ------------------------------------------------------------------------------------

}  // namespace instance

namespace lib {
class Registry;
}
namespace instance {
void register_pack_commands(lib::Registry& reg);
}
