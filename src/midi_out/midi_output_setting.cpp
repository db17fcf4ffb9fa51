/*
 * Reads and checks the stored MIDI output setting and opens the port it names, turning failures
 * into sentences for the user.
 */
#include "midi_out/midi_output_setting.hpp"

#include <algorithm>

namespace vesk::midi_out {

records::MidiOutput read_midi_output_setting(std::optional<std::string_view> stored_text) {
    return records::midi_output_from_text(stored_text);
}

std::vector<std::string> midi_output_port_names(MidiOutPortLayer& ports) {
    return midi::port_names(ports.output_ports());
}

base::Result<> validate_midi_output(const records::MidiOutput& output, MidiOutPortLayer& ports) {
    // Checked before `enabled`, so channel 17 is refused even when turning output off; a setting
    // without a channel passes.
    if (output.channel && (*output.channel == 0 || *output.channel > 16))
        return base::fail(std::string(kChannelRangeMessage));
    if (!output.enabled)
        return {};
    if (!output.port)
        return base::fail(std::string(kNoOutputPortMessage));
    const auto names = midi_output_port_names(ports);
    // The match is exact: "synth b" doesn't find "Synth B".
    if (std::find(names.begin(), names.end(), *output.port) != names.end())
        return {};
    return base::fail(port_not_found_message(*output.port));
}

base::Result<std::unique_ptr<MidiOutConnection>> open_midi_out_port(
    MidiOutPortLayer& ports, const std::optional<std::string>& name) {
    if (!name)
        return base::fail(std::string(kNoOutputPortMessage));
    auto opened = ports.open_output(*name, kConnectionName);
    if (opened)
        return std::move(*opened);
    // Only a missing port gets the sentence about finding it; other failures keep the layer's own
    // text after the colon.
    if (opened.error().not_found)
        return base::fail(port_not_found_message(*name));
    return base::fail("Couldn't open the MIDI port \u201c" + *name
                      + "\u201d: " + opened.error().message);
}

}  // namespace vesk::midi_out
