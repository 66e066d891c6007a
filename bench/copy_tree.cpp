// Times one planned tree copy: bench_copy_tree SOURCE DEST. Prints the seconds taken.
#include <chrono>
#include <cstdio>

#include "paths/copy.hpp"

// Plans and runs the copy under one clock, so the seconds on stdout cover both steps; errors and
// counts go to stderr, and a failed step exits 1 without printing a time.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE DEST\n", argv[0]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    paths::TreeCopyPlan plan;
    if (auto s = paths::plan_tree_copy(plan, argv[1], argv[2]); !s) {
        std::fprintf(stderr, "plan: %s\n", s.error().c_str());
        return 1;
    }
    std::uint64_t calls = 0;
    // The comma operator counts the call, then returns true whatever the progress, so the callback
    // adds only an increment to the timed span.
    auto r = paths::run_tree_copy(plan, [&](std::uint64_t, std::uint64_t) { return ++calls, true; });
    if (!r) {
        std::fprintf(stderr, "copy: %s\n", r.error().c_str());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", secs);
    std::fprintf(stderr, "%zu files, %zu folders, %llu progress calls\n", plan.files.size(), plan.directories.size(),
                 static_cast<unsigned long long>(calls));
    return 0;
}
