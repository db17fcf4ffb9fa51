#pragma once

// The total order of floats (negative NaN < -inf < ... < -0 < +0 < ... < +inf < NaN),
// as an unsigned key: comparing keys compares the floats in that order. Rankings and
// selections use it so that every value, NaN included, has one place.

#include <bit>
#include <cstdint>

namespace vesk::sounds {

inline std::uint32_t total_order_key(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

inline bool total_less(float a, float b) noexcept {
    return total_order_key(a) < total_order_key(b);
}

}  // namespace vesk::sounds
