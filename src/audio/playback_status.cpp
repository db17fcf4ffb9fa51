/*
 * Builds the statuses for an ended play and for a failure, and writes a status as one JSON object
 * with the same keys in every state.
 */
#include "audio/playback_status.hpp"

#include "base/json/writer.hpp"

namespace vesk::audio {

std::string playback_status_json(const PlaybackStatus& s) {
    json::Writer w;
    w.begin_object();
    // Tests presence, not value: an id of 0 is written as 0.
    if (s.id) {
        w.key("id");
        w.integer(*s.id);
    } else {
        w.field_null("id");
    }
    w.field_str("state", s.state);
    w.field_f64("timeline", s.timeline);
    w.field_f64("length", s.length);
    w.field_f64("rate", s.rate);
    w.field_bool("reverse", s.reverse);
    w.field_f64("regionStart", s.region_start);
    w.field_f64("regionEnd", s.region_end);
    w.field_bool("looping", s.looping);
    w.field_str("message", s.message);
    w.end_object();
    return w.take();
}

// Timeline and length stay 0 and rate 1.0, whatever the play had reached.
PlaybackStatus ended_status(std::int64_t id) {
    PlaybackStatus s;
    s.id = id;
    s.state = "ended";
    return s;
}

PlaybackStatus error_status(std::optional<std::int64_t> id, std::string message) {
    PlaybackStatus s;
    // Empty when no play is to blame, such as a missing output device.
    s.id = id;
    s.state = "error";
    s.message = std::move(message);
    return s;
}

}  // namespace vesk::audio
