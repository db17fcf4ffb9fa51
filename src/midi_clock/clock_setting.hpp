#pragma once

// The "midi_clock" setting: reading it, checking it before it is applied, and the
// list of input ports to follow.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "midi_clock/port_layer.hpp"
#include "records/midi_settings.hpp"

namespace vesk::midi_clock {

using midi::kConnectionName;

// This program offers no port of its own, so one must be named.
inline constexpr std::string_view kNoInputPortMessage =
    "Brimloft Rururazer doesn't make a MIDI port of its own. Pick the port your DAW sends "
    "clock to, like the Midi Through port.";

// The stored text of "midi_clock" (none when missing or unreadable); any failure gives
// the default {follow false, no port}.
records::MidiClock read_midi_clock_setting(std::optional<std::string_view> stored_text);

// Input port names in the system's order, each name once, unreadable names skipped.
std::vector<std::string> midi_input_port_names(MidiInPortLayer& ports);

// Nothing when the setting can be applied; else the sentence for the user.
base::Result<> validate_midi_clock(const records::MidiClock& clock, MidiInPortLayer& ports);

}  // namespace vesk::midi_clock
