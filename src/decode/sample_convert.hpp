#pragma once

// Private to the decode module: decoded frames to interleaved 32-bit floats.

extern "C" {
#include <libavutil/frame.h>
}

#include <vector>

namespace vesk::decode {

// Writes frame->nb_samples x channels interleaved floats into `out` (resized).
// False for a sample format the converter does not know.
bool convert_to_float(const AVFrame& frame, int channels, std::vector<float>& out);

}  // namespace vesk::decode
