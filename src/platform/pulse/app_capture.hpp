#pragma once
// Recording one application on thread "vesk-loopback": a monitor stream of each of
// its playback streams (every stream whose process is the application or one of its
// children), mixed into float stereo at the default sink's rate. Streams that appear
// later join; while none delivers, silence keeps the recording on the wall clock (50
// to 100 ms behind it); when the application's process ends (watched by pidfd) or the
// server goes away, the capture ends by itself with "stopped".

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/capture_device.hpp"

namespace vesk::platform::pulse {

inline constexpr std::string_view kAppCaptureUnsupported =
    "Recording one app needs a PulseAudio or PipeWire sound server.";

// Waits up to 10 s for the capture to start: the stream, or why not.
capture::OpenResult start_app_loopback(std::uint32_t pid, const std::string& name,
                                       capture::CaptureSide side);

}  // namespace vesk::platform::pulse
