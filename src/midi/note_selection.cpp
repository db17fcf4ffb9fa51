/*
 * Picks and thins notes for analysis and display; each function returns a new list in input order
 * and leaves its input alone.
 */
#include "midi/note_selection.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"
#include "midi/drum_class.hpp"

namespace vesk::midi {

std::vector<std::vector<MidiNote>> group_chord_notes(std::span<const MidiNote> notes) {
    constexpr double kChordWindowBeats = 0.0625;
    std::vector<std::vector<MidiNote>> groups;
    for (const MidiNote& note : notes) {
        // The window is measured from the group's first note, not its latest. Starts 0, 0.05 and
        // 0.08 give two groups, as 0.08 is too far from 0. The notes must be sorted by start: an
        // earlier one gives a negative difference and joins the group.
        if (!groups.empty() && note.start - groups.back().front().start < kChordWindowBeats)
            groups.back().push_back(note);
        else
            groups.push_back({note});
    }
    return groups;
}

std::vector<MidiNote> non_drum_notes(std::span<const MidiNote> notes) {
    std::vector<MidiNote> out;
    std::ranges::copy_if(notes, std::back_inserter(out),
                         [](const MidiNote& n) { return n.channel != 9; });
    return out;
}

std::vector<MidiNote> key_source_notes(std::span<const MidiNote> notes, std::uint8_t drum_mode) {
    if (drum_mode == kDrumModeNone)
        return {notes.begin(), notes.end()};
    if (drum_mode == kDrumModeChannel10)
        return non_drum_notes(notes);
    // Any other mode also ends up here with no notes.
    return {};
}

std::vector<std::uint8_t> note_pitches(std::span<const MidiNote> notes) {
    std::vector<std::uint8_t> out;
    out.reserve(notes.size());
    for (const MidiNote& n : notes)
        out.push_back(n.pitch);
    return out;
}

std::vector<std::uint32_t> decimate_roll(std::span<const std::uint32_t> words, double step,
                                         std::size_t first, std::size_t end) {
    std::vector<std::uint32_t> out;
    // Both subtractions below are unsigned and would wrap around without these checks.
    if (words.empty() || end <= first)
        return out;
    out.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
        // With step 2.5 and five words, i = 3 gives floor(7.5) = 7, limited to the last index, 4.
        const auto index = base::saturating_cast<std::size_t>(std::floor(double(i) * step));
        out.push_back(words[std::min(index, words.size() - 1)]);
    }
    return out;
}

}  // namespace vesk::midi
