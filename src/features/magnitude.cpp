#include "features/magnitude.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/cpu_clones.hpp"

namespace vesk::features {

// Four square roots at a time where the processor has them; the same IEEE operations
// give the same bits.
VESK_CPU_CLONES void bin_magnitudes(std::span<const std::complex<float>> bins,
                                    std::span<float> out) {
    const std::size_t n = std::min(bins.size(), out.size());
    // Real and imaginary parts side by side, as std::complex guarantees.
    const float* z = reinterpret_cast<const float*>(bins.data());
    float* m = out.data();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<double>(z[2 * i]);
        const auto q = static_cast<double>(z[2 * i + 1]);
        m[i] = static_cast<float>(std::sqrt(r * r + q * q));
    }
    // hypot(inf, NaN) is inf where the sum of squares is NaN; only NaNs need a look,
    // and a spectrum seldom has one: a counting pass in lanes finds out first.
    std::size_t nans = 0;
    for (std::size_t i = 0; i < n; ++i)
        nans += m[i] != m[i] ? 1 : 0;
    if (nans == 0)
        return;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(m[i]) && (std::isinf(z[2 * i]) || std::isinf(z[2 * i + 1])))
            m[i] = kInf;
}

}  // namespace vesk::features
