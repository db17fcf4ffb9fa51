#pragma once

// Choosing the audio output device: "list_output_devices" lists the device layer's
// output devices with the stored choice, "set_output_device" stores a new choice and
// tells the engine, which stops what plays and opens that device for the next sound.
//
// The device layer is the one the engine plays through, managed next to AppState as
// shell::StartupDevices under the parameter name "devices", so a listed name is the
// name the engine matches when it opens its output.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_output_device_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
