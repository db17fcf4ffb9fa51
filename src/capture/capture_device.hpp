#pragma once

// The sound-server layer take capture runs on, owned here and implemented in
// platform/pulse (PulseAudio's API, which PipeWire's pulse server also serves) and by
// scripted devices in tests:
// - input devices: sources that are not monitors;
// - the system output: the default output device's monitor, which also holds this
//   program's own sound;
// - one application: a monitor stream of each playback stream of that process and
//   its children, mixed, with new streams joined as they appear.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/input_devices.hpp"
#include "audio/output_device.hpp"
#include "base/result.hpp"
#include "capture/capture_pipes.hpp"
#include "capture/take_events.hpp"

namespace vesk::capture {

// Keeps a capture running; destroying it stops the capture and returns once no
// callback runs or will run again.
class CaptureRunning {
  public:
    virtual ~CaptureRunning() = default;
};

// A source opened for the controller: buffers of `channels` samples per frame at
// `rate` arrive on the pipes while `running` lives.
struct CaptureStream {
    std::string label;
    std::unique_ptr<CaptureRunning> running;
    std::uint32_t rate = 1;
    std::uint16_t channels = 1;
};

using OpenResult = std::variant<CaptureStream, ArmNotice>;

// Device buffers in the stream's sample format: `samples` values, whole frames.
// Real time: never blocks.
using InputDataCallback = std::function<void(const void* data, std::size_t samples)>;
// A stream failure while running; `device_gone` tells a device that went away apart
// from every other error.
using InputErrorCallback = std::function<void(bool device_gone, std::string text)>;

class CaptureInputStream : public CaptureRunning {
  public:
    virtual base::Result<> start() = 0;
};

// What recording one application needs of the sound server.
struct AppCaptureSupport {
    bool supported = false;
    std::optional<std::string> unsupported;  // the sentence shown when not supported
};

// An application that holds playback streams, for the capture-sources list.
struct AudioApp {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::string> icon;  // "data:image/png;base64,..."
    bool playing = false;
};

class CaptureDevice : public audio::InputDeviceLayer {
  public:
    // The output device whose sound "system" records, when there is one.
    virtual std::optional<std::string> default_output_device() = 0;
    virtual base::Result<audio::StreamConfig> default_output_config(const std::string& device) = 0;
    // A stopped stream on an input device, or (`output_monitor`) on what an output
    // device plays.
    virtual base::Result<std::unique_ptr<CaptureInputStream>> build_input_stream(
        const std::string& device, bool output_monitor, const audio::StreamConfig& config,
        InputDataCallback data, InputErrorCallback error) = 0;

    virtual AppCaptureSupport app_capture_support() = 0;
    // Starts capturing the process tree of `pid` as float stereo; the label is `name`.
    // Waits up to 10 s for the capture to start.
    virtual OpenResult start_app_capture(std::uint32_t pid, const std::string& name,
                                         CaptureSide side) = 0;
    // Applications with playback streams, this program's own left out; an error when
    // the server can't be asked.
    virtual base::Result<std::vector<AudioApp>> list_audio_apps() = 0;
};

}  // namespace vesk::capture
