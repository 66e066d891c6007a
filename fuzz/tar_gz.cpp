// tar.gz reading as Java runtime archives are unpacked: names, links and hard links, permission
// bits and the size cap.
#include "archive/archive.hpp"
#include "fuzz/fuzz.hpp"
#include "worlds/worlds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto in = fuzz::view(data, size);
    auto box = fuzz::fresh_dir("tar");
    // Seeds are whole .tar.gz files; a plain tar input is compressed first so that mutations reach
    // the tar headers.
    bool gzipped = in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0x1f && static_cast<unsigned char>(in[1]) == 0x8b;
    if (gzipped) {
        fuzz::write_file(box / "in.tgz", in);
    } else if (auto z = worlds::gzip(in)) {
        fuzz::write_file(box / "in.tgz", *z);
    } else {
        return 0;
    }
    archive::ExtractOptions opts;
    opts.max_total_bytes = 32u << 20;
    opts.max_entries = 4096;
    (void)archive::extract_tar_gz(box / "in.tgz", box / "out", opts);
    fuzz::check_confined(box, "in.tgz");
    return 0;
}
