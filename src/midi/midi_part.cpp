/*
 * Turns what was read from a MIDI file's name into its first metadata. The words are looked up one
 * by one in a fixed table and the first hit sets the category, so word order decides, not row
 * order; without a hit the category stays unset. Tempo, tags and key are carried over, each source
 * field saying whether the name supplied the value.
 */
#include "midi/midi_part.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk::midi {
namespace {

struct PartWords {
    std::string_view part;
    std::vector<std::string_view> words;
};

const std::array<PartWords, 5>& part_table() {
    static const std::array<PartWords, 5> table = {{
        {"Chords",
         {"prog", "progs", "progression", "progressions", "chord", "chords", "triad", "triads",
          "voicing", "voicings"}},
        {"Arp", {"arp", "arps", "arpeggio", "arpeggios", "arpeggiated", "arpeggiator"}},
        {"Bass",
         {"bass", "basses", "bassline", "basslines", "sub", "subs", "808", "808s", "reese"}},
        {"Melody",
         {"melody", "melodies", "melodic", "lead", "leads", "hook", "hooks", "motif", "motifs",
          "topline", "toplines", "riff", "riffs"}},
        {"Drums", {"drum",  "drums",  "beat", "beats",      "groove", "grooves", "break", "breaks",
                   "fill",  "fills",  "kick", "kicks",      "snare",  "snares",  "hat",   "hats",
                   "hihat", "hihats", "perc", "percussion", "rhythm", "kit"}},
    }};
    return table;
}

// The returned view points at a string literal in the table, so it stays valid after word is gone.
std::optional<std::string_view> part_of_word(std::string_view word) {
    for (const PartWords& row : part_table())
        for (std::string_view w : row.words)
            if (w == word)
                return row.part;
    return std::nullopt;
}

}  // namespace

meta::ResolvedMetadata midi_part_from_name(const meta::NameMetadata& name) {
    meta::ResolvedMetadata out;
    for (const std::string& word : name.words) {
        if (const auto part = part_of_word(word)) {
            out.category = std::string(*part);
            break;
        }
    }
    out.bpm = name.bpm;
    out.bpm_source = name.bpm ? meta::kSourceName : meta::kSourceNone;
    out.auto_tags = name.tags;
    out.kind = meta::kKindMidi;
    out.key_mode = name.key_mode;
    out.key_pc = name.key_pc;
    // Mode 2 is a root note without a mode and becomes 0, major; the remainder keeps its pitch
    // class within 0..11.
    if (name.key_mode == 2) {
        out.key_mode = 0;
        out.key_pc = static_cast<std::uint8_t>(name.key_pc % 12);
    }
    // Mode 255 means the name gave no key.
    out.key_source = name.key_mode != 255 ? meta::kSourceName : meta::kSourceNone;
    return out;
}

}  // namespace vesk::midi
