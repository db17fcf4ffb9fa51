#pragma once

// Every message MIDI out sends passes through here, so that whatever it started can
// always be silenced: held-note counts per channel and note, and the controllers,
// channel pressure and pitch bend each channel has touched. Note-offs for notes that
// are not sounding are not sent.

#include <array>
#include <bitset>
#include <cstdint>

#include "base/result.hpp"
#include "midi_out/midi_event.hpp"
#include "midi_out/port_layer.hpp"

namespace vesk::midi_out {

struct MidiChannelUse {
    std::bitset<128> controllers;
    bool pressure = false;
    bool bend = false;
};

struct MidiOutBookkeeping {
    std::array<MidiChannelUse, 16> channels{};
    // Unmatched note-ons, indexed channel * 128 + note; above 0 means sounding.
    std::array<std::uint16_t, 16 * 128> held{};

    bool empty() const;
    // Forgets everything without sending (no port is open).
    void clear();
};

// The text of every failed send.
inline constexpr std::string_view kSendFailedPrefix = "Couldn't send to the MIDI port: ";

// Sends bytes through the connection; failure: "Couldn't send to the MIDI port: " + the
// layer's text.
base::Result<> midi_out_port_send(MidiOutConnection& connection,
                                  std::span<const std::uint8_t> bytes);

// Updates the bookkeeping (also when the send then fails) and sends the event, or
// nothing for a note-off that does not end a sounding note.
base::Result<> track_midi_message(MidiOutBookkeeping& book, const MidiEvent& event,
                                  MidiOutConnection& connection);

// Note-off for every sounding note (ascending channel and note), then resets
// controllers 1, 2, 11 (to 127), 64, 66, 67, pressure and bend where used. Every send
// is attempted; the first failure is returned; the bookkeeping is always left empty.
base::Result<> release_held_midi(MidiOutBookkeeping& book, MidiOutConnection& connection);

}  // namespace vesk::midi_out
