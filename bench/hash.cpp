// Digest throughput over the files named on the command line:
//   bench_hash sha1|sha512 FILE...
// Prints the bytes hashed, the seconds taken and MB/s, then one digest per file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/digest.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_hash sha1|sha256|sha512|md5 FILE...\n");
        return 2;
    }
    std::string a = argv[1];
    lib::HashAlgo algo = a == "sha512" ? lib::HashAlgo::Sha512
                         : a == "sha256" ? lib::HashAlgo::Sha256
                         : a == "md5"    ? lib::HashAlgo::Md5
                                         : lib::HashAlgo::Sha1;
    std::uint64_t bytes = 0;
    std::vector<std::string> out;
    auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; ++i) {
        auto h = lib::hash_file(algo, argv[i]);
        if (!h) {
            std::fprintf(stderr, "%s: %s\n", argv[i], h.error().c_str());
            return 1;
        }
        bytes += std::filesystem::file_size(argv[i]);
        out.push_back(*h + "  " + argv[i]);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %llu bytes %.3f s %.1f MB/s\n", a.c_str(), (unsigned long long)bytes, secs, bytes / secs / 1e6);
    for (const auto& l : out) std::printf("%s\n", l.c_str());
    return 0;
}
