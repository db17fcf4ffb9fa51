#pragma once

// What the clock follower needs of the system's MIDI input ports. The RtMidi layer in
// platform/midi_ports implements it for the program; tests use a scripted fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "midi/midi_ports.hpp"

namespace vesk::midi_clock {

// One incoming message and the layer's timestamp in microseconds (a running clock of
// the connection). Called on the layer's own thread.
using MidiInCallback =
    std::function<void(std::span<const std::uint8_t> message, std::uint64_t timestamp_us)>;

// An open input port; dropping it stops the callbacks and closes the port.
class MidiInConnection {
  public:
    virtual ~MidiInConnection() = default;
};

using ListenError = midi::PortOpenError;

class MidiInPortLayer {
  public:
    virtual ~MidiInPortLayer() = default;
    // Input ports in the system's order; nullopt for a port whose name can't be read.
    // Names are stable across sessions. A system without MIDI gives an empty list.
    virtual std::vector<std::optional<std::string>> input_ports() = 0;
    // Listens to the first input port named `name`. System-exclusive and active-sensing
    // messages are not delivered; timing clock is.
    virtual tl::expected<std::unique_ptr<MidiInConnection>, ListenError> open_input(
        std::string_view name, std::string_view connection_name, MidiInCallback callback) = 0;
};

}  // namespace vesk::midi_clock
