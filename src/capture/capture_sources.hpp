#pragma once

// What can be recorded, for the record panel ("record_sources"): the input devices
// with their channel counts and rates (the default first), the applications that hold
// playback streams (playing first, then by name), and what the sound server supports.
// Nothing is cached; it never fails.

#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "capture/capture_device.hpp"

namespace vesk::capture {

struct CaptureSources {
    std::vector<audio::InputDevice> inputs;
    std::vector<AudioApp> apps;
    bool apps_supported = false;
    bool system_supported = true;
    // The system source is the output's monitor, so this program's sound is in it.
    bool system_includes_vesk = true;
    std::optional<std::string> unsupported;
};

CaptureSources capture_sources(CaptureDevice& device);

// Playing first, then by the lower-cased name; stable.
void sort_audio_apps(std::vector<AudioApp>& apps);

void write_json(json::Writer& w, const AudioApp& app);
void write_json(json::Writer& w, const CaptureSources& sources);

}  // namespace vesk::capture
