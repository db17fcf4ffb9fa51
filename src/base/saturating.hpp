#pragma once

// Float-to-integer conversions that saturate: NaN gives 0, values beyond the target's
// range give its nearest limit (so negatives give 0 for unsigned targets). Rounding
// is to the nearest integer with halves away from zero.

#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace vesk::base {

template <std::integral To, class From>
constexpr To saturating_cast(From value) noexcept {
    if constexpr (std::is_floating_point_v<From>) {
        if (std::isnan(value))
            return 0;
        // Compare in long double so that limits such as 2^63 - 1 are not rounded up.
        const long double v = static_cast<long double>(value);
        if (v <= static_cast<long double>(std::numeric_limits<To>::min()))
            return std::numeric_limits<To>::min();
        if (v >= static_cast<long double>(std::numeric_limits<To>::max()))
            return std::numeric_limits<To>::max();
        return static_cast<To>(value);  // truncates toward zero
    } else {
        static_assert(std::is_integral_v<From>);
        if (std::cmp_less(value, std::numeric_limits<To>::min()))
            return std::numeric_limits<To>::min();
        if (std::cmp_greater(value, std::numeric_limits<To>::max()))
            return std::numeric_limits<To>::max();
        return static_cast<To>(value);
    }
}

// Nearest integer, halves away from zero (std::round semantics), as a float value.
template <std::floating_point F>
F round_half_away(F value) noexcept {
    return std::round(value);
}

// Rounds halves away from zero, then saturates into To.
template <std::integral To, std::floating_point From>
To round_saturating(From value) noexcept {
    return saturating_cast<To>(std::round(value));
}

}  // namespace vesk::base
