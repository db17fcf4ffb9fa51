#include "midi_clock/clock_setting.hpp"

#include <algorithm>

namespace vesk::midi_clock {

std::string input_not_found_message(std::string_view name) {
    std::string text = "Couldn't find the MIDI port \u201c";
    text += name;
    text += "\u201d. Is it connected, and is the app that makes it running?";
    return text;
}

records::MidiClock read_midi_clock_setting(std::optional<std::string_view> stored_text) {
    return records::midi_clock_from_text(stored_text);
}

std::vector<std::string> midi_input_port_names(MidiInPortLayer& ports) {
    std::vector<std::string> names;
    for (auto& name : ports.input_ports()) {
        if (name && std::find(names.begin(), names.end(), *name) == names.end())
            names.push_back(std::move(*name));
    }
    return names;
}

base::Result<> validate_midi_clock(const records::MidiClock& clock, MidiInPortLayer& ports) {
    if (!clock.follow)
        return {};
    if (!clock.port)
        return base::fail(std::string(kNoInputPortMessage));
    const auto names = midi_input_port_names(ports);
    if (std::find(names.begin(), names.end(), *clock.port) != names.end())
        return {};
    return base::fail(input_not_found_message(*clock.port));
}

}  // namespace vesk::midi_clock
