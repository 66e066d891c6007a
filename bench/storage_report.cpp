// Times the folder measure of the storage report against a plain nftw walk of the same tree, and
// against the general tree walk it used to go through: bench_storage_report FOLDER [RUNS].
// Prints the best time of each (ms) and the ratio to nftw.
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "paths/files.hpp"

namespace {

std::uint64_t nftw_total = 0;

int add(const char*, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F && S_ISREG(st->st_mode)) nftw_total += static_cast<std::uint64_t>(st->st_size);
    return 0;
}

template <class F>
double best_ms(int runs, F&& f) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::uint64_t ours = 0;
    // Alternated, so that a busy machine weighs on both alike.
    double ours_ms = 1e18, nftw_ms = 1e18, walk_ms = 1e18;
    std::uint64_t walked = 0;
    for (int i = 0; i < runs; ++i) {
        ours_ms = std::min(ours_ms, best_ms(1, [&] { ours = paths::dir_size(argv[1]); }));
        nftw_ms = std::min(nftw_ms, best_ms(1, [&] {
                               nftw_total = 0;
                               ::nftw(argv[1], add, 64, FTW_PHYS);
                           }));
        walk_ms = std::min(walk_ms, best_ms(1, [&] {
                               walked = 0;
                               (void)paths::walk_tree(argv[1], {.log_left_out = "", .stop_on_error = false},
                                                      [&](const paths::TreeEntry& e) -> lib::Result<bool> {
                                                          walked += e.size;
                                                          return true;
                                                      });
                           }));
    }
    if (ours != nftw_total || walked != nftw_total) {
        std::fprintf(stderr, "totals differ: %llu against %llu\n", static_cast<unsigned long long>(ours),
                     static_cast<unsigned long long>(nftw_total));
        return 1;
    }
    std::printf("dir_size:  %.1f ms (%.2fx)\nwalk_tree: %.1f ms (%.2fx)\nnftw:      %.1f ms\n", ours_ms, ours_ms / nftw_ms,
                walk_ms, walk_ms / nftw_ms, nftw_ms);
    return 0;
}
