#pragma once
// audio/restretch.hpp (module-private): a change to a stretched voice (rate,
// transposition, formants, looping), which owns "a change is heard from the frame it was
// made for" for it.
//
// The engine thread only orders the voice's new feed (stretch_ahead.hpp) and takes the
// voice's frame heard where the device's queue would be replaced now. The stretch thread
// makes the feed from a frame a little past that one, at the source position the feed
// sounding there stands at (frame and position taken together, when it starts). Back on
// the engine thread the new feed is spliced in (fed_voice.hpp) once it holds what the
// replace of the queue writes; until then the older feed sounds on. The splice lands at
// the new feed's first frame, so the voice moves nothing in its file; a feed made too late
// for that (the frame heard has passed its first by more than a rate change can bear), or
// left behind by the sound, is made again. At an unchanged rate a later splice moves
// nothing either, so such a feed starts at the frame heard and is heard once it is made. One order
// is out at a time: what is asked meanwhile waits and folds (the newest settings win), and is
// ordered once the one out is spliced; asking for the settings already asked orders nothing.

#include <chrono>
#include <cstdint>
#include <optional>

#include "audio/stretch_ahead.hpp"
#include "records/process_params.hpp"

namespace vesk::audio {

struct EngineState;

// What a stretched voice is asked to go on with.
struct StretchWanted {
    records::ProcessParams params;
    StretchSettings settings;
};

// The engine's side of the orders, for the current voice.
struct Restretch {
    std::uint64_t voice = 0;                        // the serial of the voice they are for
    std::uint64_t order = 0;                        // the order out (0: none)
    std::optional<MadeFeed> made;                   // made for it, not spliced yet
    std::chrono::steady_clock::time_point made_at;  // when it was taken from the stretch thread
    std::optional<StretchWanted> next;              // asked while it was out
    StretchSettings asked;                          // the newest settings asked for the voice
    // With as many older feeds as a voice keeps, the made one is looked at again from then
    // on, so that the mixer lock is not taken at every wake-up.
    std::chrono::steady_clock::time_point look_again;
};

// The current stretched voice goes on with `params` (rate, transposition, formants) and
// `looping`: the params it keeps at once (its beat), the sound once its new feed is made.
// False when there is no such voice.
bool restretch_voice(EngineState& state, const records::ProcessParams& params, bool looping);

// Each wake-up: splices in a feed made for an order, once it can be, and orders what was
// asked meanwhile.
void splice_made_feed(EngineState& state);

// Whether an order is out: the engine then looks again soon.
bool restretch_pending(const EngineState& state) noexcept;

}  // namespace vesk::audio
