#pragma once

// Opens the desktop's sound settings, where the microphone is chosen, unmuted and its
// level set: the first settings program of a fixed list that is installed, started
// directly with a fixed argument list (never through a shell, never with outside text).

#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::platform::desktop {

struct SettingsProgram {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
};

// GNOME's, then KDE's sound settings, then the PulseAudio volume control on its input
// devices page.
const std::vector<SettingsProgram>& sound_settings_programs();

// True when one was started; false when none of them is installed. A program that is
// found but cannot be started gives the system's error text. The child is reaped on a
// thread of its own, so it never lingers as a zombie.
base::Result<bool> open_sound_settings(
    const std::vector<SettingsProgram>& programs = sound_settings_programs());

}  // namespace vesk::platform::desktop
