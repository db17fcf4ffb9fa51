/*
 * Reads the stored follow setting, lists the input ports and checks a setting against that list.
 */
#include "midi_clock/clock_setting.hpp"

#include <algorithm>

namespace vesk::midi_clock {

records::MidiClock read_midi_clock_setting(std::optional<std::string_view> stored_text) {
    return records::midi_clock_from_text(stored_text);
}

std::vector<std::string> midi_input_port_names(MidiInPortLayer& ports) {
    return midi::port_names(ports.input_ports());
}

base::Result<> validate_midi_clock(const records::MidiClock& clock, MidiInPortLayer& ports) {
    // Turning following off is valid even when the chosen port has gone, so the ports aren't
    // looked up at all.
    if (!clock.follow)
        return {};
    if (!clock.port)
        return base::fail(std::string(kNoInputPortMessage));
    const auto names = midi_input_port_names(ports);
    if (std::find(names.begin(), names.end(), *clock.port) != names.end())
        return {};
    return base::fail(midi::port_not_found_message(*clock.port));
}

}  // namespace vesk::midi_clock
