/*
 * Words the message for a missing port and thins the system's port list to names a user can pick
 * from.
 */
#include "midi/midi_ports.hpp"

#include <algorithm>

namespace vesk::midi {

std::string port_not_found_message(std::string_view name) {
    std::string text = "Couldn't find the MIDI port \u201c";
    text += name;
    text += "\u201d. Is it connected, and is the app that makes it running?";
    return text;
}

std::vector<std::string> port_names(std::vector<std::optional<std::string>> listed) {
    std::vector<std::string> names;
    for (auto& name : listed) {
        // The search must come before the move, which empties the listed name.
        if (name && std::find(names.begin(), names.end(), *name) == names.end())
            names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace vesk::midi
