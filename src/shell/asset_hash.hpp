#pragma once
// The hash of the embedded asset table, shared by the build step and the lookup.
#include <cstdint>
#include <string_view>

namespace shell {

constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ (seed * 0x9E3779B97F4A7C15ull);
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= h >> 29;
    return h;
}

}  // namespace shell
