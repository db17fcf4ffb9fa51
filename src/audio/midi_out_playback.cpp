// A MIDI file sent to the MIDI port: the engine builds the timed events, hands them
// with a timeline to the MIDI-out thread, and from then on keeps only a model of where
// the file is. Transport commands move the model and tell the thread.

#include <algorithm>
#include <cmath>

#include "audio/engine_state.hpp"
#include "midi_out/midi_event.hpp"

namespace vesk::audio {
namespace {

void send(EngineState& state, midi_out::MidiOutRequest request) {
    (void)state.midi_out.send(std::move(request));  // a thread that has gone is ignored
}

// Moves the anchor to now, carrying the position forward unless paused.
void advance(EngineState& state, MidiOutPlayback& p) {
    const auto now = state.clock.now();
    // Seconds since the anchor times beats per second: 1.5 s at a scale of 2.0 adds 3 beats. While
    // paused only the anchor moves, so the pause itself adds nothing. The position is not wrapped
    // here, so in a loop it can run past the file's length.
    if (!p.timeline.paused && p.timeline.anchor)
        p.timeline.position +=
            std::chrono::duration<double>(now - *p.timeline.anchor).count() * p.timeline.time_scale;
    p.timeline.anchor = now;
}

midi_out::MidiEventList event_list(const EngineState& state, const MidiOutPlayback& p) {
    const midi::MidiFile& f = *p.file;
    return midi_out::midi_note_events(f.notes, f.controls, f.length_beats, p.drum_notes,
                                      p.transpose, state.midi_output.channel);
}

// The beat length is in seconds at the playing rate: a beat of 0.5 s at rate 2 gives 0.25 s, thus
// 4 beats per second. The timeline's scale is left alone, because time already elapsed must still
// be counted at the old one.
void apply_timing(MidiOutPlayback& p, const MidiTiming& t) {
    p.rate = t.rate;
    p.beat_length = t.beat / t.rate;
    p.transpose = t.transpose;
}

}  // namespace

// Fades out what the mixer plays, then starts the load. The lock is released before the load
// begins.
void play_midi_out(EngineState& state, const Play& c) {
    state.current.reset();
    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        for (Voice& v : m.voices) {
            v.released = true;
            v.target = 0;
        }
        m.clicks.cut_pending = true;
    }
    (void)start_play_load(state, c, PendingLoad::Kind::kMidiOut);
}

void start_midi_out(EngineState& state, const Play& c, std::shared_ptr<const midi::MidiFile> file,
                    bool paused) {
    MidiOutPlayback p;
    p.file = std::move(file);
    p.id = c.id;
    p.looping = c.looping;
    p.drum_notes = drum_notes_of(*p.file, c.kit ? c.kit->part : std::nullopt);
    const MidiTiming t = midi_timing(*p.file, c.params);
    apply_timing(p, t);
    // The start is in seconds of the file at its unscaled beat, so the rate plays no part: 3 s at
    // 0.5 s per beat is beat 6.
    double position = c.start ? *c.start / t.beat : 0.0;
    if (!(position > 0))  // also NaN
        position = 0;
    position = std::min(position, std::max(p.file->length_beats, 0.0));
    // Each start takes a new serial, by which on_midi_notice tells this playback from earlier
    // ones.
    p.serial = ++state.midi_serial;
    p.timeline = {state.clock.now(), position, 1.0 / p.beat_length, false};
    send(state, midi_out::request::Schedule{p.timeline, event_list(state, p), p.serial, p.looping});
    // Must follow the Schedule request, which still reads p, and precede the Pause below, which
    // works on the stored playback.
    state.midi_playback = std::move(p);
    emit_playback_status(state, "playing");
    if (paused)  // paused while the file loaded
        handle_midi_out(state, Pause{});
}

// Without a playback nothing is sent. Once the model is reset, late notices from the thread no
// longer match and are dropped.
void end_midi_out_playback(EngineState& state) {
    if (!state.midi_playback)
        return;
    state.midi_playback.reset();
    send(state, midi_out::request::Stop{});
}

// Like the other handlers that dereference the playback, this needs one to exist; only Stop may
// come without.
void handle_midi_out(EngineState& state, const Pause&) {
    MidiOutPlayback& p = *state.midi_playback;
    // Before the flag is set, or the time played since the last anchor would be lost.
    advance(state, p);
    p.timeline.paused = true;
    send(state, midi_out::request::Pause{p.timeline, p.looping});
    emit_playback_status(state, "paused");
}

void handle_midi_out(EngineState& state, const Resume&) {
    MidiOutPlayback& p = *state.midi_playback;
    // Still flagged as paused here, so only the anchor moves and the time spent paused is not
    // counted as played.
    advance(state, p);
    p.timeline.paused = false;
    send(state, midi_out::request::Resume{p.timeline, p.looping});
    emit_playback_status(state, "playing");
}

void handle_midi_out(EngineState& state, const Stop&) {
    end_midi_out_playback(state);
    emit_playback_status(state, "stopped");
}

void handle_midi_out(EngineState& state, const Seek& c) {
    MidiOutPlayback& p = *state.midi_playback;
    // Multiplying by the rate undoes the division in apply_timing: 0.25 s times rate 2 is 0.5 s,
    // so seeking to 3 s lands on beat 6, just as a start there would.
    double position = c.seconds / (p.beat_length * p.rate);
    if (!(position > 0))
        position = 0;
    p.timeline.position = std::min(position, std::max(p.file->length_beats, 0.0));
    p.timeline.anchor = state.clock.now();
    send(state, midi_out::request::Pause{p.timeline, p.looping});
    emit_play_state(state);
}

void handle_midi_out(EngineState& state, const SetLoop& c) {
    MidiOutPlayback& p = *state.midi_playback;
    p.looping = c.looping;
    advance(state, p);
    send(state, midi_out::request::Resume{p.timeline, p.looping});
    emit_play_state(state);
}

void handle_midi_out(EngineState& state, const SetParams& c) {
    MidiOutPlayback& p = *state.midi_playback;
    const std::int32_t old_transpose = p.transpose;
    const double old_beat_length = p.beat_length;
    const double old_scale = p.timeline.time_scale;
    apply_timing(p, midi_timing(*p.file, c.params));
    // The transposition is built into the events, so a change needs a new list; that path also
    // takes over a new beat length. A change of beat length alone needs only a new timeline.
    if (p.transpose != old_transpose) {
        send_midi_notes(state);
    } else if (p.beat_length != old_beat_length) {
        p.timeline.time_scale = old_scale;
        // The time since the anchor ran at the old scale. One second after it, going from 2 to 4
        // beats per second, the position must gain 2 beats, not 4.
        advance(state, p);
        p.timeline.time_scale = 1.0 / p.beat_length;
        send(state, midi_out::request::Resume{p.timeline, p.looping});
    }
    emit_play_state(state);
}

// Rebuilds the events for a running playback and keeps its serial, so the thread's notices still
// match it.
void send_midi_notes(EngineState& state) {
    if (!state.midi_playback)
        return;
    MidiOutPlayback& p = *state.midi_playback;
    auto events = event_list(state, p);
    advance(state, p);
    const double length = p.file->length_beats;
    // Brings a position that ran on through loops back into the file: beat 18 of 16 becomes beat
    // 2. A length of zero is kept away from fmod, which would give NaN.
    p.timeline.position = length > 0 ? std::fmod(std::max(p.timeline.position, 0.0), length) : 0.0;
    p.timeline.time_scale = 1.0 / p.beat_length;
    send(state, midi_out::request::Schedule{p.timeline, std::move(events), p.serial, p.looping});
}

void on_midi_output_changed(EngineState& state, const records::MidiOutput& output) {
    const auto& old = state.midi_output.channel;
    // Compared before the assignment below, since old is a reference into the state being
    // overwritten.
    const bool channel_changed = old != output.channel;
    state.midi_output = output;
    if (!state.midi_playback)
        return;
    if (!output.enabled) {
        end_midi_out_playback(state);
        emit_playback_status(state, "stopped");
    } else if (channel_changed) {
        send_midi_notes(state);
    }
}

void on_midi_notice(EngineState& state, const midi_out::MidiOutNotice& notice) {
    const std::uint64_t serial = std::visit([](const auto& n) { return n.serial; }, notice);
    if (!state.midi_playback || state.midi_playback->serial != serial)
        return;  // a playback already replaced or stopped
    // Copied out first, because the reset destroys the playback and the status still needs its id.
    const std::int64_t id = state.midi_playback->id;
    state.midi_playback.reset();
    if (std::holds_alternative<midi_out::notice::Ended>(notice))
        emit(state, ended_status(id));
    else
        emit(state, error_status(id, std::get<midi_out::notice::Failed>(notice).message));
}

}  // namespace vesk::audio
