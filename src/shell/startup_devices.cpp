#include "platform/midi_ports/rtmidi_ports.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "shell/startup.hpp"

namespace vesk::shell {

StartupDevices system_devices() {
    auto ports = std::make_shared<platform::RtMidiPorts>();
    return StartupDevices{platform_pulse::make_pulse_output_device(), ports, ports};
}

}  // namespace vesk::shell
