#pragma once

// Notes as the piano roll shows them, with the drum class of every drum note.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "midi/midi_file.hpp"
#include "midi/notes_in.hpp"

namespace vesk::midi {

struct ClipNote {
    double start = 0.0;   // beats
    double length = 0.0;  // beats
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    std::optional<records::DrumRole> drum;  // none for a melodic note
    friend bool operator==(const ClipNote&, const ClipNote&) = default;
};

// Same order as the notes. Marks in `channels` every channel that occurs; the
// caller counts the marks.
std::vector<ClipNote> clip_notes(std::span<const MidiNote> notes, std::uint8_t drum_mode,
                                 std::array<bool, 16>& channels);

}  // namespace vesk::midi
