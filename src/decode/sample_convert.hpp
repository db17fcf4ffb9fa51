#pragma once

// Private to the decode module: decoded frames to interleaved 32-bit floats.

extern "C" {
#include <libavutil/frame.h>
}

#include <vector>

namespace vesk::decode {

// Where 32-bit integer samples hold their value: in all 32 bits, or in the low 24 with
// the sign in bit 23 and the top byte ignored.
enum class Int32Samples { full, low_24 };

// Writes frame->nb_samples x channels interleaved floats into `out` (resized).
// False for a sample format the converter does not know.
bool convert_to_float(const AVFrame& frame, int channels, std::vector<float>& out,
                      Int32Samples int32 = Int32Samples::full);

}  // namespace vesk::decode
