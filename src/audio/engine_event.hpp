#pragma once
// audio/engine_event.hpp: what the mixer and the output stream tell the engine thread,
// on its bounded (64) event channel.

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "base/channel.hpp"

namespace vesk::audio {

// A sample voice that was not released reached its end in the mixer's timeline; `id` is
// its sample id. It is heard later (the device's queue), and a step back of the mixer
// before `frame` may still take the end back (a loop switched on just before it).
struct Ended {
    std::int64_t id = 0;
    std::uint64_t serial = 0;  // the voice's
    std::uint64_t frame = 0;   // the mixer frame it ended at
    // Posted again when the mixer lets the ended voice go: once it can no longer step
    // back before the end (over), or because it was released meanwhile (no end to report).
    bool over = false;
    bool released = false;
};
// The output stream reported an error.
struct StreamError {
    std::string text;
};
// The stretch thread could not make or render the sound of the voice with this serial
// (memory ran out): its play ends with what `error` says.
struct StretchFailed {
    std::uint64_t serial = 0;
    std::exception_ptr error;
};
using EngineEvent = std::variant<Ended, StreamError, StretchFailed>;

inline constexpr std::size_t kEngineEventCapacity = 64;

// Where mix_voices reports Ended, from the device's real-time thread. Never blocks or
// allocates; a report that finds no room is lost.
class EndedSink {
  public:
    virtual ~EndedSink() = default;
    virtual void post_ended(const Ended& ended) noexcept = 0;
};

}  // namespace vesk::audio
