/*
 * Pins down the bytes write_midi_file produces and checks that the project's reader gets the same
 * notes back. The fixed start of the file, the limits on tempo and name, and the note events are
 * compared byte by byte at known offsets. Those offsets build on each other: the name's length
 * decides where the tempo, the time signature and the notes begin. Expected deltas are written as
 * variable-length numbers, seven bits to a byte.
 */
#include "midi/midi_writer.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "midi/midi_file.hpp"
#include "midi/smf_test_bytes.hpp"

namespace vesk::midi {
namespace {

using namespace test;
using records::SeqNote;

// The note events and end of track: what follows name, tempo and time signature.
Bytes note_events(const Bytes& file) {
    // The name's length byte follows 14 header bytes, 8 bytes of track head and 00 FF 03. After
    // the name come 7 bytes of tempo and 8 of time signature, the 15 skipped below. One byte is
    // enough for the length because names are kept to 127 bytes.
    const std::size_t name_length = file.at(25);
    return Bytes(file.begin() + std::ptrdiff_t(26 + name_length + 15), file.end());
}

TEST(WriteMidiFileTest, WritesHeaderNameTempoAndTimeSignature) {
    const Bytes file = write_midi_file({}, 4.0, 120.0, "x");
    // The track length 25 is 5 + 7 + 8 + 5 bytes. An empty pattern still lasts its four beats: the
    // final delta 8F 00 is 15 * 128 = 1920 ticks.
    const Bytes expected = cat({
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'},
        be32(25),
        {0x00, 0xFF, 0x03, 0x01, 'x'},
        {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
        {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
        {0x8F, 0x00, 0xFF, 0x2F, 0x00},
    });
    EXPECT_EQ(file, expected);
}

TEST(WriteMidiFileTest, LimitsTempoAndName) {
    struct Case {
        double bpm;
        Bytes us;
    };
    // 10 BPM is raised to 20 (3,000,000 us), 1000 lowered to 400 (150,000 us), 128 is kept
    // (468,750 us), and NaN becomes 120 (500,000 us).
    const Case cases[] = {{10.0, {0x2D, 0xC6, 0xC0}},
                          {1000.0, {0x02, 0x49, 0xF0}},
                          {128.0, {0x07, 0x27, 0x0E}},
                          {std::nan(""), {0x07, 0xA1, 0x20}}};
    for (const Case& c : cases) {
        const Bytes file = write_midi_file({}, 4.0, c.bpm, "");
        // With an empty name the name event ends at byte 25, so the three tempo bytes start at 30.
        EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 26), (Bytes{0x00, 0xFF, 0x03, 0x00}));
        EXPECT_EQ(Bytes(file.begin() + 30, file.begin() + 33), c.us) << c.bpm;
    }
    const std::string long_name(200, 'a');
    const Bytes file = write_midi_file({}, 4.0, 120.0, long_name);
    EXPECT_EQ(file.at(25), 127);
    EXPECT_EQ(file.at(26 + 126), 'a');
    EXPECT_EQ(file.at(26 + 127), 0x00);  // the tempo event follows
    EXPECT_EQ(file.at(26 + 128), 0xFF);
}

// A name over 127 bytes ends on its last whole character, so strict UTF-8 readers take it.
TEST(WriteMidiFileTest, CutsALongNameAfterAWholeCharacter) {
    struct Case {
        std::string name;
        std::size_t kept;
    };
    const std::string a126(126, 'a');
    // The cut steps back only when the byte at 127 continues a character. In the 125 + 4 byte
    // case, bytes 127 and 126 are both continuations, so it stops at 125. Where a character ends
    // exactly at 127, the next byte starts a new one and nothing is given up.
    const Case cases[] = {
        {a126 + "\u00e9\u00e9", 126},              // the 2-byte character would end at 128
        {std::string(125, 'a') + "\u00e9z", 127},  // it ends exactly at 127
        {a126 + "\u20ac", 126},                    // 3 bytes from 126
        {std::string(124, 'a') + "\u20ac\u20ac", 127},
        {std::string(125, 'a') + "\U0001F941", 125},  // 4 bytes from 125
        {std::string(123, 'a') + "\U0001F941\U0001F941", 127},
    };
    for (const Case& c : cases) {
        const Bytes file = write_midi_file({}, 4.0, 120.0, c.name);
        // The slices below start from this length, so a wrong one ends the test here.
        ASSERT_EQ(file.at(25), c.kept) << c.name;
        const std::string written(file.begin() + 26, file.begin() + 26 + std::ptrdiff_t(c.kept));
        EXPECT_EQ(written, c.name.substr(0, c.kept));
        EXPECT_EQ(file.at(26 + c.kept), 0x00) << c.name;  // the tempo event follows
        EXPECT_EQ(file.at(27 + c.kept), 0xFF) << c.name;
    }
}

TEST(WriteMidiFileTest, WritesNotesClampedAndCutToThePattern) {
    struct Case {
        const char* what;
        std::vector<SeqNote> notes;
        Bytes events;
    };
    const Bytes one_beat_end = {0x8B, 0x20, 0xFF, 0x2F, 0x00};  // delta 1440 to beat 4
    // A note from beat 0 to beat 1: the delta 83 60 is 3 * 128 + 96 = 480 ticks.
    const auto quarter = [&](std::uint8_t key, std::uint8_t velocity) {
        return cat({{0x00, 0x90, key, velocity, 0x83, 0x60, 0x80, key, 0x00}, one_beat_end});
    };
    // All patterns are four beats long, 1920 ticks. A start of -2 is moved to 0 while the end
    // stays at -2 + 3 = 1 beat, which makes it a plain quarter. The note at 3.5 starts at tick
    // 1680 (8D 10) and is cut after 240 ticks (81 70). A length of 0 or less still sounds for one
    // tick, leaving 1919 (8E 7F) to the end. Velocity 0 becomes 1, because a note-on with velocity
    // 0 means note-off.
    const Case cases[] = {
        {"plain", {{60.0f, 0.0, 1.0, 1.0f}}, quarter(60, 127)},
        {"velocity 0", {{60.0f, 0.0, 1.0, 0.0f}}, quarter(60, 1)},
        {"velocity 2", {{60.0f, 0.0, 1.0, 2.0f}}, quarter(60, 127)},
        {"velocity 0.8", {{60.0f, 0.0, 1.0, 0.8f}}, quarter(60, 102)},
        {"key 130", {{130.0f, 0.0, 1.0, 1.0f}}, quarter(127, 127)},
        {"key -3", {{-3.0f, 0.0, 1.0, 1.0f}}, quarter(0, 127)},
        {"key 60.5", {{60.5f, 0.0, 1.0, 1.0f}}, quarter(61, 127)},
        {"negative start", {{60.0f, -2.0, 3.0, 1.0f}}, quarter(60, 127)},
        {"starts at the end", {{60.0f, 4.0, 1.0, 1.0f}}, {0x8F, 0x00, 0xFF, 0x2F, 0x00}},
        {"reaches past the end",
         {{60.0f, 3.5, 2.0, 1.0f}},
         {0x8D, 0x10, 0x90, 60, 127, 0x81, 0x70, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}},
        {"length 0",
         {{60.0f, 0.0, 0.0, 1.0f}},
         {0x00, 0x90, 60, 127, 0x01, 0x80, 60, 0, 0x8E, 0x7F, 0xFF, 0x2F, 0x00}},
        {"negative length",
         {{60.0f, 0.0, -1.0, 1.0f}},
         {0x00, 0x90, 60, 127, 0x01, 0x80, 60, 0, 0x8E, 0x7F, 0xFF, 0x2F, 0x00}},
        {"off before on at the same tick",
         {{60.0f, 1.0, 1.0, 1.0f}, {60.0f, 0.0, 1.0, 1.0f}},
         {0x00, 0x90, 60,   127,  0x83, 0x60, 0x80, 60,   0,    0x00, 0x90, 60,
          127,  0x83, 0x60, 0x80, 60,   0,    0x87, 0x40, 0xFF, 0x2F, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(note_events(write_midi_file(c.notes, 4.0, 120.0, "")), c.events) << c.what;
}

TEST(WriteMidiFileTest, DeltasOfTwoTo28TicksTakeFiveBytes) {
    // 2 to the 28th is 268,435,456, so this start no longer fits four groups of seven bits.
    const SeqNote far{60.0f, 600000.0, 1.0, 1.0f};  // tick 288,000,000
    const Bytes events = note_events(write_midi_file({&far, 1}, 600001.0, 120.0, ""));
    const Bytes expected = {0x81, 0x89, 0xAA, 0x90, 0x00, 0x90, 60,   127, 0x83,
                            0x60, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(events, expected);
}

TEST(WriteMidiFileTest, ReadsBackAsTheSameNotes) {
    // Deliberately out of order: the reader returns notes by start, then pitch. Velocities are
    // scaled by 127 and rounded, so 0.5 becomes 64 and 0.3 becomes 38.
    const std::vector<SeqNote> pattern = {
        {64.0f, 0.5, 0.25, 0.8f},
        {60.0f, 0.0, 1.0, 0.5f},
        {67.0f, 0.0, 1.0, 1.0f},
        {72.0f, 6.0, 4.0, 0.3f},  // cut at beat 8
    };
    const Bytes bytes = write_midi_file(pattern, 8.0, 93.5, "Idea");
    const auto file = parse_midi_file(bytes);
    ASSERT_TRUE(file);
    const std::vector<MidiNote> expected = {{0.0, 1.0, 60, 64, 0},
                                            {0.0, 1.0, 67, 127, 0},
                                            {0.5, 0.25, 64, 102, 0},
                                            {6.0, 2.0, 72, 38, 0}};
    EXPECT_EQ(file->notes, expected);
    ASSERT_TRUE(file->tempo);
    // The period is stored in whole microseconds, 641,711 here, so the tempo comes back only
    // approximately.
    EXPECT_NEAR(*file->tempo, 93.5, 0.005);
    EXPECT_EQ(file->beats_per_bar, 4.0);
    // Taken from the end of track at tick 3840, which is 8 * 480.
    EXPECT_EQ(file->length_beats, 8.0);
    EXPECT_EQ(file->track_count, 1u);
}

}  // namespace
}  // namespace vesk::midi
