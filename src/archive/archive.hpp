#pragma once
// ZIP and tar.gz archives: listing, reading entries (stored, deflate, bzip2, LZMA, xz, zstd),
// safe extraction and writing ZIP files; and the classification of a content archive.
//
// Extraction never writes outside its target: absolute names, "..", drive letters ("C:"),
// backslashes and links that leave the target are refused, and the total size and entry count are
// capped so that a crafted archive cannot fill the disk.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace archive {

// ---- Reading ZIP --------------------------------------------------------------------------------

struct ZipEntry {
    std::size_t index = 0;          // position in the central directory
    std::string name;               // as stored, "/" separated
    std::uint64_t size = 0;         // uncompressed size as recorded
    std::uint64_t compressed_size = 0;
    std::uint16_t method = 0;       // 0 stored, 8 deflate, 12 bzip2, 14 LZMA, 93 zstd, 95 xz
    std::uint32_t crc = 0;
    std::uint32_t unix_mode = 0;    // st_mode bits when the archive recorded them, else 0
    std::int64_t mtime = 0;         // seconds since the Unix epoch
    bool is_dir() const { return !name.empty() && name.back() == '/'; }
    bool is_symlink() const { return (unix_mode & 0170000) == 0120000; }
};

class ZipReader {
public:
    // Opens an archive. A file that cannot be opened fails with the system error text; one that is
    // not a ZIP archive with the ZIP reader's text (for example "Not a zip archive").
    static lib::Result<ZipReader> open(const std::filesystem::path& path);
    // Opens an archive held in memory.
    static lib::Result<ZipReader> from_bytes(std::string bytes);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    const std::vector<ZipEntry>& entries() const;
    // The entry of exactly that name.
    const ZipEntry* find(std::string_view name) const;

    // Streams an entry's uncompressed content; the sink answers false to stop (then "cancelled").
    // The data are checked against the recorded CRC-32 and refused above `limit` bytes.
    lib::Status read_to(const ZipEntry& e, const std::function<bool(std::string_view)>& sink,
                        std::uint64_t limit = UINT64_MAX) const;
    // An entry's whole content.
    lib::Result<std::string> read(const ZipEntry& e, std::uint64_t limit = UINT64_MAX) const;
    lib::Result<std::string> read(std::string_view name, std::uint64_t limit = UINT64_MAX) const;

private:
    struct Impl;
    explicit ZipReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---- Extraction ---------------------------------------------------------------------------------

struct ExtractOptions {
    std::uint64_t max_total_bytes = 16ull << 30;  // decompressed bytes of all entries together
    std::uint64_t max_entries = 500'000;
    // Names are compared after the safety check, with "." and empty segments dropped
    // ("./jdk/bin/" reads "jdk/bin/"; folders keep their final "/").
    // Only entries whose name begins with this prefix are extracted, written without it
    // (for archives with one top-level folder, e.g. "jdk-21.0.2+13/").
    std::string strip_prefix;
    // Chooses entries by name; false skips the entry.
    std::function<bool(std::string_view name)> filter;
    // Bytes written so far; false stops with "cancelled".
    std::function<bool(std::uint64_t written)> progress;
};

// The relative path an entry name may be written to, or the refusal
// "Unsafe path in archive: {name}". Empty segments and "." are dropped; a name that is only a
// folder marker yields an empty path.
lib::Result<std::filesystem::path> safe_relative_path(std::string_view name);

// No import into an instance makes a link: an entry that is one is refused by its name
// ("The archive entry {name} is a link."); a regular entry passes.
lib::Status refuse_link_entry(const ZipEntry& e);

// Extracts every (chosen) entry of a ZIP archive under `dest`, creating it. Files get their
// recorded permission bits (never set-id bits); links are created last and only when they stay
// inside `dest`. The first failure ends the extraction; what was written stays.
lib::Status extract_zip(const std::filesystem::path& zip, const std::filesystem::path& dest,
                        const ExtractOptions& opts = {});

// The same for a gzip-compressed tar archive (".tar.gz", ".tgz"); executable bits are kept.
lib::Status extract_tar_gz(const std::filesystem::path& tgz, const std::filesystem::path& dest,
                           const ExtractOptions& opts = {});

// ---- Writing ZIP --------------------------------------------------------------------------------

enum class Compression { Deflate, Store };

// An entry time for ZipWriter whose date and time fields read as the UTC date and time of `t`,
// whatever the zone: the writer fills those fields through local time.
std::int64_t utc_entry_time(std::time_t t);

class ZipWriter {
public:
    // Creates (or replaces) the archive at `path`; nothing is written there until `finish`.
    static lib::Result<ZipWriter> create(const std::filesystem::path& path);

    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();  // without finish: the archive is discarded

    lib::Status add_bytes(std::string_view name, std::string data, Compression c = Compression::Deflate,
                          std::optional<std::int64_t> mtime = std::nullopt);
    lib::Status add_file(std::string_view name, const std::filesystem::path& src,
                         Compression c = Compression::Deflate,
                         std::optional<std::int64_t> mtime = std::nullopt);
    lib::Status add_dir(std::string_view name, std::optional<std::int64_t> mtime = std::nullopt);
    // Writes the archive out and closes it.
    lib::Status finish();

private:
    struct Impl;
    explicit ZipWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---- Content detection --------------------------------------------------------------------------

enum class ContentKind { World, ShaderPack, ResourcePack, DataPack };

// "world", "shaderpack", "resourcepack", "datapack".
std::string_view kind_name(ContentKind k);

// One row of the add-files answer: {name, kind}.
struct DetectedContent {
    std::string name;
    std::string kind;  // "mod", "shaderpack", "resourcepack", "datapack", "world", "exists", "unknown"
};

// Classifies a ZIP archive by its entry names; none when no rule matches. Fails with the system
// error text when the file cannot be opened, "Not a valid zip file: {}" when it is not a ZIP.
lib::Result<std::optional<ContentKind>> detect_content_kind(const std::filesystem::path& file);

// The same rules over a list of entry names.
std::optional<ContentKind> classify_entry_names(const std::vector<std::string>& names);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace archive

namespace lib {
template <>
struct Codec<archive::DetectedContent> : RecordCodec<Codec<archive::DetectedContent>, archive::DetectedContent> {
    using V = archive::DetectedContent;
    static constexpr std::string_view name = "DetectedContent";
    static constexpr auto fields = std::make_tuple(required("name", &V::name), required("kind", &V::kind));
};
}  // namespace lib
