#pragma once
// Publishing an instance as a share: publisher keys and signatures, content hashing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "share/mod/mod.hpp"
#include "share/rules/rules.hpp"

namespace share::publish {

namespace fs = std::filesystem;

// ---- Publish choices ------------------------------------------------------------------------------

enum class ShareAudience { Everyone, Players, Server, Optional };

struct PublishChoices {
    std::string name;
    std::optional<std::string> server;
    std::map<std::string, ShareAudience> who;  // content path ("mods/x.jar") -> audience
    std::set<std::string> excluded;
    std::set<std::string> allowedSecrets;
    std::set<std::string> enforced;
    bool shareIcon = true;
    bool shareDescription = false;
    bool shareJava = false;
    bool operator==(const PublishChoices&) const = default;
};

// <instance>/share-publish.json; nothing when missing or unreadable in any way.
std::optional<PublishChoices> read_publish_choices(const lib::AppHandle& app, std::string_view instance_id);
lib::Status write_publish_choices(const lib::AppHandle& app, std::string_view instance_id, const PublishChoices& c);
std::optional<PublishChoices> parse_publish_choices(std::string_view text);
std::string publish_choices_text(const PublishChoices& c);  // indented by two spaces

// ---- Publish request, files archive, status --------------------------------------------------------

struct PublishRequest {
    PublishChoices choices;
    std::string changelog;
    std::optional<std::string> icon;
};

struct PublishStatus {
    std::string code;
    std::string displayCode;
    std::string link;
    std::uint64_t sequence = 0;
    bool hasKey = false;
    bool operator==(const PublishStatus&) const = default;
};
lib::Json publish_status_json(const PublishStatus& s);

// A chosen configuration file: its path below the game folder and whether it is enforced.
struct ChosenFile {
    std::string path;
    bool enforced = false;
};
struct FilesZip {
    std::string bytes;
    std::vector<share::mod::ManifestFile> list;
};
inline constexpr std::uint64_t kFilesArchiveLimit = 16'777'216;
// Deflated entries in the given order, one modification time for all.
lib::Result<FilesZip> build_share_files_zip(const fs::path& game_dir, const std::vector<ChosenFile>& files);

// What a follower would receive, so two versions can be compared.
lib::Json comparable_manifest(const share::mod::Manifest& m);

PublishStatus share_status(const lib::AppHandle& app, const std::string& code, std::uint64_t sequence);

// ---- Share draft -----------------------------------------------------------------------------------

struct DraftMod {
    std::string path;
    std::string folder;
    std::string filename;
    std::string name;
    std::string project;
    std::string version;
    std::uint64_t size = 0;
    std::optional<std::string> iconUrl;
    std::string clientSide;
    std::string serverSide;
    ShareAudience suggested = ShareAudience::Everyone;
    ShareAudience who = ShareAudience::Everyone;
    std::string sha512;  // kept for publishing, never sent to the front end
};

struct DraftMissing {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    ShareAudience who = ShareAudience::Everyone;
    std::string folder;    // not sent: the publish flow needs it
    std::string filename;  // not sent
    std::string sha512;    // not sent
};

struct DraftDetails {
    std::optional<std::string> description;
    std::optional<share::mod::SharedJava> java;
};

struct ShareDraft {
    PublishChoices choices;
    std::vector<DraftMod> mods;
    std::vector<DraftMissing> missing;
    std::uint64_t disabled = 0;
    std::vector<share::rules::DraftFile> files;
    DraftDetails details;
    std::optional<PublishStatus> published;
};
lib::Json share_draft_json(const ShareDraft& d);

// How the draft reaches the catalogue; tests shorten the time-outs.
struct DraftOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};
};

// Blocking: hashes, asks the catalogue and walks the configuration folders.
lib::Result<ShareDraft> build_share_draft(const lib::AppHandle& app, std::string_view instance_id,
                                          std::optional<PublishChoices> given, const DraftOptions& opts = {});
std::vector<share::rules::DraftFile> list_share_config_files(const fs::path& game_dir, const PublishChoices& c);
void walk_share_dir(const fs::path& base, const fs::path& folder, std::vector<std::string>& out);
std::optional<share::mod::SharedJava> shared_java_from_settings(const records::Instance& inst);
// "players" outside mods; in mods "server" when the client side is unsupported, then "players"
// when the server side is.
ShareAudience suggested_audience(std::string_view folder, std::string_view client_side, std::string_view server_side);

// ---- Publisher keys and signatures ---------------------------------------------------------------

// Signing contexts with their terminating NUL, as sign_share_message takes them.
inline constexpr std::string_view kCreateContextNul{"morvex-share-v1/create\0", 23};
inline constexpr std::string_view kManifestContextNul{"morvex-share-v1/manifest\0", 25};
inline constexpr std::string_view kDeleteContextNul{"morvex-share-v1/delete\0", 23};

// An Ed25519 key pair: the 32-byte seed and the public key derived from it.
struct ShareKey {
    std::string secret;      // 32 bytes
    std::string public_key;  // 32 bytes
    std::string public_key_b64() const;
    std::string secret_b64() const;
};

// The exported key record.
struct KeyFile {
    std::string code;
    std::string key;
};
lib::Result<KeyFile> read_key_file(std::string_view text);
// Indented by two spaces, no line break after the closing brace.
std::string write_key_file(const KeyFile& k);

// A key from 32 bytes of secret; nothing when the length is wrong.
std::optional<ShareKey> share_key_from_secret(std::string_view secret32);
lib::Result<ShareKey> generate_share_key();
// <app data>/share-keys/<code>.key
fs::path share_key_path(const lib::AppHandle& app, std::string_view code);
std::optional<ShareKey> load_share_key(const lib::AppHandle& app, std::string_view code);
// The key file is written 0600: it holds the secret.
lib::Status save_share_key(const lib::AppHandle& app, std::string_view code, const ShareKey& key);
// Ed25519 over context ‖ payload; the context carries its own NUL.
std::string sign_share_message(const ShareKey& key, std::string_view context_with_nul, std::string_view payload);
// "CODE:<seconds>"
std::string delete_payload(std::string_view code, std::int64_t timestamp);

// Publishes a new version of the instance's share, creating the share on the first publish.
struct PublishOptions {
    share::mod::ClientOptions client;
    DraftOptions draft;
};
lib::Result<PublishStatus> publish_share(const lib::AppHandle& app, std::string_view instance_id,
                                         const PublishRequest& request, const PublishOptions& opts = {});
// The first `n` Unicode scalar values.
std::string first_chars(std::string_view s, std::size_t n);

// Reporting and stopping a share.
lib::Status report_share_code(std::string_view code, std::string_view reason, const share::mod::ClientOptions& client = {});
lib::Status stop_instance_share(const lib::AppHandle& app, std::string_view instance_id,
                                const share::mod::ClientOptions& client = {});

// Takes an exported key file, checks it against the share's public key and makes the instance its publisher.
lib::Result<PublishStatus> import_share_key(const lib::AppHandle& app, std::string_view instance_id, const fs::path& src,
                                            const share::mod::ClientOptions& client = {});

lib::Status export_share_key(const lib::AppHandle& app, std::string_view instance_id, const fs::path& dest);

// ---- Content hashing ------------------------------------------------------------------------------

struct HashedFile {
    std::string name;
    std::string sha512;
    std::string folder;
    std::uint64_t size = 0;
    bool operator==(const HashedFile&) const = default;
};

struct HashedContent {
    std::vector<HashedFile> files;  // in no fixed order
    std::uint64_t disabled = 0;
};

// Every content file of mods, resourcepacks and shaderpacks below the game folder.
HashedContent hash_share_files(const fs::path& game_dir);
// (sha512 hex, size), through the process-wide cache keyed by path, size and write time.
std::optional<std::pair<std::string, std::uint64_t>> hash_file_sha512_cached(const fs::path& path);
// How many workers hash_share_files starts for the given parallelism (0 = unknown).
unsigned share_hash_worker_count(unsigned hardware_threads);
// Files actually read by hash_file_sha512_cached in this process (cache misses).
std::uint64_t share_hash_reads();

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace share::publish

template <>
struct lib::Codec<share::publish::ShareAudience> {
    static lib::Result<share::publish::ShareAudience> read(const lib::Json& v);
    static lib::Json write(share::publish::ShareAudience a);
};
// `who` refuses a value that is not a map as an invalid value, and the sets are read as lists.
template <>
struct lib::Codec<share::publish::PublishChoices> {
    static lib::Result<share::publish::PublishChoices> read(const lib::Json& v);
    static lib::Json write(const share::publish::PublishChoices& c);
};
template <>
struct lib::Codec<share::publish::PublishRequest>
    : lib::RecordCodec<lib::Codec<share::publish::PublishRequest>, share::publish::PublishRequest> {
    using V = share::publish::PublishRequest;
    static constexpr std::string_view name = "PublishRequest";
    static constexpr std::size_t min_len = 2;
    static constexpr auto fields = std::make_tuple(lib::required("choices", &V::choices), lib::required("changelog", &V::changelog),
                                                   lib::optional("icon", &V::icon));
};
template <>
struct lib::Codec<share::publish::KeyFile> : lib::RecordCodec<lib::Codec<share::publish::KeyFile>, share::publish::KeyFile> {
    using V = share::publish::KeyFile;
    static constexpr std::string_view name = "KeyFile";
    static constexpr auto fields = std::make_tuple(lib::required("code", &V::code), lib::required("key", &V::key));
};
