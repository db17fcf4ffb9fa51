// Building "playback" statuses from the sounding voice.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/engine_state.hpp"
#include "audio/mixer_rewind.hpp"
#include "dsp/rate_pitch.hpp"

namespace vesk::audio {

void emit(EngineState& state, const PlaybackStatus& status) {
    if (state.playback_events)
        state.playback_events(playback_status_json(status));
}

namespace {

// Where a MIDI file on the MIDI port stands, from the engine's model of it.
void fill_from_midi_out(const EngineState& state, PlaybackStatus& s) {
    const MidiOutPlayback& p = *state.midi_playback;
    const auto& tl = p.timeline;
    double position = tl.position;
    if (!tl.paused && tl.anchor)
        position +=
            std::chrono::duration<double>(state.clock.now() - *tl.anchor).count() * tl.time_scale;
    const double length = p.file->length_beats;
    position = length > 0 ? std::fmod(std::max(position, 0.0), length) : 0.0;
    const double beat_seconds = p.beat_length * p.rate;
    s.id = p.id;
    s.timeline = beat_seconds * position;
    s.length = std::max(length, 0.0) * beat_seconds;
    s.rate = p.rate;
    s.region_end = s.length;
    s.looping = p.looping;
}

}  // namespace

void emit_playback_status(EngineState& state, std::string_view state_text) {
    PlaybackStatus s;
    s.state = std::string(state_text);
    if (state.midi_playback) {
        fill_from_midi_out(state, s);
        emit(state, s);
        return;
    }
    {
        // The mixer is ahead of the sound by what the device holds queued: the status
        // reads where the voice stood at the frame being heard. Asked before the lock, as
        // a device may wait for the callback that tries it.
        const std::size_t queued = state.stream ? state.stream->queued_frames() : 0;
        MixerLock lock(*state.mixer);
        const Mixer& m = state.mixer->mixer;
        if (const Voice* v = current_voice(state.mixer->mixer)) {
            const dsp::ProcessedRegion& r = *v->audio.region;
            const double scale = v->time_scale;
            const double fps = static_cast<double>(r.sample_rate) / scale;
            const std::uint64_t heard = m.frames_rendered > queued ? m.frames_rendered - queued : 0;
            s.id = v->id;
            s.timeline = position_at(*v, heard) / fps;
            s.length = static_cast<double>(r.frames) / fps;
            s.region_start = static_cast<double>(r.start_frame) / fps;
            s.region_end = static_cast<double>(r.end_frame) / fps;
            s.rate = v->read_mode != ReadMode::Direct && std::isfinite(v->params.rate)
                         ? dsp::clamp_rate(v->params.rate) * scale
                         : scale;
            s.reverse = r.reversed;
            // A stretched voice loops as asked once its new feed is spliced in.
            s.looping = state.restretch.voice == v->serial && is_fed(v->fed)
                            ? state.restretch.asked.looping
                            : v->looping;
        }
    }
    emit(state, s);
}

void emit_play_state(EngineState& state) {
    if (state.midi_playback) {
        emit_playback_status(state, state.midi_playback->timeline.paused ? "paused" : "playing");
        return;
    }
    bool paused;
    {
        MixerLock lock(*state.mixer);
        const Voice* v = current_voice(state.mixer->mixer);
        if (!v)
            return;
        paused = v->target == 0;
    }
    emit_playback_status(state, paused ? "paused" : "playing");
}

}  // namespace vesk::audio
