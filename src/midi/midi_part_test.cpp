/*
 * Checks how a file name becomes part, tempo and key metadata, then the note helpers that work on
 * a parsed file: chord grouping, drum filtering and classes, roll thinning, clip notes and
 * transposition. Most tests walk a table of inputs and expected results, with the failing row
 * printed beside the mismatch. The name tests use both hand-made word lists and names run through
 * parse_name_metadata, so the matching is checked alone and together with the real word splitting.
 */
#include "midi/midi_part.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "midi/clip_notes.hpp"
#include "midi/drum_class.hpp"
#include "midi/note_selection.hpp"
#include "midi/transpose.hpp"

namespace vesk::midi {
namespace {

using records::DrumRole;

// Sets the words alone; tempo, tags and key keep their defaults, which the tests read as not
// given.
meta::NameMetadata words(std::vector<std::string> w) {
    meta::NameMetadata name;
    name.words = std::move(w);
    return name;
}

// Rows with two part words have them in different table rows, such as bass before chords, to show
// that the earlier word wins wherever its row stands.
TEST(MidiPartFromNameTest, TheFirstPartWordDecides) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"dark", "chords", "120", "bpm"}, "Chords"},
        {{"bass", "chords"}, "Bass"},
        {{"idea", "arps"}, "Arp"},  // a folder's word, after the name's
        {{"basslines"}, "Bass"},
        {{"808s"}, "Bass"},
        {{"voicings"}, "Chords"},
        {{"arpeggiator"}, "Arp"},
        {{"topline"}, "Melody"},
        {{"riff", "kit"}, "Melody"},
        {{"hihats"}, "Drums"},
        {{"rhythm"}, "Drums"},
        {{"bassy"}, std::nullopt},
        {{"Bass"}, std::nullopt},  // words are lower case; matching is exact
        {{"pad", "ambient"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [w, part] : cases)
        EXPECT_EQ(midi_part_from_name(words(w)).category, part) << (w.empty() ? "" : w[0]);
}

TEST(MidiPartFromNameTest, StartsTheMetadataOfAMidiFile) {
    meta::NameMetadata name = words({"dark", "chords"});
    name.bpm = 120.0;
    name.tags = {"dark"};
    name.key_mode = 2;  // a root note alone
    name.key_pc = 0;
    const meta::ResolvedMetadata m = midi_part_from_name(name);
    EXPECT_EQ(m.bpm, 120.0);
    EXPECT_EQ(m.bpm_source, meta::kSourceName);
    EXPECT_EQ(m.auto_tags, std::vector<std::string>{"dark"});
    EXPECT_FALSE(m.rhythm);
    EXPECT_EQ(m.kind, meta::kKindMidi);
    EXPECT_EQ(m.key_mode, 0);  // C major
    EXPECT_EQ(m.key_pc, 0);
    EXPECT_EQ(m.key_source, meta::kSourceName);

    // A mode the name states outright passes through unchanged, here 1 for minor with pitch class
    // 9, A.
    name.key_mode = 1;
    name.key_pc = 9;
    const meta::ResolvedMetadata minor = midi_part_from_name(name);
    EXPECT_EQ(minor.key_mode, 1);
    EXPECT_EQ(minor.key_pc, 9);

    // With nothing but an unknown word, both sources must read as none, while the kind is still
    // MIDI.
    const meta::ResolvedMetadata bare = midi_part_from_name(words({"idea"}));
    EXPECT_FALSE(bare.bpm);
    EXPECT_EQ(bare.bpm_source, meta::kSourceNone);
    EXPECT_EQ(bare.key_mode, 255);
    EXPECT_EQ(bare.key_source, meta::kSourceNone);
    EXPECT_EQ(bare.kind, meta::kKindMidi);
}

TEST(MidiPartFromNameTest, ReadsPartTempoAndKeyFromRealNames) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::optional<std::string> part;
        std::optional<double> bpm;
        std::uint8_t key_mode;
    };
    // The number in "Idea 3" must not be taken for a tempo, and its part comes from the folder
    // Arps because no word of the name itself matches.
    const Case cases[] = {
        {"Dark Chords 120 BPM", {}, "Chords", 120.0, 255},
        {"Bass Chords", {}, "Bass", std::nullopt, 255},
        {"Idea 3", {"Packs", "Arps"}, "Arp", std::nullopt, 255},
        {"Lead C", {}, "Melody", std::nullopt, 0},  // a root note alone: C major
    };
    for (const Case& c : cases) {
        const auto m = midi_part_from_name(meta::parse_name_metadata(c.name, c.folders));
        EXPECT_EQ(m.category, c.part) << c.name;
        EXPECT_EQ(m.bpm, c.bpm) << c.name;
        // The plain numbers 1 and 0 pin the values behind kSourceName and kSourceNone, so
        // renumbering those constants fails here.
        EXPECT_EQ(m.bpm_source, c.bpm ? 1 : 0) << c.name;
        EXPECT_EQ(m.key_mode, c.key_mode) << c.name;
        EXPECT_EQ(m.key_source, c.key_mode == 255 ? 0 : 1) << c.name;
        if (c.key_mode == 0) {
            EXPECT_EQ(m.key_pc, 0) << c.name;
        }
    }
}

MidiNote at(double start, std::uint8_t pitch = 60, std::uint8_t channel = 0) {
    return {start, 0.5, pitch, 100, channel};
}

// A sixty-fourth note is 1/16 beat, 0.0625. The distance is measured from the first note of a
// group, not from the previous note, and must stay below that: 0.06 joins the group at 0, while
// 0.0625 opens a new one. The notes from 1.0 are only 0.05 apart, yet 1.1 is 0.1 from the first
// and splits off.
TEST(NoteSelectionTest, ChordsGroupWithinASixtyFourthOfTheFirstNote) {
    const std::vector<MidiNote> notes = {at(0),   at(0.03), at(0.06), at(0.0625),
                                         at(1.0), at(1.05), at(1.1),  at(1.15)};
    const auto groups = group_chord_notes(notes);
    std::vector<std::size_t> sizes;
    for (const auto& g : groups)
        sizes.push_back(g.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1, 2, 2}));  // a slow strum splits
    EXPECT_EQ(groups[3].front().start, 1.1);
    EXPECT_TRUE(group_chord_notes({}).empty());
}

// Pitch 36 on channel 9 is the only drum when channel 10 mode applies. With no drum mode it counts
// towards the key like any other note, and when everything is drums no note is left.
// non_drum_notes takes no mode and goes by the channel alone.
TEST(NoteSelectionTest, KeySourceNotesFollowTheDrumMode) {
    const std::vector<MidiNote> notes = {at(0, 36, 9), at(0, 60, 0), at(1, 64, 3)};
    EXPECT_EQ(note_pitches(key_source_notes(notes, kDrumModeNone)),
              (std::vector<std::uint8_t>{36, 60, 64}));
    EXPECT_EQ(note_pitches(key_source_notes(notes, kDrumModeChannel10)),
              (std::vector<std::uint8_t>{60, 64}));
    EXPECT_TRUE(key_source_notes(notes, kDrumModeAll).empty());
    EXPECT_EQ(note_pitches(non_drum_notes(notes)), (std::vector<std::uint8_t>{60, 64}));
}

// Output word i is the roll's word at i * step, rounded down: with a step of 600 / 256 = 2.34375,
// word 1 reads index 2 and word 255 reads 597. The last two arguments select a half-open range of
// output words, so 10 to 12 at step 2 reads 20 and 22. Positions outside the roll stick to its
// first or last word, even for a step far too large to fit an integer index.
TEST(NoteSelectionTest, DecimateRollPicksEvenlySpacedWords) {
    std::vector<std::uint32_t> roll(600);
    for (std::uint32_t i = 0; i < roll.size(); ++i)
        roll[i] = i;
    const auto thinned = decimate_roll(roll, 600.0 / 256.0, 0, 256);
    ASSERT_EQ(thinned.size(), 256u);
    EXPECT_EQ(thinned[1], 2u);
    EXPECT_EQ(thinned[255], 597u);
    EXPECT_EQ(decimate_roll(roll, 2.0, 10, 12), (std::vector<std::uint32_t>{20, 22}));
    EXPECT_EQ(decimate_roll(roll, -3.0, 0, 2), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(decimate_roll(roll, 1e300, 1, 2), (std::vector<std::uint32_t>{599}));
    EXPECT_TRUE(decimate_roll({}, 1.0, 0, 4).empty());
}

// Pitches without a role of their own, among them 0, 34, 60 and 127 at or beyond the edges of the
// usual drum keys, fall back to percussion, so every pitch gets a role.
TEST(DrumClassTest, GeneralMidiPitchesMapToTheSevenRoles) {
    const std::pair<std::uint8_t, DrumRole> cases[] = {
        {35, DrumRole::kKick},   {36, DrumRole::kKick},    {38, DrumRole::kSnare},
        {40, DrumRole::kSnare},  {39, DrumRole::kClap},    {42, DrumRole::kHat},
        {44, DrumRole::kHat},    {46, DrumRole::kOpenHat}, {49, DrumRole::kCymbal},
        {51, DrumRole::kCymbal}, {52, DrumRole::kCymbal},  {53, DrumRole::kCymbal},
        {55, DrumRole::kCymbal}, {57, DrumRole::kCymbal},  {59, DrumRole::kCymbal},
        {37, DrumRole::kPerc},   {41, DrumRole::kPerc},    {43, DrumRole::kPerc},
        {45, DrumRole::kPerc},   {47, DrumRole::kPerc},    {48, DrumRole::kPerc},
        {50, DrumRole::kPerc},   {54, DrumRole::kPerc},    {56, DrumRole::kPerc},
        {58, DrumRole::kPerc},   {34, DrumRole::kPerc},    {0, DrumRole::kPerc},
        {60, DrumRole::kPerc},   {127, DrumRole::kPerc},
    };
    for (const auto& [pitch, role] : cases)
        EXPECT_EQ(drum_class_of_pitch(pitch), role) << int(pitch);
    EXPECT_EQ(drum_class_number(46), 4);
    EXPECT_EQ(records::drum_role_name(DrumRole::kOpenHat), "openHat");
}

// The same pitch 36 appears on channels 9 and 0, so in channel 10 mode only the channel can
// explain why one is a kick and the other has no drum class. Pitch 80 has no specific role and
// becomes percussion.
TEST(ClipNotesTest, DrumClassesFollowTheDrumModeAndChannelsAreMarked) {
    const std::vector<MidiNote> notes = {at(0, 36, 9), at(0, 36, 0), at(1, 80, 9)};
    struct Case {
        std::uint8_t mode;
        std::optional<DrumRole> drums[3];
    };
    const Case cases[] = {
        {kDrumModeNone, {std::nullopt, std::nullopt, std::nullopt}},
        {kDrumModeChannel10, {DrumRole::kKick, std::nullopt, DrumRole::kPerc}},
        {kDrumModeAll, {DrumRole::kKick, DrumRole::kKick, DrumRole::kPerc}},
    };
    for (const Case& c : cases) {
        // Starts empty for each mode, so marks left by the previous case cannot hide a missing
        // one.
        std::array<bool, 16> channels{};
        const auto clips = clip_notes(notes, c.mode, channels);
        ASSERT_EQ(clips.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(clips[i].drum, c.drums[i]) << int(c.mode) << " note " << i;
        EXPECT_EQ(clips[2], (ClipNote{1.0, 0.5, 80, 100, c.drums[2]}));
        // Channels 0 and 9 are marked in every mode, as marking depends on the notes present and
        // not on whether they count as drums.
        EXPECT_EQ(std::count(channels.begin(), channels.end(), true), 2);
        EXPECT_TRUE(channels[0] && channels[9]);
    }
}

// A key past an edge moves by octaves just far enough to return: 127 + 1 = 128 becomes 116, and 3
// - 14 = -11 becomes 1. Upward folds therefore land in 116..127 and downward ones in 0..11.
// Results already in range, such as 60 + 67 = 127, are left alone.
TEST(TransposeTest, FoldsIntoTheMidiRangeByWholeOctaves) {
    const std::tuple<std::uint8_t, std::int32_t, std::uint8_t> cases[] = {
        {120, 12, 120}, {120, 14, 122}, {3, -14, 1}, {3, -5, 10},   {5, -12, 5},
        {60, 0, 60},    {127, 1, 116},  {0, -1, 11}, {60, 67, 127}, {60, 68, 116},
    };
    for (const auto& [key, semitones, expected] : cases)
        EXPECT_EQ(transpose_key(key, semitones), expected) << int(key) << " " << semitones;
    // The extremes stay in range and in the same pitch class, at once.
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // Folding one octave at a time would take about 179 million steps for these shifts.
    for (const std::uint8_t key : {std::uint8_t{0}, std::uint8_t{60}, std::uint8_t{127}}) {
        const std::uint8_t up = transpose_key(key, max);
        const std::uint8_t down = transpose_key(key, min);
        EXPECT_TRUE(up >= 116 && up <= 127);
        EXPECT_TRUE(down <= 11);
        // The sum is formed in 64 bits because 127 plus the largest 32-bit value would overflow. A
        // remainder of 0 shows that the shift and the result differ by whole octaves.
        EXPECT_EQ((std::int64_t{key} + max - up) % 12, 0);
        EXPECT_EQ((std::int64_t{key} + min - down) % 12, 0);
    }
}

}  // namespace
}  // namespace vesk::midi
