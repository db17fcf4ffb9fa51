/*
 * Builds the platform devices for the start-up: one RtMidiPorts object serves both MIDI output and
 * input; the capture member stays null, as system_capture_device makes that device separately.
 */
#include "platform/midi_ports/rtmidi_ports.hpp"
#include "platform/pulse/pulse_capture_device.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "shell/startup.hpp"

namespace vesk::shell {

StartupDevices system_devices() {
    auto ports = std::make_shared<platform::RtMidiPorts>();
    return StartupDevices{platform_pulse::make_pulse_output_device(), ports, ports};
}

std::shared_ptr<capture::CaptureDevice> system_capture_device() {
    return platform::pulse::make_pulse_capture_device();
}

}  // namespace vesk::shell
