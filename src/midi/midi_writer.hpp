#pragma once

// Bytes of a format 0 Standard MIDI File for a sketched pattern: one track, 480
// ticks per quarter note, a track name, a tempo, 4/4 and the notes on channel 1.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "midi/notes_in.hpp"

namespace vesk::midi {

inline constexpr std::uint32_t kWriterTicksPerBeat = 480;

// beats: the pattern's length; notes starting at or after it are left out and
// notes reaching past it are cut. bpm is limited to 20..400. The track name keeps at
// most 127 bytes of `name`, cut after its last whole character. Never fails.
std::vector<std::uint8_t> write_midi_file(std::span<const records::SeqNote> notes, double beats,
                                          double bpm, std::string_view name);

}  // namespace vesk::midi
