#pragma once
// The rules every pack entry passes, whether it comes from an instance pack, a catalogue modpack
// or a share: one definition of a safe pack path, a bounded read, a verified hash, an allowed
// download address, an allowed JVM flag and an all-or-nothing file replacement inside an instance.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "paths/journal.hpp"
#include "records/records.hpp"

namespace pack_rules {

namespace fs = std::filesystem;

// records::is_safe_relative_path, no part named ".meta" in any letter case (sidecars are ours) and
// no part with a name the launcher keeps for itself (paths::has_reserved_name).
bool is_safe_pack_path(std::string_view path);
// Why a pack path is refused ("reserved name", "unsafe path"), or empty when it is safe.
std::string_view pack_path_refusal(std::string_view path);

inline constexpr std::uint64_t kShareFileLimit = 2'097'152;          // one file of a files archive
inline constexpr std::uint64_t kPackMetadataLimit = 67'108'864;      // modrinth.index.json, instance.json
// A download held whole in memory for its digest check (no pack entry is capped: see UnpackRoom).
inline constexpr std::uint64_t kPackEntryLimit = 2'147'483'648ull;

// The room a pack's entries get: each entry's declared size, added to those before it, against the
// space free on the disk the import writes to, read once. No fixed cap per entry: an entry of any
// size the pack writers make (ZIP64 ones included) fits when the disk holds it, and an entry
// claiming more than the disk holds is refused before a byte of it is written. The archive reader
// holds the bytes an entry yields to its declared size, so a declaration cannot understate.
class UnpackRoom {
public:
    // The free space of the file system holding `dir` (or its nearest existing parent); unknown
    // space refuses nothing. `budget` bounds the total of one pack as well.
    UnpackRoom(const fs::path& dir, std::uint64_t budget);
    // Takes the entry's declared size, or refuses it naming the entry and the limit it passes.
    lib::Status take(std::string_view name, std::uint64_t declared);

private:
    std::uint64_t free_;
    std::uint64_t budget_;
    std::uint64_t taken_ = 0;
};
// The free space UnpackRoom reads from now on, in place of the disk's (none: the disk's again).
// A test's disk cannot be filled to show a refusal.
void set_free_space_for_tests(std::optional<std::uint64_t> bytes);
// "3.0 GiB", "12.5 MiB", "900 bytes": sizes in the refusals.
std::string size_text(std::uint64_t bytes);

// All bytes of the source, or "The pack contains a file that is too large." when it holds more
// than `limit` bytes; a read failure passes its own text through.
lib::Result<std::string> read_with_size_limit(std::istream& in, std::uint64_t limit);
// The same for a file on disk (the system's error text when it cannot be opened).
lib::Result<std::string> read_file_with_size_limit(const fs::path& path, std::uint64_t limit);

// "sha512" when it is a text, else "sha1" when it is a text; without either, false.
bool verify_file_hashes(std::string_view bytes, const lib::Json& hashes);

// Moves the listed files out of `target` (into staging/old), then every file below staging/new
// into place, parking the files it replaces, under a journal in `staging`. On a failure every move
// is undone and the error returned, so the target ends as it was. `records` (staged files that
// describe the change, such as its file list) are moved onto their places last, under the same
// journal, what they replace parked. The caller commits the journal once its records say so too;
// dropped uncommitted, it undoes the moves.
lib::Result<paths::Journal> install_pack_file(const fs::path& staging, const fs::path& target,
                                              const std::vector<fs::path>& remove,
                                              const std::vector<paths::Move>& records = {});

// The catalogue's file host and three public code-hosting hosts (no subdomains); an address under
// the catalogue file endpoint in force counts as the catalogue's too.
inline constexpr std::string_view kCatalogueFileHost = "cdn.modrinth.com";
bool is_allowed_download_url(std::string_view url);
// Why a pack file with these download addresses is not fetched: nothing when one of them is
// allowed, or when it lists none (that is a failed download, not a refusal).
std::optional<std::string> download_refusal(const std::vector<std::string>& urls);

// "mods/x.jar" -> ("mods", "x.jar"): exactly two parts, the first a content folder.
std::optional<std::pair<std::string, std::string>> pack_path_top_folder(std::string_view path);
// MODRINTH_CDN + "/data/{project}/versions/{version}/..." -> (project, version).
std::optional<std::pair<std::string, std::string>> parse_modrinth_cdn_url(std::string_view url);

// -XX:+Name, -XX:-Name, -XX:Name=Size, -XssSize, -XmnSize; nothing else.
bool is_allowed_jvm_flag(std::string_view arg);

// No executable from a pack; extra arguments split and filtered to the allowed flags.
records::JavaSettings java_settings_from_shared(const records::JavaSettings& in);

// Bytes of the index entries the client downloads (env.client not "unsupported").
std::uint64_t client_download_bytes(const lib::Json& files);

}  // namespace pack_rules
