#pragma once
// audio/input_devices.hpp: the input devices of a device layer, and the entry of one of
// them in the capture-sources list ("record_sources").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/output_device.hpp"
#include "base/json/writer.hpp"
#include "base/result.hpp"

namespace vesk::audio {

// The input side of a device layer. Every method runs on the caller's thread.
class InputDeviceLayer {
  public:
    virtual ~InputDeviceLayer() = default;
    // Input device names in the layer's order; an error when the list cannot be read.
    virtual base::Result<std::vector<std::string>> input_devices() = 0;
    // The system's default input device, when there is one.
    virtual std::optional<std::string> default_input_device() = 0;
    // The device's own rate, channel count and sample format.
    virtual base::Result<StreamConfig> default_input_config(const std::string& device) = 0;
};

struct InputDevice {
    std::string name;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    bool is_default = false;
};

void write_json(json::Writer& w, const InputDevice& d);

// The entry of `device`, or none when its default input configuration can't be read.
// is_default: `default_name` is given and equals the name byte for byte.
std::optional<InputDevice> input_device_entry(InputDeviceLayer& layer, const std::string& device,
                                              std::optional<std::string_view> default_name);

}  // namespace vesk::audio
