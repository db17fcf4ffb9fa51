#pragma once

// Drum hits and plucked strings rendered once by sox, and loops and strums mixed from
// them at exact sample positions: material whose tempo, meter and first beat are known,
// that sounds like a generated sample pack rather than like clicks. Mono, 44.1 kHz.

#include <filesystem>
#include <vector>

#include "test_support/audio_files.hpp"

namespace vesk::test {

struct SoxKit {
    std::vector<float> kick;   // a falling sine with a short click
    std::vector<float> snare;  // noise over a body tone
    std::vector<float> hat;    // high-passed noise, short
    std::vector<float> clap;   // band-passed noise in three quick bursts
    // Plucked guitar strings, lowest first, for the chords E minor, A minor, C and G.
    std::vector<std::vector<std::vector<float>>> chords;
};

// Renders the kit with sox into `dir` (repeatable: sox's noise is seeded). Fails the
// calling test when sox is missing or refuses.
SoxKit make_sox_kit(const std::filesystem::path& dir);

// How a bar is played.
enum class GrooveStyle {
    rock,         // kick on 1 and 3, snare on 2 and 4, eighth hats
    four_floor,   // kick on every beat, clap on 2 and 4, offbeat hats
    backbeat,     // accented kick on 1, kick on 3, a snare louder than both on 2 and 4
    waltz,        // kick on 1, snare on 2 and 3, eighth hats (3-beat bars)
    waltz_snare,  // kick on 1, hat on 2, snare on 3, hats between (3-beat bars)
};

struct Groove {
    double bpm = 120;
    int beats_per_bar = 4;
    int bars = 1;
    GrooveStyle style = GrooveStyle::rock;
};

// Exactly `bars` bars long, the first beat at sample 0; tails past the end are cut.
Audio groove_loop(const SoxKit& kit, const Groove& groove);

struct Strum {
    int chord = 0;               // index into SoxKit::chords
    double spacing_ms = 15;      // between strings
    bool with_upstroke = false;  // a second, quieter strum back up at `upstroke_s`
    double upstroke_s = 0.5;
    double seconds = 2.0;
};

// A strummed chord, one-shot length.
Audio strum(const SoxKit& kit, const Strum& s);

}  // namespace vesk::test
