/*
 * Serialises an input device's entry as a JSON object and builds that entry by asking the device
 * layer for the device's default configuration.
 */
#include "audio/input_devices.hpp"

namespace vesk::audio {

void write_json(json::Writer& w, const InputDevice& d) {
    w.begin_object();
    w.field_str("name", d.name);
    w.field_int("channels", d.channels);
    w.field_int("sampleRate", d.sample_rate);
    w.field_bool("isDefault", d.is_default);
    w.end_object();
}

std::optional<InputDevice> input_device_entry(InputDeviceLayer& layer, const std::string& device,
                                              std::optional<std::string_view> default_name) {
    auto config = layer.default_input_config(device);
    if (!config)
        return std::nullopt;
    // A missing default_name is tested before it is dereferenced, and gives false.
    return InputDevice{device, config->channels, config->sample_rate,
                       default_name && *default_name == device};
}

}  // namespace vesk::audio
