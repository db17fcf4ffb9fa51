#pragma once

// The "midi_output" setting: reading it, checking it before it is applied, the list
// of output ports, and opening a port by name.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "midi_out/port_layer.hpp"
#include "records/midi_settings.hpp"

namespace vesk::midi_out {

using midi::kConnectionName;
using midi::port_not_found_message;

inline constexpr std::string_view kChannelRangeMessage = "MIDI channels go from 1 to 16";
// This program offers no port of its own, so one must be named.
inline constexpr std::string_view kNoOutputPortMessage =
    "Brimloft Rururazer doesn't make a MIDI port of its own. Pick a port to send to, like a "
    "synth or the Midi Through port.";

// The stored text of "midi_output" (none when missing or unreadable) as a setting; any
// failure gives the default {enabled false, no port, channel 1}.
records::MidiOutput read_midi_output_setting(std::optional<std::string_view> stored_text);

// Output port names in the system's order, each name once, unreadable names skipped.
std::vector<std::string> midi_output_port_names(MidiOutPortLayer& ports);

// Nothing when the setting can be applied; else the sentence for the user. Disabling
// never lists the ports.
base::Result<> validate_midi_output(const records::MidiOutput& output, MidiOutPortLayer& ports);

// Opens the named output port; no name, a missing port and a failed open give the
// user's sentence.
base::Result<std::unique_ptr<MidiOutConnection>> open_midi_out_port(
    MidiOutPortLayer& ports, const std::optional<std::string>& name);

}  // namespace vesk::midi_out
