#pragma once
// audio/engine_event.hpp: what the mixer and the output stream tell the engine thread,
// on its bounded (64) event channel.

#include <cstdint>
#include <string>
#include <variant>

#include "base/channel.hpp"

namespace vesk::audio {

// A sample voice that was not released reached its end; `id` is its sample id.
struct Ended {
    std::int64_t id = 0;
};
// The output stream reported an error.
struct StreamError {
    std::string text;
};
using EngineEvent = std::variant<Ended, StreamError>;

inline constexpr std::size_t kEngineEventCapacity = 64;

// Where mix_voices reports Ended, from the device's real-time thread. Never blocks or
// allocates; a report that finds no room is lost.
class EndedSink {
  public:
    virtual ~EndedSink() = default;
    virtual void post_ended(std::int64_t id) noexcept = 0;
};

}  // namespace vesk::audio
