/*
 * Converts between separate channel buffers and one interleaved buffer by copying into newly
 * allocated vectors; whatever has no partner sample is cut off, not padded.
 */
#include "dsp/interleave.hpp"

#include <algorithm>

namespace vesk::dsp {

std::vector<float> interleave_stereo(const std::vector<float>& left,
                                     const std::vector<float>& right) {
    const std::size_t n = std::min(left.size(), right.size());
    std::vector<float> out(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

StereoChannels split_stereo(const std::vector<float>& interleaved) {
    // Integer division ignores an odd last value: 5 values give 2 frames.
    const std::size_t n = interleaved.size() / 2;
    StereoChannels out{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        out.left[i] = interleaved[2 * i];
        out.right[i] = interleaved[2 * i + 1];
    }
    return out;
}

}  // namespace vesk::dsp
