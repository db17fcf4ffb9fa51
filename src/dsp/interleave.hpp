#pragma once
// dsp/interleave.hpp: the one buffer shape of the engine is interleaved stereo floats
// (left, right, left, right ...). These helpers move between that and channel buffers.

#include <vector>

namespace vesk::dsp {

// 2 x min(len(left), len(right)) values, left first in each pair.
std::vector<float> interleave_stereo(const std::vector<float>& left,
                                     const std::vector<float>& right);

struct StereoChannels {
    std::vector<float> left;
    std::vector<float> right;
};

// Splits floor(len / 2) frames of interleaved stereo into two channel buffers.
StereoChannels split_stereo(const std::vector<float>& interleaved);

}  // namespace vesk::dsp
