#pragma once

#include <cstdint>

namespace vesk::map {

// The SplitMix64 output function: a fixed per-sample hash, so that a sample keeps its
// landmark choice and its scatter offset across builds.
constexpr std::uint64_t splitmix64(std::uint64_t x) noexcept {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace vesk::map
