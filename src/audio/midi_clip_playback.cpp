// A MIDI file played as audio: rendered through the synthesiser and the drum kit at the
// device rate, and played like a file that still decodes, from its first rendered piece
// on; rendered again when the preset, the tempo, the transposition or the looping flag
// change.

#include <algorithm>
#include <utility>

#include "audio/clip_renderer.hpp"
#include "audio/engine_state.hpp"
#include "base/saturating.hpp"

namespace vesk::audio {
namespace {

// The fixed processing of a rendered clip's audio: only the beat, for the sequencer and
// the click.
records::ProcessParams rendered_clip_params(double beat_length) {
    records::ProcessParams p;
    p.beat = beat_length;
    return p;
}

// Hands the clip to the renderer, which renders first from where it is to sound: the
// start asked for, or where the clip playing meanwhile is now. Its first piece comes
// back through on_clip_rendered.
void submit_render(EngineState& state, PendingClip pending) {
    CurrentPlayback& cur = *state.current;
    pending.serial = ++state.clip_serial;
    std::optional<double> at = pending.first ? pending.start : std::nullopt;
    if (!pending.first) {
        MixerLock lock(*state.mixer);
        if (const Voice* v = current_voice(state.mixer->mixer))
            at = (static_cast<double>(v->audio.region->start_frame) + v->position)
                 / v->audio.region->sample_rate * v->time_scale;
    }
    const double frame = at ? *at / pending.time_scale * state.device_rate : 0.0;
    state.clip_renderer->submit({pending.serial, *cur.midi, state.device_rate,
                                 base::saturating_cast<std::uint64_t>(std::max(frame, 0.0))});
    cur.pending = std::move(pending);
}

}  // namespace

void start_midi_clip(EngineState& state, const Play& c, LoadedFiles& loaded, bool paused) {
    midi_audio::MidiAudioSource source;
    source.params = c.params;
    source.file = loaded.midi;
    source.drum_notes = loaded.drum_notes;
    source.kit = std::move(loaded.kit);
    const MidiTiming t = midi_timing(*source.file, c.params);
    source.beat_length = t.beat / t.rate;
    source.transpose = t.transpose;
    source.preset = state.midi_voice;
    source.looping = c.looping;
    const auto params = rendered_clip_params(source.beat_length);
    // What played before ends now; the clip sounds once its first piece is rendered, and
    // the transport acts on it meanwhile (pause, resume, seek and stop are kept for its
    // start).
    {
        MixerLock lock(*state.mixer);
        for (auto& v : state.mixer->mixer.voices) {
            v.released = true;
            v.target = 0;
        }
        state.mixer->mixer.clicks.cut_pending = true;
    }
    state.current =
        CurrentPlayback{params, std::move(source), nullptr, c.id, t.rate, c.looping, std::nullopt};
    submit_render(state, PendingClip{0, params, t.rate, true, c.start, paused});
}

void refresh_midi_voices(EngineState& state) {
    if (!state.stream || !state.current || !state.current->midi)
        return;
    CurrentPlayback& cur = *state.current;
    if (!cur.pending) {
        MixerLock lock(*state.mixer);
        if (!current_voice(state.mixer->mixer))
            return;
    }
    midi_audio::MidiAudioSource& source = *cur.midi;
    const MidiTiming t = midi_timing(*source.file, source.params);
    const double beat_length = t.beat / t.rate;
    // Against what was asked last: a render under way already has it.
    const double scale = cur.pending ? cur.pending->time_scale : cur.time_scale;
    if (beat_length == source.beat_length && t.transpose == source.transpose
        && cur.looping == source.looping && state.midi_voice == source.preset && t.rate == scale)
        return;
    source.beat_length = beat_length;
    source.transpose = t.transpose;
    source.looping = cur.looping;
    source.preset = state.midi_voice;
    PendingClip next = cur.pending ? *cur.pending : PendingClip{};
    next.params = rendered_clip_params(beat_length);
    next.time_scale = t.rate;
    submit_render(state, std::move(next));
}

void on_clip_rendered(EngineState& state, const ClipRendered& rendered) {
    if (!state.current || !state.current->pending
        || state.current->pending->serial != rendered.serial)
        return;  // a render that was asked again, or for something no longer playing
    CurrentPlayback& cur = *state.current;
    const PendingClip pending = *cur.pending;
    cur.pending.reset();
    if (!rendered.error.empty()) {
        const std::int64_t id = cur.id;
        state.current.reset();
        emit(state, error_status(id, "Can't play this file: " + rendered.error));
        return;
    }
    if (!state.stream || rendered.audio->sample_rate != state.device_rate) {
        if (pending.first)
            state.current.reset();
        return;  // the device went or changed meanwhile
    }
    std::optional<double> at = pending.start;
    bool paused = pending.paused;
    if (!pending.first) {
        // Goes on from where the clip playing meanwhile is now.
        MixerLock lock(*state.mixer);
        const Voice* v = current_voice(state.mixer->mixer);
        if (!v)
            return;
        const dsp::ProcessedRegion& r = *v->audio.region;
        const double frame = r.reversed ? static_cast<double>(r.end_frame) - v->position
                                        : static_cast<double>(r.start_frame) + v->position;
        at = frame / r.sample_rate * v->time_scale;
        paused = v->target == 0;
    }
    cur.audio = rendered.audio;
    cur.params = pending.params;
    cur.time_scale = pending.time_scale;
    // The voice reads the frames rendered so far and waits at the first one that is not.
    start_voice(state, VoiceAudio{rendered.region, rendered.audio, std::nullopt, 0}, at, paused);
    if (pending.first)
        emit_playback_status(state, paused ? "paused" : "playing");
    else
        emit_play_state(state);
}

}  // namespace vesk::audio
