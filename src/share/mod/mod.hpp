#pragma once
// The sharing protocol: share codes and links, the share service client, the signed manifest
// with its verification and content rules.
//
// Failures are "share:" texts ("share:not_found", "share:bad_signature", ...), which the front end
// turns into its own messages.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "profiles/profiles.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace share::mod {

// ---- Share codes and links ---------------------------------------------------------------------

// Digits 2-9 and capital letters without I, L and O.
inline constexpr std::string_view kShareAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::string_view kJoinPrefix = "morvex://join/";

// Any form a player passes around (bare, "ABCDE-FGHJK", a share link, a join link) -> the
// canonical ten symbols, or none.
std::optional<std::string> normalize_share_code(std::string_view text);
// "ABCDE-FGHJK" for ten bytes; anything else unchanged.
std::string display_share_code(std::string_view code);
// The share site origin, "/p/" and the display form.
std::string share_link(std::string_view code);
// The first "morvex://join/" argument after the program path decides.
std::optional<std::string> share_code_from_args(const std::vector<std::string>& args);

// ---- Manifest ----------------------------------------------------------------------------------

struct ManifestMod {
    std::string folder;
    std::string project;
    std::string version;
    std::string filename;
    std::string sha512;
    std::uint64_t size = 0;
    std::string name;
    bool optional = false;
    bool operator==(const ManifestMod&) const = default;
};

struct MissingMod {
    std::string name;
    std::string filename;
    bool operator==(const MissingMod&) const = default;
};

struct ManifestFile {
    std::string path;
    std::string sha512;
    bool enforced = false;
    bool operator==(const ManifestFile&) const = default;
};

struct ManifestFiles {
    std::string sha512;
    std::uint64_t size = 0;
    std::vector<ManifestFile> list;
    bool operator==(const ManifestFiles&) const = default;
};

struct SharedJava {
    std::uint32_t maxMemoryMb = 0;
    std::vector<std::string> flags;
    bool operator==(const SharedJava&) const = default;
};

struct Manifest {
    std::uint32_t format = 1;
    std::string code;
    std::uint64_t sequence = 0;
    std::string publishedAt;
    std::string name;
    std::string changelog;
    std::optional<std::string> icon;
    std::optional<std::string> description;
    std::optional<SharedJava> java;
    std::string minecraft;
    records::ModLoader loader = records::ModLoader::Vanilla;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> server;
    std::vector<ManifestMod> mods;
    std::vector<MissingMod> missing;
    std::optional<ManifestFiles> files;
    bool operator==(const Manifest&) const = default;
};

// The compact text that is signed and uploaded: every key, in declaration order, absent optionals
// as null. The same record always gives the same bytes.
std::string serialize_manifest(const Manifest& m);
// Strict reader: duplicate known keys, wrong types or widths, trailing text, or nesting past 127
// levels fail the whole text.
std::optional<Manifest> parse_manifest(std::string_view text);
// {"maxMemoryMb":..,"flags":[..]} (also used by the preview and the draft).
lib::Json shared_java_json(const SharedJava& j);
// The publishing time: UTC, the shortest of 0/3/6/9 fraction digits, "+00:00".
std::string format_published_at(std::chrono::system_clock::time_point t);

// ---- Signatures and rules ----------------------------------------------------------------------

inline constexpr std::string_view kManifestContext = "morvex-share-v1/manifest";
inline constexpr std::string_view kCreateContext = "morvex-share-v1/create";
inline constexpr std::string_view kDeleteContext = "morvex-share-v1/delete";
inline constexpr std::size_t kManifestLimit = 1'048'576;

// Standard alphabet with "=" padding; decoding refuses anything else (white space, URL-safe
// symbols, missing padding, non-zero spare bits).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// context ‖ 0x00 ‖ payload, verified strictly (canonical S, no small-order R or key).
bool ed25519_verify(std::string_view context, std::string_view payload, std::string_view public_key32,
                    std::string_view signature64);

// Checks a fetched answer: size, signature, then the manifest's form and rules.
// "share:invalid" or "share:bad_signature".
lib::Result<Manifest> verify_signed_manifest(std::string_view code, std::string_view public_key_b64,
                                             std::string_view manifest_text, std::string_view signature_b64);
bool validate_manifest(const Manifest& m, std::string_view code);
bool is_valid_server_address(std::string_view address);
bool is_allowed_icon_source(std::string_view icon);
bool is_valid_description(const std::optional<std::string>& d);
bool is_valid_shared_java(const std::optional<SharedJava>& j);

// ---- Share service ------------------------------------------------------------------------------

// <share site origin>/api/share/v1 + path.
std::string share_api_url(std::string_view path);
// <session server origin> + path.
std::string session_server_url(std::string_view path);

// How each request is sent: one client per call, never retried, never redirected.
struct ClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};
};

struct FetchedShare {
    Manifest manifest;
    std::string publicKey;  // exactly as received; pinning compares this text
    std::string owner;
};
struct Unchanged {};
using FetchOutcome = std::variant<FetchedShare, Unchanged>;

lib::Result<FetchOutcome> fetch_share(const ClientOptions& client, std::string_view code,
                                      std::optional<std::uint64_t> held_sequence = std::nullopt);

// The reason cut to its first 1000 characters.
lib::Status report_share(const ClientOptions& client, std::string_view code, std::string_view reason);
// `signature_b64` signs kDeleteContext ‖ 0 ‖ "CODE:<timestamp>"; 410 counts as done.
lib::Status stop_share(const ClientOptions& client, std::string_view code, std::int64_t timestamp,
                       std::string_view signature_b64);
lib::Result<std::string> get_challenge(const ClientOptions& client);
// The Mojang session join proving account ownership; the token goes only there.
lib::Status session_join(const ClientOptions& client, std::string_view access_token, std::string_view profile_id,
                         std::string_view server_id);
// The new share's code.
lib::Result<std::string> create_share(const ClientOptions& client, std::string_view public_key_b64,
                                      std::string_view username, std::string_view challenge,
                                      std::string_view signature_b64);
lib::Status publish_version(const ClientOptions& client, std::string_view code, std::string_view manifest_text,
                            std::string_view signature_raw, const std::optional<std::string>& files_archive);
lib::Result<std::string> download_files(const ClientOptions& client, std::string_view code, std::uint64_t sequence);


// ---- Share references in the instance record ---------------------------------------------------

// code, name and sequence from the manifest, owner from the service, server from the manifest.
records::ShareSource make_share_source(const FetchedShare& f);

// The four details a share carries (name, icon, notes, Java settings).
struct Details {
    std::string name;
    std::optional<std::string> icon;
    std::optional<std::string> notes;
    std::optional<records::JavaSettings> java;
    bool operator==(const Details&) const = default;
};

// Finds the stored profile under the launcher document's lock, applies `change`, rebuilds the
// instance and saves. "Instance {id} not found" when no profile has that identifier.
lib::Result<records::Instance> with_instance_profile(const lib::AppHandle& app, std::string_view id,
                                                      const std::function<void(profiles::Profile&)>& change);
lib::Result<records::Instance> find_instance_for_share(const lib::AppHandle& app, std::string_view id);
lib::Result<records::Instance> clear_published_share(const lib::AppHandle& app, std::string_view id);
lib::Result<records::Instance> set_share_source(const lib::AppHandle& app, std::string_view id, const FetchedShare& f);
lib::Result<records::Instance> clear_share_source(const lib::AppHandle& app, std::string_view id);
lib::Result<records::Instance> mark_instance_published(const lib::AppHandle& app, std::string_view id,
                                                        std::string_view code);
lib::Result<records::Instance> set_published_share(const lib::AppHandle& app, std::string_view id,
                                                    const records::PublishedShare& p);
lib::Result<records::Instance> apply_share_update_to_instance(const lib::AppHandle& app, std::string_view id,
                                                               const Details& merged, const FetchedShare& f);

// ---- Follow state (share-state.json) -----------------------------------------------------------

inline constexpr std::string_view kFollowStateFile = "share-state.json";

struct StateMod {
    std::string project;
    std::string name;
    std::string sha512;
    bool operator==(const StateMod&) const = default;
};

struct FollowState {
    std::string code;
    std::string publicKey;  // pinned: the text the first installed version came with
    std::uint64_t sequence = 0;
    std::map<std::string, StateMod> mods;      // "folder/filename" ->
    std::map<std::string, std::string> files;  // path -> sha512
    std::vector<std::string> declined;
    std::map<std::string, std::string> optional;  // project -> name
    std::optional<Details> received;
    bool operator==(const FollowState&) const = default;
};

std::string follow_state_text(const FollowState& s);
std::optional<FollowState> parse_follow_state(std::string_view text);
// "share:not_following" on any failure.
lib::Result<FollowState> read_follow_state(const lib::AppHandle& app, std::string_view id);
lib::Status write_follow_state(const lib::AppHandle& app, std::string_view id, const FollowState& s);

// A share signed by another key is "share:key_changed"; a lower sequence "share:old_version".
lib::Status check_share_continuity(const FollowState& held, const FetchedShare& fetched);

struct UpdateMod {
    std::string project;
    std::string name;
    bool declined = false;
};
lib::Json update_mod_json(const UpdateMod& m);

// Deletes the follow state and the instance's share reference.
lib::Result<records::Instance> share_leave(const lib::AppHandle& app, std::string_view id);
// The optional mods of the followed version, by name (case folded), with the user's choices.
lib::Result<std::vector<UpdateMod>> share_optional(const lib::AppHandle& app, std::string_view id);

// ---- Details -----------------------------------------------------------------------------------

lib::Json details_json(const Details& d);

// The details a manifest carries, its heap bounded by the installed memory (bytes; 0 = unknown).
Details instance_settings_from_manifest(const Manifest& m, std::uint64_t installed_bytes);
// The same with the machine's installed memory.
Details instance_settings_from_manifest(const Manifest& m);
std::uint32_t shared_memory_bound(std::uint32_t shared_mb, std::uint64_t installed_bytes);
Details details_from_instance(const records::Instance& inst);
Details base_share_details(const std::optional<Details>& received, const records::Instance& inst);
// Per field: the user's value when it differs from the base, else the new version's.
Details merge_share_details(Details current, Details base, Details fresh);

// ---- Preview -----------------------------------------------------------------------------------

struct PreviewMod {
    std::string project;
    std::string name;
    bool optional = false;
    std::string folder;
    bool operator==(const PreviewMod&) const = default;
};

struct SharePreview {
    std::string code;
    std::string displayCode;
    std::string owner;
    std::string name;
    std::string changelog;
    std::optional<std::string> icon;
    std::optional<std::string> description;
    std::optional<SharedJava> java;
    std::string minecraft;
    records::ModLoader loader = records::ModLoader::Vanilla;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> server;
    std::uint64_t sequence = 0;
    std::vector<PreviewMod> mods;
    std::uint64_t downloadBytes = 0;
    std::vector<std::string> missing;
    std::uint64_t fileCount = 0;
    std::vector<std::string> scripts;
};

// "kubejs/" + a .js extension in any case.
bool is_script_path(std::string_view path);
std::vector<std::string> script_paths(const std::vector<std::string>& paths);
SharePreview build_share_preview(const FetchedShare& f);
lib::Json preview_mod_json(const PreviewMod& m);
lib::Json share_preview_json(const SharePreview& p);

// The lookup command: "share:bad_code" before anything is sent; Unchanged is "share:not_found".
lib::Result<SharePreview> share_lookup(const ClientOptions& client, std::string_view code_text);

// ---- Update plan -------------------------------------------------------------------------------

struct ShareFileDiff {
    std::vector<std::string> mods_to_download;  // manifest order
    std::vector<std::string> mods_to_remove;    // key order
    std::vector<std::string> files_to_write;    // manifest list order
    std::vector<std::string> files_to_delete;   // path order
    std::vector<std::string> kept_edits;        // the user's edits, left alone
    bool operator==(const ShareFileDiff&) const = default;
};

struct ShareUpdatePlan {
    std::uint64_t sequence = 0;
    std::string changelog;
    std::vector<PreviewMod> added;
    std::vector<std::string> removed;
    std::vector<std::string> updated;
    std::uint64_t downloadBytes = 0;
    std::uint64_t filesChanged = 0;
    std::vector<std::string> keptEdits;
    std::vector<std::string> scripts;
    std::vector<std::string> missing;
    std::optional<std::string> minecraft;
    std::optional<std::string> loader;
    std::optional<std::string> server;
    std::vector<std::string> details;  // "name", "picture", "description", "java"
};

struct ShareCheckResult {
    std::string state;  // "current", "update", "invalid", "removed", "unreachable"
    std::optional<ShareUpdatePlan> update;
};

// SHA-512 of a file below `base`, or none when it cannot be read.
std::optional<std::string> hash_file_sha512(const std::filesystem::path& base, std::string_view rel);
ShareFileDiff diff_share_files(const std::filesystem::path& game_dir, const Manifest& m, const FollowState& s,
                               const std::vector<std::string>& declined);
ShareUpdatePlan plan_share_update(const Manifest& m, const FollowState& s, const ShareFileDiff& diff,
                                  const records::Instance& inst);
ShareCheckResult make_share_check_result(std::string state, std::optional<ShareUpdatePlan> plan);
lib::Json update_plan_json(const ShareUpdatePlan& p);
lib::Json share_check_result_json(const ShareCheckResult& r);
// The update command's answer: {"instance": <record>, "keptEdits": [...]}.
lib::Json share_update_result_json(const records::Instance& inst, const std::vector<std::string>& kept_edits);

// The check command: follow state first, then the instance, then one conditional fetch.
lib::Result<ShareCheckResult> share_check(const lib::AppHandle& app, const ClientOptions& client, std::string_view id);

// Compact JSON with keys in byte order (request bodies).
std::string sorted_compact(const lib::Json& object);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace share::mod
