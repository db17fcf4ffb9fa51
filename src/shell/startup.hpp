#pragma once

// The start-up: runs once on the main thread before the host serves the page, in a
// fixed order where each step uses what the steps before produced. Data folders and
// the library database, the indexer, the audio engine (with MIDI out), the DAW clock follower,
// the local folder and the drag icon, the Music folder, the take folders and the hidden
// takes source, the AppState, the stored record shortcut, and one rescan per source.

#include <memory>
#include <string>
#include <string_view>

#include "audio/output_device.hpp"
#include "base/result.hpp"
#include "capture/capture_device.hpp"
#include "midi_clock/port_layer.hpp"
#include "midi_out/port_layer.hpp"
#include "shell/app_state.hpp"
#include "shell/emitters.hpp"
#include "shell/system_services.hpp"

namespace vesk::shell {

// The devices the engines talk to: the system's, which the program's entry builds
// from the platform layers, or fakes in tests.
struct StartupDevices {
    std::shared_ptr<audio::OutputDevice> output;
    std::shared_ptr<midi_out::MidiOutPortLayer> midi_out_ports;
    std::shared_ptr<midi_clock::MidiInPortLayer> midi_in_ports;
    // Take capture on the sound server; connects on first use.
    std::shared_ptr<capture::CaptureDevice> capture;
};

// Runs the start-up and returns the state to hand over. An error (a data folder that
// cannot be made, a database that cannot be opened, no Music or home folder, no takes
// source) carries the cause's text; the handles built so far are released.
// Events of the engines go out through `link`.
base::Result<std::shared_ptr<AppState>> setup_app(std::shared_ptr<const HostLink> link,
                                                  std::string_view identifier,
                                                  StartupDevices devices,
                                                  const SystemServices& system);

// "error while running Brimloft Rururazer: " and the setup error's text.
std::string setup_failure_message(std::string_view product_name, const base::Error& error);

}  // namespace vesk::shell
