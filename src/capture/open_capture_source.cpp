/*
 * Resolves a source to a device name, a stream configuration, a channel selection and a label,
 * then builds and starts the stream. Inputs and the system source meet in open_capture_stream,
 * while an application goes straight to the device's own capture. Each step that fails returns an
 * ArmNotice at once, so a CaptureStream comes back only after a successful start. The capture side
 * is moved along the chain and ends up owned by the data callback.
 */
#include "capture/open_capture_source.hpp"

#include "capture/input_selection.hpp"
#include "capture/take_input_callback.hpp"

namespace vesk::capture {
namespace {

OpenResult open_input(CaptureDevice& device, const records::SourceSpec& spec, CaptureSide side) {
    std::string name;
    std::string base_name;
    // An empty device name asks for the default input.
    if (spec.device.empty()) {
        std::optional<std::string> fallback = device.default_input_device();
        if (!fallback)
            return ArmNotice{"No audio input found.", std::nullopt};
        name = *fallback;
        // `name` is what the device is asked for and `base_name` what the user reads. They differ
        // only when the default has an empty name, which would leave a gap in the messages.
        base_name = name.empty() ? "the input" : name;
    } else {
        // The name must match exactly. If the list can't be read, `found` stays false and the user
        // gets the same notice as for an unplugged device.
        auto names = device.input_devices();
        bool found = false;
        if (names) {
            for (const std::string& candidate : *names)
                found = found || candidate == spec.device;
        }
        if (!found)
            return ArmNotice{spec.device + " isn't connected.", std::nullopt};
        name = spec.device;
        base_name = spec.device;
    }
    auto config = device.default_input_config(name);
    if (!config)
        return microphone_error_message(base_name, config.error().message);
    const std::uint16_t c = std::max<std::uint16_t>(config->channels, 1);
    std::vector<std::uint16_t> selection = select_channels(spec.channels, c);
    std::string label = input_label(base_name, selection, c);
    return open_capture_stream(device, name, false, base_name, *config, std::move(selection),
                               std::move(label), std::move(side));
}

OpenResult open_system(CaptureDevice& device, CaptureSide side) {
    std::optional<std::string> output = device.default_output_device();
    if (!output)
        return ArmNotice{"No audio output found.", std::nullopt};
    auto config = device.default_output_config(*output);
    if (!config)
        return microphone_error_message("your audio output", config.error().message);
    // An output with more than two channels is recorded from its first two only; one with fewer
    // gives just channel 0.
    std::vector<std::uint16_t> selection =
        config->channels < 2 ? std::vector<std::uint16_t>{0} : std::vector<std::uint16_t>{0, 1};
    return open_capture_stream(device, *output, true, "your audio output", *config,
                               std::move(selection), "Desktop audio", std::move(side));
}

}  // namespace

OpenResult open_capture_stream(CaptureDevice& device, const std::string& name, bool output_monitor,
                               const std::string& error_label, const audio::StreamConfig& config,
                               std::vector<std::uint16_t> selection, std::string label,
                               CaptureSide side) {
    if (!capture_format_supported(config.format))
        return microphone_error_message(error_label,
                                        "it sends audio as "
                                            + std::string(audio::sample_format_name(config.format))
                                            + ", which Brimloft Rururazer can't record");
    // Both the count and the `end` pointer are read before `selection` and `side` are moved into
    // the feed, after which they would be empty.
    const auto channels = static_cast<std::uint16_t>(selection.size());
    std::shared_ptr<StreamEnd> end = side.end;
    TakeInputFeed feed{std::move(side), std::move(selection),
                       std::max<std::uint16_t>(config.channels, 1), config.format};
    // The data callback owns the feed, and with it the pipe ends, for as long as the stream keeps
    // the callback. The error callback holds only a share of StreamEnd, so it can report the end
    // without touching the feed.
    auto stream = device.build_input_stream(
        name, output_monitor, config,
        [feed = std::move(feed)](const void* data, std::size_t samples) mutable {
            feed(data, samples);
        },
        [end](bool device_gone, const std::string&) {
            // Other stream errors are ignored here and don't mark the stream as ended.
            if (device_gone)
                set_stream_end(*end, "disconnected");
        });
    if (!stream)
        return microphone_error_message(error_label, stream.error().message);
    if (auto started = (*stream)->start(); !started)
        return microphone_error_message(error_label, started.error().message);
    // `channels` is the number selected, one or two, not the device's own: an 18-channel interface
    // recorded from inputs 3 and 4 reports 2.
    return CaptureStream{std::move(label), std::move(*stream), config.sample_rate, channels};
}

OpenResult open_capture_source(CaptureDevice& device, const records::SourceSpec& spec,
                               CaptureSide side) {
    // kInput breaks out to the return below, so a kind outside the enumerators would also be
    // opened as an input.
    switch (spec.kind) {
        case records::SourceSpec::Kind::kApp:
            return device.start_app_capture(spec.pid, spec.name, std::move(side));
        case records::SourceSpec::Kind::kSystem:
            return open_system(device, std::move(side));
        case records::SourceSpec::Kind::kInput:
            break;
    }
    return open_input(device, spec, std::move(side));
}

}  // namespace vesk::capture
