// A MIDI file played as audio: rendered through the synthesiser and the drum kit at the
// device rate, then played like a sample; rendered again when the preset, the tempo,
// the transposition or the looping flag change.

#include <set>
#include <utility>

#include "audio/engine_state.hpp"
#include "midi/drum_class.hpp"

namespace vesk::audio {
namespace {

// The fixed processing of a rendered clip's audio: only the beat, for the sequencer and
// the click.
records::ProcessParams rendered_clip_params(double beat_length) {
    records::ProcessParams p;
    p.beat = beat_length;
    return p;
}

// The kit samples for the roles the clip's drum notes use, in slot order; a sample
// that cannot be loaded is left out (its notes stay silent).
std::vector<midi_audio::KitSound> load_kit_samples(EngineState& state, const PlayKit& kit,
                                                   const midi::MidiFile& file,
                                                   std::uint8_t drum_notes) {
    std::set<records::DrumRole> used;
    for (const midi::MidiNote& n : file.notes)
        if (midi::is_drum_note(drum_notes, n.channel))
            used.insert(midi::drum_class_of_pitch(n.pitch));
    std::vector<midi_audio::KitSound> sounds;
    for (const auto& [role, path] : kit.slots) {
        if (!used.count(role))
            continue;
        auto audio = state.sample_cache.load(path, state.device_rate);
        if (!audio)
            continue;
        // Shares the cached audio without copying it.
        sounds.push_back(
            {role, std::shared_ptr<const std::vector<float>>(*audio, &(*audio)->samples)});
    }
    return sounds;
}

std::shared_ptr<const DecodedAudio> render(const midi_audio::MidiAudioSource& source,
                                           std::uint32_t rate) {
    auto clip = midi_audio::render_midi_clip_audio(source, rate);
    auto audio = std::make_shared<DecodedAudio>();
    audio->samples = std::move(clip.samples);
    audio->sample_rate = clip.sample_rate;
    return audio;
}

}  // namespace

void play_midi_clip(EngineState& state, const Play& c) {
    auto file = state.midi_cache.load(c.path);
    if (!file) {
        emit(state, error_status(c.id, "Can't play this file: " + file.error().message));
        return;
    }
    midi_audio::MidiAudioSource source;
    source.params = c.params;
    source.file = *file;
    source.drum_notes = drum_notes_of(**file, c.kit ? c.kit->part : std::nullopt);
    if (c.kit)
        source.kit = load_kit_samples(state, *c.kit, **file, source.drum_notes);
    const MidiTiming t = midi_timing(**file, c.params);
    source.beat_length = t.beat / t.rate;
    source.transpose = t.transpose;
    source.preset = state.midi_voice;
    source.looping = c.looping;
    auto audio = render(source, state.device_rate);
    const double beat_length = source.beat_length;
    state.current = CurrentPlayback{rendered_clip_params(beat_length),
                                    std::move(source),
                                    std::move(audio),
                                    c.id,
                                    t.rate,
                                    c.looping};
    apply_voice_params(state, c.start, false);
    emit_playback_status(state, "playing");
}

void refresh_midi_voices(EngineState& state) {
    if (!state.stream || !state.current || !state.current->midi)
        return;
    double timeline = 0;
    bool paused = false;
    {
        std::lock_guard lock(state.mixer->mutex);
        const Voice* v = current_voice(state.mixer->mixer);
        if (!v)
            return;
        const dsp::ProcessedRegion& r = *v->region;
        const double frame = r.reversed ? static_cast<double>(r.end_frame) - v->position
                                        : static_cast<double>(r.start_frame) + v->position;
        timeline = frame / r.sample_rate * v->time_scale;
        paused = v->target == 0;
    }
    CurrentPlayback& cur = *state.current;
    midi_audio::MidiAudioSource& source = *cur.midi;
    const MidiTiming t = midi_timing(*source.file, source.params);
    const double beat_length = t.beat / t.rate;
    if (beat_length == source.beat_length && t.transpose == source.transpose
        && cur.looping == source.looping && state.midi_voice == source.preset
        && t.rate == cur.time_scale)
        return;
    source.beat_length = beat_length;
    source.transpose = t.transpose;
    source.looping = cur.looping;
    source.preset = state.midi_voice;
    cur.audio = render(source, state.device_rate);
    cur.params = rendered_clip_params(beat_length);
    cur.time_scale = t.rate;
    apply_voice_params(state, timeline, paused);
    emit_play_state(state);
}

}  // namespace vesk::audio
