#pragma once
// platform/pulse/pulse_capture_device.hpp: take capture on the sound server (PulseAudio,
// or PipeWire's pulse server).
//
// Inputs are the sources that are not monitors, named by their descriptions. "system"
// records the default sink's monitor, which also holds this program's own sound. One
// application is recorded on thread "vesk-loopback" from a monitor stream of each
// playback stream whose process is that application or one of its children, mixed into
// float stereo at the default sink's rate; new streams of it join as they appear, and
// the application's process is watched through a pidfd.

#include <memory>

#include "capture/capture_device.hpp"

namespace vesk::platform::pulse {

// Connects lazily on first use, so creating it never fails.
std::shared_ptr<capture::CaptureDevice> make_pulse_capture_device();

}  // namespace vesk::platform::pulse
