// The ZIP layer: the central directory, reading every entry (each method, CRC and size checks),
// the name and link rules, content classification, and a capped extraction.
#include "archive/archive.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);
    auto zip = archive::ZipReader::from_bytes(std::string(in));
    if (!zip) return 0;
    std::vector<std::string> names;
    for (const auto& e : zip->entries()) {
        names.push_back(e.name);
        (void)archive::safe_relative_path(e.name);
        if (zip->find(e.name) == nullptr) __builtin_trap();
        // The readers of mod jars and packs cap entries at a few MiB; so does this one.
        auto r = zip->read(e, 4u << 20);
        if (r && r->size() > (4u << 20)) __builtin_trap();
    }
    (void)archive::classify_entry_names(names);

    auto box = fuzz::fresh_dir("zip");
    fuzz::write_file(box / "in.zip", in);
    archive::ExtractOptions opts;
    opts.max_total_bytes = 32u << 20;  // far below the product's caps, to keep the disk quiet
    opts.max_entries = 4096;
    (void)archive::extract_zip(box / "in.zip", box / "out", opts);
    fuzz::check_confined(box, "in.zip");
    return 0;
}
