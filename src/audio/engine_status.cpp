// Building "playback" statuses from the sounding voice.

#include <cmath>

#include "audio/engine_state.hpp"
#include "dsp/rate_pitch.hpp"

namespace vesk::audio {

void emit(EngineState& state, const PlaybackStatus& status) {
    if (state.playback_events)
        state.playback_events(playback_status_json(status));
}

void emit_playback_status(EngineState& state, std::string_view state_text) {
    PlaybackStatus s;
    s.state = std::string(state_text);
    {
        std::lock_guard lock(state.mixer->mutex);
        if (const Voice* v = current_voice(state.mixer->mixer)) {
            const dsp::ProcessedRegion& r = *v->region;
            const double scale = v->time_scale;
            const double fps = static_cast<double>(r.sample_rate) / scale;
            s.id = v->id;
            s.timeline = v->position / fps;
            s.length = static_cast<double>(r.frames) / fps;
            s.region_start = static_cast<double>(r.start_frame) / fps;
            s.region_end = static_cast<double>(r.end_frame) / fps;
            s.rate = v->read_mode != ReadMode::Direct && std::isfinite(v->params.rate)
                         ? dsp::clamp_rate(v->params.rate) * scale
                         : scale;
            s.reverse = r.reversed;
            s.looping = v->looping;
        }
    }
    emit(state, s);
}

void emit_play_state(EngineState& state) {
    bool paused;
    {
        std::lock_guard lock(state.mixer->mutex);
        const Voice* v = current_voice(state.mixer->mixer);
        if (!v)
            return;
        paused = v->target == 0;
    }
    emit_playback_status(state, paused ? "paused" : "playing");
}

}  // namespace vesk::audio
