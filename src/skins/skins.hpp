#pragma once
// The signed-in player's Minecraft profile, skins and capes, and the skins the launcher keeps in
// `skins.json`. Images and the last profile are cached in the `skin-cache` folder of the
// application-data folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace skins {

using records::AuthResult;
using lib::Result;
using lib::Status;

// ---- Records ------------------------------------------------------------------------------------

struct McSkinInfo {
    std::string id;
    std::string state;    // "ACTIVE" for the worn one
    std::string url;
    std::string variant;  // "CLASSIC" or "SLIM"
    bool operator==(const McSkinInfo&) const = default;
};

struct McCapeInfo {
    std::string id;
    std::string state;
    std::string url;
    std::string alias;
    bool operator==(const McCapeInfo&) const = default;
};

struct McProfile {
    std::string id;
    std::string name;
    std::vector<McSkinInfo> skins;
    std::vector<McCapeInfo> capes;
    bool cached = false;
    bool operator==(const McProfile&) const = default;
};

struct SavedSkin {
    std::string id;  // random v4 UUID
    std::string name;
    bool slim = false;
    std::string skinDataB64;
    std::optional<std::string> capeId;
    bool operator==(const SavedSkin&) const = default;
};

// ---- Skin images --------------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxSkinBytes = 2 * 1024 * 1024;

// "The skin file is too large." above 2 MiB, "The skin is not a PNG image." without the signature.
Status check_skin_png(std::string_view bytes);

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);  // "The skin data is not valid Base64."

std::filesystem::path skin_cache_dir(const lib::AppHandle& app);

// The image at an http(s) link as Base64, from the cache (keyed by the SHA-1 hex of the link) or
// downloaded, checked and cached. "Not a skin link." for other links.
Result<std::string> fetch_skin(const lib::AppHandle& app, const std::string& url);

// A local skin file, checked, as Base64 (file work on the blocking pool).
Result<std::string> read_skin_file(const lib::AppHandle& app, const std::string& path);
// Decodes the Base64 PNG and writes it to `dest`.
Status export_skin(const lib::AppHandle& app, const std::string& dest, const std::string& skin_b64);

// ---- Profile, upload, capes (the selected Microsoft account's token; "Not signed in") ----------

// Fetches and caches the profile; on a network failure emits `network:failed` and answers the
// cached one (`cached` true). "Could not load the profile ({status})" for an unsuccessful answer.
Result<McProfile> get_minecraft_profile(const lib::AppHandle& app);

// Fetches the profile and stores its active skin's link in the selected account; the account's
// AuthResult, or nothing when no Microsoft account is selected.
Result<std::optional<AuthResult>> refresh_profile(const lib::AppHandle& app);

// Multipart upload: field `variant` "slim"/"classic", file "skin.png" (image/png).
// "Upload failed ({status}): {body}".
Status upload_skin(const lib::AppHandle& app, bool slim, const std::string& skin_b64);

// PUT {capeId}, or DELETE for an empty id. "Cape set failed ({status}): {body}" /
// "Cape hide failed ({status}): {body}".
Status set_active_cape(const lib::AppHandle& app, const std::string& cape_id);

// ---- Saved skins (skins.json in the application-data folder) --------------------------------------

std::filesystem::path saved_skins_path(const lib::AppHandle& app);
// Stored order; a missing, unreadable or unparsable file gives an empty list.
std::vector<SavedSkin> list_saved_skins(const lib::AppHandle& app);
// Two-space JSON to skins.json.tmp, renamed over skins.json. Returns the write failure.
Status write_saved_skins(const lib::AppHandle& app, const std::vector<SavedSkin>& list);
Result<SavedSkin> save_skin(const lib::AppHandle& app, const std::string& name, bool slim, const std::string& data,
                            const std::optional<std::string>& cape_id);
// "Skin {} not found".
Result<SavedSkin> update_saved_skin(const lib::AppHandle& app, const std::string& id, const std::string& name, bool slim,
                                    const std::string& data, const std::optional<std::string>& cape_id);
Status delete_saved_skin(const lib::AppHandle& app, const std::string& id);

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace skins

namespace lib {
// The profile answer of the Minecraft services, and the cached copy: lenient about missing keys,
// since the service adds and drops optional ones over time.
template <>
struct Codec<skins::McSkinInfo> : RecordCodec<Codec<skins::McSkinInfo>, skins::McSkinInfo> {
    using V = skins::McSkinInfo;
    static constexpr std::string_view name = "McSkinInfo";
    static constexpr auto fields = std::make_tuple(defaulted("id", &V::id), defaulted("state", &V::state),
                                                   defaulted("url", &V::url), defaulted("variant", &V::variant));
};
template <>
struct Codec<skins::McCapeInfo> : RecordCodec<Codec<skins::McCapeInfo>, skins::McCapeInfo> {
    using V = skins::McCapeInfo;
    static constexpr std::string_view name = "McCapeInfo";
    static constexpr auto fields = std::make_tuple(defaulted("id", &V::id), defaulted("state", &V::state),
                                                   defaulted("url", &V::url), defaulted("alias", &V::alias));
};
template <>
struct Codec<skins::McProfile> : RecordCodec<Codec<skins::McProfile>, skins::McProfile> {
    using V = skins::McProfile;
    static constexpr std::string_view name = "McProfile";
    static constexpr auto fields = std::make_tuple(required("id", &V::id), required("name", &V::name),
                                                   defaulted("skins", &V::skins), defaulted("capes", &V::capes),
                                                   defaulted("cached", &V::cached));
};
template <>
struct Codec<skins::SavedSkin> : RecordCodec<Codec<skins::SavedSkin>, skins::SavedSkin> {
    using V = skins::SavedSkin;
    static constexpr std::string_view name = "SavedSkin";
    static constexpr auto fields = std::make_tuple(required("id", &V::id), required("name", &V::name),
                                                   required("slim", &V::slim), required("skinDataB64", &V::skinDataB64),
                                                   optional("capeId", &V::capeId));
};
}  // namespace lib
