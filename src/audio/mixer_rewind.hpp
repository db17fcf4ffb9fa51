#pragma once
// audio/mixer_rewind.hpp: stepping the mixer back over frames it rendered that have not
// been heard yet, so that the device can write them again with a change in them.
//
// A device keeps enough sound queued to ride out a busy machine; a play, pause, stop,
// seek or parameter change would be heard only behind that queue. Instead the device
// asks the mixer to step back to just after what is being heard (rewind_mixer) and
// renders that stretch again. Every voice steps back by what it rendered in the frames
// stepped over, stretch by stretch at the rate of each (voice_history.hpp): a voice the
// engine placed since, a new one or one sought, only as far as it has been rendered (it
// then starts at the splice); a time-stretched voice reads its feed from there again
// (fed_voice.hpp). Synthesiser notes keep their sound ahead (note_rings.hpp), and the
// clicks follow from the beat grid and the frame count (metronome_clicks.hpp). Only a
// note not kept ahead keeps the queue as it is.

#include <cstddef>
#include <cstdint>

#include "audio/mixer.hpp"

namespace vesk::audio {

// Whether the mixer holds nothing that cannot be stepped back, so that what it renders now
// can be rendered again later. Caller holds the lock.
bool mixer_can_step_back(const Mixer& mixer) noexcept;

// Steps back by `frames`, or by nothing when the mixer holds something that cannot be
// stepped back; returns the frames stepped back (never more than frames_rendered, nor
// further behind the furthest frame rendered than every unit keeps its sound). Caller
// holds the lock. Real-time safe.
std::size_t rewind_mixer(Mixer& mixer, std::size_t frames) noexcept;

// Where voice `v` stood at mixer frame `frame` (at most frames_rendered), from what it
// rendered since: the position stepping back to that frame gives it. Caller holds the
// lock.
double position_at(const Voice& v, std::uint64_t frame) noexcept;

}  // namespace vesk::audio
