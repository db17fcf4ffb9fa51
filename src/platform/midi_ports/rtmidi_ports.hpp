#pragma once

// The system's MIDI ports through RtMidi: the ALSA sequencer for users, JACK for the
// integration tests. A machine without a sequencer simply has no ports (one
// diagnostic line says why). Port names are kept without the ALSA client:port
// numbers, which change between sessions, so a stored name still finds its port.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi_clock/port_layer.hpp"
#include "midi_out/port_layer.hpp"

namespace vesk::platform::midi_ports {

enum class MidiApi { kAlsa, kJack };

// "Midi Through:Midi Through Port-0 14:0" -> "Midi Through:Midi Through Port-0".
std::string stable_port_name(std::string_view listed_name);

class RtMidiPorts final : public midi_out::MidiOutPortLayer, public midi_clock::MidiInPortLayer {
  public:
    explicit RtMidiPorts(MidiApi api = MidiApi::kAlsa);

    std::vector<std::optional<std::string>> output_ports() override;
    tl::expected<std::unique_ptr<midi_out::MidiOutConnection>, midi_out::PortOpenError> open_output(
        std::string_view name, std::string_view connection_name) override;

    std::vector<std::optional<std::string>> input_ports() override;
    tl::expected<std::unique_ptr<midi_clock::MidiInConnection>, midi_clock::ListenError> open_input(
        std::string_view name, std::string_view connection_name,
        midi_clock::MidiInCallback callback) override;

  private:
    MidiApi api_;
};

}  // namespace vesk::platform::midi_ports
