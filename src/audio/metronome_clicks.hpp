#pragma once
// audio/metronome_clicks.hpp: the metronome's clicks in the mix. While a voice with a
// beat plays, the clicks follow its beat grid; otherwise the sequencer's clock (the
// mixer's click_clock) gives them. mix_voices collects the block's clicks into
// click_events and then sounds them over the voices. Real-time code, as mix_voices is.

#include <cstddef>

#include "audio/mixer.hpp"

namespace vesk::audio {

// Adds the clicks of voice `v`'s beat grid within the block: it was read from source
// position `p0` at rate `r` for `frames` output frames.
void beat_grid_clicks(const Voice& v, Mixer& m, std::size_t frames, double p0, double r) noexcept;

// Adds the clicks of the mixer's click clock within the next `frames` (> 0) frames, each
// beat once.
void clock_clicks(Mixer& m, std::size_t frames) noexcept;

// Sounds the block's click events, and the click still ringing from an earlier block,
// into buf[0, 2 * frames).
void sound_clicks(Mixer& m, float* buf, std::size_t frames) noexcept;

// A click is still heard (it rings on into the next block).
inline bool click_ringing(const Mixer& m) noexcept {
    return m.click_amp > 0.0001f;
}

}  // namespace vesk::audio
