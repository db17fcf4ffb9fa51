#pragma once
// audio/output_callback.hpp: the real-time callback that renders the shared mixer into a
// device's buffer.
//
// It only try-locks the mixer. When the engine holds it (a hand-over of a few
// microseconds), the block is put off to the device's next request if the device can
// wait, so nothing is heard of it; else it is written as silence and counted as a silent
// block when something was sounding (audio/output_stats.hpp).

#include <memory>

#include "audio/engine_event.hpp"
#include "audio/output_device.hpp"
#include "audio/shared_mixer.hpp"

namespace vesk::audio {

// A callback for a stream of `config`; `ended` hears of voices that reached their end.
// Its scratch is allocated here, once.
DataCallback make_output_callback(std::shared_ptr<SharedMixer> mixer, EndedSink* ended,
                                  const StreamConfig& config);

// The stream's rewind callback: steps the mixer back (mixer_rewind.hpp) when it gets the
// lock at once, else steps back nothing (the queue then plays as it is).
RewindCallback make_rewind_callback(std::shared_ptr<SharedMixer> mixer);

}  // namespace vesk::audio
