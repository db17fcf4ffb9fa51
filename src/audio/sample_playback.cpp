// The audition path: Play, Pause, Resume, Stop, Seek, SetLoop and SetParams on samples.

#include <algorithm>
#include <cmath>

#include "audio/engine_state.hpp"
#include "audio/mixer_rewind.hpp"

namespace vesk::audio {
namespace {

struct VoiceSnapshot {
    VoiceAudio audio;
    double timeline = 0;
    bool paused = false;
    ReadMode read_mode = ReadMode::Direct;
};

// Under the mixer lock: the current voice's region, paused state and timeline position
// where the queue will be replaced (the mixer runs ahead of the sound by the queue).
std::optional<VoiceSnapshot> snapshot(EngineState& state) {
    const QueueAhead ahead = queue_ahead(state);
    MixerLock lock(*state.mixer);
    const Mixer& m = state.mixer->mixer;
    const Voice* v = current_voice(state.mixer->mixer);
    if (!v)
        return std::nullopt;
    const dsp::ProcessedRegion& r = *v->audio.region;
    const double at = position_at(*v, std::min(change_frame(m, ahead), m.frames_rendered));
    const double frame = r.reversed ? static_cast<double>(r.end_frame) - at
                                    : static_cast<double>(r.start_frame) + at;
    return VoiceSnapshot{v->audio, frame / r.sample_rate * v->time_scale, v->target == 0,
                         v->read_mode};
}

bool same_optional(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// A MIDI clip not rendered yet: the transport is kept for its start.
PendingClip* first_pending(EngineState& state) {
    if (state.current && state.current->pending && state.current->pending->first)
        return &*state.current->pending;
    return nullptr;
}

// A play whose files are loading: the transport is kept for its start too.
PendingLoad* loading_play(EngineState& state) {
    if (state.load && state.load->kind != PendingLoad::Kind::kReshape)
        return &*state.load;
    return nullptr;
}

}  // namespace

// A play of a sample or of a MIDI file hands its files to a load and returns: what
// plays now goes on until the new voice is placed (or the load fails), and the transport
// meanwhile is kept for the new play's start.
void handle(EngineState& state, const Play& c) {
    end_midi_out_playback(state);
    drop_load(state);
    if (c.kit && state.midi_output.enabled) {  // a MIDI file bound for the MIDI port
        play_midi_out(state, c);
        return;
    }
    if (!state.stream) {
        open_output_stream(state);
        if (!state.stream)
            return;
    }
    (void)start_play_load(state, c,
                          c.kit ? PendingLoad::Kind::kMidiClip : PendingLoad::Kind::kSample);
}

void handle(EngineState& state, const Pause&) {
    if (PendingClip* p = first_pending(state))
        p->paused = true;
    if (PendingLoad* l = loading_play(state))
        l->paused = true;
    {
        MixerLock lock(*state.mixer);
        for (Voice& v : state.mixer->mixer.voices)
            if (v.hold_for != 0) {  // sounding on for a voice that is paused now
                v.hold_for = 0;
                v.target = 0;
            }
        if (Voice* v = current_voice(state.mixer->mixer))
            v->target = 0;
    }
    hear_changes_now(state);
    emit_playback_status(state, "paused");
}

void handle(EngineState& state, const Resume&) {
    if (PendingClip* p = first_pending(state))
        p->paused = false;
    if (PendingLoad* l = loading_play(state))
        l->paused = false;
    {
        MixerLock lock(*state.mixer);
        if (Voice* v = current_voice(state.mixer->mixer))
            v->target = 1.0f;
    }
    hear_changes_now(state);
    emit_playback_status(state, "playing");
}

void handle(EngineState& state, const Stop&) {
    drop_load(state);
    if (first_pending(state))
        state.current.reset();
    else if (state.current)
        state.current->pending.reset();
    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        for (auto& v : m.voices) {
            v.released = true;
            v.target = 0;
            v.hold_for = 0;
        }
        m.clicks.cut_pending = true;
    }
    note_voices_let_go(state);
    hear_changes_now(state);
    emit_playback_status(state, "stopped");
}

void handle(EngineState& state, const Seek& c) {
    if (PendingLoad* l = loading_play(state)) {
        l->play.start = c.seconds;
        return;
    }
    if (PendingClip* p = first_pending(state)) {
        p->start = c.seconds;
        return;
    }
    auto snap = snapshot(state);
    if (!snap)
        return;
    start_voice(state, std::move(snap->audio), c.seconds, snap->paused);
    emit_playback_status(state, snap->paused ? "paused" : "playing");
}

void handle(EngineState& state, const SetLoop& c) {
    if (PendingLoad* l = loading_play(state)) {
        l->play.looping = c.looping;
        return;
    }
    if (state.current) {
        state.current->looping = c.looping;
        if (state.current->midi) {  // a rendered MIDI clip is rendered again
            refresh_midi_voices(state);
            return;
        }
    }
    // A stretched voice's sound is rendered ahead as it loops or ends: made again from
    // the frame being heard (nothing when it already does so).
    const bool restretched =
        state.current && restretch_voice(state, state.current->params, c.looping);
    if (!restretched) {
        bool changed = false;
        {
            MixerLock lock(*state.mixer);
            if (Voice* v = current_voice(state.mixer->mixer)) {
                changed = v->looping != c.looping;
                v->looping = c.looping;
            }
        }
        // The mixer may have passed the end of the play already, ahead of the sound.
        if (changed)
            hear_changes_now(state);
    }
    emit_play_state(state);
}

void handle(EngineState& state, const SetParams& c) {
    if (PendingLoad* l = loading_play(state)) {
        l->play.params = c.params;
        return;
    }
    if (!state.current)
        return;
    if (state.current->midi) {
        state.current->midi->params = c.params;
        refresh_midi_voices(state);
        return;
    }
    const records::ProcessParams old = state.current->params;
    const records::ProcessParams& p = c.params;
    if (p == old) {  // sent again, as the page does after a change: nothing to make
        emit_play_state(state);
        return;
    }
    state.current->params = p;
    auto snap = snapshot(state);
    if (!snap)
        return;
    double rate = 1.0;
    const ReadMode needed = needed_read_mode(p, rate);
    const bool in_place =
        p.reverse == old.reverse && same_optional(p.region_start, old.region_start)
        && same_optional(p.region_end, old.region_end) && p.fade_in == old.fade_in
        && p.fade_out == old.fade_out && p.gain_db == old.gain_db && p.crossfade == old.crossfade
        && p.normalize == old.normalize && snap->read_mode == needed;
    // A stretched voice's sound is rendered ahead with its rate, transposition and
    // formants: a change to those makes it again from the frame being heard.
    const bool restretch =
        in_place && needed == ReadMode::Stretch
        && (p.rate != old.rate || p.semitones != old.semitones || p.formants != old.formants);
    if (restretch && restretch_voice(state, p, state.current->looping)) {
        // its params taken at once, its sound once its new feed is made
    } else if (in_place) {
        // The mixer applies rate, semitones, formants and beat from its copy.
        {
            MixerLock lock(*state.mixer);
            if (Voice* v = current_voice(state.mixer->mixer))
                v->params = p;
        }
        hear_changes_now(state);
    } else if (!reshape_when_decoded(state)) {
        apply_voice_params(state, snap->timeline, snap->paused);
    }
    emit_play_state(state);
}

void reshape_at_frame_heard(EngineState& state) {
    if (auto snap = snapshot(state))
        apply_voice_params(state, snap->timeline, snap->paused);
}

}  // namespace vesk::audio
