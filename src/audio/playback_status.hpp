#pragma once
// audio/playback_status.hpp: the payload of the "playback" event, the interface's only
// view of what the engine does. Sent at transitions only, never periodically.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::audio {

struct PlaybackStatus {
    std::optional<std::int64_t> id;  // null when nothing sounds
    std::string state;               // "playing", "paused", "stopped", "ended", "error"
    double timeline = 0;             // seconds on the sample's timeline
    double length = 0;               // seconds
    double rate = 1.0;
    bool reverse = false;
    double region_start = 0;
    double region_end = 0;
    bool looping = false;
    std::optional<std::string> message;  // the failure text for "error"
};

// {"id", "state", "timeline", "length", "rate", "reverse", "regionStart", "regionEnd",
// "looping", "message"} in this order; non-finite numbers as null.
std::string playback_status_json(const PlaybackStatus& status);

// The fixed forms: "ended" for `id`, and "error" with `message` (and an id when the
// failure belongs to a Play).
PlaybackStatus ended_status(std::int64_t id);
PlaybackStatus error_status(std::optional<std::int64_t> id, std::string message);

}  // namespace vesk::audio
