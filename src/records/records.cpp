// Instance record, its parts, the creation request, pack metadata and the launch request.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "records/records.hpp"

namespace records {

namespace {

// Indexed by the enumerator's value in both directions, so the order must match ModLoader: "forge"
// at index 2 is ModLoader::Forge.
constexpr std::array<std::string_view, 5> kLoaderNames = {"vanilla", "fabric", "forge", "quilt", "neoforge"};

// The front end's objects are taken key by key in byte order of the key texts.
Json sorted_keys(const Json& v) {
    // Anything but an object goes through unchanged, leaving the record reader to judge it.
    if (!v.is_object()) return v;
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = v.at(k);
    return out;
}

}  // namespace

// There is no range check, so the value must be one of the declared enumerators.
std::string_view loader_text(ModLoader l) { return kLoaderNames[static_cast<std::size_t>(l)]; }

// Names RecordCodec::read explicitly because Codec<Instance>::read would sort the keys first, and
// this form takes them in text order.
Result<Instance> read_legacy_instance_text(std::string_view text) {
    auto v = lib::parse_text(text);
    if (!v) return lib::fail(v.error());
    return lib::Codec<Instance>::RecordCodec::read(*v);
}

Result<ExportMeta> read_export_meta(std::string_view bytes) { return lib::read_text<ExportMeta>(bytes); }

// The keys are assigned alphabetically, unlike the codec's field table, which starts with
// javaPath; a new key belongs at its alphabetical place.
Json java_settings_sorted_object(const JavaSettings& j) {
    Json o = Json::object();
    o["extraJvmArgs"] = lib::write(j.extraJvmArgs);
    o["javaPath"] = lib::write(j.javaPath);
    o["maxMemoryMb"] = j.maxMemoryMb;
    o["minMemoryMb"] = j.minMemoryMb;
    return o;
}

// The settings are never merged field by field: an override without a javaPath does not pick up
// the instance's path.
JavaSettings choose_java_settings(const LaunchOptions& opts, const JavaSettings& launcher_default) {
    if (opts.javaOverride) return *opts.javaOverride;
    if (opts.instance.javaSettings) return *opts.instance.javaSettings;
    return launcher_default;
}

}  // namespace records

namespace lib {

using namespace records;

// ---- ModLoader

Result<ModLoader> Codec<ModLoader>::read(const Json& v) {
    // The match is exact and case-sensitive, so "Fabric" fails while "fabric" gives index 1.
    auto by_name = [](const std::string& s) -> Result<ModLoader> {
        for (std::size_t i = 0; i < kLoaderNames.size(); ++i)
            if (kLoaderNames[i] == s) return static_cast<ModLoader>(i);
        return fail(fmt::format("unknown variant `{}`, expected one of `vanilla`, `fabric`, `forge`, `quilt`, `neoforge`", s));
    };
    if (v.is_string()) return by_name(v.get_ref<const std::string&>());
    if (v.is_object()) {
        // The externally tagged form of a unit variant: {"quilt": null}.
        if (v.size() != 1) return fail(invalid_value(v, "map with a single key"));
        // The key is judged before its value, so {"other": 1} reports the unknown variant and
        // {"quilt": 1} reports the wrong type.
        auto l = by_name(v.begin().key());
        if (!l) return l;
        if (!v.begin().value().is_null()) return fail(invalid_type(v.begin().value(), "unit"));
        return l;
    }
    return fail(invalid_type(v, "string or map"));
}
Json Codec<ModLoader>::write(const ModLoader& l) { return std::string(loader_text(l)); }

// ---- Instance

Result<Instance> Codec<Instance>::read(const Json& v) { return RecordCodec::read(sorted_keys(v)); }

}  // namespace lib
