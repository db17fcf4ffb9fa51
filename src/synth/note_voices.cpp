/*
 * Turns notes into voices ready to render, converting their times to frames. Interface notes go
 * straight to voices with a delay relative to their first rendered frame. Pattern notes take two
 * steps: beats become absolute mixer frames, then each scheduled note becomes a voice marked as
 * coming from the sequence.
 */
#include "synth/note_voices.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"
#include "synth/voice_list.hpp"

namespace vesk::synth {

std::vector<SynthVoice> note_event_voices(std::span<const records::NoteEvent> notes,
                                          std::uint32_t rate, records::Preset preset) {
    // Newest means last in the list; the notes' start times are not compared.
    if (notes.size() > kMaxSynthVoices)
        notes = notes.last(kMaxSynthVoices);
    std::vector<SynthVoice> voices;
    voices.reserve(notes.size());
    const auto r = static_cast<double>(rate);
    for (const records::NoteEvent& n : notes) {
        // A length of 0 still sounds, since synth_voice_new raises it to at least rate / 100
        // frames.
        const auto length = base::saturating_cast<std::uint64_t>(r * std::max(n.length, 0.0));
        SynthVoice v = synth_voice_new(n.note, length, n.velocity, preset, rate, next_seed());
        v.delay = base::saturating_cast<std::uint64_t>(r * std::max(n.at, 0.0));
        voices.push_back(std::move(v));
    }
    return voices;
}

std::vector<ScheduledNote> schedule_sequence_notes(
    std::span<const std::pair<double, records::SeqNote>> notes, BeatClock clock) {
    std::vector<ScheduledNote> out;
    out.reserve(notes.size());
    for (const auto& [beat, note] : notes) {
        ScheduledNote s;
        // With 24000 frames per beat and origin 1000, beat 1.5 starts at frame 37000.
        s.start = base::saturating_cast<std::uint64_t>(
            std::round(beat * clock.frames_per_beat + clock.origin));
        s.length = base::saturating_cast<std::uint64_t>(clock.frames_per_beat * note.length);
        s.pitch = note.note;
        s.velocity = note.velocity;
        out.push_back(s);
    }
    return out;
}

std::vector<SynthVoice> sequence_note_voices(std::span<const ScheduledNote> notes,
                                             std::uint32_t rate, records::Preset preset) {
    std::vector<SynthVoice> voices;
    voices.reserve(notes.size());
    for (const ScheduledNote& n : notes) {
        SynthVoice v = synth_voice_new(n.pitch, n.length, n.velocity, preset, rate, next_seed());
        // An absolute frame, unlike the delay above, which synth_voice_render counts down.
        v.scheduled_start = n.start;
        v.from_sequence = true;
        voices.push_back(std::move(v));
    }
    return voices;
}

}  // namespace vesk::synth
