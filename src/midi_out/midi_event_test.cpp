/*
 * Tests the conversion from clip notes and controls to timed MIDI messages: pitch folding and drum
 * modes, cuts at the clip length, velocity, order at equal times and channel override. The input
 * goes through events_of, whose defaults are a four-beat clip, no transposition and each message
 * on its own channel; the results are compared as raw status and data bytes.
 */
#include "midi_out/midi_event.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::midi_out {
namespace {

using midi::MidiControl;
using midi::MidiNote;

MidiEventList events_of(std::vector<MidiNote> notes, std::vector<MidiControl> controls = {},
                        double length = 4.0, std::uint8_t drums = 0, std::int32_t semitones = 0,
                        std::optional<std::uint8_t> channel = std::nullopt) {
    return midi_note_events(notes, controls, length, drums, semitones, channel);
}

TEST(MidiNoteEvents, TransposesByFoldingOctavesAndKeepsDrums) {
    struct Case {
        std::uint8_t pitch, channel, drums;
        std::int32_t semitones;
        std::uint8_t expected;
    };
    // Folding moves by whole octaves, so the remainder by 12 survives: 127 + 2147483647 leaves 2,
    // and 122 is the highest key up to 127 with that remainder; -2147483648 leaves 4, the lowest
    // key that matches.
    const Case cases[] = {
        {120, 0, 0, 12, 120},  // 132 lowered by an octave
        {3, 0, 0, -5, 10},     // -2 raised by an octave
        {60, 0, 0, 0, 60},
        {127, 0, 0, 1, 116},
        {0, 0, 0, -1, 11},
        {60, 9, 1, 5, 60},  // drum mode 1: MIDI channel 10 keeps its pitch
        {60, 0, 1, 5, 65},  // ... other channels move
        {60, 3, 2, 5, 60},  // every note is a drum
        {60, 3, 7, 5, 60},  // any other mode: no note moves
        // Huge transpositions fold exactly (64-bit sum, no overflow, no long loop).
        {127, 0, 0, std::numeric_limits<std::int32_t>::max(), 122},
        {0, 0, 0, std::numeric_limits<std::int32_t>::min(), 4},
    };
    for (const Case& c : cases) {
        auto list = events_of({{0.0, 1.0, c.pitch, 100, c.channel}}, {}, 4.0, c.drums, c.semitones);
        ASSERT_EQ(list->events.size(), 2u);
        EXPECT_EQ(list->events[0].bytes[1], c.expected)
            << "pitch " << int(c.pitch) << " by " << c.semitones << " drums " << int(c.drums);
        // The note-off needs the same folded key, or the sounding note would stay on.
        EXPECT_EQ(list->events[1].bytes[1], c.expected);
    }
}

TEST(MidiNoteEvents, CutsAtTheClipLengthAndFixesVelocity) {
    auto list = events_of({{0.0, 1.0, 60, 0, 0},      // velocity 0 is sent as 1
                           {3.5, 2.0, 62, 127, 0},    // runs past the length: cut at 4
                           {4.0, 1.0, 64, 100, 0}});  // starts at the length: dropped
    // Two of the three notes survive, each giving a note-on and a note-off.
    ASSERT_EQ(list->events.size(), 4u);
    EXPECT_EQ(list->events[0], (MidiEvent{0.0, {0x90, 60, 1}, 3}));
    EXPECT_EQ(list->events[1], (MidiEvent{1.0, {0x80, 60, 0}, 3}));
    EXPECT_EQ(list->events[2], (MidiEvent{3.5, {0x90, 62, 127}, 3}));
    EXPECT_EQ(list->events[3], (MidiEvent{4.0, {0x80, 62, 0}, 3}));
    EXPECT_EQ(list->length, 4.0);

    auto none = midi_note_events(std::vector<MidiNote>{{0.0, 1.0, 60, 100, 0}}, {},
                                 std::numeric_limits<double>::quiet_NaN(), 0, 0, std::nullopt);
    EXPECT_TRUE(none->events.empty());
}

TEST(MidiNoteEvents, OrdersEqualTimesOffsThenControlsThenOns) {
    // The later note comes first in the input, so the sort has to move it; at beat 1 note 60 ends
    // just as note 64 starts.
    auto list = events_of({{1.0, 1.0, 64, 90, 2}, {0.0, 1.0, 60, 90, 2}},
                          {{1.0, 64, 127, 0xB2},
                           {1.0, 0, 0x40, 0xE2},
                           {1.0, 20, 0, 0xD2},
                           {5.0, 1, 1, 0xB2}});  // after the length: dropped
    std::vector<std::uint8_t> order;
    for (const auto& e : list->events)
        if (e.time == 1.0)
            order.push_back(e.bytes[0]);
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0x82, 0xB2, 0xE2, 0xD2, 0x92}));
    // Index 4 follows the first note-on, its note-off and the controls 0xB2 and 0xE2.
    const MidiEvent& pressure = list->events[4];
    EXPECT_EQ(pressure, (MidiEvent{1.0, {0xD2, 20, 0}, 2}));
}

TEST(MidiNoteEvents, ConfiguredChannelMovesEveryMessage) {
    struct Case {
        std::uint8_t channel, index;
    };
    // The inputs sit on channel indexes 5, 7 and 3, none of them expected here, so a message left
    // on its own channel would show.
    for (const Case c : {Case{1, 0}, Case{0, 0}, Case{10, 9}, Case{16, 15}, Case{40, 15}}) {
        auto list = events_of({{0.0, 1.0, 60, 90, 5}}, {{0.5, 64, 127, 0xB7}, {0.5, 9, 0, 0xD3}},
                              4.0, 0, 0, c.channel);
        for (const auto& e : list->events)
            EXPECT_EQ(e.bytes[0] & 0x0F, c.index) << "channel " << int(c.channel);
    }
    // With no channel given, the note keeps index 5 and the control index 7.
    auto own = events_of({{0.0, 1.0, 60, 90, 5}}, {{0.5, 64, 127, 0xB7}});
    EXPECT_EQ(own->events[0].bytes[0], 0x95);
    EXPECT_EQ(own->events[1].bytes[0], 0xB7);
}

}  // namespace
}  // namespace vesk::midi_out
