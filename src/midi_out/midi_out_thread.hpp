#pragma once

// The long-lived thread "vesk-midi-out", which alone owns the MIDI output port, and
// the helpers that ask it for something and wait for its answer with a time limit.

#include <chrono>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "midi_out/midi_out_requests.hpp"
#include "records/midi_settings.hpp"

namespace vesk::midi_out {

using MidiOutSender = base::Sender<MidiOutRequest>;

inline constexpr std::string_view kMidiOutNotRespondingMessage =
    "MIDI out isn't responding. Restart Brimloft Rururazer to try again.";

// Starts the thread. When it can't be started the line "couldn't start MIDI out: ..."
// is printed and the sender is returned all the same (its requests then fail).
MidiOutSender start_midi_out(base::Sender<MidiOutNotice> notices, MidiPortOpener opener);

// The start-up configuration: no answer is awaited.
void configure_midi_out(const MidiOutSender& sender, const records::MidiOutput& output);

// "set_midi_output" after validation: the thread's answer, waited for at most
// `timeout`; no answer gives "MIDI out isn't responding. ...".
base::Result<> set_midi_out(const MidiOutSender& sender, const records::MidiOutput& output,
                            std::chrono::milliseconds timeout = std::chrono::seconds(3));

// "test_midi_output": plays C, E and G on the configured channel for 0.7 s.
base::Result<> test_midi_out(const MidiOutSender& sender,
                             std::chrono::milliseconds timeout = std::chrono::seconds(3));

// At exit: silences and closes the port, waiting at most `timeout`.
void release_midi_out(const MidiOutSender& sender,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

}  // namespace vesk::midi_out
