#pragma once

// The timed messages the MIDI-out thread plays: a MIDI clip's notes and controls
// turned into note-ons, note-offs and channel messages in clip time (beats).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "midi/midi_file.hpp"

namespace vesk::midi_out {

struct MidiEvent {
    double time = 0.0;                    // beats from the start of the clip
    std::array<std::uint8_t, 3> bytes{};  // status first; bytes beyond length are 0
    std::uint8_t length = 3;              // bytes to send (2 or 3)
    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

// Sorted by time; shared read-only between the engine and the MIDI-out thread.
struct MidiEventListData {
    std::vector<MidiEvent> events;
    double length = 0.0;  // beats; 0 or less: the clip has no usable length
};
using MidiEventList = std::shared_ptr<const MidiEventListData>;

// Which notes keep their pitch under transposition.
enum class DrumNotes : std::uint8_t {
    kNone = 0,       // every note is transposed
    kChannel10 = 1,  // notes on MIDI channel 10 (index 9) keep their pitch
    kAll = 2,        // no note is transposed
};

// The channel index for a configured MIDI channel 1..16 (0 gives 0, above 16 gives 15).
std::uint8_t midi_channel_index(std::uint8_t channel);

// Notes starting before `length` become note-on/note-off pairs (note-offs cut at the
// length), controls not after the length are kept; with `channel` every message
// moves to that channel. At equal times note-offs come first, then controls, then
// note-ons. `drum_notes` is the raw drum mode: values other than 0 and 1 move no note.
MidiEventList midi_note_events(std::span<const midi::MidiNote> notes,
                               std::span<const midi::MidiControl> controls, double length,
                               std::uint8_t drum_notes, std::int32_t semitones,
                               std::optional<std::uint8_t> channel);

}  // namespace vesk::midi_out
