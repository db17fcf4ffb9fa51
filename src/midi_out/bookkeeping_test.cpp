/*
 * Checks the bookkeeping against fake ports that record what was sent. The tests open a port, feed
 * messages through track_midi_message and compare the recorded bytes or the book's own counts.
 * Taking the sent messages also empties the record, so a discarded take_sent() separates the setup
 * from the traffic under test. Setting the vanished flag makes sends fail while the connection
 * object stays usable.
 */
#include "midi_out/bookkeeping.hpp"

#include <gtest/gtest.h>

#include "midi_out/fake_out_ports.hpp"

namespace vesk::midi_out {
namespace {

using testing::Bytes;
using testing::FakeOutPorts;

// Two-byte messages such as 0xC0 and 0xD0 must pass a length of 2, or a surplus zero byte would be
// sent with them.
MidiEvent msg(std::uint8_t s, std::uint8_t d1, std::uint8_t d2 = 0, std::uint8_t len = 3) {
    return MidiEvent{0.0, {s, d1, d2}, len};
}

// The fake only opens listed ports.
FakeOutPorts& with_port(FakeOutPorts& p) {
    p.shared()->ports = {std::string("")};
    return p;
}

TEST(Bookkeeping, NoteOffsOnlyEndSoundingNotes) {
    FakeOutPorts ports;
    with_port(ports);
    auto port = std::move(*ports.open_output("", "x"));
    MidiOutBookkeeping book;
    auto track = [&](const MidiEvent& e) {
        return track_midi_message(book, e, *port);
    };

    ASSERT_TRUE(track(msg(0x80, 60)));  // not held: nothing sent
    ASSERT_TRUE(track(msg(0x90, 60, 100)));
    ASSERT_TRUE(track(msg(0x90, 60, 0)));  // velocity 0 still counts as a note-on
    ASSERT_TRUE(track(msg(0x80, 60)));     // one of two: nothing sent
    ASSERT_TRUE(track(msg(0x80, 60)));     // the last one ends the note
    ASSERT_TRUE(track(msg(0x80, 60)));
    ASSERT_TRUE(track(msg(0xC0, 5, 0, 2)));  // program change: sent, not tracked
    // The count for note 60 runs 0, 1, 2, 1, 0, 0 over the first six messages. Only the two
    // note-ons and the note-off that brings it from 1 to 0 go out, followed by the program change
    // cut to its two bytes.
    EXPECT_EQ(ports.take_sent(),
              (std::vector<Bytes>{{0x90, 60, 100}, {0x90, 60, 0}, {0x80, 60, 0}, {0xC0, 5}}));
    EXPECT_TRUE(book.empty());
}

TEST(Bookkeeping, ReleaseSilencesNotesAndResetsTouchedControls) {
    FakeOutPorts ports;
    with_port(ports);
    auto port = std::move(*ports.open_output("", "x"));
    MidiOutBookkeeping book;
    for (const MidiEvent& e :
         {msg(0x93, 67, 90), msg(0x93, 60, 90), msg(0x93, 64, 90), msg(0x93, 60, 90),
          msg(0x91, 10, 90), msg(0xB3, 64, 127), msg(0xB3, 7, 100), msg(0xE3, 0, 0x50),
          msg(0xB5, 7, 1), msg(0xB1, 11, 30), msg(0xD1, 40, 0, 2)})
        ASSERT_TRUE(track_midi_message(book, e, *port));
    (void)ports.take_sent();

    ASSERT_TRUE(release_held_midi(book, *port));
    // The note-offs of all channels come first, channel 1 before channel 3, and then the resets
    // channel by channel. Channel 5 touched only controller 7, so nothing is sent for it.
    EXPECT_EQ(ports.take_sent(), (std::vector<Bytes>{{0x81, 10, 0},
                                                     {0x83, 60, 0},  // once, though held twice
                                                     {0x83, 64, 0},
                                                     {0x83, 67, 0},
                                                     {0xB1, 11, 127},
                                                     {0xD1, 0},
                                                     {0xB3, 64, 0},  // controller 7 is never reset
                                                     {0xE3, 0x00, 0x40}}));
    EXPECT_TRUE(book.empty());
    // The schedule's own note-off for a released note now sends nothing.
    ASSERT_TRUE(track_midi_message(book, msg(0x83, 60), *port));
    EXPECT_TRUE(ports.take_sent().empty());
}

TEST(Bookkeeping, PortThatVanishesStillLeavesTheBookkeepingRight) {
    FakeOutPorts ports;
    with_port(ports);
    auto port = std::move(*ports.open_output("", "x"));
    MidiOutBookkeeping book;
    ASSERT_TRUE(track_midi_message(book, msg(0x90, 60, 90), *port));
    ports.shared()->vanished = true;

    // A failed send is still counted, so a later release covers it.
    auto failed = track_midi_message(book, msg(0x90, 62, 90), *port);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Couldn't send to the MIDI port: the port is gone");
    // On channel 0 the index is the note number itself. The count rose because it is updated
    // before the send is tried.
    EXPECT_EQ(book.held[62], 1);

    (void)track_midi_message(book, msg(0xB0, 64, 127), *port);
    // Three sends fail here, the note-offs for 60 and 62 and the reset of controller 64, yet the
    // caller gets a single error.
    auto released = release_held_midi(book, *port);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().message, "Couldn't send to the MIDI port: the port is gone");
    // Counts and marks are dropped whether or not their sends succeed, so a second release would
    // not try them again.
    EXPECT_TRUE(book.empty());

    // Without a port, clearing forgets everything and sends nothing.
    ports.shared()->vanished = false;
    ASSERT_TRUE(track_midi_message(book, msg(0x95, 1, 1), *port));
    (void)ports.take_sent();
    // The note-on above left a count of 1 at index 5 * 128 + 1 = 641, and clearing drops it
    // without a note-off.
    book.clear();
    EXPECT_TRUE(book.empty());
    EXPECT_TRUE(ports.take_sent().empty());
}

TEST(Bookkeeping, HeldCountSaturates) {
    FakeOutPorts ports;
    with_port(ports);
    auto port = std::move(*ports.open_output("", "x"));
    MidiOutBookkeeping book;
    // Set directly to the largest 16-bit count instead of sending 65,535 note-ons; one more
    // increment without the limit would give 0.
    book.held[5] = 65535;
    ASSERT_TRUE(track_midi_message(book, msg(0x90, 5, 1), *port));
    EXPECT_EQ(book.held[5], 65535);
}

}  // namespace
}  // namespace vesk::midi_out
