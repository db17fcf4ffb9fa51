#pragma once

// The recording dot laid over the program's icon while a take is being written: a
// red disc of radius 11 in a white ring, anti-aliased, centred between the middle
// pixels of a 32 x 32 RGBA image (rows top to bottom, 8 bits per channel).

#include <array>
#include <cstdint>

namespace vesk::shell {

inline constexpr int kRecordingDotSize = 32;

std::array<std::uint8_t, kRecordingDotSize * kRecordingDotSize * 4> recording_dot_image();

}  // namespace vesk::shell
