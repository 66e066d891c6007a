/*
 * Describes how the skin records map to and from JSON. For each record a codec lists its keys
 * beside the struct members they fill, and the Codec functions at the end forward reading and
 * writing to it. The tables serve service answers, the cached profile and skins.json, so changing
 * a key changes the stored format as well. There is no shared mutable state.
 */
#include "skins/skins.hpp"

namespace lib {

namespace {
using namespace skins;

// The profile answer of the Minecraft services, and the cached copy: lenient about missing keys,
// since the service adds and drops optional ones over time.
struct SkinCodec : RecordCodec<SkinCodec, McSkinInfo> {
    static constexpr std::string_view name = "McSkinInfo";
    static constexpr auto fields = std::make_tuple(defaulted("id", &McSkinInfo::id), defaulted("state", &McSkinInfo::state),
                                                   defaulted("url", &McSkinInfo::url),
                                                   defaulted("variant", &McSkinInfo::variant));
};
struct CapeCodec : RecordCodec<CapeCodec, McCapeInfo> {
    static constexpr std::string_view name = "McCapeInfo";
    static constexpr auto fields = std::make_tuple(defaulted("id", &McCapeInfo::id), defaulted("state", &McCapeInfo::state),
                                                   defaulted("url", &McCapeInfo::url),
                                                   defaulted("alias", &McCapeInfo::alias));
};
// Only id and name must be present: {"id": "a", "name": "b"} reads as a profile without skins or
// capes. Lacking either, fetch_profile reports a decoding error and cached_profile finds nothing.
struct ProfileCodec : RecordCodec<ProfileCodec, McProfile> {
    static constexpr std::string_view name = "McProfile";
    static constexpr auto fields = std::make_tuple(required("id", &McProfile::id), required("name", &McProfile::name),
                                                   defaulted("skins", &McProfile::skins),
                                                   defaulted("capes", &McProfile::capes),
                                                   defaulted("cached", &McProfile::cached));
};
// Stricter than the service records, since the launcher writes these entries itself. Just capeId
// may be missing, which means no cape was saved with the skin.
struct SavedCodec : RecordCodec<SavedCodec, SavedSkin> {
    static constexpr std::string_view name = "SavedSkin";
    static constexpr auto fields =
        std::make_tuple(required("id", &SavedSkin::id), required("name", &SavedSkin::name), required("slim", &SavedSkin::slim),
                        required("skinDataB64", &SavedSkin::skinDataB64), optional("capeId", &SavedSkin::capeId));
};
}  // namespace

Result<McSkinInfo> Codec<McSkinInfo>::read(const Json& v) { return SkinCodec::read(v); }
Json Codec<McSkinInfo>::write(const McSkinInfo& x) { return SkinCodec::write(x); }
Result<McCapeInfo> Codec<McCapeInfo>::read(const Json& v) { return CapeCodec::read(v); }
Json Codec<McCapeInfo>::write(const McCapeInfo& x) { return CapeCodec::write(x); }
Result<McProfile> Codec<McProfile>::read(const Json& v) { return ProfileCodec::read(v); }
Json Codec<McProfile>::write(const McProfile& x) { return ProfileCodec::write(x); }
Result<SavedSkin> Codec<SavedSkin>::read(const Json& v) { return SavedCodec::read(v); }
Json Codec<SavedSkin>::write(const SavedSkin& x) { return SavedCodec::write(x); }

}  // namespace lib
