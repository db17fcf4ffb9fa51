#pragma once

// The note model of a Standard MIDI File: notes and controls in beats (quarter
// notes), the file's tempo and its length in whole bars.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vesk::midi {

inline constexpr std::size_t kMaxMidiNotes = 100'000;
inline constexpr std::size_t kMaxMidiControls = 100'000;
inline constexpr std::uint64_t kMaxMidiFileBytes = 16'777'216;
inline constexpr double kMinNoteBeats = 0.03125;

struct MidiNote {
    double start = 0.0;   // beats from the file start
    double length = 0.0;  // beats, at least kMinNoteBeats
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;  // 1..127
    std::uint8_t channel = 0;   // 0..15; 9 is the drum channel (MIDI channel 10)
    friend bool operator==(const MidiNote&, const MidiNote&) = default;
};

// Controllers 1, 2, 11, 64, 66, 67, channel pressure and pitch bend.
struct MidiControl {
    double time = 0.0;  // beats
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t status = 0;  // full status byte; the channel is its low four bits
    friend bool operator==(const MidiControl&, const MidiControl&) = default;
};

struct MidiFile {
    std::optional<double> tempo;        // BPM, two decimals: the earliest usable tempo event
    std::vector<MidiNote> notes;        // by start, then pitch
    std::vector<MidiControl> controls;  // by time
    double length_beats = 4.0;          // whole bars, at least one
    double beats_per_bar = 4.0;         // 4 without a usable time signature
    std::size_t track_count = 0;        // tracks used (1 for format 2)
};

// Errors: those of read_smf.
base::Result<MidiFile> parse_midi_file(std::span<const std::uint8_t> bytes);

// The bytes of a regular file of at most 16 MiB. Errors: "This MIDI file is too large
// to read", "Not a MIDI file" for a path that is no regular file, the system's text.
base::Result<std::vector<std::uint8_t>> read_midi_file_bytes(const std::filesystem::path& path);

// Reads a regular file of at most 16 MiB and parses it. Errors: "This MIDI file is
// too large to read", "Not a MIDI file" for a path that is no regular file, the
// system's error text, or those of parse_midi_file.
base::Result<MidiFile> load_midi_file(const std::filesystem::path& path);

}  // namespace vesk::midi
