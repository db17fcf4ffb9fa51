#pragma once
// audio/voice_end.hpp (module-private): a voice's end is reported when it is heard. The
// mixer ends a voice in its own timeline, which runs ahead of the sound by the device's
// queue; until the sound gets there a change (a loop switched on, a seek, a pitch change)
// may still step the mixer back before the end, and the voice plays on. So the engine
// holds each Ended until the frame a replace of the queue would start from has passed it,
// then reports it and takes the voice out, unless the voice played on meanwhile.

#include <chrono>

#include "audio/engine_event.hpp"
#include "base/clock.hpp"

namespace vesk::audio {

struct EngineState;

struct HeldEnd {
    Ended ended;
    base::Clock::time_point noted;
};

inline constexpr auto kHeldEndAtMost = std::chrono::seconds(5);

// The mixer ended a voice: reported now if that is heard, else once it is.
void note_voice_end(EngineState& state, const Ended& ended);

// Each wake-up: reports the ends held that are heard by now.
void report_heard_ends(EngineState& state);

// Whether an end is held: the engine then looks again soon.
bool ends_held(const EngineState& state) noexcept;

}  // namespace vesk::audio
