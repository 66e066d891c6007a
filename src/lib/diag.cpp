/*
 * Writes each diagnostic line to stderr under one mutex, so concurrent callers' lines do not mix,
 * and flushes it.
 */
#include "lib/diag.hpp"

#include <cstdio>
#include <mutex>

namespace lib {

void diag_line(std::string_view prefix, std::string_view text) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::fprintf(stderr, "%.*s %.*s\n", int(prefix.size()), prefix.data(), int(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace lib
