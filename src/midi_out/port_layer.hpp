#pragma once

// What MIDI out needs of the system's MIDI ports. The RtMidi layer in
// platform/midi_ports implements it for the program; tests use a scripted fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "midi/midi_ports.hpp"

namespace vesk::midi_out {

// An open output port; dropping it closes the port.
class MidiOutConnection {
  public:
    virtual ~MidiOutConnection() = default;
    // Sends one message of at most 3 bytes. The error is the layer's own text.
    virtual base::Result<> send(std::span<const std::uint8_t> bytes) = 0;
};

using midi::PortOpenError;

class MidiOutPortLayer {
  public:
    virtual ~MidiOutPortLayer() = default;
    // Output ports in the system's order; nullopt for a port whose name can't be read.
    // Names are stable across sessions (no changing client:port numbers). A system
    // without MIDI gives an empty list.
    virtual std::vector<std::optional<std::string>> output_ports() = 0;
    // Opens the first output port named `name` under the connection name given.
    virtual tl::expected<std::unique_ptr<MidiOutConnection>, PortOpenError> open_output(
        std::string_view name, std::string_view connection_name) = 0;
};

}  // namespace vesk::midi_out
