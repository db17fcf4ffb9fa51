#pragma once
// synth/note_voices.hpp: voices from the notes the interface sends (seconds) and from
// the sequencer's pattern (beats on the mixer's beat clock). Built on the engine thread
// before the mixer lock is taken.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "records/notes.hpp"
#include "synth/synth_voice.hpp"

namespace vesk::synth {

// The sequencer's clock: mixer frame of beat 0 and frames per beat.
struct BeatClock {
    double origin = 0;
    double frames_per_beat = 0;
};

// One voice per note of the newest kMaxSynthVoices (the last in the list), which is all
// the mixer keeps: `length` and `at` seconds to frames (negative counts as 0,
// saturating), each with a fresh seed. The notes before them are never built, so a
// long list costs no more than the voices that sound.
std::vector<SynthVoice> note_event_voices(std::span<const records::NoteEvent> notes,
                                          std::uint32_t rate, records::Preset preset);

// Each (beat, note) pair on the clock: the start rounded to a frame (at least 0), the
// length truncated (at least 0).
std::vector<ScheduledNote> schedule_sequence_notes(
    std::span<const std::pair<double, records::SeqNote>> notes, BeatClock clock);

// One sequence voice per note, starting at its absolute frame.
std::vector<SynthVoice> sequence_note_voices(std::span<const ScheduledNote> notes,
                                             std::uint32_t rate, records::Preset preset);

}  // namespace vesk::synth
