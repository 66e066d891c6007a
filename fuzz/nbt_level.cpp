// level.dat as the world list reads it: plain NBT, the gzip file form, the world row built from a
// world folder, and the in-place rename of LevelName.
#include "fuzz/fuzz.hpp"
#include "worlds/worlds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);
    (void)worlds::read_level_nbt(in);

    // Seeds are plain NBT or whole gzip files; plain ones go through the file reader compressed.
    bool gzipped = in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0x1f && static_cast<unsigned char>(in[1]) == 0x8b;
    std::string file;
    if (gzipped) {
        file.assign(in);
    } else if (auto z = worlds::gzip(in)) {
        file = std::move(*z);
    } else {
        return 0;
    }
    auto world = fuzz::fresh_dir("world");
    fuzz::write_file(world / "level.dat", file);
    auto row = worlds::world_info(world, "i", "Instance", "world");
    auto summary = worlds::read_level_dat(world / "level.dat");
    if (summary && summary->level_name && row.levelName != *summary->level_name) __builtin_trap();
    // The rename patches the first LevelName pattern it finds; the result is read again.
    if (worlds::rename_level_name(world / "level.dat", "Renamed")) (void)worlds::read_level_dat(world / "level.dat");
    return 0;
}
