/*
 * Builds small Standard MIDI Files in memory, parses them and compares the notes, controls, tempo
 * and bar lengths with values worked out by hand. The helpers below glue raw event bytes into
 * tracks, and parse wraps the tracks in a file with the chosen format and division. In a track
 * each event is preceded by its delta, the ticks since the event before it, so the order of the
 * pieces sets the timing. The loading test goes through real files in a temporary folder, and the
 * last test checks file names only.
 */
#include "midi/midi_file.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "midi/midi_path.hpp"
#include "midi/smf_test_bytes.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::midi {
namespace {

using namespace test;

// A file that fails to parse is recorded as a test failure and replaced by an empty MidiFile, so
// the checks that follow compare against defaults and never dereference an error. With the default
// division of 480, a delta of 480 ticks is one beat.
MidiFile parse(std::initializer_list<Bytes> tracks, std::uint16_t format = 1,
               std::uint16_t division = 480) {
    auto file = parse_midi_file(smf_bytes(tracks, format, division));
    EXPECT_TRUE(file) << (file ? "" : file.error().message);
    return file ? *file : MidiFile{};
}

// The three bytes are microseconds per quarter note, highest byte first: 07 A1 20 is 500,000, and
// 60,000,000 / 500,000 gives 120 BPM.
Bytes tempo_event(std::uint32_t delta, Bytes us) {
    return cat({vlq(delta), {0xFF, 0x51, 0x03}, us});
}

// The length becomes the delta of the note-off, so a second note appended with delta 0 starts
// exactly where this one ends. Velocity is fixed at 100.
Bytes note(std::uint32_t delta, std::uint8_t pitch, std::uint32_t length,
           std::uint8_t channel = 0) {
    return cat({vlq(delta),
                {std::uint8_t(0x90 | channel), pitch, 100},
                vlq(length),
                {std::uint8_t(0x80 | channel), pitch, 0}});
}

// Two note-ons for one key overlap here, so the test shows which of them each note-off closes.
TEST(ParseMidiFileTest, PairsNotesFirstInFirstOutPerChannelAndKey) {
    const MidiFile file = parse({cat({
        {0x00, 0x90, 60, 100},
        vlq(480),
        {0x90, 60, 50},  // the same key again while the first sounds
        vlq(480),
        {0x80, 60, 0},  // ends the first note-on
        vlq(480),
        {0x90, 60, 0},                            // velocity 0 ends the second
        {0x00, 0x81, 61, 0},                      // nothing pending: ignored
        {0x00, 0x92, 62, 70, 0x00, 0x82, 62, 0},  // off at the same tick
        {0x00, 0x90, 64, 80},                     // never ended: lasts until the track's end
        vlq(480),
        {0xFF, 0x2F, 0x00},
    })});
    // Pitch 60 sounds at ticks 0 and 480; the note-offs at 960 and 1440 close them in that order,
    // so both last two beats. Pairing the newest first would give lengths of 3 and 1. Pitch 62 has
    // no length of its own and is raised to kMinNoteBeats. Pitch 64 runs from tick 1440 to the
    // track's end at 1920, one beat.
    const std::vector<MidiNote> expected = {
        {0.0, 2.0, 60, 100, 0},
        {1.0, 2.0, 60, 50, 0},
        {3.0, kMinNoteBeats, 62, 70, 2},
        {3.0, 1.0, 64, 80, 0},
    };
    EXPECT_EQ(file.notes, expected);
    EXPECT_EQ(file.length_beats, 4.0);
    EXPECT_EQ(file.track_count, 1u);
    // Without a tempo event the field stays empty; no default BPM is filled in.
    EXPECT_FALSE(file.tempo);
}

// The strays carry different numbers of data bytes: two for F2, one for F1 and F3, none for the
// others. Skipping one byte too many or too few would shift every later delta and status.
TEST(ParseMidiFileTest, AStraySystemMessageBeforeTheNotesKeepsThemAll) {
    // A C major scale in running status, one quarter note each, after the stray message.
    const std::uint8_t scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    // The status byte 0x90 is written once for all sixteen note events, so a parser that lost its
    // running status would lose the scale. Velocity 0 serves as note-off, since a real 0x80 would
    // change the status.
    Bytes notes = {0x00, 0x90};
    for (const std::uint8_t pitch : scale)
        notes = cat({notes, {pitch, 100}, vlq(480), {pitch, 0, 0x00}});
    notes.pop_back();  // the last note-off needs no following delta
    const Bytes strays[] = {
        {0xF1, 0x21}, {0xF2, 0x10, 0x02}, {0xF3, 0x05}, {0xF6}, {0xF8}, {0xFA}, {0xFB}, {0xFC},
        {0xFE}};
    for (const Bytes& stray : strays) {
        const MidiFile file = parse({cat({{0x00}, stray, notes, kEndOfTrack})});
        const auto what = ::testing::Message() << "stray " << std::hex << int(stray[0]);
        ASSERT_EQ(file.notes.size(), 8u) << what;
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(file.notes[i].pitch, scale[i]) << what;
            // Each note-on follows the previous note-off with delta 0, so note i starts at beat i.
            EXPECT_EQ(file.notes[i].start, double(i)) << what;
            EXPECT_EQ(file.notes[i].length, 1.0) << what;
        }
        EXPECT_EQ(file.length_beats, 8.0) << what;
    }
}

// The first track holds the later notes and the second the earlier ones, each with two pitches at
// one tick. The second track also starts 70 before 60, so neither reading order nor track order
// gives the expected result. Velocity 11 tells its pitch 70 from the one at beat 1.
TEST(ParseMidiFileTest, SortsNotesByStartThenPitchKeepingCompletionOrder) {
    const MidiFile file = parse({
        cat({vlq(480), {0x90, 50, 100, 0x00, 0x90, 70, 100, 0x0A, 0x80, 50, 0, 0x00, 0x80, 70, 0}}),
        cat({{0x00, 0x90, 70, 11, 0x00, 0x90, 60, 22, 0x00, 0x80, 60, 0, 0x00, 0x80, 70, 0}}),
    });
    ASSERT_EQ(file.notes.size(), 4u);
    EXPECT_EQ(file.notes[0].pitch, 60);
    EXPECT_EQ(file.notes[1].velocity, 11);  // pitch 70 at beat 0 from the second track
    EXPECT_EQ(file.notes[2].pitch, 50);
    EXPECT_EQ(file.notes[3].pitch, 70);
    EXPECT_EQ(file.notes[2].start, 1.0);
    EXPECT_EQ(file.notes[3].start, 1.0);
}

// The expected BPM is 60,000,000 divided by the three-byte value. Exact comparison works because
// the result is rounded to two decimals, which turns 108.00010... into 108.0. The last two rows
// lie outside the accepted range and must leave the tempo empty, not clamped to a limit.
TEST(ParseMidiFileTest, ReadsTheTempoWithinItsRange) {
    struct Case {
        Bytes us;
        std::optional<double> bpm;
    };
    const Case cases[] = {
        {{0x07, 0xA1, 0x20}, 120.0},        {{0x09, 0x27, 0xC0}, 100.0},
        {{0x07, 0x27, 0x0E}, 128.0},        {{0x0B, 0x71, 0xB0}, 80.0},  // 750,000 us
        {{0x08, 0x7A, 0x23}, 108.0},         // 555,555 us gives 108.00010..., kept to two decimals
        {{0xFF, 0xFF, 0xFF}, std::nullopt},  // about 3.58 BPM
        {{0x00, 0x00, 0x00}, std::nullopt},  // counts as 1 us: 60,000,000 BPM
    };
    for (const Case& c : cases) {
        const MidiFile file = parse({tempo_event(0, c.us)});
        EXPECT_EQ(file.tempo, c.bpm) << int(c.us[0]) << " " << int(c.us[1]) << " " << int(c.us[2]);
    }
}

TEST(ParseMidiFileTest, TheEarliestTempoAndTimeSignatureOfTheFileWin) {
    // This event includes its leading delta of 0, while six_eight has none and needs the vlq(0)
    // placed before it below.
    const Bytes three_four = {0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8};
    const Bytes six_eight = {0xFF, 0x58, 0x04, 6, 3, 24, 8};
    // Later in the file but earlier in time: the tick decides.
    MidiFile file = parse({cat({tempo_event(480, {0x07, 0xA1, 0x20}), vlq(0), six_eight}),
                           cat({tempo_event(0, {0x09, 0x27, 0xC0}), three_four})});
    EXPECT_EQ(file.tempo, 100.0);
    EXPECT_EQ(file.beats_per_bar, 3.0);
    // At equal ticks the first one read wins.
    file = parse({tempo_event(0, {0x07, 0xA1, 0x20}), tempo_event(0, {0x09, 0x27, 0xC0})});
    EXPECT_EQ(file.tempo, 120.0);
    // An unusable tempo does not hide a later usable one.
    file = parse({cat({tempo_event(0, {0xFF, 0xFF, 0xFF}), tempo_event(960, {0x07, 0xA1, 0x20})})});
    EXPECT_EQ(file.tempo, 120.0);
}

// Beats per bar are numerator * 4 / 2^power, as the second data byte is the exponent of the
// denominator: 7/8 gives 7 * 4 / 8 = 3.5 and 5/64 gives 0.3125. A numerator of 0 and a power of 7
// are unusable and fall back to 4, so 6 is the highest power accepted here.
TEST(ParseMidiFileTest, TimeSignaturesGiveBeatsPerBar) {
    struct Case {
        std::uint8_t numerator, power;
        double beats_per_bar;
    };
    const Case cases[] = {{6, 3, 3.0}, {3, 2, 3.0}, {7, 3, 3.5},   {4, 0, 16.0},
                          {0, 2, 4.0}, {4, 7, 4.0}, {5, 6, 0.3125}};
    for (const Case& c : cases) {
        // The event declares two data bytes instead of the usual four; numerator and power are
        // enough for the parser.
        const MidiFile file = parse({{0x00, 0xFF, 0x58, 0x02, c.numerator, c.power}});
        EXPECT_EQ(file.beats_per_bar, c.beats_per_bar) << int(c.numerator) << "/" << int(c.power);
        // A track without notes still lasts one bar, and that bar follows the time signature.
        EXPECT_EQ(file.length_beats, c.beats_per_bar);
    }
}

TEST(ParseMidiFileTest, DivisionGivesTicksPerBeatIncludingSmpte) {
    struct Case {
        std::uint16_t division;
        double ticks_per_beat;
    };
    // With the top bit set, the high byte is a negative frame rate and the low byte the ticks per
    // frame. A beat is taken as half a second, so 0xE750 gives 25 * 80 * 0.5 = 1000 ticks. The
    // high byte of 0x8028 would mean 128 frames per second and is read as 25 instead: 25 * 40 *
    // 0.5 = 500. A plain division of 0 counts as 1.
    const Case cases[] = {{96, 96.0},      {0, 1.0},         {1, 1.0},
                          {0x8028, 500.0}, {0xE750, 1000.0}, {0xE302, 2 * 29.97 * 0.5},
                          {0xE800, 12.0},  // 24 fps, 0 ticks per frame counts as 1
                          {0xE201, 15.0}};
    for (const Case& c : cases) {
        const MidiFile file = parse({note(3000, 60, 0)}, 0, c.division);
        ASSERT_EQ(file.notes.size(), 1u);
        // The start tick of 3000 divided by the ticks per beat shows the scale in use: at 1000 the
        // note starts on beat 3. The rate of 29.97 has no exact binary form, hence the tolerant
        // comparison.
        EXPECT_DOUBLE_EQ(file.notes[0].start, 3000.0 / c.ticks_per_beat) << c.division;
    }
}

// The same three tracks are parsed twice, so the format number alone accounts for the difference.
// In format 2 the tracks are independent sequences, and laying them over each other would mix
// separate pieces.
TEST(ParseMidiFileTest, FormatTwoUsesOnlyTheFirstTrack) {
    const MidiFile two = parse({note(0, 60, 480), note(0, 62, 480), note(0, 64, 480)}, 2);
    EXPECT_EQ(two.track_count, 1u);
    ASSERT_EQ(two.notes.size(), 1u);
    EXPECT_EQ(two.notes[0].pitch, 60);
    const MidiFile one = parse({note(0, 60, 480), note(0, 62, 480), note(0, 64, 480)}, 1);
    EXPECT_EQ(one.track_count, 3u);
    EXPECT_EQ(one.notes.size(), 3u);
}

// Bars are four beats here. An end up to 1/64 beat past a bar line still belongs to the bar before
// it, so a slightly late note-off adds no empty bar; 240 ticks past beat 8 opens a third bar. The
// track's end counts even without notes: five beats round up to 8.
TEST(ParseMidiFileTest, LengthIsWholeBarsWithASmallTolerance) {
    struct Case {
        const char* what;
        Bytes track;
        double length_beats;
    };
    // 960 ticks per beat: 1/64 beat is 15 ticks.
    const Case cases[] = {
        {"ends on a bar line", note(0, 60, 8 * 960), 8.0},
        {"1/64 beat past it", note(0, 60, 8 * 960 + 15), 8.0},
        {"a quarter beat past it", note(0, 60, 8 * 960 + 240), 12.0},
        {"no notes", kEndOfTrack, 4.0},
        {"no notes, a long track", cat({vlq(5 * 960), {0xFF, 0x2F, 0x00}}), 8.0},
        {"an empty track", {}, 4.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse({c.track}, 0, 960).length_beats, c.length_beats) << c.what;
}

// Controllers 7 and 10, key pressure (0xA0) and program change (0xC0) are mixed in and must
// disappear without disturbing the timing of the events around them.
TEST(ParseMidiFileTest, KeepsOnlyTheControlsThatMatterInTimeOrder) {
    const MidiFile file = parse({
        cat({vlq(480),
             {0xB0, 1, 64},
             {0x00, 0xB0, 7, 100},
             {0x00, 0xB3, 64, 127},
             {0x00, 0xA0, 60, 10},
             {0x00, 0xC0, 5},
             {0x00, 0xD2, 33}}),
        cat({{0x00, 0xE1, 0x00, 0x40},
             vlq(480),
             {0xB0, 11, 90},
             {0x00, 0xB0, 2, 1},
             {0x00, 0xB0, 66, 1, 0x00, 0xB0, 67, 1, 0x00, 0xB0, 10, 1}}),
    });
    // The pitch bend comes first although it is in the second track, because its time is 0. At
    // beat 1 the first track's controls stay ahead of the second's, so equal times keep reading
    // order. Channel pressure has a single data byte, which leaves data2 at 0.
    const std::vector<MidiControl> expected = {
        {0.0, 0x00, 0x40, 0xE1}, {1.0, 1, 64, 0xB0}, {1.0, 64, 127, 0xB3}, {1.0, 33, 0, 0xD2},
        {1.0, 11, 90, 0xB0},     {1.0, 2, 1, 0xB0},  {1.0, 66, 1, 0xB0},   {1.0, 67, 1, 0xB0},
    };
    EXPECT_EQ(file.controls, expected);
}

// Exceeding a limit is no error: the surplus is dropped and the file still parses. Both limits are
// exceeded in one file to show that notes and controls are counted separately.
TEST(ParseMidiFileTest, CapsNotesAndControls) {
    Bytes notes, controls;
    for (std::size_t i = 0; i < kMaxMidiNotes + 10; ++i)
        notes.insert(notes.end(), {0x00, 0x90, 60, 100, 0x01, 0x80, 60, 0});
    notes.insert(notes.end(), {0x00, 0x90, 61, 100});  // pending at the end: over the cap
    for (std::size_t i = 0; i < kMaxMidiControls + 10; ++i)
        controls.insert(controls.end(), {0x00, 0xE0, 0x00, 0x40});
    const MidiFile file = parse({notes, controls});
    EXPECT_EQ(file.notes.size(), kMaxMidiNotes);
    EXPECT_EQ(file.controls.size(), kMaxMidiControls);
    // Pitch 61 starts after every other note and would sort last if it had been kept.
    EXPECT_EQ(file.notes.back().pitch, 60);
}

TEST(LoadMidiFileTest, ReadsRegularFilesWithinTheBoundOnly) {
    vesk::test::TempDir dir;
    const Bytes bytes = smf_bytes({note(0, 60, 480)});
    // Building the string from an iterator range keeps the zero bytes of the header, where a C
    // string would end at the first one.
    const auto good = dir.write("Loop.mid", std::string(bytes.begin(), bytes.end()));
    auto file = load_midi_file(good);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->notes.size(), 1u);

    // Writes a valid file and stretches it with truncate, which fills the added part with zeros,
    // so 16 MiB need not be built in memory.
    const auto sized = [&](const char* name, off_t size) {
        const auto path = dir.write(name, std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    };
    // The bound is inclusive, and the zeros after the last track do not make the file invalid.
    EXPECT_TRUE(load_midi_file(sized("at-bound.mid", off_t(kMaxMidiFileBytes))));
    file = load_midi_file(sized("over.mid", off_t(kMaxMidiFileBytes) + 1));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "This MIDI file is too large to read");

    file = load_midi_file(dir / "missing.mid");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "No such file or directory");

    std::filesystem::create_directory(dir / "folder.mid");
    file = load_midi_file(dir / "folder.mid");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Is a directory");

    // A FIFO with no writer would block a plain open or read for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.mid").c_str(), 0600), 0);
    file = load_midi_file(dir / "pipe.mid");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Not a MIDI file");

    // A regular file passes the checks on type and size; here the error comes from parsing its
    // content.
    const auto text = dir.write("notes.mid", "hello");
    file = load_midi_file(text);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Not a MIDI file");
}

// Only the last path component counts, and only what follows its last dot. A name such as .mid is
// all stem and has no extension, and a dot in a folder name is ignored.
TEST(IsMidiPathTest, ExtensionDecidesInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"/a/Loop.MID", true},       {"loop.mid", true}, {"x/y.Midi", true}, {"a.b.midi", true},
        {"/a/loop.midi.wav", false}, {"mid", false},     {"/a/mid", false},  {"/a/.mid", false},
        {"/a.mid/loop", false},      {"loop.mi", false}, {"loop.", false},   {"", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(is_midi_path(path), expected) << path;
}

}  // namespace
}  // namespace vesk::midi
