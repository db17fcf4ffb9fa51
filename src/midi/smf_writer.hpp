#pragma once

// Standard MIDI File bytes from tracks of timed events: the one writer of the renders
// and the sketched patterns.

#include <cstdint>
#include <vector>

#include "midi/smf.hpp"

namespace vesk::midi {

// The largest delta of four bytes. A render cuts longer deltas to it, so that a file
// read leniently writes back within the format; a sketched pattern writes its deltas
// whole.
inline constexpr std::uint64_t kMaxFourByteDelta = 268'435'455;

std::vector<std::uint8_t> smf_bytes(const Smf& smf, std::uint64_t max_delta = kMaxFourByteDelta);

}  // namespace vesk::midi
