/*
 * Copies each note into a ClipNote and adds a drum class where the drum mode calls for it.
 */
#include "midi/clip_notes.hpp"

#include "midi/drum_class.hpp"

namespace vesk::midi {

std::vector<ClipNote> clip_notes(std::span<const MidiNote> notes, std::uint8_t drum_mode,
                                 std::array<bool, 16>& channels) {
    std::vector<ClipNote> out;
    out.reserve(notes.size());
    for (const MidiNote& n : notes) {
        // The mask keeps the index within the 16 entries; existing marks stay set.
        channels[n.channel & 0x0F] = true;
        ClipNote clip{n.start, n.length, n.pitch, n.velocity, std::nullopt};
        if (is_drum_note(drum_mode, n.channel))
            clip.drum = drum_class_of_pitch(n.pitch);
        out.push_back(clip);
    }
    return out;
}

}  // namespace vesk::midi
