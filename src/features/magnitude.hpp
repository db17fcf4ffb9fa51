#pragma once

// Magnitudes of FFT bins as the math library's hypotf computes them (the sum of
// squares in 64-bit, one rounding to 32-bit after the square root), in one loop the
// compiler can vectorise: the frame loops need it for every bin of every frame. In
// 64-bit the squares of finite floats neither overflow nor lose bits that matter.

#include <complex>
#include <span>

namespace vesk::features {

// out[i] = |bins[i]| for i < min(sizes); an infinite part gives infinity, as hypotf.
void bin_magnitudes(std::span<const std::complex<float>> bins, std::span<float> out);

}  // namespace vesk::features
