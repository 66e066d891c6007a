// A .mxpack: instance.json (from the archive, or given alone), the Java settings it may carry, and
// which entries an import unpacks.
#include "archive/archive.hpp"
#include "fuzz/fuzz.hpp"
#include "instance/packs.hpp"
#include "pack_rules/pack_rules.hpp"
#include "records/records.hpp"

namespace {

// Reads the metadata, writes it compactly and reads that again. Name, loader, loader version and
// Java settings must come back equal; text the reader refuses ends the check quietly.
void check_meta(std::string_view bytes) {
    auto meta = records::read_export_meta(bytes);
    if (!meta) return;
    auto again = records::read_export_meta(lib::compact(lib::write(*meta)));
    if (!again || again->name != meta->name || again->loader != meta->loader ||
        again->javaSettings != meta->javaSettings || again->loaderVersion != meta->loaderVersion)
        __builtin_trap();
    if (meta->javaSettings) {
        // Whatever the filter keeps from shared settings must pass the flag rule one by one, so
        // the filter and the rule can't drift apart unnoticed.
        auto kept = pack_rules::java_settings_from_shared(*meta->javaSettings);
        for (const auto& f : kept.extraJvmArgs)
            if (!pack_rules::is_allowed_jvm_flag(f)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);
    auto zip = archive::ZipReader::from_bytes(std::string(in));
    if (!zip) {
        check_meta(in);
        return 0;
    }
    for (const auto& e : zip->entries()) {
        if (!instance::is_pack_entry_allowed(e.name)) continue;
        // An allowed name must still lie below /root once its dots are folded: "a/../../x" would
        // come out as "../x" and stop the run.
        auto joined = (std::filesystem::path("/root") / e.name).lexically_normal().lexically_relative("/root");
        if (joined.empty() || *joined.begin() == "..") __builtin_trap();
    }
    if (const auto* meta = zip->find("instance.json"))
        if (auto bytes = zip->read(*meta, pack_rules::kPackMetadataLimit)) check_meta(*bytes);
    return 0;
}
