// The records the launcher stores and reads back: launcher_profiles.json, content sidecars,
// mod-presets.json, the legacy instance.json and storage.json. What one reader takes, its writer
// must give back unchanged.
#include "fuzz/fuzz.hpp"
#include "records/records.hpp"
#include "lib/json.hpp"
#include "profiles/profiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);

    if (auto doc = profiles::read_document_text(in, nullptr)) {
        auto text = profiles::document_file_text(*doc, nullptr);
        if (!text) __builtin_trap();
        auto again = profiles::read_document_text(*text, nullptr);
        if (!again || !(*again == *doc)) __builtin_trap();
    }

    if (auto meta = lib::read_text<records::InstalledMod>(in)) {
        auto again = lib::read_text<records::InstalledMod>(records::content_meta_file_text(*meta));
        if (!again || !(*again == *meta)) __builtin_trap();
    }

    auto presets = records::read_presets_text(in);
    if (!presets.empty() && records::read_presets_text(records::presets_file_text(presets)) != presets)
        __builtin_trap();

    (void)records::read_legacy_instance_text(in);

    // storage.json: the data folder the launcher moves to.
    if (auto doc = lib::parse_text(in)) {
        std::optional<std::string> data_dir;
        lib::Record r(*doc, "StorageConfig");
        r.opt("dataDir", data_dir);
        (void)r.done();
    }
    return 0;
}
