#pragma once

// What the MIDI output and the clock follower share about the system's MIDI ports: the
// name our connections carry, how a failed open is told, the sentence for a port that
// isn't there, and the list of port names the user picks from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::midi {

// The name this program's MIDI connections carry.
inline constexpr std::string_view kConnectionName = "Brimloft Rururazer";

struct PortOpenError {
    bool not_found = false;  // no port of that name exists (now)
    std::string message;     // the layer's error text when the port exists but failed
};

// "Couldn't find the MIDI port “name”. Is it connected, and is the app that makes it
// running?"
std::string port_not_found_message(std::string_view name);

// The listed ports' names in the system's order, each name once, unreadable names
// skipped.
std::vector<std::string> port_names(std::vector<std::optional<std::string>> listed);

}  // namespace vesk::midi
